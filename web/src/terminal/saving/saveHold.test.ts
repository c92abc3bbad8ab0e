import { afterEach, describe, expect, it, vi } from 'vitest';
import { MemoryScopedStorage } from '../../service/testing';
import { createSaveHold, DISK_FULL_TEXT, SAVE_CHECK_RETRY_MS, SAVE_REFUSED_TEXT, STORAGE_CHECK_KEY } from './saveHold';

const I_O_ERROR = 'disk I/O error';

/** A hold over a store that refuses every save with `refusal` while it is set. */
function holdOver(refusal: unknown) {
  const storage = new MemoryScopedStorage();
  const store = { refusal };
  const save = storage.save.bind(storage);
  storage.save = async (key, envelope, revision) => {
    if (store.refusal !== null) throw store.refusal;
    return save(key, envelope, revision);
  };
  return { hold: createSaveHold(storage), storage, store };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('whether a failed action means the terminal cannot save', () => {
  it.each([
    { name: 'the store refuses the check with its text', refusal: DISK_FULL_TEXT, failure: new Error(DISK_FULL_TEXT), held: DISK_FULL_TEXT },
    { name: 'the store refuses the check with a text of its own', refusal: I_O_ERROR, failure: I_O_ERROR, held: I_O_ERROR },
    { name: 'the store refuses the check with no text', refusal: '', failure: new Error('x'), held: SAVE_REFUSED_TEXT },
    { name: 'the check saves, the failure is a full disk', refusal: null, failure: DISK_FULL_TEXT, held: DISK_FULL_TEXT },
    { name: 'the check saves, the failure is the customer\'s own', refusal: null, failure: new Error('Este producto ya no está disponible.'), held: null },
  ])('$name: held with $held', async ({ refusal, failure, held }) => {
    const { hold } = holdOver(refusal);
    await expect(hold.judge(failure)).resolves.toBe(held !== null);
    expect(hold.store.getState().reason).toBe(held);
  });

  it('checks again every few seconds while held, and lets go at the first check that saves', async () => {
    vi.useFakeTimers();
    const { hold, storage, store } = holdOver(DISK_FULL_TEXT);
    await hold.judge(DISK_FULL_TEXT);
    // A later failure while held is judged at once, without a check of its own.
    await expect(hold.judge(new Error('Otra cosa.'))).resolves.toBe(true);
    await vi.advanceTimersByTimeAsync(SAVE_CHECK_RETRY_MS);
    expect(hold.store.getState().reason).toBe(DISK_FULL_TEXT);
    store.refusal = null;
    await vi.advanceTimersByTimeAsync(SAVE_CHECK_RETRY_MS);
    expect(hold.store.getState().reason).toBeNull();
    expect(storage.texts.has(STORAGE_CHECK_KEY)).toBe(true);
    // Nothing is checked once it saves.
    const saves = storage.saves;
    await vi.advanceTimersByTimeAsync(10 * SAVE_CHECK_RETRY_MS);
    expect(storage.saves).toBe(saves);
  });
});
