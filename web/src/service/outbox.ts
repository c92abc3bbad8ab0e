import { z } from 'zod';
import { dateTimeSchema, parseRecord, uuidSchema } from '../domain';
import { DAMAGED_STATE_TEXT, storageFor, type ScopedEntry, type ScopedStorage } from '../persistence';
import type { OperationKind } from '../shell';
import { cutText, deepFreeze, SETTLED_KEEP_COUNT, SETTLED_KEEP_MS, SETTLED_PASS_MAX_WRITES, TOMBSTONE_KEEP_MS } from '../workspace';
import { offlineScopeKey, offlineScopeSchema, type OfflineScope } from './offlineScope';
import { moveWholeOutbox } from './outboxMove';
import {
  OUTBOX_CACHE_ROW,
  OUTBOX_HEAD_ROW,
  OUTBOX_OPERATION_ROW,
  OUTBOX_TOMBSTONE_ROW,
  outboxRowsPrefix,
  readRows,
  RowBatch,
  rowsOf,
} from './outboxRows';
import { SerialQueue } from './serialQueue';

export const OTHER_SESSION_MESSAGE = 'El borrador pertenece a otra sesión';
export const OPERATION_NOT_FOUND_MESSAGE = 'No se encontró la intención de la operación';
export const KEY_IN_USE_MESSAGE = 'La clave ya corresponde a otra operación';
export const CASH_PENDING_RECONCILIATION_MESSAGE = 'Hay una operación de caja pendiente de conciliar';
export const CARD_PENDING_RECONCILIATION_MESSAGE = 'La operación de terminal ya está pendiente de conciliación';
export const ALREADY_SENT_MESSAGE = 'La operación ya se envió o requiere conciliación.';
export const FLUSH_SCOPE_MESSAGE = 'Autoriza la sincronización en la misma empresa, sucursal, operador y caja';
export const SESSION_CHANGED_MESSAGE = 'La sesión cambió antes de sincronizar';
export const SYNC_FAILED_MESSAGE = 'No se pudo sincronizar';
export const DUPLICATE_OPERATION_MESSAGE = 'El registro contiene operaciones duplicadas';

export const MIN_IDEMPOTENCY_KEY_LENGTH = 8;
export const MAX_IDEMPOTENCY_KEY_LENGTH = 200;
export const MAX_LAST_ERROR_LENGTH = 500;
export const FIRST_RETRY_MS = 2_000;
/** The wait doubles for this many failures after the first… */
export const MAX_RETRY_DOUBLINGS = 6;
/** …and never exceeds this. */
export const MAX_RETRY_MS = 120_000;

/** Cache entries named after an operation's key: they go when the operation is compacted. */
export const KEYED_CACHE_PREFIXES = ['credit-payment:', 'terminal-response:', 'terminal-cancel:', 'terminal-recovery:'] as const;

/** Do not retry: keep the state and reconcile. */
export class OutboxConflictError extends Error {
  override name = 'OutboxConflictError';
}

export const OUTBOX_KINDS = ['CREATE_SALE', 'UPSERT_CUSTOMER', 'CREATE_QUOTE', 'CASH_COMMAND', 'CARD_INTENT'] as const;
export const OUTBOX_STATUSES = ['pending', 'syncing', 'synced', 'failed', 'conflict'] as const;
export type OutboxKind = (typeof OUTBOX_KINDS)[number];
export type OutboxStatus = (typeof OUTBOX_STATUSES)[number];

/** Kinds that are never sent by `flush`: their gateways send them under a claim or a reconciliation. */
const GATEWAY_ONLY_KINDS: ReadonlySet<OutboxKind> = new Set(['CREATE_QUOTE', 'CASH_COMMAND', 'CARD_INTENT']);
const FLUSHABLE_STATUSES: ReadonlySet<OutboxStatus> = new Set(['pending', 'failed', 'syncing']);

function isJsonObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Kept as they come: a copying record schema would turn an own "__proto__" member into a prototype.
const jsonObjectSchema = z.custom<Record<string, unknown>>(isJsonObject);
const idempotencyKeySchema = z.string().min(MIN_IDEMPOTENCY_KEY_LENGTH).max(MAX_IDEMPOTENCY_KEY_LENGTH);

export const outboxOperationSchema = z.object({
  id: uuidSchema,
  idempotencyKey: idempotencyKeySchema,
  kind: z.enum(OUTBOX_KINDS),
  payload: jsonObjectSchema,
  dependencies: z.array(uuidSchema).default([]),
  status: z.enum(OUTBOX_STATUSES),
  attempts: z.int().min(0),
  nextAttemptAt: z.int().min(0),
  lastError: z.string().max(MAX_LAST_ERROR_LENGTH),
  createdAt: dateTimeSchema,
  result: z.unknown().default(null),
  /** When it became synced; compaction counts its age from here. */
  settledAt: dateTimeSchema.nullable().default(null),
});
export type OutboxOperation = z.output<typeof outboxOperationSchema>;

/** What is left of a synced operation once compacted: enough to refuse its key again. */
export const outboxTombstoneSchema = z.object({
  key: idempotencyKeySchema,
  status: z.literal('synced'),
  documentId: z.string().nullable(),
  settledAt: dateTimeSchema,
});
export type OutboxTombstone = z.output<typeof outboxTombstoneSchema>;

export const outboxStateSchema = z.object({
  version: z.literal(1),
  scope: offlineScopeSchema,
  operations: z.array(outboxOperationSchema),
  drafts: jsonObjectSchema,
  cache: jsonObjectSchema,
  tombstones: z.array(outboxTombstoneSchema).default([]),
});
export type OutboxState = z.output<typeof outboxStateSchema>;

/** Sends one operation during `flush`; `results` holds the results of the synced operations by id. */
export type OutboxSender = (
  operation: OutboxOperation,
  scope: OfflineScope,
  results: Readonly<Record<string, unknown>>,
) => Promise<unknown>;

export interface OutboxFlushContext {
  enabled: boolean;
  currentScope: OfflineScope | null;
  /** Asked before each operation; false stops the flush. */
  isCurrent?: () => boolean;
}

/** Whether a review record still needs the synced operation whole; given the outbox's scope key. */
export type RetentionRule = (operation: OutboxOperation, scopeKey: string) => boolean;

/** What a retention rule keeps now that it did not: operations by idempotency key, and by the local order their payload names. */
export interface RetentionAdded {
  keys: readonly string[];
  orders: readonly string[];
}

export interface OutboxOptions {
  /** Milliseconds since the Unix epoch. */
  now?: () => number;
  /** True for a synced operation of the outbox of that scope key that a review record still needs whole. */
  isRetained?: RetentionRule;
}

/** The wait before the next attempt after `attempts` counted failures. */
export function retryDelayMs(attempts: number): number {
  return Math.min(MAX_RETRY_MS, FIRST_RETRY_MS * 2 ** Math.min(MAX_RETRY_DOUBLINGS, attempts - 1));
}

function markSynced(operation: OutboxOperation, result: unknown, nowMs: number): void {
  operation.status = 'synced';
  operation.result = result;
  operation.lastError = '';
  operation.settledAt = new Date(nowMs).toISOString();
}

// `flush` counts the attempt when it picks the operation, not again when it settles it.
function markFailed(operation: OutboxOperation, message: string, nowMs: number, attemptCounted = false): void {
  operation.status = 'failed';
  if (!attemptCounted) operation.attempts += 1;
  operation.lastError = cutText(message, MAX_LAST_ERROR_LENGTH);
  operation.nextAttemptAt = nowMs + retryDelayMs(operation.attempts);
}

function markConflict(operation: OutboxOperation, message: string, attemptCounted = false): void {
  operation.status = 'conflict';
  operation.lastError = cutText(message, MAX_LAST_ERROR_LENGTH);
  if (!attemptCounted) operation.attempts += 1;
}

function tombstoneOf(operation: OutboxOperation, settledAt: string): OutboxTombstone {
  const result = operation.result;
  const documentId = isJsonObject(result) && typeof result.documentId === 'string' ? result.documentId : null;
  return { key: operation.idempotencyKey, status: 'synced', documentId, settledAt };
}

/**
 * Keeps the document from growing without bound: synced operations beyond the newest
 * SETTLED_KEEP_COUNT and settled longer than SETTLED_KEEP_MS ago become tombstones, with the
 * cache entries named after their keys; tombstones go TOMBSTONE_KEEP_MS after they settled.
 * Unsettled operations, operations an unsettled one depends on, and retained ones stay whole.
 */
