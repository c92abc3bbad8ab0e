import type { z } from 'zod';
import { auditEntrySchema, DomainError, orderSchema, parseRecord, settledTombstoneSchema, workspaceSnapshotSchema, type WorkspaceSnapshot } from '../domain';
import {
  INVALID_REVISION_TEXT,
  moveWholeDocument,
  ScopedStorage,
  storageFor,
  type MovedRow,
  type RevisionedEnvelope,
  type ScopedEntry,
  type ScopedWrite,
} from '../persistence';
import { isNativeApp, type OperationKind } from '../shell';
import { checkOrderSequence, editedAtEnds, validateSale, validateSnapshot, type DemoStorageKind, type WorkspaceRepository } from '../workspace';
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
export const UNREADABLE_ROW_TEXT = 'La sesión guardada contiene un registro que no se pudo leer. Se conservaron los datos: ';
/** Said in an audit entry that got a new id when moved, because another entry had its id. */
export const REPEATED_AUDIT_ID_NOTE = ' (id repetido al trasladar; id anterior ';

/** What the store holds under one row, as far as this repository knows. */
interface Row {
  revision: number;
  /** The value saved or loaded, compared by reference with the next snapshot's. */
  value: unknown;
  /** Place of a list entry: the first entry of a list has the highest. */
  position?: number;
}

interface ListRowData {
  position: number;
  [list: string]: unknown;
}

/** One list's rows: by entry id, with the array last stored and the ends of the positions in use. */
interface ListRows {
  rows: Map<string, Row>;
  stored: readonly ListEntry[] | undefined;
  top: number;
  bottom: number;
}

/** Where an entry of a list lands and what it holds. */
interface Placed {
  entry: ListEntry;
  id: string;
  position: number;
}

/** Where a list's entries to write go, the ids of the stored entries gone, and the ends of the positions in use. */
interface PlacedList {
  entries: Placed[];
  gone: string[];
  top: number;
  bottom: number;
}

