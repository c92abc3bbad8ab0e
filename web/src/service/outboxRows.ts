// The stored layout of an outbox: one scoped-state row per operation, cache entry and tombstone
// under the scope's prefix, and a head row that every transaction moves on. A change writes the
// rows it touched, in one batch with the head, so its cost follows what it touched, not the size of
// the outbox.
import { z } from 'zod';
import { parseRecord } from '../domain';
import type { RevisionedEnvelope, ScopedEntry, ScopedStorage, ScopedWrite } from '../persistence';
import { deepFreeze } from '../workspace';
import { offlineScopeSchema } from './offlineScope';

/** Every row of an outbox starts with this and its scope key; the scope key alone held the whole document before. */
export const OUTBOX_ROWS_PREFIX = 'outbox:v2|';
export const OUTBOX_HEAD_ROW = 'head';
export const OUTBOX_OPERATION_ROW = 'op|';
export const OUTBOX_CACHE_ROW = 'cache|';
export const OUTBOX_TOMBSTONE_ROW = 'tomb|';

/** The rows' prefix of the outbox of a scope key. */
export function outboxRowsPrefix(scopeKey: string): string {
  return `${OUTBOX_ROWS_PREFIX}${scopeKey}|`;
}

/** The head row: the outbox's owner and drafts; its revision counts the outbox's transactions. */
export const outboxHeadSchema = z.object({
  version: z.literal(1),
  scope: offlineScopeSchema,
  drafts: z.custom<Record<string, unknown>>((value) => typeof value === 'object' && value !== null && !Array.isArray(value)),
});
export type OutboxHead = z.output<typeof outboxHeadSchema>;

/** An operation's row: its place in enqueue order beside it. */
const operationRowSchema = z.object({ seq: z.int().min(0), operation: z.unknown() });
/** A cache entry's row: its name repeated, so that the key is never parsed. */
const cacheRowSchema = z.object({ name: z.string(), value: z.unknown() });

/** The rows of one outbox as read: head, then each kind by row key. */
export interface StoredRows {
  head: { revision: number; data: OutboxHead } | null;
  operations: { key: string; revision: number; seq: number; operation: unknown }[];
  cache: { key: string; revision: number; name: string; value: unknown }[];
  tombstones: { key: string; revision: number; tombstone: unknown }[];
}

/** Reads every row under the prefix; a row of an unknown kind or shape fails the read, as a damaged document did. */
export async function readRows(storage: ScopedStorage, prefix: string, damaged: () => Error): Promise<StoredRows> {
  return rowsOf(await storage.loadPrefix(prefix), prefix, damaged);
}

/** The stored entries under the prefix sorted out by kind, each checked as `readRows` checks it. */
export function rowsOf(entries: readonly ScopedEntry[], prefix: string, damaged: () => Error): StoredRows {
  const rows: StoredRows = { head: null, operations: [], cache: [], tombstones: [] };
  for (const { key, envelope } of entries) {
    const name = key.slice(prefix.length);
    const { revision, data } = envelope;
    if (name === OUTBOX_HEAD_ROW) rows.head = { revision, data: parseRecord(outboxHeadSchema, data) };
    else if (name.startsWith(OUTBOX_OPERATION_ROW)) rows.operations.push({ key, revision, ...parseRecord(operationRowSchema, data) });
    else if (name.startsWith(OUTBOX_CACHE_ROW)) rows.cache.push({ key, revision, ...parseRecord(cacheRowSchema, data) });
    else if (name.startsWith(OUTBOX_TOMBSTONE_ROW)) rows.tombstones.push({ key, revision, tombstone: data });
    else throw damaged();
  }
  rows.operations.sort((left, right) => left.seq - right.seq);
  return rows;
}

/** One batch of row writes, built up by a transaction and saved at once. */
export class RowBatch {
  readonly writes: ScopedWrite[] = [];

  constructor(private readonly revisions: ReadonlyMap<string, number>) {}

  /** Writes the row as its next revision; the value is stored as JSON and answered as read back, frozen. */
  put<T>(key: string, data: T): T {
    const expectedRevision = this.revisions.get(key) ?? 0;
    const stored = JSON.parse(JSON.stringify(data)) as T;
    const envelope: RevisionedEnvelope<T> = { revision: expectedRevision + 1, data: stored };
    this.writes.push({ key, envelope, expectedRevision });
    return deepFreeze(stored);
  }

  delete(key: string): void {
    const expectedRevision = this.revisions.get(key);
    if (expectedRevision !== undefined) this.writes.push({ key, envelope: null, expectedRevision });
  }
}