export function pruneOutbox(state: OutboxState, nowMs: number, isRetained: (operation: OutboxOperation) => boolean): void {
  const isExpired = (settledAt: string) => nowMs - Date.parse(settledAt) > TOMBSTONE_KEEP_MS;
  if (state.tombstones.some((tombstone) => isExpired(tombstone.settledAt))) {
    state.tombstones = state.tombstones.filter((tombstone) => !isExpired(tombstone.settledAt));
  }
  let synced = 0;
  for (const operation of state.operations) if (operation.status === 'synced') synced += 1;
  // Fewer synced operations than are kept by count: nothing to compact, and nothing to examine.
  if (synced <= SETTLED_KEEP_COUNT) return;

  const needed = new Set<string>();
  for (const operation of state.operations) {
    if (operation.status !== 'synced') for (const id of operation.dependencies) needed.add(id);
  }
  const nowText = new Date(nowMs).toISOString();
  const settled: { index: number; settledMs: number }[] = [];
  state.operations.forEach((operation, index) => {
    if (operation.status !== 'synced' || needed.has(operation.id) || isRetained(operation)) return;
    // Synced before settle times were kept: its age counts from now.
    const settledAt = (operation.settledAt ??= nowText);
    settled.push({ index, settledMs: Date.parse(settledAt) });
  });
  // Newest first; equal times keep their list order, so a later pass ranks the survivors alike.
  settled.sort((a, b) => b.settledMs - a.settledMs || a.index - b.index);
  const compacted = settled.slice(SETTLED_KEEP_COUNT).filter((entry) => nowMs - entry.settledMs > SETTLED_KEEP_MS);
  if (compacted.length === 0) return;

  const gone = new Set(compacted.map((entry) => entry.index));
  state.operations = state.operations.filter((operation, index) => {
    if (!gone.has(index)) return true;
    for (const prefix of KEYED_CACHE_PREFIXES) delete state.cache[prefix + operation.idempotencyKey];
    const settledAt = operation.settledAt!;
    if (!isExpired(settledAt)) state.tombstones.push(tombstoneOf(operation, settledAt));
    return false;
  });
}

function resultsOf(operations: readonly OutboxOperation[]): Record<string, unknown> {
  const results: Record<string, unknown> = {};
  for (const operation of operations) if (operation.status === 'synced') results[operation.id] = operation.result;
  return results;
}

function findOperation(state: OutboxDraft, key: string): OutboxOperation {
  const operation = state.find(key);
  if (!operation) throw new OutboxConflictError(OPERATION_NOT_FOUND_MESSAGE);
  return operation;
}

/** A synced operation's place in compaction's order: oldest settle time first. */
interface SettledEntry {
  id: string;
  settledMs: number;
}

/** When a cache entry stopped changing, in milliseconds since the Unix epoch, or null while it may still change. */
export type CacheSettleTime = (value: unknown) => number | null;

/** A settled cache entry's place in compaction's order; `rank` is its name's place in the cache. */
interface RankedEntry {
  name: string;
  settledMs: number;
  rank: number;
}

/**
 * The settled entries of one cache kind in compaction's order, their settle times read once per
 * stored value. Ranks follow the order the cache lists the kind's names in (first stored first),
 * so that entries settled at the same moment rank as a walk over the cache would rank them.
 */
interface CacheSettleIndex {
  rule: CacheSettleTime;
  ranks: Map<string, number>;
  nextRank: number;
  /** Oldest first; of equal times the later-ranked first, so that newest first keeps the cache's order. */
  settled: RankedEntry[];
  entries: Map<string, RankedEntry>;
  /** Where the last walk that counted SETTLED_KEEP_COUNT left the kept entries; null: count from the newest. */
  keptStart: CacheKeptStart | null;
}

/**
 * The oldest stored entry a walk over a cache kind kept, `from`, and how many stored entries it
 * counted from there on: those neither changed in its transaction nor named in its `kept`. Entries
 * filed or let go since are noted with what they were at the walk, so that the next walk moves on
 * from there by what changed instead of walking back past every kept entry.
 */
interface CacheKeptStart {
  from: RankedEntry;
  count: number;
  kept: ReadonlySet<string>;
  /** Names changed since the walk, with their entry then; null for one the walk did not count. */
  touched: Map<string, RankedEntry | null>;
}

/**
 * What the last walk over the settled operations leaves to come, so that the transactions after it
 * walk nothing while nothing can be due. Anything that makes an operation eligible counts as added;
 * what makes one ineligible only brings the next walk forward.
 */
interface CompactionOutlook {
  /** The settle time of the oldest operation left beyond the kept ones: due once it comes of age. */
  beyondMs: number;
  /** Operations that may become eligible before the oldest kept one is pushed past the kept count. */
  room: number;
  added: number;
  /** The oldest settle time of the kept ones and the added ones: what is pushed past first. */
  pushedMs: number;
}

/**
 * An outbox's committed state with what its rows were stored as, kept in maps with the indexes its
 * readers use, so that a transaction costs what it touches. Every stored entry is frozen; the maps
 * change only when a transaction's batch is stored.
 */
interface Committed {
  /** The stored revision of every row, by row key. */
  revisions: Map<string, number>;
  /** Operations by id, in enqueue order, and their places in it. */
  operations: Map<string, OutboxOperation>;
  seqs: Map<string, number>;
  nextSeq: number;
  byKey: Map<string, OutboxOperation>;
  byKind: Map<OutboxKind, Set<OutboxOperation>>;
  /** Operations whose payload names a local order, by that order, and the card intents that name none. */
  byLocalOrder: Map<string, Set<OutboxOperation>>;
  unplacedIntents: Set<OutboxOperation>;
  /** Ids of the operations not synced: few, and what compaction and `flush` look at. */
  unsettled: Set<string>;
  syncedCount: number;
  /** Settle times of the synced operations, read once when stored (now, for one stored without). */
  settledMs: Map<string, number>;
  /** Synced operations stored without a settle time (by an earlier build): given theirs once. */
  unstamped: Set<string>;
  /** The synced operations oldest first; an entry whose operation went or settled again is skipped. */
  settled: SettledEntry[];
  cache: Map<string, unknown>;
  /** Cache names by kind: the name up to its first ":". */
  cacheKinds: Map<string, Set<string>>;
  drafts: Record<string, unknown>;
  /** Tombstones by key, oldest first, and their settle times. */
  tombstones: Map<string, OutboxTombstone>;
  tombstoneMs: Map<string, number>;
  /** Cache names by the operation key their value names in its `idempotencyKey` member. */
  cacheNaming: Map<string, Set<string>>;
  /** By kind, the cache names whose value names an operation compacted to a tombstone. */
  namingCompacted: Map<string, Set<string>>;
  /** By kind, the settle-time index that compaction of that kind asked for; kept up to date once built. */
  cacheSettles: Map<string, CacheSettleIndex>;
  /** The whole state as `snapshot` hands it out, built when asked for after a change. */
  whole: OutboxState | null;
  /** Null until a walk, and once it cannot be trusted: then the next transaction walks. */
  outlook: CompactionOutlook | null;
  /**
   * The oldest of the operations the last walk kept, when it kept SETTLED_KEEP_COUNT, and the settled
   * entries that may have joined the kept ones since: the next walk moves on from there by what was
   * added instead of counting every kept operation again. Forgotten whenever a kept one may have
   * stopped counting (waited on again, settled again, taken out by hand, a new rule).
   */
  keptFrom: SettledEntry | null;
  keptGrowth: SettledEntry[];
  /** Moves on when a rule changes what it keeps: a walk begun before then leaves no starting point. */
  keptEpoch: number;
}

function emptyCommitted(): Committed {
  return {
    revisions: new Map(),
    operations: new Map(),
    seqs: new Map(),
    nextSeq: 0,
    byKey: new Map(),
    byKind: new Map(),
    byLocalOrder: new Map(),
    unplacedIntents: new Set(),
    unsettled: new Set(),
    syncedCount: 0,
    settledMs: new Map(),
    unstamped: new Set(),
    settled: [],
    cache: new Map(),
    cacheKinds: new Map(),
    drafts: Object.freeze({}),
    tombstones: new Map(),
    tombstoneMs: new Map(),
    cacheNaming: new Map(),
    namingCompacted: new Map(),
    cacheSettles: new Map(),
    whole: null,
    outlook: null,
    keptFrom: null,
    keptGrowth: [],
    keptEpoch: 0,
  };
}

function localOrderOf(operation: OutboxOperation): string | null {
  const localOrderId = operation.payload.localOrderId;
  return typeof localOrderId === 'string' ? localOrderId : null;
}