/** Deterministic UUID (version 8) for a name, so that two windows moving one document agree on it. */
async function nameUuid(name: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(name)));
  digest[6] = (digest[6]! & 0x0f) | 0x80;
  digest[8] = (digest[8]! & 0x3f) | 0x80;
  const hex = Array.from(digest.subarray(0, 16), (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20, 32)}`;
}

/** Audit entries sharing an id keep the first; each later one gets a new id and says which it had. */
async function withDistinctAuditIds(snapshot: WorkspaceSnapshot): Promise<WorkspaceSnapshot> {
  const seen = new Map<string, number>();
  let audit: WorkspaceSnapshot['audit'] | null = null;
  for (const [index, entry] of snapshot.audit.entries()) {
    const count = seen.get(entry.id) ?? 0;
    seen.set(entry.id, count + 1);
    if (count === 0) continue;
    audit ??= [...snapshot.audit];
    const id = await nameUuid(`${entry.id}|${count}`);
    audit[index] = { ...entry, id, detail: `${entry.detail}${REPEATED_AUDIT_ID_NOTE}${entry.id})` };
  }
  return audit === null ? snapshot : { ...snapshot, audit };
}

/**
 * Ids of the terminal orders held in the saved live workspace of the scope that were never sent to
 * the counter: parked as they stood, so their journal entries still speak for them. Only the held
 * orders' rows are read.
 */
export async function parkedTerminalOrderIds(scope: OfflineScope, storage: ScopedStorage): Promise<string[]> {
  const list: ListName = 'heldOrders';
  const rows = await storage.loadPrefix(`${LIVE_WORKSPACE_KEY_PREFIX}${offlineScopeKey(scope)}|${list}:`);
  return rows.flatMap(({ envelope }) => {
    const items = (envelope.data as Partial<ListRowData>)[list];
    const order = parseRecord(orderSchema, Array.isArray(items) ? items[0] : undefined);
    return order.orvix !== undefined && order.orvix.submittedAt === undefined ? [order.id] : [];
  });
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
 *   entry of those lists, the list's first entry highest. An entry put first takes a position above
 *   the highest, one appended a position below the lowest, so neither moves the others.
 * A change's rows are written in one batch with the head. Parts are found changed by reference, so
 * a snapshot is never changed in place once saved (the workspace freezes what it publishes). A
 * document stored whole under `<key>` by an earlier build is moved to the rows when first loaded.
 * A row this build cannot read stops the load and is left as it is.
 */
export class LiveWorkspaceRepository implements WorkspaceRepository {
  /** Fixed when built, as the demo repository's. */
  readonly storageKind: DemoStorageKind = isNativeApp() ? 'sqlite' : 'browser';
  /** The key of the document stored whole by earlier builds, and the start of every row's key. */
  readonly key: string;
  private readonly storage: ScopedStorage;
  private readonly rowPrefix: string;
  /** The head's and members' rows by key, once read; null until then. */
  private rows: Map<string, Row> | null = null;
  private readonly lists = new Map<ListName, ListRows>();
  /** The workspace revision stored in the head row. */
  private revision = 0;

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
    if (legacy !== null) return this.moveToRows(legacy);
    // Another window may have moved the old document between the two reads.
    if ((await this.storage.load(this.headKey)) !== null) return this.adopt(await this.storage.loadPrefix(this.rowPrefix));
    this.remember(entries, null);
    return null;
  }

  /** The head row's revision: one row read, whatever the workspace holds; null before the rows exist. */
  async storedRevision(): Promise<number | null> {
    const revision = (await this.storage.inBackground().load<{ revision?: unknown }>(this.headKey))?.data.revision;
    return typeof revision === 'number' ? revision : null;
  }

  async save(snapshot: WorkspaceSnapshot, expectedRevision: number, kind?: OperationKind): Promise<void> {
    if (snapshot.mode !== 'live') throw new Error(LIVE_MODE_REQUIRED_MESSAGE);
    if (snapshot.revision !== expectedRevision + 1) throw new Error(INVALID_REVISION_TEXT);
    const storage = storageFor(this.storage, kind);
    if (this.rows === null) {
      // Saved without a load: the stored rows are read as a load reads them, so none is replaced unread.
      const entries = await storage.loadPrefix(this.rowPrefix);
      if (entries.some((entry) => entry.key === this.headKey)) this.adopt(entries);
      else this.remember(entries, null);
    }
    if (expectedRevision !== this.revision) throw new Error(LIVE_WORKSPACE_CHANGED_TEXT);
    await this.write(snapshot, storage);
  }

  /** The list a row belongs to, and its entry's id, or null for a row that is not a list entry. */
  private listRow(key: string): { list: ListName; id: string } | null {
    for (const list of LIST_NAMES) {
      const start = `${this.rowPrefix}${list}:`;
      if (key.startsWith(start)) return { list, id: key.slice(start.length) };
    }
    return null;
  }

  /**
   * The rows read, their snapshot validated whole; the validated parts are what later saves
   * compare with. A list row not of its list's shape, or holding an entry of another id, stops the
   * load: it may be a later build's, and the next save would otherwise remove it.
   */
  private adopt(entries: ScopedEntry[]): WorkspaceSnapshot {
    const document: Record<string, unknown> = {};
    const lists = new Map<ListName, { position: number; entry: unknown }[]>(LIST_NAMES.map((name) => [name, []]));
    for (const { key, envelope } of entries) {
      const data = envelope.data as Record<string, unknown>;
      if (key === this.headKey || key.startsWith(`${this.rowPrefix}m:`)) {
        Object.assign(document, data);
        continue;
      }
      const row = this.listRow(key);
      if (row === null) continue;
      const position = data.position;
      const items = data[row.list];
      const entry: unknown = Array.isArray(items) && items.length === 1 ? items[0] : undefined;
      if (
        typeof position !== 'number' ||
        !Number.isFinite(position) ||
        typeof entry !== 'object' ||
        entry === null ||
        LIST_MEMBERS[row.list](entry as ListEntry) !== row.id
      ) {
        throw new Error(UNREADABLE_ROW_TEXT + key.slice(this.rowPrefix.length));
      }
      lists.get(row.list)!.push({ position, entry });
    }
    for (const [name, items] of lists) document[name] = items.sort((a, b) => b.position - a.position).map((item) => item.entry);
    const snapshot = validateSnapshot(document);
    this.remember(entries, snapshot);
    return snapshot;
  }

  /** Learns the stored rows' revisions, and, given the snapshot they hold, its parts and positions. */
  private remember(entries: ScopedEntry[], snapshot: WorkspaceSnapshot | null): void {
    const rows = new Map<string, Row>();
    this.lists.clear();
    for (const list of LIST_NAMES) this.lists.set(list, { rows: new Map(), stored: undefined, top: 0, bottom: 1 });
    for (const { key, envelope } of entries) {
      const row = this.listRow(key);
      if (row === null) {
        rows.set(key, { revision: envelope.revision, value: undefined });
        continue;
      }
      const position = (envelope.data as Partial<ListRowData>).position;
      const state = this.lists.get(row.list)!;
      state.rows.set(row.id, { revision: envelope.revision, value: undefined, position: typeof position === 'number' ? position : undefined });
      if (typeof position === 'number') {
        state.top = Math.max(state.top, position);
        state.bottom = Math.min(state.bottom, position);
      }
    }
    this.revision = 0;
    if (snapshot !== null) {
      this.revision = snapshot.revision;
      for (const name of MEMBER_NAMES) {
        const row = rows.get(this.memberKey(name));
        if (row) row.value = snapshot[name];
      }
      for (const list of LIST_NAMES) {
        const state = this.lists.get(list)!;
        state.stored = snapshot[list] as readonly ListEntry[];
        for (const entry of state.stored) {
          const row = state.rows.get(LIST_MEMBERS[list](entry));
          if (row) row.value = entry;
        }
      }
    }
    this.rows = rows;
  }

  /**
   * A document stored whole by an earlier build: validated, then moved to rows in bounded batches.
   * The rows written are known, so they are not read back; they are when another window moved it
   * first.
   */
  private async moveToRows(legacy: RevisionedEnvelope<unknown>): Promise<WorkspaceSnapshot> {
    const snapshot = await withDistinctAuditIds(validateSnapshot(legacy.data));
    const rows: MovedRow[] = [];
    for (const name of MEMBER_NAMES) {
      if (snapshot[name] !== undefined) rows.push({ key: this.memberKey(name), data: { [name]: snapshot[name] } });
    }
    for (const list of LIST_NAMES) {
      const entries = snapshot[list] as readonly ListEntry[];
      const ids = new Set<string>();
      entries.forEach((entry, index) => {
        const id = LIST_MEMBERS[list](entry);
        if (ids.has(id)) throw new DomainError(DUPLICATE_ENTRY_TEXT);
        ids.add(id);
        rows.push({ key: this.entryKey(list, id), data: { position: entries.length - index, [list]: [entry] } });
      });
    }
    const written = await moveWholeDocument(this.storage, {
      legacy: { key: this.key, revision: legacy.revision },
      prefix: this.rowPrefix,
      rows,
      head: { key: this.headKey, data: { version: snapshot.version, mode: snapshot.mode, revision: snapshot.revision } },
    });
    if (written === null) return this.adopt(await this.storage.loadPrefix(this.rowPrefix));
    this.remember(written, snapshot);
    return snapshot;
  }

  /**
   * Writes what differs from the rows known, with the head, in one batch; the known rows change
   * only once the batch is stored.
   */
  private async write(snapshot: WorkspaceSnapshot, storage: ScopedStorage): Promise<void> {
    const rows = this.rows!;
    const writes: ScopedWrite[] = [];
    const commits: (() => void)[] = [];
    const put = (key: string, known: Map<string, Row>, id: string, value: unknown, data: Record<string, unknown>, position?: number) => {
      const revision = known.get(id)?.revision ?? 0;
      writes.push({ key, envelope: { revision: revision + 1, data }, expectedRevision: revision });
      commits.push(() => known.set(id, { revision: revision + 1, value, position }));
    };
    const drop = (key: string, known: Map<string, Row>, id: string) => {
      const row = known.get(id);
      if (!row) return;
      writes.push({ key, envelope: null, expectedRevision: row.revision });
      commits.push(() => known.delete(id));
    };

    const shape = workspaceSnapshotSchema.shape;
    parseRecord(shape.version, snapshot.version);
    parseRecord(shape.revision, snapshot.revision);
    const validateWhole = MEMBER_NAMES.some((name) => WHOLE_DOCUMENT_MEMBERS.has(name) && snapshot[name] !== rows.get(this.memberKey(name))?.value);
    if (validateWhole) validateSnapshot(snapshot);
    for (const name of MEMBER_NAMES) {
      const key = this.memberKey(name);
      const value = snapshot[name];
      const row = rows.get(key);
      if (row && row.value === value && value !== undefined) continue;
      if (value === undefined) {
        drop(key, rows, key);
        continue;
      }
      put(key, rows, key, value, { [name]: validateWhole ? value : parseRecord(shape[name] as z.ZodType, value) });
    }
    const changed = new Map<ListName, readonly ListEntry[]>();
    for (const list of LIST_NAMES) {
      const state = this.lists.get(list)!;
      if (snapshot[list] === state.stored) continue;
      const placed = this.place(list, snapshot[list] as readonly ListEntry[]);
      const written: ListEntry[] = [];
      for (const { entry, id, position } of placed.entries) {
        const row = state.rows.get(id);
        if (row && row.value === entry && row.position === position) continue;
        let stored: unknown = entry;
        if (!validateWhole) stored = list === 'sales' ? validateSale(snapshot, entry) : parseRecord(ENTRY_SCHEMAS[list], entry);
        put(this.entryKey(list, id), state.rows, id, entry, { position, [list]: [stored] }, position);
        written.push(entry);
      }
      for (const id of placed.gone) drop(this.entryKey(list, id), state.rows, id);
      changed.set(list, written);
      commits.push(() => {
        state.stored = snapshot[list] as readonly ListEntry[];
        state.top = placed.top;
        state.bottom = placed.bottom;
      });
    }
    if (!validateWhole) this.checkNumbers(snapshot, changed);

    const head = rows.get(this.headKey);
    const headRevision = head?.revision ?? 0;
    writes.push({
      key: this.headKey,
      envelope: { revision: headRevision + 1, data: { version: snapshot.version, mode: snapshot.mode, revision: snapshot.revision } },
      expectedRevision: headRevision,
    });
    commits.push(() => rows.set(this.headKey, { revision: headRevision + 1, value: undefined }));
    await storage.saveMany(writes);

    for (const commit of commits) commit();
    this.revision = snapshot.revision;
  }

  /**
   * Orders are numbered below the next number: all of them when that number went down or was not
   * stored, else the replaced ones (the stored ones were below it and it did not go down).
   */
  private checkNumbers(snapshot: WorkspaceSnapshot, changed: ReadonlyMap<ListName, readonly ListEntry[]>): void {
    const rows = this.rows!;
    const storedNext = rows.get(this.memberKey('nextOrderNumber'))?.value;
    if (typeof storedNext !== 'number' || snapshot.nextOrderNumber < storedNext) {
      checkOrderSequence(snapshot);
      return;
    }
    const numbers = [
      ...(snapshot.currentOrder !== rows.get(this.memberKey('currentOrder'))?.value ? [snapshot.currentOrder.number] : []),
      ...((changed.get('heldOrders') ?? []) as unknown as WorkspaceSnapshot['heldOrders']).map((held) => held.number),
      ...((changed.get('sales') ?? []) as unknown as WorkspaceSnapshot['sales']).map((sold) => sold.order.number),
    ];
    if (numbers.some((number) => number >= snapshot.nextOrderNumber)) checkOrderSequence(snapshot);
  }

  /**
   * Where each entry of a list goes, and the ids of the stored entries gone. Entries only put before
   * or after the stored list are the ones placed, above the highest position or below the lowest,
   * and entries a pass over history is known to have taken out are the ones gone; otherwise every
   * entry is looked at: the stored ones keep their positions while these still follow the list's
   * order, new ones take room between their neighbours, and the list is numbered again only when
   * there is none.
   */
  private place(list: ListName, entries: readonly ListEntry[]): PlacedList {
    const state = this.lists.get(list)!;
    const idOf = LIST_MEMBERS[list];
    const edit = state.stored === undefined ? null : editedAtEnds(state.stored, entries);
    if (edit) {
      const gone = edit.removed.map((index) => idOf(state.stored![index]!));
      const goneIds = new Set(gone);
      const placed: Placed[] = [];
      const fresh = new Set<string>();
      const add = (entry: ListEntry, position: number) => {
        const id = idOf(entry);
        if ((state.rows.has(id) && !goneIds.has(id)) || fresh.has(id)) throw new DomainError(DUPLICATE_ENTRY_TEXT);
        fresh.add(id);
        placed.push({ entry, id, position });
      };
      for (let index = 0; index < edit.front; index += 1) add(entries[index]!, state.top + edit.front - index);
      const after = entries.length - edit.back;
      for (let index = 0; index < edit.back; index += 1) add(entries[after + index]!, state.bottom - 1 - index);
      // An entry taken out and put back in one save is one write, not two.
      if (!placed.some(({ id }) => goneIds.has(id))) {
        return { entries: placed, gone, top: state.top + edit.front, bottom: state.bottom - edit.back };
      }
    }

    const trimmed = state.stored === undefined ? null : this.trimmedAtEnds(list, entries);
    if (trimmed) return trimmed;

    const ids = entries.map(idOf);
    const kept = new Set(ids);
    if (kept.size !== ids.length) throw new DomainError(DUPLICATE_ENTRY_TEXT);
    const gone = [...state.rows.keys()].filter((id) => !kept.has(id));
    const positions = this.keptPositions(state, ids) ?? ids.map((_, index) => ids.length - index);
    return {
      entries: entries.map((entry, index) => ({ entry, id: ids[index]!, position: positions[index]! })),
      gone,
      top: Math.max(0, ...positions.slice(0, 1)),
      bottom: Math.min(1, ...positions.slice(-1)),
    };
  }

  /**
   * Where each entry goes when the list is the stored one less some entries, with new entries only
   * before or after the rest (a pass over settled history drops old entries; a change adds at the
   * ends): the stored entries are compared by reference in one walk, and only the entries added or
   * gone are looked up, so a long list costs a walk, not a lookup of every entry. Null otherwise.
   */
  private trimmedAtEnds(list: ListName, entries: readonly ListEntry[]): PlacedList | null {
    const state = this.lists.get(list)!;
    const stored = state.stored!;
    const idOf = LIST_MEMBERS[list];
    const isStored = (entry: ListEntry) => state.rows.get(idOf(entry))?.value === entry;
    let front = 0;
    while (front < entries.length && !isStored(entries[front]!)) front += 1;
    let end = entries.length;
    while (end > front && !isStored(entries[end - 1]!)) end -= 1;
    const gone: string[] = [];
    let next = front;
    for (const entry of stored) {
      if (next < end && entry === entries[next]) next += 1;
      else gone.push(idOf(entry));
    }
    if (next !== end) return null;
    const back = entries.length - end;
    const placed: Placed[] = [];
    const fresh = new Set<string>();
    const add = (entry: ListEntry, position: number) => {
      const id = idOf(entry);
      fresh.add(id);
      placed.push({ entry, id, position });
    };
    for (let index = 0; index < front; index += 1) add(entries[index]!, state.top + front - index);
    for (let index = 0; index < back; index += 1) add(entries[end + index]!, state.bottom - 1 - index);
    // An added entry under a stored id, or two under one id, is for the whole comparison to settle.
    if (fresh.size !== placed.length || placed.some(({ id }) => state.rows.has(id))) return null;
    return { entries: placed, gone, top: state.top + front, bottom: state.bottom - back };
  }

  /** Positions that keep the stored entries where they are, or null when the list must be numbered again. */
  private keptPositions(state: ListRows, ids: readonly string[]): number[] | null {
    const known = ids.map((id) => state.rows.get(id)?.position);
    const positions: number[] = new Array<number>(ids.length);
    let index = 0;
    let above = Number.POSITIVE_INFINITY;
    while (index < ids.length) {
      const position = known[index];
      if (position !== undefined) {
        if (!(position < above)) return null;
        positions[index] = position;
        above = position;
        index += 1;
        continue;
      }
      // A run of new entries, placed between the stored neighbours around it.
      let end = index;
      while (end < ids.length && known[end] === undefined) end += 1;
      const below = end < ids.length ? known[end]! : Number.NEGATIVE_INFINITY;
      const count = end - index;
      for (let step = 1; step <= count; step += 1) {
        let position: number;
        if (above === Number.POSITIVE_INFINITY) position = (below === Number.NEGATIVE_INFINITY ? 0 : below) + count + 1 - step;
        else if (below === Number.NEGATIVE_INFINITY) position = above - step;
        else position = above - ((above - below) * step) / (count + 1);
        if (!(position < (step === 1 ? above : positions[index + step - 2]!) && position > below)) return null;
        positions[index + step - 1] = position;
      }
      above = positions[end - 1]!;
      index = end;
    }
    return positions;
  }
}
