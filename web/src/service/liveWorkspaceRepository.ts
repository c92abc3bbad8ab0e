import type { z } from 'zod';
import { auditEntrySchema, DomainError, orderSchema, parseRecord, settledTombstoneSchema, workspaceSnapshotSchema, type WorkspaceSnapshot } from '../domain';
import { INVALID_REVISION_TEXT, ScopedStorage, type RevisionedEnvelope, type ScopedEntry, type ScopedWrite } from '../persistence';
import { isNativeApp } from '../shell';
import { checkOrderSequence, validateSale, validateSnapshot, type DemoStorageKind, type WorkspaceRepository } from '../workspace';
import { offlineScopeKey, type OfflineScope } from './offlineScope';

export const LIVE_WORKSPACE_KEY_PREFIX = 'live-workspace:';
export const LIVE_MODE_REQUIRED_MESSAGE = 'La sesión comercial debe estar separada de la demostración';
export const LIVE_WORKSPACE_CHANGED_TEXT = 'El estado cambió en otra ventana. Recupera la operación guardada.';

type ListName = 'sales' | 'heldOrders' | 'settledTombstones' | 'audit';
type ListEntry = Record<string, unknown>;
/** Members whose entries each have a row of their own, with what names an entry within its list. */
const LIST_MEMBERS: Record<ListName, (entry: ListEntry) => string> = {
  sales: (sale) => String(sale.idempotencyKey),
  heldOrders: (order) => String(order.id),
  settledTombstones: (tombstone) => String(tombstone.key),
  audit: (entry) => String(entry.id),
};
const LIST_NAMES = Object.keys(LIST_MEMBERS) as ListName[];
/** Entries other than sales are checked by their own schema; a sale also against the workspace. */
const ENTRY_SCHEMAS: Record<Exclude<ListName, 'sales'>, z.ZodType> = {
  heldOrders: orderSchema,
  settledTombstones: settledTombstoneSchema,
  audit: auditEntrySchema,
};

/** Kept in the head row: the document's identity and the workspace's revision. */
const HEAD_MEMBERS = ['version', 'mode', 'revision'] as const;
type MemberName = Exclude<keyof WorkspaceSnapshot, ListName | (typeof HEAD_MEMBERS)[number]>;
const SKIPPED = new Set<string>([...HEAD_MEMBERS, ...LIST_NAMES]);
const MEMBER_NAMES = Object.keys(workspaceSnapshotSchema.shape).filter((name) => !SKIPPED.has(name)) as MemberName[];
/** Members whose rules span the document: a change to one of them validates it whole. */
const WHOLE_DOCUMENT_MEMBERS = new Set<string>(['catalogDeletedIds', 'catalogClassifications', 'orvixDeviceDocumentId']);

const DUPLICATE_ENTRY_TEXT = 'La sesión contiene operaciones duplicadas';

/** What the store holds under one row, as far as this repository knows. */
interface Row {
  revision: number;
  /** The value saved or loaded, compared by reference with the next snapshot's. */
  value: unknown;
  /** Place of a list entry: the newest entry has the highest. */
  position?: number;
}

interface ListRowData {
  position: number;
  [list: string]: unknown;
}

/**
 * The saved copy of the live workspace of one session, in scoped state under its scope's key, one
 * row per part so that a change writes what it touched:
 * - `<key>|head`: {version, mode, revision}; its row revision moves with every save, so a save
 *   from a stale copy is refused as a whole;
 * - `<key>|m:<member>`: {<member>: value} for each other member (the current order, the catalogue,
 *   shifts, settings…), rewritten only when the member is replaced;
 * - `<key>|sales:<idempotency key>`, `<key>|heldOrders:<order id>`,
 *   `<key>|settledTombstones:<key>`, `<key>|audit:<entry id>`: {position, <list>: [entry]} for each
 *   entry of those lists, newest first by position.
 * A change's rows are written in one batch with the head. Parts are found changed by reference, so
 * a snapshot is never changed in place once saved (the workspace freezes what it publishes). A
 * document stored whole under `<key>` by an earlier build is moved to the rows when first loaded.
 */