function isLive(committed: Committed, entry: SettledEntry): boolean {
  return committed.settledMs.get(entry.id) === entry.settledMs;
}

/** The next walk counts the kept operations again. */
function forgetKept(committed: Committed): void {
  committed.keptFrom = null;
  committed.keptGrowth = [];
}

/** Counts an operation that compaction may now take (settled, or no longer waited on) into the outlook. */
function noteEligible(committed: Committed, settledMs: number | undefined): void {
  const { outlook } = committed;
  if (!outlook || settledMs === undefined) return;
  outlook.added += 1;
  outlook.pushedMs = Math.min(outlook.pushedMs, settledMs);
}

/** Files an operation (new, or replacing `before`) in the indexes. */
function indexOperation(committed: Committed, operation: OutboxOperation, before: OutboxOperation | undefined, nowMs: number): void {
  if (before) unindexOperation(committed, before);
  if (before && before.status !== 'synced') {
    const waitedOn = operation.status === 'synced' ? [] : operation.dependencies;
    for (const id of before.dependencies) {
      if (waitedOn.includes(id)) continue;
      noteEligible(committed, committed.settledMs.get(id));
      forgetKept(committed);
    }
  }
  committed.operations.set(operation.id, operation);
  committed.byKey.set(operation.idempotencyKey, operation);
  addTo(committed.byKind, operation.kind, operation);
  const localOrderId = localOrderOf(operation);
  if (localOrderId !== null) {
    let ofOrder = committed.byLocalOrder.get(localOrderId);
    if (!ofOrder) committed.byLocalOrder.set(localOrderId, (ofOrder = new Set()));
    ofOrder.add(operation);
  } else if (operation.kind === 'CARD_INTENT') {
    committed.unplacedIntents.add(operation);
  }
  if (operation.status !== 'synced') {
    // One waiting on others, or one kept that settles again later: the kept ones may count fewer.
    if (operation.dependencies.length > 0 || before?.status === 'synced') forgetKept(committed);
    committed.unsettled.add(operation.id);
    committed.settledMs.delete(operation.id);
    return;
  }
  committed.syncedCount += 1;
  if (operation.settledAt === null) committed.unstamped.add(operation.id);
  if (before?.status === 'synced' && before.settledAt === operation.settledAt && committed.settledMs.has(operation.id)) return;
  const settledMs = operation.settledAt === null ? nowMs : Date.parse(operation.settledAt);
  // Given the settle time it was ranked by: it keeps its place.
  if (committed.settledMs.get(operation.id) === settledMs) return;
  const earlierMs = committed.settledMs.get(operation.id);
  committed.settledMs.set(operation.id, settledMs);
  const entry = { id: operation.id, settledMs };
  insertSettled(committed.settled, entry);
  if (committed.keptFrom && (earlierMs === undefined || joinsAgain(committed, operation.id, earlierMs, settledMs))) committed.keptGrowth.push(entry);
  noteEligible(committed, settledMs);
}

/**
 * Whether an operation settled again joins the kept ones the last walk left. Settled before the
 * oldest kept one, it was not among them and joins; among them, it leaves its old place for a newer
 * one and their count stays. A time equal to the oldest kept one's, or a new one not after it, has
 * no known place: the kept ones are counted again.
 */
function joinsAgain(committed: Committed, id: string, earlierMs: number, settledMs: number): boolean {
  const { keptFrom } = committed;
  if (!keptFrom) return false;
  if (earlierMs === keptFrom.settledMs || settledMs <= keptFrom.settledMs) {
    forgetKept(committed);
    return false;
  }
  return earlierMs < keptFrom.settledMs || committed.keptGrowth.some((joined) => joined.id === id && joined.settledMs === earlierMs);
}

function unindexOperation(committed: Committed, operation: OutboxOperation): void {
  if (committed.byKey.get(operation.idempotencyKey) === operation) committed.byKey.delete(operation.idempotencyKey);
  removeFrom(committed.byKind, operation.kind, operation);
  const localOrderId = localOrderOf(operation);
  if (localOrderId !== null) {
    const ofOrder = committed.byLocalOrder.get(localOrderId);
    ofOrder?.delete(operation);
    if (ofOrder?.size === 0) committed.byLocalOrder.delete(localOrderId);
  }
  committed.unplacedIntents.delete(operation);
  committed.unsettled.delete(operation.id);
  committed.unstamped.delete(operation.id);
  if (operation.status === 'synced') committed.syncedCount -= 1;
}

// Settle times come in order but for a clock set back: the new entry walks back past later ones only.
function insertSettled(settled: SettledEntry[], entry: SettledEntry): void {
  let index = settled.length;
  while (index > 0 && settled[index - 1]!.settledMs > entry.settledMs) index -= 1;
  if (index === settled.length) settled.push(entry);
  else settled.splice(index, 0, entry);
}

/**
 * Where the kept operations begin, moved on from where the last walk left them past as many as
 * joined them since, when that walk kept SETTLED_KEEP_COUNT and nothing kept since stopped counting;
 * null when the kept ones must be counted from the newest again. Reads the operations that joined
 * and those it moves past, not every kept one.
 */
function carriedBoundary(committed: Committed, eligible: (entry: SettledEntry) => boolean): number | null {
  const { keptFrom, settled } = committed;
  if (!keptFrom || !isLive(committed, keptFrom) || !eligible(keptFrom)) return null;
  const start = settled.indexOf(keptFrom);
  if (start < 0) return null;
  let joined = 0;
  for (const entry of new Set(committed.keptGrowth)) {
    if (isLive(committed, entry) && settled.indexOf(entry) > start && eligible(entry)) joined += 1;
  }
  let boundary = start;
  for (let passed = 0; passed < joined; boundary += 1) if (eligible(settled[boundary]!)) passed += 1;
  while (!eligible(settled[boundary]!)) boundary += 1;
  return boundary;
}

/** The settled entries less those whose operation went: compaction takes only ones older than the kept ones. */
function withoutGone(committed: Committed): SettledEntry[] {
  const { settled, keptFrom } = committed;
  const found = keptFrom ? settled.indexOf(keptFrom) : -1;
  const end = found < 0 ? settled.length : found;
  const older = settled.slice(0, end).filter((entry) => isLive(committed, entry));
  return end === settled.length ? older : older.concat(settled.slice(end));
}

const GONE = Symbol('gone');
/** Rows a compacted operation costs besides its cache entries': its own goes, its tombstone's is written. */
const COMPACTED_OPERATION_WRITES = 2;

/**
 * What one transaction changes, over the committed state: operations are copied when first looked at,
 * and only those, the added ones and the changed cache entries are staged. It reads as an
 * `OutboxState`; asking it for the whole `operations` or `tombstones` list copies them all (the
 * slow way, for tests and rare whole-state work).
 */
export class OutboxDraft implements OutboxState {
  readonly version = 1 as const;
  readonly scope: OfflineScope;
  drafts: Record<string, unknown>;
  readonly cache: Record<string, unknown>;
  /** Copies of committed operations, by id. */
  readonly touched = new Map<string, OutboxOperation>();
  added: OutboxOperation[] = [];
  readonly removed = new Set<string>();
  readonly cacheChanges = new Map<string, unknown>();
  readonly tombstonesAdded = new Map<string, OutboxTombstone>();
  readonly tombstonesGone = new Set<string>();
  private list: OutboxOperation[] | null = null;
  private tombstoneList: OutboxTombstone[] | null = null;
  /**
   * Rows compaction may still remove or write in this transaction: its rows ride in the
   * transaction's batch, so they are a small share of one batch, the rest left to later ones.
   */
  private compactionWrites = SETTLED_PASS_MAX_WRITES;
  /** What this transaction's walk left to come (null: walk again); undefined when it made none. */
  outlook: CompactionOutlook | null | undefined;
  /** How many of `removed` compaction took. */
  compactedCount = 0;
  /** The oldest operation this transaction's walk kept, when it kept SETTLED_KEEP_COUNT. */
  keptFrom: SettledEntry | null = null;
  /** By cache kind, where this transaction's walks left the kept entries, for the index walked. */
  readonly cacheKeptStarts = new Map<string, { index: CacheSettleIndex; start: CacheKeptStart | null }>();
  readonly keptEpoch: number;

  constructor(
    private readonly committed: Committed,
    scope: OfflineScope,
  ) {
    this.scope = scope;
    this.keptEpoch = committed.keptEpoch;
    this.drafts = { ...committed.drafts };
    this.cache = cacheView(this);
  }

  get operations(): OutboxOperation[] {
    if (!this.list) {
      const list: OutboxOperation[] = [];
      for (const operation of this.committed.operations.values()) {
        if (!this.removed.has(operation.id)) list.push(this.working(operation));
      }
      this.list = list.concat(this.added);
    }
    return this.list;
  }

