import type { SettledTombstone, WorkspaceSnapshot } from '../domain';
import type { ScopedEntry, ScopedStorage, ScopedWrite } from '../persistence';
import { TOMBSTONE_KEEP_MS, type RecordSweep } from '../workspace';

// The print-once records of receipts and counter tickets, kept in scoped state beside the workspace
// whose sales and orders they belong to: their keys, and their clean-up.

export const RECEIPT_DELIVERY_PREFIX = 'receipt-delivery-v1|';
export const COUNTER_DELIVERY_PREFIX = 'orvix-counter-delivery-v1|';
export const COUNTER_OWNER_TAG = 'orvix-counter';
export const COPY_OWNER_SEPARATOR = '|copy:';
/** Key prefix of the terminal's own review notes; each key ends with the claim key or parked order it is about. */
export const STAFF_REVIEW_PREFIX = 'orvix-staff-review-v1|';

/** Key prefix of the mark of when a walk of a scope first found records of it without a holder. */
export const UNHELD_SINCE_PREFIX = 'print-once-unheld-since-v1|';
/** The first text of a parked order's note owner, which has no print-once record. */
const PARKED_NOTE_TAG = 'parked';

/**
 * How long live records without a holder stay once a walk of their scope first found one: such a record
 * may be another user's, so no walk can tell one of a sale gone for good. Every build since names the
 * holder, so all of them are older than that walk, and their owners' own tombstones let most of them go
 * meanwhile; what is left as long as a tombstone is kept after is of sales that no history names any
 * more, or of a workspace nobody opened for that long.
 */
export const UNHELD_RECORD_KEEP_MS = TOMBSTONE_KEEP_MS;
/**
 * How long a staff note, and the record it names, stay once its sale or order is gone from the
 * workspace when staff never marked it reviewed, or when it cannot be told this workspace's (a live
 * note without a record of this workspace): counted from the customer's time, twice as long as a
 * settled sale's history is kept, so any absence of staff is covered and no customer is still owed
 * the ticket. A note staff marked reviewed goes with its record as soon as its sale or order is gone.
 */
export const STAFF_NOTE_KEEP_MS = 2 * TOMBSTONE_KEEP_MS;
/** Deletions one batch of a sweep carries at most: a long backlog goes in pieces, each its own save. */
export const PRINT_ONCE_SWEEP_BATCH = 500;
/** Reads of single records a sweep keeps in flight at once: each holds a native thread while it waits. */
export const PRINT_ONCE_READS_IN_FLIGHT = 4;
/** The copies a counter ticket prints, by index: the customer's and the business's. */
const COUNTER_COPY_INDICES = [0, 1];

/** The scope a delivery belongs to; the actor is left out so that a change of actor never reopens a print. */
export interface DeliveryOwnerScope {
  mode: string;
  /** Tenant document id of the service scope for a live sale, else "". */
  tenantId: string;
  branchId: string;
  registerId: string;
}

export function saleReceiptOwner(scope: DeliveryOwnerScope, saleId: string): string {
  return JSON.stringify([scope.mode, scope.tenantId, scope.branchId, scope.registerId, saleId]);
}

export function counterTicketOwner(scope: DeliveryOwnerScope, orderId: string): string {
  return JSON.stringify([COUNTER_OWNER_TAG, scope.mode, scope.tenantId, scope.branchId, scope.registerId, orderId]);
}

export function counterCopyOwner(counterOwner: string, copyIndex: number): string {
  return `${counterOwner}${COPY_OWNER_SEPARATOR}${copyIndex}`;
}

/**
 * The workspace a record belongs to within its scope, kept in the record: a live workspace is its
 * user's (each user of a register has theirs); the demo and local workspaces are the only ones of
 * their mode, so theirs need none.
 */
export function recordHolder(snapshot: Pick<WorkspaceSnapshot, 'mode' | 'actor'>): string | undefined {
  return snapshot.mode === 'live' ? snapshot.actor.id : undefined;
}

/** The holder kept in a stored record; none in records of earlier builds. */
function heldBy(envelope: ScopedEntry['envelope']): string | undefined {
  const holder: unknown = (envelope.data as { holder?: unknown } | null)?.holder;
  return typeof holder === 'string' ? holder : undefined;
}

/** The review key of a ticket: the review prefix followed by the ticket's print-once key. */
export function ticketReviewKey(claimKey: string): string {
  return STAFF_REVIEW_PREFIX + claimKey;
}