export class LiveWorkspaceRepository implements WorkspaceRepository {
  /** Fixed when built, as the demo repository's. */
  readonly storageKind: DemoStorageKind = isNativeApp() ? 'sqlite' : 'browser';
  /** The key of the document stored whole by earlier builds, and the start of every row's key. */
  readonly key: string;
  private readonly storage: ScopedStorage;
  private readonly rowPrefix: string;
  /** The stored rows by key, once read; null until then. */
  private rows: Map<string, Row> | null = null;
  /** The workspace revision stored in the head row. */
  private revision = 0;
  /** Highest position given to an entry of each list. */
  private readonly topPositions = new Map<ListName, number>();
  /** Each list as last stored: the same array again has no entry to compare. */
  private readonly storedLists = new Map<ListName, unknown>();

  constructor(scope: OfflineScope, storage: ScopedStorage = new ScopedStorage()) {
    this.key = LIVE_WORKSPACE_KEY_PREFIX + offlineScopeKey(scope);
    this.rowPrefix = `${this.key}|`;
    this.storage = storage;
  }

  private get headKey(): string {
    return `${this.rowPrefix}head`;
  }

  private memberKey(name: string): string {
    return `${this.rowPrefix}m:${name}`;
  }

  private entryKey(list: ListName, entry: string): string {
    return `${this.rowPrefix}${list}:${entry}`;
  }

  async load(): Promise<WorkspaceSnapshot | null> {
    const entries = await this.storage.loadPrefix(this.rowPrefix);
    if (entries.some((entry) => entry.key === this.headKey)) return this.adopt(entries);
    const legacy = await this.storage.load<unknown>(this.key);
    if (legacy === null) {
      this.remember(entries, null);
      return null;
    }
    return this.moveToRows(entries, legacy);
  }

  async save(snapshot: WorkspaceSnapshot, expectedRevision: number): Promise<void> {
    if (snapshot.mode !== 'live') throw new Error(LIVE_MODE_REQUIRED_MESSAGE);
    if (snapshot.revision !== expectedRevision + 1) throw new Error(INVALID_REVISION_TEXT);
    if (this.rows === null) this.remember(await this.storage.loadPrefix(this.rowPrefix), null);
    if (expectedRevision !== this.revision) throw new Error(LIVE_WORKSPACE_CHANGED_TEXT);
    await this.write(snapshot, []);
  }

  /** The rows read, their snapshot validated whole; the validated parts are what later saves compare with. */
  private adopt(entries: ScopedEntry[]): WorkspaceSnapshot {
    const document: Record<string, unknown> = {};
    const lists = new Map<ListName, { position: number; entry: unknown }[]>(LIST_NAMES.map((name) => [name, []]));
    for (const { key, envelope } of entries) {
      const data = envelope.data as Record<string, unknown>;
      if (key === this.headKey) Object.assign(document, data);
      else if (key.startsWith(`${this.rowPrefix}m:`)) Object.assign(document, data);
      else {
        const list = LIST_NAMES.find((name) => key.startsWith(`${this.rowPrefix}${name}:`));
        const entry = list && (data as ListRowData)[list];
        if (list && Array.isArray(entry)) lists.get(list)!.push({ position: Number((data as ListRowData).position), entry: entry[0] });
      }
    }
    for (const [name, items] of lists) document[name] = items.sort((a, b) => b.position - a.position).map((item) => item.entry);
    const snapshot = validateSnapshot(document);
    this.remember(entries, snapshot);
    return snapshot;
  }