  set operations(list: OutboxOperation[]) {
    this.list = list;
  }

  get tombstones(): OutboxTombstone[] {
    if (!this.tombstoneList) {
      const list: OutboxTombstone[] = [];
      for (const [key, tombstone] of this.committed.tombstones) if (!this.tombstonesGone.has(key)) list.push(tombstone);
      this.tombstoneList = list.concat([...this.tombstonesAdded.values()]);
    }
    return this.tombstoneList;
  }

  set tombstones(list: OutboxTombstone[]) {
    this.tombstoneList = list;
  }

  private working(operation: OutboxOperation): OutboxOperation {
    let copy = this.touched.get(operation.id);
    if (!copy) this.touched.set(operation.id, (copy = { ...operation }));
    return copy;
  }

  /** The operation stored under key, as a copy this transaction may change. */
  find(key: string): OutboxOperation | undefined {
    if (this.list) return this.list.find((operation) => operation.idempotencyKey === key);
    const added = this.added.find((operation) => operation.idempotencyKey === key);
    if (added) return added;
    const operation = this.committed.byKey.get(key);
    return operation && !this.removed.has(operation.id) ? this.working(operation) : undefined;
  }

  add(operation: OutboxOperation): void {
    if (this.list) this.list.push(operation);
    else this.added.push(operation);
  }

  /** The operations not synced, as copies this transaction may change. */
  unsettled(): OutboxOperation[] {
    if (this.list) return this.list.filter((operation) => operation.status !== 'synced');
    const found: OutboxOperation[] = [];
    for (const id of this.committed.unsettled) {
      if (!this.removed.has(id)) found.push(this.working(this.committed.operations.get(id)!));
    }
    return found.concat(this.added.filter((operation) => operation.status !== 'synced'));
  }

  /** The results of the synced operations by id, as this transaction sees them; nothing is copied. */
  syncedResults(): Record<string, unknown> {
    if (this.list) return resultsOf(this.list);
    const results: Record<string, unknown> = {};
    for (const [id, stored] of this.committed.operations) {
      const operation = this.touched.get(id) ?? stored;
      if (!this.removed.has(id) && operation.status === 'synced') results[id] = operation.result;
    }
    return Object.assign(results, resultsOf(this.added));
  }

  /** Whether the key's operation was compacted to a tombstone. */
  isCompacted(key: string): boolean {
    if (this.tombstoneList) return this.tombstoneList.some((tombstone) => tombstone.key === key);
    return this.tombstonesAdded.has(key) || (this.committed.tombstones.has(key) && !this.tombstonesGone.has(key));
  }

  cached(name: string): unknown {
    if (!this.cacheChanges.has(name)) return this.committed.cache.get(name);
    const value = this.cacheChanges.get(name);
    return value === GONE ? undefined : value;
  }

  setCached(name: string, value: unknown): void {
    this.cacheChanges.set(name, value === undefined ? GONE : value);
  }

  /** The cache entries whose names start with prefix, as this transaction sees them. */
  *cacheEntries(prefix: string): Generator<[string, unknown]> {
    // A prefix that is a whole kind reads only the names of that kind.
    const names = prefix !== '' && cacheKind(prefix) === prefix ? (this.committed.cacheKinds.get(prefix) ?? []) : this.committed.cache.keys();
    for (const name of names) {
      if (name.startsWith(prefix) && !this.cacheChanges.has(name)) yield [name, this.committed.cache.get(name)];
    }
    for (const [name, value] of this.cacheChanges) if (value !== GONE && name.startsWith(prefix)) yield [name, value];
  }

  /** The names of the cache as this transaction sees it. */
  cacheNames(): string[] {
    const names = new Set(this.committed.cache.keys());
    for (const [name, value] of this.cacheChanges) {
      if (value === GONE) names.delete(name);
      else names.add(name);
    }
    return [...names];
  }

  /**
   * The cache entries of a kind whose value may name, in its `idempotencyKey` member, an operation
   * compacted to a tombstone, as this transaction sees them; a caller checks `isCompacted` itself.
   * Stored entries are found by that index, so the walk costs what names compacted operations.
   */
  *cacheEntriesNamingCompacted(kind: string): Generator<[string, unknown]> {
    const { committed } = this;
    const stored = committed.namingCompacted.get(kind);
    for (const name of stored ?? []) if (!this.cacheChanges.has(name)) yield [name, committed.cache.get(name)];
    for (const key of this.tombstoneKeysAdded()) {
      for (const name of committed.cacheNaming.get(key) ?? []) {
        if (cacheKind(name) === kind && !stored?.has(name) && !this.cacheChanges.has(name)) yield [name, committed.cache.get(name)];
      }
    }
    for (const [name, value] of this.cacheChanges) if (value !== GONE && cacheKind(name) === kind) yield [name, value];
  }

  /** The keys this transaction gave a tombstone. */
  private tombstoneKeysAdded(): Iterable<string> {
    if (!this.tombstoneList) return this.tombstonesAdded.keys();
    const { committed } = this;
    return this.tombstoneList.filter((tombstone) => committed.tombstones.get(tombstone.key) !== tombstone).map((tombstone) => tombstone.key);
  }

  /**
   * Drops the entries of a cache kind by the rule settled operations follow: beyond the newest
   * SETTLED_KEEP_COUNT settled ones and settled longer than SETTLED_KEEP_MS ago, by the settle time
   * `settledMs` reads (once per stored value). Entries named in `kept` are neither counted nor
   * dropped. Entries settled at the same moment rank in the cache's order. Walks nothing until the
   * oldest settle time says something is due; then moves on from where the last walk left the kept
   * entries by what changed since.
   */
  compactSettledCache(kind: string, settledMs: CacheSettleTime, nowMs: number, kept: ReadonlySet<string>): void {
    const index = settleIndex(this.committed, kind, settledMs);
    // This transaction's entries of the kind rank after every stored one, in the order first changed.
    const changedNames = new Set<string>();
    const changed: RankedEntry[] = [];
    for (const [name, value] of this.cacheChanges) {
      if (cacheKind(name) !== kind) continue;
      changedNames.add(name);
      const entryMs = value === GONE || kept.has(name) ? null : settleTimeOf(settledMs, value);
      if (entryMs !== null) changed.push({ name, settledMs: entryMs, rank: index.nextRank + changedNames.size });
    }
    changed.sort(compareRanked);
    const skipped = (entry: RankedEntry) => changedNames.has(entry.name) || kept.has(entry.name);
    let excluded = 0;
    for (const name of changedNames) if (index.entries.has(name)) excluded += 1;
    for (const name of kept) if (!changedNames.has(name) && index.entries.has(name)) excluded += 1;
    if (index.settled.length - excluded + changed.length <= SETTLED_KEEP_COUNT) return;

    const stored = index.settled;
    let first = 0;
    while (first < stored.length && skipped(stored[first]!)) first += 1;
    const oldestMs = Math.min(stored[first]?.settledMs ?? Number.POSITIVE_INFINITY, changed[0]?.settledMs ?? Number.POSITIVE_INFINITY);
    if (!(nowMs - oldestMs > SETTLED_KEEP_MS)) return;

    // The newest SETTLED_KEEP_COUNT stay: where they begin in both lists, moved on from where the
    // last walk left them by what changed since, or counted back from the newest.
    const carried = carriedKeptCount(index, changedNames, kept);
    let keptStored = carried === null ? stored.length : rankedPlace(stored, carried.from);
    let keptChanged = carried === null ? changed.length : rankedPlace(changed, carried.from);
    let staying = carried === null ? 0 : carried.count + changed.length - keptChanged;
    while (keptStored < stored.length && skipped(stored[keptStored]!)) keptStored += 1;
    // Too many: the oldest of them are beyond the kept ones.
    for (; staying > SETTLED_KEEP_COUNT; staying -= 1) {
      if (keptChanged >= changed.length || (keptStored < stored.length && compareRanked(stored[keptStored]!, changed[keptChanged]!) < 0)) {
        keptStored += 1;
        while (keptStored < stored.length && skipped(stored[keptStored]!)) keptStored += 1;
      } else {
        keptChanged += 1;
      }
    }
    // Too few: the newest of those before them join, from either list.
    for (; staying < SETTLED_KEEP_COUNT; staying += 1) {
      let before = keptStored - 1;
      while (before >= 0 && skipped(stored[before]!)) before -= 1;
      if (before < 0 && keptChanged === 0) break;
      if (keptChanged === 0 || (before >= 0 && compareRanked(stored[before]!, changed[keptChanged - 1]!) > 0)) keptStored = before;
      else keptChanged -= 1;
    }
    const storedKept = staying - (changed.length - keptChanged);
    this.cacheKeptStarts.set(kind, {
      index,
      start:
        staying === SETTLED_KEEP_COUNT && keptStored < stored.length
          ? { from: stored[keptStored]!, count: storedKept, kept: new Set(kept), touched: new Map([...changedNames].map((name) => [name, null])) }
          : null,
    });
    const storedEnd = keptStored - 1;
    const changedEnd = keptChanged - 1;
    // Of those beyond them, the ones settled too long ago go: oldest first, until one is recent.
    let storedAt = first;
    let changedAt = 0;
    for (;;) {
      while (storedAt <= storedEnd && skipped(stored[storedAt]!)) storedAt += 1;
      const fromStored =
        storedAt <= storedEnd && (changedAt > changedEnd || compareRanked(stored[storedAt]!, changed[changedAt]!) < 0);
      const entry = fromStored ? stored[storedAt] : changedAt <= changedEnd ? changed[changedAt] : undefined;
      if (!entry || nowMs - entry.settledMs <= SETTLED_KEEP_MS || this.compactionWrites === 0) return;
      this.compactionWrites -= 1;
      this.setCached(entry.name, undefined);
      if (fromStored) storedAt += 1;
      else changedAt += 1;
    }
  }