/** The review key of a terminal order kept unresolved, which has no ticket. */
export function parkedReviewKeyOf(mode: string, branchId: string, registerId: string, orderId: string): string {
  return STAFF_REVIEW_PREFIX + JSON.stringify([PARKED_NOTE_TAG, mode, branchId, registerId, orderId]);
}

/** The texts of an owner written by the functions above, or null for any other key. */
function ownerParts(text: string): string[] | null {
  try {
    const parts: unknown = JSON.parse(text);
    return Array.isArray(parts) && parts.every((part) => typeof part === 'string') ? parts : null;
  } catch {
    return null;
  }
}

/** The counter ticket's owner in the owner of one of its copies, or null for any other owner. */
function copyOf(owner: string): string | null {
  const at = owner.lastIndexOf(COPY_OWNER_SEPARATOR);
  return at >= 0 && /^\d+$/.test(owner.slice(at + COPY_OWNER_SEPARATOR.length)) ? owner.slice(0, at) : null;
}

/** What a record is of: a sale's receipt, or an order's counter ticket and its copies (named by the order's record). */
interface RecordOf {
  scope: string[];
  kind: 'sale' | 'order';
  id: string;
  /** The record a staff note names for it. */
  named: string;
  /** A parked order's note names no tenant: its register's is the workspace's own. */
  anyTenant?: true;
}

function recordOf(key: string): RecordOf | null {
  let counterOwner: string | null = null;
  if (key.startsWith(COUNTER_DELIVERY_PREFIX)) counterOwner = key.slice(COUNTER_DELIVERY_PREFIX.length);
  else if (key.startsWith(RECEIPT_DELIVERY_PREFIX)) {
    const owner = key.slice(RECEIPT_DELIVERY_PREFIX.length);
    counterOwner = copyOf(owner);
    if (counterOwner === null) {
      const parts = ownerParts(owner);
      return parts?.length === 5 ? { scope: parts.slice(0, 4), kind: 'sale', id: parts[4]!, named: key } : null;
    }
  }
  if (counterOwner === null) return null;
  const parts = ownerParts(counterOwner);
  if (parts?.length !== 6 || parts[0] !== COUNTER_OWNER_TAG) return null;
  return { scope: parts.slice(1, 5), kind: 'order', id: parts[5]!, named: COUNTER_DELIVERY_PREFIX + counterOwner };
}

/**
 * The sales and orders whose records must stay: what the workspace holds whole (a sale can be printed
 * again while it is there), and what a tombstone not yet expired names.
 */
function stillNamed(snapshot: WorkspaceSnapshot, nowMs: number): { sales: Set<string>; orders: Set<string> } {
  const sales = new Set<string>();
  const orders = new Set<string>([snapshot.currentOrder.id]);
  for (const order of snapshot.heldOrders) orders.add(order.id);
  for (const sale of snapshot.sales) {
    sales.add(sale.id);
    orders.add(sale.order.id);
  }
  const saleKeyPrefix = `${snapshot.mode}:`;
  for (const tombstone of snapshot.settledTombstones) {
    // A pass cut short may leave expired tombstones: those keep nothing.
    if (nowMs - Date.parse(tombstone.settledAt) > TOMBSTONE_KEEP_MS) continue;
    if (tombstone.saleId !== undefined) sales.add(tombstone.saleId);
    // Tombstones from before they kept the sale's id: a local sale's document is its id.
    sales.add(tombstone.documentId);
    orders.add(tombstone.key.startsWith(saleKeyPrefix) ? tombstone.key.slice(saleKeyPrefix.length) : tombstone.key);
  }
  return { sales, orders };
}

/** What a staff note is about, or null for a key no note of this build has. */
function noteOf(key: string): RecordOf | null {
  const owner = key.slice(STAFF_REVIEW_PREFIX.length);
  const parts = ownerParts(owner);
  if (parts?.length === 5 && parts[0] === PARKED_NOTE_TAG) {
    return { scope: [parts[1]!, '', parts[2]!, parts[3]!], kind: 'order', id: parts[4]!, named: owner, anyTenant: true };
  }
  return recordOf(owner);
}

/**
 * How the workspace judges records and notes: a record is this workspace's when it is of its scope and
 * holder, and it may go once nothing in the snapshot names its sale or order.
 */