  /** Learns the stored rows' revisions, and, given the snapshot they hold, its parts and positions. */
  private remember(entries: ScopedEntry[], snapshot: WorkspaceSnapshot | null): void {
    const rows = new Map<string, Row>();
    for (const { key, envelope } of entries) {
      const position = (envelope.data as Partial<ListRowData>).position;
      rows.set(key, { revision: envelope.revision, value: undefined, position: typeof position === 'number' ? position : undefined });
    }
    this.topPositions.clear();
    this.storedLists.clear();
    this.revision = 0;
    if (snapshot !== null) {
      this.revision = snapshot.revision;
      for (const list of LIST_NAMES) this.storedLists.set(list, snapshot[list]);
      for (const name of MEMBER_NAMES) {
        const row = rows.get(this.memberKey(name));
        if (row) row.value = snapshot[name];
      }
      for (const list of LIST_NAMES) {
        for (const entry of snapshot[list] as readonly ListEntry[]) {
          const row = rows.get(this.entryKey(list, LIST_MEMBERS[list](entry)));
          if (!row) continue;
          row.value = entry;
          this.topPositions.set(list, Math.max(this.topPositions.get(list) ?? 0, row.position ?? 0));
        }
      }
    }
    this.rows = rows;
  }

  /** A document stored whole by an earlier build: validated, written as rows, and its old key deleted, in one batch. */
  private async moveToRows(entries: ScopedEntry[], legacy: RevisionedEnvelope<unknown>): Promise<WorkspaceSnapshot> {
    const snapshot = validateSnapshot(legacy.data);
    this.remember(entries, null);
    try {
      await this.write(snapshot, [{ key: this.key, envelope: null, expectedRevision: legacy.revision }], true);
    } catch (error) {
      // Another window moved it first: its rows are read instead.
      const again = await this.storage.loadPrefix(this.rowPrefix);
      if (!again.some((entry) => entry.key === this.headKey)) throw error;
      return this.adopt(again);
    }
    return snapshot;
  }

  /**
   * Writes what differs from the rows known, with the head, in one batch; the known rows change
   * only once the batch is stored. `whole` validates the snapshot as a whole instead of its parts
   * (the caller already did).
   */
  private async write(snapshot: WorkspaceSnapshot, extra: ScopedWrite[], whole = false): Promise<void> {
    const rows = this.rows!;
    const writes: ScopedWrite[] = [];
    const updates = new Map<string, Row | null>();
    const put = (key: string, value: unknown, data: Record<string, unknown>, position?: number) => {
      const row = rows.get(key);
      const revision = row?.revision ?? 0;
      writes.push({ key, envelope: { revision: revision + 1, data }, expectedRevision: revision });
      updates.set(key, { revision: revision + 1, value, position });
    };
    const drop = (key: string) => {
      const row = rows.get(key);
      if (!row) return;
      writes.push({ key, envelope: null, expectedRevision: row.revision });
      updates.set(key, null);
    };

    const shape = workspaceSnapshotSchema.shape;
    parseRecord(shape.version, snapshot.version);
    parseRecord(shape.revision, snapshot.revision);
    const validateWhole = whole || MEMBER_NAMES.some((name) => WHOLE_DOCUMENT_MEMBERS.has(name) && snapshot[name] !== rows.get(this.memberKey(name))?.value);
    if (validateWhole && !whole) validateSnapshot(snapshot);
    for (const name of MEMBER_NAMES) {
      const key = this.memberKey(name);
      const value = snapshot[name];
      const row = rows.get(key);
      if (row && row.value === value && value !== undefined) continue;
      if (value === undefined) {
        drop(key);
        continue;
      }
      put(key, value, { [name]: validateWhole ? value : parseRecord(shape[name] as z.ZodType, value) });
    }
    for (const list of LIST_NAMES) {
      if (snapshot[list] !== this.storedLists.get(list)) this.writeList(snapshot, list, validateWhole, put, drop);
    }
    if (!validateWhole) this.checkNumbers(snapshot);

    const head = rows.get(this.headKey);
    const headRevision = head?.revision ?? 0;
    writes.push({
      key: this.headKey,
      envelope: { revision: headRevision + 1, data: { version: snapshot.version, mode: snapshot.mode, revision: snapshot.revision } },
      expectedRevision: headRevision,
    });
    updates.set(this.headKey, { revision: headRevision + 1, value: undefined });
    await this.storage.saveMany([...writes, ...extra]);

    for (const [key, row] of updates) {
      if (row === null) rows.delete(key);
      else rows.set(key, row);
    }
    for (const list of LIST_NAMES) this.storedLists.set(list, snapshot[list]);
    this.revision = snapshot.revision;
  }