  /**
   * Keeps the outbox from growing without bound: synced operations beyond the newest
   * SETTLED_KEEP_COUNT and settled longer than SETTLED_KEEP_MS ago become tombstones, with the
   * cache entries named after their keys; tombstones go TOMBSTONE_KEEP_MS after they settled.
   * Unsettled operations, operations an unsettled one depends on, and retained ones stay whole.
   * Costs nothing until the oldest settle time says something may be due, and walks the settled
   * operations again only once the outlook its last walk left says something may be.
   */
  compact(nowMs: number, isRetained: (operation: OutboxOperation) => boolean): void {
    const { committed } = this;
    this.stampSettleTimes();
    for (const key of committed.tombstones.keys()) {
      if (nowMs - committed.tombstoneMs.get(key)! <= TOMBSTONE_KEEP_MS || this.compactionWrites === 0) break;
      this.compactionWrites -= 1;
      this.tombstonesGone.add(key);
    }
    if (committed.syncedCount <= SETTLED_KEEP_COUNT) return;
    const oldest = committed.settled.find((entry) => isLive(committed, entry));
    if (!oldest || nowMs - oldest.settledMs <= SETTLED_KEEP_MS) return;
    const { outlook } = committed;
    const ofAge = (settledMs: number) => nowMs - settledMs > SETTLED_KEEP_MS;
    if (outlook && !ofAge(outlook.beyondMs) && !(outlook.added > outlook.room && ofAge(outlook.pushedMs))) return;

    const needed = new Set<string>();
    for (const id of committed.unsettled) for (const dependency of committed.operations.get(id)!.dependencies) needed.add(dependency);
    const eligible = (entry: SettledEntry) =>
      isLive(committed, entry) && !needed.has(entry.id) && !isRetained(committed.operations.get(entry.id)!);
    // The newest SETTLED_KEEP_COUNT that could go stay; only older ones are examined.
    let kept = SETTLED_KEEP_COUNT;
    let boundary = carriedBoundary(committed, eligible);
    if (boundary === null) {
      kept = 0;
      boundary = committed.settled.length;
      while (boundary > 0 && kept < SETTLED_KEEP_COUNT) {
        boundary -= 1;
        if (eligible(committed.settled[boundary]!)) kept += 1;
      }
    }
    const keptMs = kept > 0 ? committed.settled[boundary]!.settledMs : Number.POSITIVE_INFINITY;
    this.outlook = { beyondMs: Number.POSITIVE_INFINITY, room: SETTLED_KEEP_COUNT - kept, added: 0, pushedMs: keptMs };
    if (kept < SETTLED_KEEP_COUNT) return;
    this.keptFrom = committed.settled[boundary]!;
    for (let index = 0; index < boundary; index += 1) {
      const entry = committed.settled[index]!;
      if (!ofAge(entry.settledMs)) {
        // The list is in settle order: nothing after it is of age either.
        this.outlook.beyondMs = entry.settledMs;
        break;
      }
      if (!eligible(entry)) continue;
      const operation = committed.operations.get(entry.id)!;
      const entries = KEYED_CACHE_PREFIXES.map((prefix) => prefix + operation.idempotencyKey).filter((name) => this.cached(name) !== undefined);
      // Its row goes, its tombstone's is written, and so are its cache entries' rows.
      const writes = COMPACTED_OPERATION_WRITES + entries.length;
      if (writes > this.compactionWrites) {
        // Left due for the next transaction.
        this.outlook = null;
        break;
      }
      this.compactionWrites -= writes;
      this.compactedCount += 1;
      this.removed.add(operation.id);
      for (const name of entries) this.setCached(name, undefined);
      const settledAt = operation.settledAt ?? new Date(entry.settledMs).toISOString();
      if (nowMs - entry.settledMs <= TOMBSTONE_KEEP_MS) this.tombstonesAdded.set(operation.idempotencyKey, tombstoneOf(operation, settledAt));
    }
  }

  /**
   * Synced operations an earlier build stored without a settle time get the one they were read
   * with, stored, so their age counts from then on and not again from each load.
   */
  private stampSettleTimes(): void {
    const { committed } = this;
    for (const id of committed.unstamped) {
      if (this.compactionWrites === 0) return;
      this.compactionWrites -= 1;
      this.working(committed.operations.get(id)!).settledAt = new Date(committed.settledMs.get(id)!).toISOString();
    }
  }

  /** Folds what was done to the whole lists (the slow way) into the recorded changes. */
  settleLists(): void {
    const { committed } = this;
    if (this.list) {
      const present = new Set<string>();
      const added: OutboxOperation[] = [];
      for (const operation of this.list) {
        if (present.has(operation.id)) throw new OutboxConflictError(DUPLICATE_OPERATION_MESSAGE);
        present.add(operation.id);
        if (committed.operations.has(operation.id) && !this.removed.has(operation.id)) this.touched.set(operation.id, operation);
        else added.push(operation);
      }
      for (const id of committed.operations.keys()) if (!present.has(id)) this.removed.add(id);
      this.added = added;
    }
    if (this.tombstoneList) {
      const present = new Set<string>();
      this.tombstonesAdded.clear();
      for (const tombstone of this.tombstoneList) {
        present.add(tombstone.key);
        if (committed.tombstones.get(tombstone.key) !== tombstone) this.tombstonesAdded.set(tombstone.key, tombstone);
      }
      for (const key of committed.tombstones.keys()) if (!present.has(key)) this.tombstonesGone.add(key);
    }
  }
}

/** The draft's cache as a plain object: reads and writes go to the draft's record of changes. */
function cacheView(draft: OutboxDraft): Record<string, unknown> {
  return new Proxy(Object.create(null) as Record<string, unknown>, {
    get: (_target, name) => (typeof name === 'string' ? draft.cached(name) : undefined),
    set: (_target, name, value) => {
      if (typeof name !== 'string') return false;
      draft.setCached(name, value);
      return true;
    },
    deleteProperty: (_target, name) => {
      if (typeof name === 'string') draft.setCached(name, undefined);
      return true;
    },
    has: (_target, name) => typeof name === 'string' && draft.cached(name) !== undefined,
    ownKeys: () => draft.cacheNames(),
    getOwnPropertyDescriptor: (_target, name) => {
      if (typeof name !== 'string') return undefined;
      const value = draft.cached(name);
      return value === undefined ? undefined : { value, writable: true, enumerable: true, configurable: true };
    },
  });
}

/** Indexed reads of an outbox's committed state, as it is when read. */
export interface OutboxView {
  /** The operation stored under the idempotency key. */
  operation(key: string): OutboxOperation | undefined;
  /** The operations whose payload names the local order, and the card intents that name no order (readers refuse those). */
  operationsOfOrder(localOrderId: string): OutboxOperation[];
  cached(name: string): unknown;
  /** The operations of a kind, in enqueue order. */
  operationsOfKind(kind: OutboxKind): OutboxOperation[];
  /** The operations not synced, in enqueue order: few, however long the history. */
  unsettled(): OutboxOperation[];
  /** The operations in enqueue order. */
  ordered(operations: readonly OutboxOperation[]): OutboxOperation[];
}