function judgeOf(snapshot: WorkspaceSnapshot, tenantId: string, nowMs: number) {
  const { branchId, registerId } = snapshot.currentOrder.scope;
  const scope = [snapshot.mode, tenantId, branchId, registerId];
  const named = stillNamed(snapshot, nowMs);
  const unnamed = (record: RecordOf | null): record is RecordOf =>
    record !== null &&
    record.scope.every((part, index) => part === scope[index] || (index === 1 && record.anyTenant)) &&
    !(record.kind === 'sale' ? named.sales : named.orders).has(record.id);
  return {
    scope: JSON.stringify(scope),
    holder: recordHolder(snapshot),
    /** A record of this workspace's scope whose sale or order nothing names. */
    unnamedRecord: (key: string) => {
      const record = recordOf(key);
      return unnamed(record) ? record : null;
    },
    /** Whether a note is about a sale or order of this workspace's scope that nothing names. */
    unnamedNote: (key: string) => unnamed(noteOf(key)),
    /** Whether a note goes: staff marked it reviewed and it is `ours`, or it outlived STAFF_NOTE_KEEP_MS. */
    noteGoes: ({ envelope }: ScopedEntry, ours: boolean) => {
      const { seen, at } = (envelope.data ?? {}) as { seen?: unknown; at?: unknown };
      return (seen === true && ours) || (typeof at === 'string' && nowMs - Date.parse(at) > STAFF_NOTE_KEEP_MS);
    },
  };
}

/**
 * Whether the scope's mark of records without a holder is older than UNHELD_RECORD_KEEP_MS; the first
 * walk that finds one sets it.
 */
async function unheldPast(storage: ScopedStorage, scope: string, nowMs: number): Promise<boolean> {
  const key = UNHELD_SINCE_PREFIX + scope;
  const mark = await storage.load<{ since?: unknown }>(key);
  if (mark === null) {
    try {
      await storage.save(key, { revision: 1, data: { since: new Date(nowMs).toISOString() } }, 0);
    } catch {
      // Another walk set it first, or the store refused: a later walk sets it.
    }
    return false;
  }
  const since = mark.data.since;
  return typeof since === 'string' && nowMs - Date.parse(since) > UNHELD_RECORD_KEEP_MS;
}

const deletion = ({ key, envelope }: ScopedEntry): ScopedWrite => ({ key, envelope: null, expectedRevision: envelope.revision });

/** `read` of every item, in their order, with PRINT_ONCE_READS_IN_FLIGHT of them in flight at most. */
async function readEach<I, T>(items: readonly I[], read: (item: I) => Promise<T>): Promise<T[]> {
  const results: T[] = [];
  let next = 0;
  const reader = async () => {
    while (next < items.length) {
      const index = next;
      next += 1;
      try {
        results[index] = await read(items[index]!);
      } catch (error) {
        // The other readers stop at their next item.
        next = items.length;
        throw error;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(PRINT_ONCE_READS_IN_FLIGHT, items.length) }, reader));
  return results;
}

/** What is stored under the given keys, read one by one; a key with nothing stored is left out. */
async function readKeys(storage: ScopedStorage, keys: readonly string[]): Promise<ScopedEntry[]> {
  const read = await readEach([...new Set(keys)], async (key) => ({ key, envelope: await storage.load(key) }));
  return read.flatMap(({ key, envelope }) => (envelope === null ? [] : [{ key, envelope }]));
}

/** Every print-once record in the store. */
async function allRecords(storage: ScopedStorage): Promise<ScopedEntry[]> {
  const [receipts, counters] = await Promise.all([storage.loadPrefix(RECEIPT_DELIVERY_PREFIX), storage.loadPrefix(COUNTER_DELIVERY_PREFIX)]);
  return [...receipts, ...counters];
}

/**
 * The records the given tombstones name in this workspace's scope (a sale's receipt; a completed counter
 * order's ticket and its copies), read one by one: what a pass let go costs what it let go, not a walk of
 * every record. Its own tombstones name them, so records of earlier builds, which name no holder, are
 * this workspace's too.
 */
async function namedRecords(
  storage: ScopedStorage,
  snapshot: WorkspaceSnapshot | null,
  tenantId: () => string | null,
  expired: readonly SettledTombstone[],
): Promise<ScopedEntry[]> {
  const tenant = snapshot === null ? null : snapshot.mode === 'live' ? tenantId() : '';
  if (snapshot === null || tenant === null) return [];
  const { branchId, registerId } = snapshot.currentOrder.scope;
  const scope = { mode: snapshot.mode, tenantId: tenant, branchId, registerId };
  const saleKeyPrefix = `${snapshot.mode}:`;
  const keys = expired.flatMap((tombstone) => {
    const orderId = tombstone.key.startsWith(saleKeyPrefix) ? tombstone.key.slice(saleKeyPrefix.length) : tombstone.key;
    const counter = counterTicketOwner(scope, orderId);
    return [
      ...[tombstone.saleId, tombstone.documentId].flatMap((saleId) => (saleId === undefined ? [] : [RECEIPT_DELIVERY_PREFIX + saleReceiptOwner(scope, saleId)])),
      COUNTER_DELIVERY_PREFIX + counter,
      ...COUNTER_COPY_INDICES.map((copy) => RECEIPT_DELIVERY_PREFIX + counterCopyOwner(counter, copy)),
    ];
  });
  return readKeys(storage, keys);
}

