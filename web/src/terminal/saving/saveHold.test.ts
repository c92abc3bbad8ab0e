import { afterEach, describe, expect, it, vi } from 'vitest';
import { MemoryScopedStorage } from '../../service/testing';
import { NativeRefusal } from '../../shell';
import {
  createSaveHold,
  DISK_FULL_TEXT,
  SAVE_CHECK_RETRY_MS,
  SAVE_REFUSED_TEXT,
  STORAGE_CHECK_KEY,
  STORE_BUSY_TEXT,
} from './saveHold';

// The native store's refusals as they reach the page: its own sentence, and the kind of the refusal.
const FULL = new NativeRefusal(DISK_FULL_TEXT, 'diskFull');
const I_O_ERROR = new NativeRefusal('disk I/O error', 'storage');
const LOCKED = new NativeRefusal('database is locked', 'busy');
const UNKNOWN_KIND = new NativeRefusal('database disk image is malformed', 'corrupt');
const STALE = 'El estado cambió en otra ventana. Recupera la operación guardada.';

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
    { name: 'the store refuses the check, its disk full', refusal: FULL, failure: new Error('x'), held: DISK_FULL_TEXT },
    { name: 'the store refuses the check with an I/O error', refusal: I_O_ERROR, failure: new Error('x'), held: SAVE_REFUSED_TEXT },
    { name: 'another program holds the store at the check', refusal: LOCKED, failure: new Error('x'), held: STORE_BUSY_TEXT },
    { name: 'the check is refused by another window\'s save', refusal: STALE, failure: new Error('x'), held: null },
    { name: 'the check saves, the action found the disk full', refusal: null, failure: FULL, held: DISK_FULL_TEXT },
    { name: 'the check saves, the action met an I/O error', refusal: null, failure: I_O_ERROR, held: SAVE_REFUSED_TEXT },
    { name: 'the check saves, the action found the store held', refusal: null, failure: LOCKED, held: STORE_BUSY_TEXT },
    { name: 'the check saves, the action\'s refusal is of a kind unknown here', refusal: null, failure: UNKNOWN_KIND, held: SAVE_REFUSED_TEXT },
    { name: 'the check saves, the action failed with the disk\'s sentence but no kind', refusal: null, failure: DISK_FULL_TEXT, held: null },
    { name: 'the check saves, the failure is the customer\'s own', refusal: null, failure: new Error('Este producto ya no está disponible.'), held: null },
  ])('$name: held with $held', async ({ refusal, failure, held }) => {
    const { hold } = holdOver(refusal);
    await expect(hold.judge(failure)).resolves.toBe(held !== null);
    expect(hold.store.getState().reason).toBe(held);
  });

  it('checks again every few seconds while held, and lets go at the first check that saves', async () => {
    vi.useFakeTimers();
    const { hold, storage, store } = holdOver(FULL);
    await hold.judge(FULL);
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