function viewOf(committed: Committed): OutboxView {
  const ordered = (operations: OutboxOperation[]) =>
    operations.sort((left, right) => committed.seqs.get(left.id)! - committed.seqs.get(right.id)!);
  return {
    operation: (key) => committed.byKey.get(key),
    operationsOfOrder: (localOrderId) => ordered([...(committed.byLocalOrder.get(localOrderId) ?? []), ...committed.unplacedIntents]),
    cached: (name) => committed.cache.get(name),
    operationsOfKind: (kind) => ordered([...(committed.byKind.get(kind) ?? [])]),
    unsettled: () => ordered([...committed.unsettled].map((id) => committed.operations.get(id)!)),
    ordered: (operations) => ordered([...operations]),
  };
}

function wholeState(scope: OfflineScope, committed: Committed): OutboxState {
  committed.whole ??= frozenState(
    scope,
    [...committed.operations.values()],
    committed.drafts,
    Object.fromEntries(committed.cache),
    [...committed.tombstones.values()],
  );
  return committed.whole;
}

// Payloads, results and dependencies are replaced, never changed inside: the committed ones are frozen.
function sameOperation(before: OutboxOperation, after: OutboxOperation): boolean {
  return (
    before.id === after.id &&
    before.idempotencyKey === after.idempotencyKey &&
    before.kind === after.kind &&
    before.payload === after.payload &&
    before.dependencies === after.dependencies &&
    before.status === after.status &&
    before.attempts === after.attempts &&
    before.nextAttemptAt === after.nextAttemptAt &&
    before.lastError === after.lastError &&
    before.createdAt === after.createdAt &&
    before.result === after.result &&
    before.settledAt === after.settledAt
  );
}

/**
 * The outgoing writes of one live session that must not happen twice, kept in scoped state as rows
 * under the scope's prefix (see outboxRows.ts). The state is read once and kept; every change is a
 * transaction queued on this object that writes the rows it touched and the head in one batch, with
 * their expected revisions, before it is published here. A stale save (another writer moved the
 * head) is refused by the store, the kept state is dropped and read again by the next transaction.
 * The page keeps one object per scope: use `outboxFor`.
 */
export class Outbox {
  readonly scope: OfflineScope;
  readonly key: string;
  private readonly prefix: string;
  private readonly storage: ScopedStorage;
  private readonly now: () => number;
  // Every owner of records that need settled operations adds its own rule; any one keeps an operation.
  private readonly retainers = new Set<RetentionRule>();
  private readonly queue = new SerialQueue();
  private committed: Committed | null = null;
  private flushing: Promise<OutboxState> | null = null;

  constructor(storage: ScopedStorage, scope: OfflineScope, options: OutboxOptions = {}) {
    this.scope = parseRecord(offlineScopeSchema, scope);
    this.key = offlineScopeKey(this.scope);
    this.prefix = outboxRowsPrefix(this.key);
    this.storage = storage;
    this.now = options.now ?? Date.now;
    if (options.isRetained) this.retainers.add(options.isRetained);
  }

  /** Keeps the settled operations that `isRetained` names out of pruning, beside the rules already given. */
  retainWith(isRetained: RetentionRule): void {
    // The page asks for its outbox again before every operation with the rule it already holds: that
    // keeps nothing new, and must not send every transaction after it over the kept operations again.
    if (this.retainers.has(isRetained)) return;
    this.retainers.add(isRetained);
    if (this.committed) this.committed.outlook = null;
  }

  /**
   * A rule given keeps other operations than it did: the next walk counts the kept ones again. It
   * waits for a transaction that calls for a walk: what a rule lets go goes at the walk after.
   * Given what a rule now keeps besides what it kept, only a synced operation among them can have
   * stopped counting; one not yet synced is judged when it settles.
   */
  retentionChanged(added?: RetentionAdded): void {
    const { committed } = this;
    if (!committed) return;
    if (added) {
      const synced = (operation: OutboxOperation | undefined) => operation?.status === 'synced';
      const namesSynced =
        added.keys.some((key) => synced(committed.byKey.get(key))) ||
        added.orders.some((orderId) => [...(committed.byLocalOrder.get(orderId) ?? [])].some(synced));
      if (!namesSynced) return;
    }
    forgetKept(committed);
    committed.keptEpoch += 1;
  }

  private readonly isRetained = (operation: OutboxOperation): boolean => {
    for (const isRetained of this.retainers) if (isRetained(operation, this.key)) return true;
    return false;
  };

  /** The whole state once the transactions queued so far have settled; frozen, read it only. Built anew after a change: readers of one entry use `view`. */
  snapshot(): Promise<OutboxState> {
    return this.queue.run(async () => wholeState(this.scope, await this.read()));
  }

  /**
   * Indexed reads of the state once the transactions queued so far have settled; each read answers the
   * state as it is then. `kind`: whom reading the store runs for, when the state is not held.
   */
  view(kind?: OperationKind): Promise<OutboxView> {
    return this.queue.run(async () => viewOf(await this.read(kind)));
  }

  /**
   * Runs fn on a draft of the state and saves what it changed, with the head, as the next revision,
   * also when fn changed nothing. fn replaces entries (operation members, cache values), never
   * changes a stored value inside: those are frozen.
   */
  transaction<T>(fn: (state: OutboxDraft) => T | Promise<T>): Promise<T> {
    return this.queue.run(async () => {
      const committed = await this.read();
      const draft = new OutboxDraft(committed, this.scope);
      const nowMs = this.now();
      draft.compact(nowMs, this.isRetained);
      const value = await fn(draft);
      const batch = new RowBatch(committed.revisions);
      const publish = this.stage(committed, draft, batch, nowMs);
      try {
        await this.storage.saveMany(batch.writes);
      } catch (error) {
        // Another writer may have moved the rows: the next transaction reads them again.
        this.committed = null;
        throw error;
      }
      publish();
      return value;
    });
  }

  /**
   * Puts the rows the draft changed into the batch, each checked by its own schema, and answers the
   * step that publishes them once the batch is stored.
   */
  private stage(committed: Committed, draft: OutboxDraft, batch: RowBatch, nowMs: number): () => void {
    const { prefix } = this;
    draft.settleLists();
    const head = { version: 1 as const, scope: this.scope, drafts: draft.drafts };
    const drafts = batch.put(prefix + OUTBOX_HEAD_ROW, head).drafts;

    let nextSeq = committed.nextSeq;
    const stored: { operation: OutboxOperation; seq: number }[] = [];
    const put = (operation: OutboxOperation) => {
      const checked = parseRecord(outboxOperationSchema, operation);
      const seq = committed.seqs.get(checked.id) ?? nextSeq++;
      stored.push({ seq, operation: batch.put(prefix + OUTBOX_OPERATION_ROW + checked.id, { seq, operation: checked }).operation });
    };
    for (const [id, operation] of draft.touched) {
      if (draft.removed.has(id)) continue;
      if (!sameOperation(committed.operations.get(id)!, operation)) put(operation);
    }
    for (const operation of draft.added) put(operation);
    for (const id of draft.removed) batch.delete(prefix + OUTBOX_OPERATION_ROW + id);

    const cache: { name: string; value: unknown }[] = [];
    for (const [name, value] of draft.cacheChanges) {
      if (value !== GONE && (!committed.cache.has(name) || committed.cache.get(name) !== value)) {
        cache.push({ name, value: batch.put(prefix + OUTBOX_CACHE_ROW + name, { name, value }).value });
      }
    }
    for (const [name, value] of draft.cacheChanges) {
      if (value === GONE && committed.cache.has(name)) batch.delete(prefix + OUTBOX_CACHE_ROW + name);
    }

    const tombstones = [...draft.tombstonesAdded.values()].map((tombstone) =>
      batch.put(prefix + OUTBOX_TOMBSTONE_ROW + tombstone.key, parseRecord(outboxTombstoneSchema, tombstone)),
    );
    for (const key of draft.tombstonesGone) if (!draft.tombstonesAdded.has(key)) batch.delete(prefix + OUTBOX_TOMBSTONE_ROW + key);

    return () => {
      if (draft.outlook !== undefined) {
        committed.outlook = draft.outlook;
        committed.keptFrom = draft.keptEpoch === committed.keptEpoch ? draft.keptFrom : null;
        committed.keptGrowth = [];
      }
      // Taken out by hand, an operation may have been all that kept another waited on.
      if (draft.removed.size > draft.compactedCount) {
        committed.outlook = null;
        forgetKept(committed);
      }
      for (const { key, envelope } of batch.writes) {
        if (envelope === null) committed.revisions.delete(key);
        else committed.revisions.set(key, envelope.revision);
      }
      for (const id of draft.removed) {
        const operation = committed.operations.get(id);
        if (!operation) continue;
        unindexOperation(committed, operation);
        committed.operations.delete(id);
        committed.seqs.delete(id);
        committed.settledMs.delete(id);
      }
      for (const { operation, seq } of stored) {
        indexOperation(committed, operation, committed.operations.get(operation.id), nowMs);
        committed.seqs.set(operation.id, seq);
      }
      committed.nextSeq = nextSeq;
      if (draft.removed.size > 0) committed.settled = withoutGone(committed);
      // A walk's start holds for the index it walked, and notes the changes stored from here on.
      for (const [kind, { index, start }] of draft.cacheKeptStarts) if (committed.cacheSettles.get(kind) === index) index.keptStart = start;
      for (const [name, value] of draft.cacheChanges) if (value === GONE) deleteCached(committed, name);
      for (const { name, value } of cache) setCached(committed, name, value);
      for (const key of draft.tombstonesGone) removeTombstone(committed, key);
      for (const tombstone of tombstones) addTombstone(committed, tombstone);
      committed.drafts = drafts;
      committed.whole = null;
    };
  }

