// An outbox an earlier build kept as one document under its scope key, moved to the rows of
// outboxRows.ts in bounded batches (see moveWholeDocument).
import { moveWholeDocument, type MovedRow, type ScopedEntry, type ScopedStorage } from '../persistence';
import type { OfflineScope } from './offlineScope';
import { OUTBOX_CACHE_ROW, OUTBOX_HEAD_ROW, OUTBOX_OPERATION_ROW, OUTBOX_TOMBSTONE_ROW } from './outboxRows';

/** The parts of a whole outbox document that become rows. */
export interface WholeOutbox {
  operations: readonly { id: string }[];
  drafts: Record<string, unknown>;
  cache: Record<string, unknown>;
  tombstones: readonly { key: string }[];
}

/** A repeated operation id or tombstone key whose records differ: neither can be chosen for the other. */
export const REPEATED_RECORD_TEXT =
  'El registro de operaciones de una versión anterior repite un registro con datos distintos. Se conservó sin cambios: ';

/** Each record once, by the name its row is keyed by: an exact repeat is the same record; a differing one stops the move. */
function distinct<T>(records: readonly T[], nameOf: (record: T) => string): T[] {
  const texts = new Map<string, string>();
  const kept: T[] = [];
  for (const record of records) {
    const name = nameOf(record);
    const text = JSON.stringify(record);
    const before = texts.get(name);
    if (before === undefined) {
      texts.set(name, text);
      kept.push(record);
    } else if (before !== text) {
      throw new Error(REPEATED_RECORD_TEXT + name);
    }
  }
  return kept;
}

/**
 * Moves the document stored whole under `key`, checked by `parse`, into the rows under `prefix`.
 * Answers the rows as stored: those it wrote, or those read when another window moved it meanwhile;
 * null when there is neither a document nor rows.
 */
export async function moveWholeOutbox(
  storage: ScopedStorage,
  scope: OfflineScope,
  key: string,
  prefix: string,
  parse: (data: unknown) => WholeOutbox,
): Promise<ScopedEntry[] | null> {
  const head = prefix + OUTBOX_HEAD_ROW;
  const envelope = await storage.load(key);
  if (!envelope) return (await storage.load(head)) === null ? null : storage.loadPrefix(prefix);
  const state = parse(envelope.data);
  // Checked before anything is written, so a refused document stays as it is.
  const operations = distinct(state.operations, (operation) => operation.id);
  const tombstones = distinct(state.tombstones, (tombstone) => tombstone.key);
  const rows: MovedRow[] = [
    ...operations.map((operation, seq) => ({ key: prefix + OUTBOX_OPERATION_ROW + operation.id, data: { seq, operation } })),
    ...Object.entries(state.cache).map(([name, value]) => ({ key: prefix + OUTBOX_CACHE_ROW + name, data: { name, value } })),
    ...tombstones.map((tombstone) => ({ key: prefix + OUTBOX_TOMBSTONE_ROW + tombstone.key, data: { ...tombstone } })),
  ];
  const written = await moveWholeDocument(storage, {
    legacy: { key, revision: envelope.revision },
    prefix,
    rows,
    head: { key: head, data: { version: 1, scope, drafts: state.drafts } },
  });
  return written ?? storage.loadPrefix(prefix);
}
