// The move of an outbox an earlier build kept whole: in batches, resumed after a stop, and shared by
// two outbox objects of one scope that open it at once.
import { describe, expect, it, vi } from 'vitest';
import { MOVE_BATCH_WRITES } from '../persistence';
import { offlineScopeKey } from './offlineScope';
import { Outbox } from './outbox';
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
});