/**
 * The sweep of the print-once records of a workspace kept in `storage`, and of staff's notes about
 * them: a record of the workspace goes once nothing can print its sale or order again (neither is in
 * the workspace, nor a tombstone that has not expired) and no staff note that stays names it; a note
 * goes, with its record, once its sale or order is gone and staff marked it reviewed (or it outlived
 * STAFF_NOTE_KEEP_MS). Worked out from what is stored each time, so a sweep cut short (a kill, a record
 * saved meanwhile) leaves nothing the next one does not find. Records of another scope or holder are
 * another workspace's; a live workspace's are told by the service tenant `tenantId` gives (null while
 * none is known: the sweep then answers that it could not judge).
 */
export function printOnceSweep(kept: ScopedStorage, tenantId: () => string | null): RecordSweep {
  // The sweep runs between customers: staff's operations never wait for it.
  const storage = kept.inBackground();
  return async (workspace, expired) => {
    // Listed before the stored workspace is read: a record is claimed only once its sale or order is
    // stored, so what the stored snapshot read next lacks was gone before the record was listed. The
    // published snapshot may be older than a record (another workspace of the user stored its sale):
    // it judges only while the store still holds it.
    const records = expired ? await namedRecords(storage, workspace.current(), tenantId, expired) : await allRecords(storage);
    const snapshot = await workspace.stored();
    if (snapshot === null) return false;
    const tenant = snapshot.mode === 'live' ? tenantId() : '';
    if (tenant === null) return false;
    const nowMs = Date.now();
    const judge = judgeOf(snapshot, tenant, nowMs);
    const unnamed = records.flatMap((entry) => {
      const record = judge.unnamedRecord(entry.key);
      return record === null ? [] : [{ entry, record, held: heldBy(entry.envelope) }];
    });
    // A live record of an earlier build names no holder and may be another user's: it is this
    // workspace's when its own tombstones found it, or once the scope's mark is old enough.
    const unheld =
      !expired && judge.holder !== undefined && unnamed.some(({ held }) => held === undefined) && (await unheldPast(storage, judge.scope, nowMs));
    const own = unnamed.filter(({ held }) => held === judge.holder || (held === undefined && (expired !== undefined || unheld)));
    if (own.length === 0 && expired) return true;
    // A note is only ever written for a record of a sale or order still there: read after the records,
    // none that names a record judged here is missed.
    const notes = expired
      ? await readKeys(storage, own.map(({ record }) => ticketReviewKey(record.named)))
      : await storage.loadPrefix(STAFF_REVIEW_PREFIX);
    const noteOfRecord = new Map(notes.map((note) => [note.key.slice(STAFF_REVIEW_PREFIX.length), note]));
    const judged = new Set<string>();
    const drops: ScopedWrite[] = [];
    for (const { entry, record } of own) {
      const note = noteOfRecord.get(record.named);
      if (note === undefined) {
        drops.push(deletion(entry));
        continue;
      }
      // A counter ticket's copies share its note: the note is judged, and goes, once.
      const goes = judge.noteGoes(note, true);
      if (goes) drops.push(deletion(entry));
      if (goes && !judged.has(note.key)) drops.push(deletion(note));
      judged.add(note.key);
    }
    // Notes without a record of this workspace (a parked order, a ticket never claimed, a record another
    // workspace holds): only a demo or local workspace, the one of its mode, can tell them its own.
    for (const note of notes) {
      if (!judged.has(note.key) && judge.unnamedNote(note.key) && judge.noteGoes(note, judge.holder === undefined)) drops.push(deletion(note));
    }
    let failure: unknown = null;
    for (let start = 0; start < drops.length; start += PRINT_ONCE_SWEEP_BATCH) {
      // A workspace stopped meanwhile leaves the rest to the one that takes over.
      if (workspace.current() === null) return false;
      try {
        await storage.saveMany(drops.slice(start, start + PRINT_ONCE_SWEEP_BATCH));
      } catch (error) {
        // A record saved meanwhile fails its batch alone; the next sweep finds what is left.
        failure ??= error;
      }
    }
    if (failure !== null) throw failure;
    return true;
  };
}