  /** The operation stored under key, created pending when absent; an existing one must match kind and payload. */
  enqueue(kind: OutboxKind, payload: Record<string, unknown>, key: string, dependencies: readonly string[] = []): Promise<OutboxOperation> {
    return this.transaction((state) => {
      // A compacted key is refused, never enqueued again: a fresh operation under it could send a
      // finished write twice, and a synced view would hand out a result that is no longer kept.
      if (state.isCompacted(key)) throw new OutboxConflictError(ALREADY_SENT_MESSAGE);
      const existing = state.find(key);
      if (existing) {
        if (existing.kind !== kind || JSON.stringify(existing.payload) !== JSON.stringify(payload)) {
          throw new OutboxConflictError(KEY_IN_USE_MESSAGE);
        }
        return existing;
      }
      const operation = parseRecord(outboxOperationSchema, {
        id: crypto.randomUUID(),
        idempotencyKey: key,
        kind,
        payload: JSON.parse(JSON.stringify(payload)),
        dependencies: [...dependencies],
        status: 'pending',
        attempts: 0,
        nextAttemptAt: 0,
        lastError: '',
        createdAt: new Date(this.now()).toISOString(),
        result: null,
        settledAt: null,
      });
      state.add(operation);
      return operation;
    });
  }

  /** Marks the operation synced with the service's answer, from any status. */
  resolve(key: string, result: unknown): Promise<void> {
    return this.transaction((state) => markSynced(findOperation(state, key), result ?? null, this.now()));
  }

  /** A definite failure: retried after the back-off. A synced operation stays synced. */
  recordFailure(key: string, message: string): Promise<void> {
    return this.transaction((state) => {
      const operation = findOperation(state, key);
      if (operation.status !== 'synced') markFailed(operation, message, this.now());
    });
  }

  /** The request is out, or went out, with no known outcome: nothing sends it again until reconciled. */
  recordUncertain(key: string, message: string): Promise<void> {
    return this.transaction((state) => {
      const operation = findOperation(state, key);
      const cashConflict = state.unsettled().some((other) => other.kind === 'CASH_COMMAND' && other.status === 'conflict');
      if (operation.kind === 'CASH_COMMAND' && cashConflict) throw new OutboxConflictError(CASH_PENDING_RECONCILIATION_MESSAGE);
      if (operation.kind === 'CARD_INTENT' && operation.status === 'conflict') {
        throw new OutboxConflictError(CARD_PENDING_RECONCILIATION_MESSAGE);
      }
      if (operation.status !== 'synced') markConflict(operation, message);
    });
  }

  /**
   * Claims a pending operation before a request the service cannot de-duplicate: it is sent once only.
   * With `retryFailed`, an operation the service definitely refused may be claimed again too.
   */
  claimNonIdempotent(key: string, message: string, retryFailed = false): Promise<void> {
    return this.transaction((state) => {
      const operation = state.find(key);
      const claimable = operation?.status === 'pending' || (retryFailed && operation?.status === 'failed');
      if (!operation || !claimable) throw new OutboxConflictError(ALREADY_SENT_MESSAGE);
      markConflict(operation, message);
    });
  }

  cache(name: string, value: unknown): Promise<void> {
    return this.transaction((state) => state.setCached(name, value));
  }

  saveDraft(name: string, value: unknown): Promise<void> {
    return this.transaction((state) => {
      state.drafts[name] = value;
    });
  }

  /** Sends the due operations that no gateway owns, customers first; one flush at a time. */
  flush(sender: OutboxSender, context: OutboxFlushContext, now: number = this.now()): Promise<OutboxState> {
    if (!context.enabled || !context.currentScope || offlineScopeKey(context.currentScope) !== this.key) {
      return Promise.reject(new OutboxConflictError(FLUSH_SCOPE_MESSAGE));
    }
    this.flushing ??= this.runFlush(sender, context, now).finally(() => {
      this.flushing = null;
    });
    return this.flushing;
  }

  private async runFlush(sender: OutboxSender, context: OutboxFlushContext, now: number): Promise<OutboxState> {
    const due = (await this.view()).unsettled().filter(
      (operation) =>
        !GATEWAY_ONLY_KINDS.has(operation.kind) && FLUSHABLE_STATUSES.has(operation.status) && operation.nextAttemptAt <= now,
    );
    const ordered = [
      ...due.filter((operation) => operation.kind === 'UPSERT_CUSTOMER'),
      ...due.filter((operation) => operation.kind !== 'UPSERT_CUSTOMER'),
    ];
    for (const candidate of ordered) {
      if (context.isCurrent && !context.isCurrent()) throw new OutboxConflictError(SESSION_CHANGED_MESSAGE);
      const started = await this.transaction((state) => {
        const operation = state.find(candidate.idempotencyKey);
        if (!operation || !FLUSHABLE_STATUSES.has(operation.status)) return null;
        const results = state.syncedResults();
        if (!operation.dependencies.every((id) => Object.hasOwn(results, id))) return null;
        operation.status = 'syncing';
        operation.attempts += 1;
        return { operation: structuredClone(operation), results };
      });
      if (!started) continue;
      let outcome: (operation: OutboxOperation) => void;
      try {
        const result = await sender(started.operation, this.scope, started.results);
        outcome = (operation) => markSynced(operation, result ?? null, now);
      } catch (error) {
        const message = error instanceof Error && error.message ? error.message : SYNC_FAILED_MESSAGE;
        outcome =
          error instanceof OutboxConflictError
            ? (operation) => markConflict(operation, message, true)
            : (operation) => markFailed(operation, message, now, true);
      }
      await this.transaction((state) => outcome(findOperation(state, candidate.idempotencyKey)));
    }
    return this.snapshot();
  }

  /** The committed state, read from the store on first use and after a refused save. */
  private async read(kind?: OperationKind): Promise<Committed> {
    this.committed ??= await this.load(storageFor(this.storage, kind));
    return this.committed;
  }

  private async load(storage: ScopedStorage): Promise<Committed> {
    const damaged = () => new Error(DAMAGED_STATE_TEXT);
    let rows = await readRows(storage, this.prefix, damaged);
    if (rows.head === null) {
      const moved = await this.moveSingleDocument(storage);
      if (moved !== null) rows = rowsOf(moved, this.prefix, damaged);
    }
    const committed = emptyCommitted();
    if (rows.head === null) return committed;
    if (offlineScopeKey(rows.head.data.scope) !== this.key) throw new OutboxConflictError(OTHER_SESSION_MESSAGE);
    const { revisions } = committed;
    revisions.set(this.prefix + OUTBOX_HEAD_ROW, rows.head.revision);
    const nowMs = this.now();
    for (const row of rows.operations) {
      const operation = deepFreeze(parseRecord(outboxOperationSchema, row.operation));
      revisions.set(row.key, row.revision);
      indexOperation(committed, operation, committed.operations.get(operation.id), nowMs);
      committed.seqs.set(operation.id, row.seq);
      committed.nextSeq = Math.max(committed.nextSeq, row.seq + 1);
    }
    for (const row of rows.cache) {
      revisions.set(row.key, row.revision);
      setCached(committed, row.name, deepFreeze(row.value));
    }
    const tombstones = rows.tombstones.map((row) => {
      revisions.set(row.key, row.revision);
      return Object.freeze(parseRecord(outboxTombstoneSchema, row.tombstone));
    });
    tombstones.sort((left, right) => Date.parse(left.settledAt) - Date.parse(right.settledAt));
    for (const tombstone of tombstones) addTombstone(committed, tombstone);
    committed.drafts = deepFreeze({ ...rows.head.data.drafts });
    return committed;
  }

