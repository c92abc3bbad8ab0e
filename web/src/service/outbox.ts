import { z } from 'zod';
import { dateTimeSchema, parseRecord, uuidSchema } from '../domain';
import { DAMAGED_STATE_TEXT, type ScopedStorage } from '../persistence';
import { cutText, deepFreeze, SETTLED_KEEP_COUNT, SETTLED_KEEP_MS, TOMBSTONE_KEEP_MS } from '../workspace';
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

function findOperation(state: OutboxState, key: string): OutboxOperation {
  const operation = state.operations.find((candidate) => candidate.idempotencyKey === key);
  if (!operation) throw new OutboxConflictError(OPERATION_NOT_FOUND_MESSAGE);
  return operation;
}

/** An outbox's committed state with what its rows were stored as. */
interface Committed {
  /** Frozen: handed out by `snapshot`; transactions work on a copy. */
  state: OutboxState;
  /** The stored revision of every row, by row key. */
  revisions: Map<string, number>;
  /** Committed operations by id, and their places in enqueue order. */
  byId: Map<string, OutboxOperation>;
  seqs: Map<string, number>;
  nextSeq: number;
}

/** A copy a transaction may change: new lists and objects around the committed (frozen) entries, operations copied one level. */
function workingCopy(state: OutboxState): OutboxState {
  return {
    version: 1,
    scope: state.scope,
    operations: state.operations.map((operation) => ({ ...operation })),
    drafts: { ...state.drafts },
    cache: { ...state.cache },
    tombstones: state.tombstones.slice(),
  };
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

function sameList<T>(left: readonly T[], right: readonly T[]): boolean {
  return left.length === right.length && left.every((item, index) => item === right[index]);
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
    this.retainers.add(isRetained);
  }

  private readonly isRetained = (operation: OutboxOperation): boolean => {
    for (const isRetained of this.retainers) if (isRetained(operation, this.key)) return true;
    return false;
  };

  /** The state once the transactions queued so far have settled; frozen, read it only. */
  snapshot(): Promise<OutboxState> {
    return this.queue.run(async () => (await this.read()).state);
  }

  /**
   * Runs fn on a copy of the state and saves what it changed, with the head, as the next revision,
   * also when fn changed nothing. fn replaces entries (operation members, cache values), never
   * changes a stored value inside: those are frozen.
   */
  transaction<T>(fn: (state: OutboxState) => T | Promise<T>): Promise<T> {
    return this.queue.run(async () => {
      const committed = await this.read();
      const working = workingCopy(committed.state);
      pruneOutbox(working, this.now(), this.isRetained);
      const value = await fn(working);
      const batch = new RowBatch(committed.revisions);
      const publish = this.stage(committed, working, batch);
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
   * Puts the rows the working state changed into the batch, each checked by its own schema, and
   * answers the step that publishes them once the batch is stored.
   */
  private stage(committed: Committed, working: OutboxState, batch: RowBatch): () => void {
    const { prefix } = this;
    const head = { version: 1 as const, scope: this.scope, drafts: working.drafts };
    const drafts = batch.put(prefix + OUTBOX_HEAD_ROW, head).drafts;

    const seqs: [string, number][] = [];
    let nextSeq = committed.nextSeq;
    const present = new Set<string>();
    const operations = working.operations.map((operation) => {
      present.add(operation.id);
      const before = committed.byId.get(operation.id);
      if (before && sameOperation(before, operation)) return before;
      const checked = parseRecord(outboxOperationSchema, operation);
      const seq = (before && committed.seqs.get(before.id)) ?? nextSeq++;
      seqs.push([checked.id, seq]);
      return batch.put(prefix + OUTBOX_OPERATION_ROW + checked.id, { seq, operation: checked }).operation;
    });
    const removed = committed.state.operations.filter((operation) => !present.has(operation.id));
    for (const operation of removed) batch.delete(prefix + OUTBOX_OPERATION_ROW + operation.id);

    const cache = working.cache;
    for (const [name, value] of Object.entries(cache)) {
      if (value === undefined) delete cache[name];
      else if (!Object.hasOwn(committed.state.cache, name) || committed.state.cache[name] !== value) {
        cache[name] = batch.put(prefix + OUTBOX_CACHE_ROW + name, { name, value }).value;
      }
    }
    for (const name of Object.keys(committed.state.cache)) {
      if (!Object.hasOwn(cache, name)) batch.delete(prefix + OUTBOX_CACHE_ROW + name);
    }

    let tombstones = committed.state.tombstones;
    if (!sameList(working.tombstones, tombstones)) {
      const kept = new Set(tombstones);
      const now = new Set(working.tombstones);
      tombstones = working.tombstones.map((tombstone) =>
        kept.has(tombstone)
          ? tombstone
          : batch.put(prefix + OUTBOX_TOMBSTONE_ROW + tombstone.key, parseRecord(outboxTombstoneSchema, tombstone)),
      );
      for (const tombstone of kept) if (!now.has(tombstone)) batch.delete(prefix + OUTBOX_TOMBSTONE_ROW + tombstone.key);
    }

    return () => {
      for (const { key, envelope } of batch.writes) {
        if (envelope === null) committed.revisions.delete(key);
        else committed.revisions.set(key, envelope.revision);
      }
      for (const operation of removed) {
        committed.byId.delete(operation.id);
        committed.seqs.delete(operation.id);
      }
      for (const [id, seq] of seqs) committed.seqs.set(id, seq);
      for (const operation of operations) committed.byId.set(operation.id, operation);
      committed.nextSeq = nextSeq;
      committed.state = frozenState(this.scope, operations, drafts, cache, tombstones);
    };
  }
  /** The operation stored under key, created pending when absent; an existing one must match kind and payload. */
  enqueue(kind: OutboxKind, payload: Record<string, unknown>, key: string, dependencies: readonly string[] = []): Promise<OutboxOperation> {
    return this.transaction((state) => {
      // A compacted key is refused, never enqueued again: a fresh operation under it could send a
      // finished write twice, and a synced view would hand out a result that is no longer kept.
      if (state.tombstones.some((tombstone) => tombstone.key === key)) throw new OutboxConflictError(ALREADY_SENT_MESSAGE);
      const existing = state.operations.find((operation) => operation.idempotencyKey === key);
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
      state.operations.push(operation);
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
      const cashConflict = state.operations.some((other) => other.kind === 'CASH_COMMAND' && other.status === 'conflict');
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
      const operation = state.operations.find((candidate) => candidate.idempotencyKey === key);
      const claimable = operation?.status === 'pending' || (retryFailed && operation?.status === 'failed');
      if (!operation || !claimable) throw new OutboxConflictError(ALREADY_SENT_MESSAGE);
      markConflict(operation, message);
    });
  }

  cache(name: string, value: unknown): Promise<void> {
    return this.transaction((state) => {
      state.cache[name] = value;
    });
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
    const due = (await this.snapshot()).operations.filter(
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
        const operation = state.operations.find((item) => item.idempotencyKey === candidate.idempotencyKey);
        if (!operation || !FLUSHABLE_STATUSES.has(operation.status)) return null;
        const results: Record<string, unknown> = {};
        for (const item of state.operations) if (item.status === 'synced') results[item.id] = item.result;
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
  private async read(): Promise<Committed> {
    this.committed ??= await this.load();
    return this.committed;
  }

  private async load(): Promise<Committed> {
    const damaged = () => new Error(DAMAGED_STATE_TEXT);
    let rows = await readRows(this.storage, this.prefix, damaged);
    if (rows.head === null && (await this.moveSingleDocument())) rows = await readRows(this.storage, this.prefix, damaged);
    const revisions = new Map<string, number>();
    if (rows.head === null) {
      return { state: frozenState(this.scope, [], {}, {}, []), revisions, byId: new Map(), seqs: new Map(), nextSeq: 0 };
    }
    if (offlineScopeKey(rows.head.data.scope) !== this.key) throw new OutboxConflictError(OTHER_SESSION_MESSAGE);
    revisions.set(this.prefix + OUTBOX_HEAD_ROW, rows.head.revision);
    const byId = new Map<string, OutboxOperation>();
    const seqs = new Map<string, number>();
    let nextSeq = 0;
    const operations = rows.operations.map((row) => {
      const operation = deepFreeze(parseRecord(outboxOperationSchema, row.operation));
      revisions.set(row.key, row.revision);
      byId.set(operation.id, operation);
      seqs.set(operation.id, row.seq);
      nextSeq = Math.max(nextSeq, row.seq + 1);
      return operation;
    });
    const cache: Record<string, unknown> = {};
    for (const row of rows.cache) {
      revisions.set(row.key, row.revision);
      cache[row.name] = deepFreeze(row.value);
    }
    const tombstones = rows.tombstones.map((row) => {
      revisions.set(row.key, row.revision);
      return Object.freeze(parseRecord(outboxTombstoneSchema, row.tombstone));
    });
    tombstones.sort((left, right) => Date.parse(left.settledAt) - Date.parse(right.settledAt));
    const drafts = deepFreeze({ ...rows.head.data.drafts });
    return { state: frozenState(this.scope, operations, drafts, cache, tombstones), revisions, byId, seqs, nextSeq };
  }

  /** An outbox an earlier build kept as one document under the scope key: moved to rows. */
  private moveSingleDocument(): Promise<boolean> {
    return moveWholeOutbox(this.storage, this.scope, this.key, this.prefix, (data) => {
      const state = parseRecord(outboxStateSchema, data);
      if (offlineScopeKey(state.scope) !== this.key) throw new OutboxConflictError(OTHER_SESSION_MESSAGE);
      return state;
    });
  }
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