  /** Orders are numbered below the next number: all of them when that number moved, else the replaced ones. */
  private checkNumbers(snapshot: WorkspaceSnapshot): void {
    const rows = this.rows!;
    if (snapshot.nextOrderNumber !== rows.get(this.memberKey('nextOrderNumber'))?.value) {
      checkOrderSequence(snapshot);
      return;
    }
    const replaced = (list: ListName, entry: unknown, key: string) => rows.get(this.entryKey(list, key))?.value !== entry;
    const numbers = [
      ...(snapshot.currentOrder !== rows.get(this.memberKey('currentOrder'))?.value ? [snapshot.currentOrder.number] : []),
      ...(snapshot.heldOrders !== this.storedLists.get('heldOrders')
        ? snapshot.heldOrders.filter((held) => replaced('heldOrders', held, held.id)).map((held) => held.number)
        : []),
      ...(snapshot.sales !== this.storedLists.get('sales')
        ? snapshot.sales.filter((sold) => replaced('sales', sold, sold.idempotencyKey)).map((sold) => sold.order.number)
        : []),
    ];
    if (numbers.some((number) => number >= snapshot.nextOrderNumber)) checkOrderSequence(snapshot);
  }

  /** The rows of one list's new and replaced entries, and the deletions of those gone. */
  private writeList(
    snapshot: WorkspaceSnapshot,
    list: ListName,
    validated: boolean,
    put: (key: string, value: unknown, data: Record<string, unknown>, position?: number) => void,
    drop: (key: string) => void,
  ): void {
    const rows = this.rows!;
    const entries = snapshot[list] as readonly ListEntry[];
    const keys = entries.map((entry) => this.entryKey(list, LIST_MEMBERS[list](entry)));
    if (new Set(keys).size !== keys.length) throw new DomainError(DUPLICATE_ENTRY_TEXT);
    const positions = this.positions(list, keys);
    entries.forEach((entry, index) => {
      const key = keys[index]!;
      const row = rows.get(key);
      if (row && row.value === entry && row.position === positions[index]) return;
      let stored: unknown = entry;
      if (!validated) {
        stored = list === 'sales' ? validateSale(snapshot, entry) : parseRecord(ENTRY_SCHEMAS[list], entry);
      }
      put(key, entry, { position: positions[index], [list]: [stored] }, positions[index]);
    });
    const kept = new Set(keys);
    for (const key of rows.keys()) if (key.startsWith(`${this.rowPrefix}${list}:`) && !kept.has(key)) drop(key);
  }

  /**
   * Positions for a list's entries, newest (first) highest. Entries already stored keep theirs when
   * new ones only came in front of them, as the lists grow; otherwise the list is numbered again.
   */
  private positions(list: ListName, keys: readonly string[]): number[] {
    const rows = this.rows!;
    const known = keys.map((key) => rows.get(key)?.position);
    const leading = known.findIndex((position) => position !== undefined);
    const fresh = leading === -1 ? keys.length : leading;
    let ordered = true;
    for (let index = fresh; index < keys.length; index += 1) {
      const position = known[index];
      if (position === undefined || (index > fresh && position >= known[index - 1]!)) {
        ordered = false;
        break;
      }
    }
    let positions: number[];
    if (ordered) {
      const top = this.topPositions.get(list) ?? 0;
      positions = keys.map((_, index) => (index < fresh ? top + fresh - index : known[index]!));
    } else {
      positions = keys.map((_, index) => keys.length - index);
    }
    if (positions.length > 0) this.topPositions.set(list, Math.max(this.topPositions.get(list) ?? 0, positions[0]!));
    return positions;
  }
}