  /** An outbox an earlier build kept as one document under the scope key: moved to rows, answered as stored. */
  private moveSingleDocument(storage: ScopedStorage): Promise<ScopedEntry[] | null> {
    return moveWholeOutbox(storage, this.scope, this.key, this.prefix, (data) => {
      const state = parseRecord(outboxStateSchema, data);
      if (offlineScopeKey(state.scope) !== this.key) throw new OutboxConflictError(OTHER_SESSION_MESSAGE);
      return state;
    });
  }
}

function cacheKind(name: string): string {
  return name.slice(0, name.indexOf(':') + 1);
}

/** The operation key a cache value names in its `idempotencyKey` member, if any. */
function namedKey(value: unknown): string | null {
  if (typeof value !== 'object' || value === null) return null;
  const key = (value as Record<string, unknown>).idempotencyKey;
  return typeof key === 'string' ? key : null;
}

function addTo<K, V>(sets: Map<K, Set<V>>, key: K, value: V): void {
  let set = sets.get(key);
  if (!set) sets.set(key, (set = new Set()));
  set.add(value);
}

function removeFrom<K, V>(sets: Map<K, Set<V>>, key: K, value: V): void {
  const set = sets.get(key);
  set?.delete(value);
  if (set?.size === 0) sets.delete(key);
}

/** Forgets which operation the stored entry names. */
function unnameCached(committed: Committed, name: string, kind: string): void {
  const key = namedKey(committed.cache.get(name));
  if (key === null) return;
  removeFrom(committed.cacheNaming, key, name);
  removeFrom(committed.namingCompacted, kind, name);
}

function setCached(committed: Committed, name: string, value: unknown): void {
  const kind = cacheKind(name);
  unnameCached(committed, name, kind);
  committed.cache.set(name, value);
  addTo(committed.cacheKinds, kind, name);
  const key = namedKey(value);
  if (key !== null) {
    addTo(committed.cacheNaming, key, name);
    if (committed.tombstones.has(key)) addTo(committed.namingCompacted, kind, name);
  }
  const index = committed.cacheSettles.get(kind);
  if (index) settleIndexSet(index, name, value);
}

function deleteCached(committed: Committed, name: string): void {
  const kind = cacheKind(name);
  unnameCached(committed, name, kind);
  committed.cache.delete(name);
  removeFrom(committed.cacheKinds, kind, name);
  const index = committed.cacheSettles.get(kind);
  if (index) {
    settleIndexUnset(index, name);
    index.ranks.delete(name);
  }
}

function addTombstone(committed: Committed, tombstone: OutboxTombstone): void {
  committed.tombstones.set(tombstone.key, tombstone);
  committed.tombstoneMs.set(tombstone.key, Date.parse(tombstone.settledAt));
  for (const name of committed.cacheNaming.get(tombstone.key) ?? []) addTo(committed.namingCompacted, cacheKind(name), name);
}

function removeTombstone(committed: Committed, key: string): void {
  committed.tombstones.delete(key);
  committed.tombstoneMs.delete(key);
  for (const name of committed.cacheNaming.get(key) ?? []) removeFrom(committed.namingCompacted, cacheKind(name), name);
}

/** Ascending compaction order: oldest first; of equal times the later-ranked first. */
function compareRanked(left: RankedEntry, right: RankedEntry): number {
  return left.settledMs - right.settledMs || right.rank - left.rank;
}

/** Where the entry is, or goes, in a list in compaction order. */
function rankedPlace(list: readonly RankedEntry[], entry: RankedEntry): number {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (compareRanked(list[middle]!, entry) < 0) low = middle + 1;
    else high = middle;
  }
  return low;
}

/** The settle time of a value by the rule; a time that is not a finite number counts as not settled. */
function settleTimeOf(rule: CacheSettleTime, value: unknown): number | null {
  const settledMs = rule(value);
  return settledMs !== null && Number.isFinite(settledMs) ? settledMs : null;
}

/** Notes what an entry was at the last walk before it first changes since; a start older than the index's size is let go. */
function noteKeptChange(index: CacheSettleIndex, name: string): void {
  const start = index.keptStart;
  if (!start || start.touched.has(name)) return;
  start.touched.set(name, index.entries.get(name) ?? null);
  if (start.touched.size > index.settled.length) index.keptStart = null;
}

/**
 * How many entries a walk counts from the last walk's oldest kept one on, by what changed since:
 * the names filed or let go, those this transaction changes, and those only one of the two walks'
 * `kept` names. Null when that entry changed too: the kept ones are counted from the newest.
 */
function carriedKeptCount(index: CacheSettleIndex, changedNames: ReadonlySet<string>, kept: ReadonlySet<string>): { from: RankedEntry; count: number } | null {
  const start = index.keptStart;
  if (!start || index.entries.get(start.from.name) !== start.from) return null;
  const fromOn = (entry: RankedEntry | null | undefined) => !!entry && compareRanked(entry, start.from) >= 0;
  const countedThen = (name: string) => !start.kept.has(name) && fromOn(start.touched.has(name) ? start.touched.get(name) : index.entries.get(name));
  const countedNow = (name: string) => !changedNames.has(name) && !kept.has(name) && fromOn(index.entries.get(name));
  const names = new Set([...start.touched.keys(), ...changedNames]);
  for (const name of kept) if (!start.kept.has(name)) names.add(name);
  for (const name of start.kept) if (!kept.has(name)) names.add(name);
  let count = start.count;
  for (const name of names) count += Number(countedNow(name)) - Number(countedThen(name));
  return { from: start.from, count };
}

function settleIndexUnset(index: CacheSettleIndex, name: string): void {
  noteKeptChange(index, name);
  const entry = index.entries.get(name);
  if (!entry) return;
  index.settled.splice(rankedPlace(index.settled, entry), 1);
  index.entries.delete(name);
}

/** Files the entry stored under name, keeping its rank when the name was stored before. */
function settleIndexSet(index: CacheSettleIndex, name: string, value: unknown): void {
  let rank = index.ranks.get(name);
  if (rank === undefined) index.ranks.set(name, (rank = index.nextRank++));
  settleIndexUnset(index, name);
  const settledMs = settleTimeOf(index.rule, value);
  if (settledMs === null) return;
  const entry = { name, settledMs, rank };
  index.settled.splice(rankedPlace(index.settled, entry), 0, entry);
  index.entries.set(name, entry);
}

/** The kind's settle index by the rule, built from the stored entries on first use. */
function settleIndex(committed: Committed, kind: string, rule: CacheSettleTime): CacheSettleIndex {
  let index = committed.cacheSettles.get(kind);
  if (index?.rule === rule) return index;
  index = { rule, ranks: new Map(), nextRank: 0, settled: [], entries: new Map(), keptStart: null };
  for (const name of committed.cacheKinds.get(kind) ?? []) {
    const rank = index.nextRank++;
    index.ranks.set(name, rank);
    const settledMs = settleTimeOf(rule, committed.cache.get(name));
    if (settledMs === null) continue;
    const entry = { name, settledMs, rank };
    index.settled.push(entry);
    index.entries.set(name, entry);
  }
  index.settled.sort(compareRanked);
  committed.cacheSettles.set(kind, index);
  return index;
}

function frozenState(
  scope: OfflineScope,
  operations: OutboxOperation[],
  drafts: Record<string, unknown>,
  cache: Record<string, unknown>,
  tombstones: OutboxTombstone[],
): OutboxState {
  return Object.freeze({
    version: 1 as const,
    scope,
    operations: Object.freeze(operations) as OutboxOperation[],
    drafts: Object.freeze(drafts),
    cache: Object.freeze(cache),
    tombstones: Object.freeze(tombstones) as OutboxTombstone[],
  });
}

// One outbox per scoped-state key for the whole page: the gateways and the card service share it,
// so their changes queue behind each other instead of refusing each other as stale.
const pageOutboxes = new Map<string, Outbox>();

/**
 * The page's one outbox of this scope. The page has one scoped store, so the first caller's
 * storage and clock make it; later callers get the same object, and their retention rules are added.
 */
export function outboxFor(storage: ScopedStorage, scope: OfflineScope, options: OutboxOptions = {}): Outbox {
  const key = offlineScopeKey(scope);
  let outbox = pageOutboxes.get(key);
  if (!outbox) {
    outbox = new Outbox(storage, scope, options);
    pageOutboxes.set(key, outbox);
  } else if (options.isRetained) {
    outbox.retainWith(options.isRetained);
  }
  return outbox;
}
