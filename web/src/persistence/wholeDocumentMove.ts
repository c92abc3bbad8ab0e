// Moving a document that an earlier build kept whole under one key into rows under a prefix. The
// rows go in bounded batches; they are read only once the head row exists, and the head is written
// in a last small batch that also deletes the old key. Until then readers read the old document and
// ignore the rows, so a stop at any point leaves either the old document or the complete rows.
import type { ScopedEntry, ScopedStorage, ScopedWrite } from './scopedStorage';

/** Writes and bytes of one batch of a move: far below the store's limits for one batch. */
export const MOVE_BATCH_WRITES = 2_000;
export const MOVE_BATCH_BYTES = 4_000_000;
/** Refused batches in a row, with no progress seen between them, before the move gives up. */
export const MOVE_STALLED_ATTEMPTS = 3;

/** One row of the moved document. */
export interface MovedRow {
  key: string;
  data: Record<string, unknown>;
}

export interface WholeDocumentMove {
  /** The key of the document stored whole, and the revision it was read at. */
  legacy: { key: string; revision: number };
  /** Every row lives under it; rows under it that the move does not name are left from an unfinished move. */
  prefix: string;
  /** Built from the document alone, so that two windows moving it write the same rows. */
  rows: readonly MovedRow[];
  /** Makes the rows readable; written last, with the old key's deletion. */
  head: MovedRow;
}

/** The store's count of UTF-8 bytes of a text. */
function utf8Bytes(text: string): number {
  let bytes = 0;
  for (let index = 0; index < text.length; index += 1) {
    const code = text.charCodeAt(index);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code <= 0xdbff) {
      bytes += 4;
      index += 1;
    } else bytes += 3;
  }
  return bytes;
}

/** Room in a batch for a write's envelope beside its key and data. */
const ENVELOPE_BYTES = 64;

/**
 * The writes still needed for the stored rows to be the move's rows, each with its size, and every
 * row as it will be stored once they are written.
 */
function pending(
  move: WholeDocumentMove,
  texts: readonly string[],
  stored: readonly ScopedEntry[],
): { needed: { write: ScopedWrite; bytes: number }[]; rows: ScopedEntry[] } {
  const byKey = new Map(stored.map((entry) => [entry.key, entry.envelope]));
  const needed: { write: ScopedWrite; bytes: number }[] = [];
  const rows: ScopedEntry[] = [];
  const named = new Set<string>();
  move.rows.forEach((row, index) => {
    named.add(row.key);
    const envelope = byKey.get(row.key);
    // Written already, by an earlier try or by another window moving the same document.
    if (envelope && JSON.stringify(envelope.data) === texts[index]) {
      rows.push({ key: row.key, envelope: { revision: envelope.revision, data: row.data } });
      return;
    }
    const expectedRevision = envelope?.revision ?? 0;
    const write = { key: row.key, envelope: { revision: expectedRevision + 1, data: row.data }, expectedRevision };
    needed.push({ write, bytes: utf8Bytes(row.key) + utf8Bytes(texts[index]!) + ENVELOPE_BYTES });
    rows.push({ key: row.key, envelope: write.envelope });
  });
  for (const { key, envelope } of stored) {
    if (!named.has(key)) needed.push({ write: { key, envelope: null, expectedRevision: envelope.revision }, bytes: utf8Bytes(key) + ENVELOPE_BYTES });
  }
  return { needed, rows };
}

function batches(writes: readonly { write: ScopedWrite; bytes: number }[]): ScopedWrite[][] {
  const result: ScopedWrite[][] = [];
  let current: ScopedWrite[] = [];
  let bytes = 0;
  for (const item of writes) {
    if (current.length > 0 && (current.length >= MOVE_BATCH_WRITES || bytes + item.bytes > MOVE_BATCH_BYTES)) {
      result.push(current);
      current = [];
      bytes = 0;
    }
    current.push(item.write);
    bytes += item.bytes;
  }
  if (current.length > 0) result.push(current);
  return result;
}

/**
 * Moves the document into its rows and deletes the old key. Resolves once the rows are readable,
 * also when another window finished the move first; rows a stopped move left are reused when they
 * match and removed when they do not. Fails with the store's refusal when the move makes no progress.
 * Answers every row with the head as stored when this call switched over, so that they need not be
 * read back; null when another window did, and only the store knows what it wrote.
 */
export async function moveWholeDocument(storage: ScopedStorage, move: WholeDocumentMove): Promise<ScopedEntry[] | null> {
  const texts = move.rows.map((row) => JSON.stringify(row.data));
  let stalled = 0;
  let left = Number.POSITIVE_INFINITY;
  for (;;) {
    const stored = await storage.loadPrefix(move.prefix);
    if (stored.some((entry) => entry.key === move.head.key)) return null;
    const { needed, rows } = pending(move, texts, stored);
    // Fewer writes left than before the refusal: someone is moving it too, so keep going.
    stalled = needed.length < left ? 0 : stalled + 1;
    left = needed.length;
    try {
      for (const batch of batches(needed)) await storage.saveMany(batch);
      const head = { key: move.head.key, envelope: { revision: 1, data: move.head.data } };
      await storage.saveMany([
        { ...head, expectedRevision: 0 },
        { key: move.legacy.key, envelope: null, expectedRevision: move.legacy.revision },
      ]);
      rows.push(head);
      return rows;
    } catch (error) {
      if (stalled + 1 >= MOVE_STALLED_ATTEMPTS) {
        // Another window may have finished it meanwhile.
        if ((await storage.load(move.head.key)) !== null) return null;
        throw error;
      }
    }
  }
}
