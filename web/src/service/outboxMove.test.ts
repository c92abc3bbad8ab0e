// The move of an outbox an earlier build kept whole: in batches, resumed after a stop, and shared by
// two outbox objects of one scope that open it at once.
import { describe, expect, it, vi } from 'vitest';
import { MOVE_BATCH_WRITES } from '../persistence';
import { offlineScopeKey } from './offlineScope';
import { Outbox, type OutboxOperation } from './outbox';
import { REPEATED_RECORD_TEXT } from './outboxMove';
import { OUTBOX_HEAD_ROW, outboxRowsPrefix } from './outboxRows';
import { MemoryScopedStorage, testClock, testScope } from './testing';

const scope = testScope();
const OLD_KEY = offlineScopeKey(scope);
const HEAD_KEY = outboxRowsPrefix(OLD_KEY) + OUTBOX_HEAD_ROW;
const ENTRIES = 2 * MOVE_BATCH_WRITES + 10;

/** The text an earlier build kept: a few operations and a cache larger than one batch of the move. */
async function oldOutboxText(): Promise<string> {
  const maker = new Outbox(new MemoryScopedStorage(), scope, { now: testClock().now });
  for (let index = 0; index < 3; index += 1) await maker.enqueue('CREATE_SALE', { index }, `sale-key-${1000 + index}`);
  const state = await maker.snapshot();
  const cache = Object.fromEntries(Array.from({ length: ENTRIES }, (_, index) => [`quote:order-${index}`, { documentId: `q-${index}` }]));
  return JSON.stringify({ revision: 5, data: { version: 1, scope, operations: state.operations, drafts: {}, cache } });
}

describe('an outbox kept whole by an earlier build', () => {
  it('moves in bounded batches; stopped after any batch, the old document stays and the next start finishes', async () => {
    const text = await oldOutboxText();
    const expected = await (async () => {
      const storage = new MemoryScopedStorage();
      storage.texts.set(OLD_KEY, text);
      return new Outbox(storage, scope).snapshot();
    })();
    expect(Object.keys(expected.cache)).toHaveLength(ENTRIES);

    for (const stopAfter of [0, 1, 2]) {
      const storage = new MemoryScopedStorage();
      storage.texts.set(OLD_KEY, text);
      const saveMany = storage.saveMany.bind(storage);
      let stored = 0;
      const stopping = vi.spyOn(storage, 'saveMany').mockImplementation(async (writes) => {
        expect(writes.length).toBeLessThanOrEqual(MOVE_BATCH_WRITES);
        if (stored === stopAfter) throw new Error('detenido');
        stored += 1;
        await saveMany(writes);
      });
      await expect(new Outbox(storage, scope).snapshot()).rejects.toThrow('detenido');
      stopping.mockRestore();
      expect(storage.texts.get(OLD_KEY)).toBe(text);
      expect(storage.texts.has(HEAD_KEY)).toBe(false);

      expect(await new Outbox(storage, scope).snapshot()).toEqual(expected);
      expect(storage.texts.has(OLD_KEY)).toBe(false);
    }
  });

  it('is moved once by two outbox objects opening it together: both read it, and either then enqueues', async () => {
    const storage = new MemoryScopedStorage();
    storage.texts.set(OLD_KEY, await oldOutboxText());
    const [mine, other] = [new Outbox(storage, scope), new Outbox(storage, scope)];
    const [first, second] = await Promise.all([mine.snapshot(), other.snapshot()]);
    expect(second).toEqual(first);
    expect(first.operations).toHaveLength(3);
    await expect(other.enqueue('CREATE_SALE', { index: 9 }, 'sale-key-2000')).resolves.toMatchObject({ status: 'pending' });
    expect(storage.texts.has(OLD_KEY)).toBe(false);
    expect((await new Outbox(storage, scope).snapshot()).operations).toHaveLength(4);
  });

  describe('repeating an operation id or a tombstone key', () => {
    const tombstone = { key: 'sale-key-0900', status: 'synced', documentId: 'd-900', settledAt: '2026-02-20T12:00:00.000Z' };
    async function oldDocument(repeat: (operations: OutboxOperation[]) => { operations: unknown[]; tombstones: unknown[] }) {
      const maker = new Outbox(new MemoryScopedStorage(), scope, { now: testClock().now });
      await maker.enqueue('CREATE_SALE', { index: 1 }, 'sale-key-1001');
      await maker.enqueue('CREATE_SALE', { index: 2 }, 'sale-key-1002');
      const { operations } = await maker.snapshot();
      const text = JSON.stringify({ revision: 3, data: { version: 1, scope, drafts: {}, cache: {}, ...repeat([...operations]) } });
      const storage = new MemoryScopedStorage();
      storage.texts.set(OLD_KEY, text);
      return { storage, text, operations };
    }

    it.each([
      { name: 'an operation repeated exactly', repeat: (ops: OutboxOperation[]) => ({ operations: [ops[0], ops[1], ops[0]], tombstones: [tombstone] }) },
      { name: 'a tombstone repeated exactly', repeat: (ops: OutboxOperation[]) => ({ operations: ops, tombstones: [tombstone, { ...tombstone }] }) },
    ])('moves $name as one record', async ({ repeat }) => {
      const { storage, operations } = await oldDocument(repeat);
      const outbox = new Outbox(storage, scope);
      const moved = await outbox.snapshot();
      expect(moved.operations.map((operation) => operation.id)).toEqual(operations.map((operation) => operation.id));
      expect(moved.tombstones).toEqual([tombstone]);
      expect(storage.texts.has(OLD_KEY)).toBe(false);
      await expect(outbox.enqueue('CREATE_SALE', { index: 3 }, 'sale-key-1003')).resolves.toMatchObject({ status: 'pending' });
    });

    it.each([
      {
        name: 'an operation id with another status',
        repeat: (ops: OutboxOperation[]) => ({ operations: [...ops, { ...ops[0]!, status: 'synced' }], tombstones: [] }),
        named: (ops: OutboxOperation[]) => ops[0]!.id,
      },
      {
        name: 'an operation id under another key',
        repeat: (ops: OutboxOperation[]) => ({ operations: [ops[0], { ...ops[1]!, id: ops[0]!.id }], tombstones: [] }),
        named: (ops: OutboxOperation[]) => ops[0]!.id,
      },
      {
        name: 'a tombstone key with another document',
        repeat: (ops: OutboxOperation[]) => ({ operations: ops, tombstones: [tombstone, { ...tombstone, documentId: 'd-901' }] }),
        named: () => tombstone.key,
      },
    ])('refuses $name, every start, and keeps the old document untouched', async ({ repeat, named }) => {
      const { storage, text, operations } = await oldDocument(repeat);
      for (let start = 0; start < 2; start += 1) {
        const outbox = new Outbox(storage, scope);
        await expect(outbox.snapshot()).rejects.toThrow(REPEATED_RECORD_TEXT + named(operations));
        await expect(outbox.enqueue('CREATE_SALE', { index: 3 }, 'sale-key-1003')).rejects.toThrow(REPEATED_RECORD_TEXT);
      }
      expect([...storage.texts.keys()]).toEqual([OLD_KEY]);
      expect(storage.texts.get(OLD_KEY)).toBe(text);
    });
  });
});
