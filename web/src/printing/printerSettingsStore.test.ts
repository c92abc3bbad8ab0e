import { describe, expect, it } from 'vitest';
import { defaultPrinterConfiguration, TCP_HOST_MESSAGE } from './printerConfiguration';
import {
  createPrinterSettingsStore,
  PRINTER_READ_MESSAGE,
  PRINTER_SAVE_MESSAGE,
  PRINTER_STORAGE_KEY,
} from './printerSettingsStore';

/** A small Storage; `failWrites` makes it refuse writes as a full or blocked storage does. */
class MemoryStorage implements Storage {
  readonly items = new Map<string, string>();
  failWrites: 'throw' | 'drop' | null = null;
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  setItem(key: string, value: string) {
    if (this.failWrites === 'throw') throw new DOMException('full', 'QuotaExceededError');
    if (this.failWrites === null) this.items.set(key, value);
  }
}

function storageWith(text?: string): MemoryStorage {
  const storage = new MemoryStorage();
  if (text !== undefined) storage.items.set(PRINTER_STORAGE_KEY, text);
  return storage;
}

describe('printerSettingsStore', () => {
  it.each<[string, Storage | null]>([
    ['without local storage', null],
    ['without the key', storageWith()],
  ])('starts with the defaults and no error %s', (_, storage) => {
    const state = createPrinterSettingsStore(storage).getState();
    expect([state.configuration, state.storageError, state.lastDispatch]).toEqual([defaultPrinterConfiguration, null, null]);
  });

  it('loads a stored configuration', () => {
    const storage = storageWith(JSON.stringify({ mode: 'tcp', host: '10.0.0.9', feedLines: 5 }));
    const { configuration, storageError } = createPrinterSettingsStore(storage).getState();
    expect([configuration.mode, configuration.host, configuration.feedLines, storageError]).toEqual(['tcp', '10.0.0.9', 5, null]);
  });

  it.each(['{"feedLines":20}', '{not json', '"text"'])('keeps a stored text %s that no longer reads and says so', (text) => {
    const storage = storageWith(text);
    const { configuration, storageError } = createPrinterSettingsStore(storage).getState();
    expect([configuration, storageError]).toEqual([defaultPrinterConfiguration, PRINTER_READ_MESSAGE]);
    expect(storage.getItem(PRINTER_STORAGE_KEY)).toBe(text);
  });

  it('saves the validated record, clears the error and the last dispatch', () => {
    const storage = storageWith('{"feedLines":20}');
    const store = createPrinterSettingsStore(storage);
    store.getState().recordDispatch({ bytesSent: 10, endpoint: '127.0.0.1:9100' });
    store.getState().save({ mode: 'tcp', host: ' 10.0.0.9 ', extra: true });
    const { configuration, storageError, lastDispatch } = store.getState();
    expect([configuration.host, storageError, lastDispatch]).toEqual(['10.0.0.9', null, null]);
    expect(JSON.parse(storage.getItem(PRINTER_STORAGE_KEY)!)).toEqual(configuration);
    expect(createPrinterSettingsStore(storage).getState().configuration).toEqual(configuration);
  });

  it('never writes a configuration that fails validation', () => {
    const storage = storageWith();
    const store = createPrinterSettingsStore(storage);
    expect(() => store.getState().save({ mode: 'tcp', host: 'impresora' })).toThrow(TCP_HOST_MESSAGE);
    expect(storage.length).toBe(0);
  });

  it.each([['throw'], ['drop']] as const)('keeps the previous configuration when the storage refuses (%s)', (failure) => {
    const storage = storageWith();
    const store = createPrinterSettingsStore(storage);
    storage.failWrites = failure;
    expect(() => store.getState().save({ feedLines: 1 })).toThrow(PRINTER_SAVE_MESSAGE);
    expect(store.getState().configuration).toEqual(defaultPrinterConfiguration);
  });

  it('records a dispatch with its time', () => {
    const store = createPrinterSettingsStore(null);
    const before = Date.now();
    store.getState().recordDispatch({ bytesSent: 10, endpoint: 'Serial:ttyUSB0@9600' });
    const recorded = store.getState().lastDispatch!;
    expect([recorded.bytesSent, recorded.endpoint]).toEqual([10, 'Serial:ttyUSB0@9600']);
    expect(Date.parse(recorded.at)).toBeGreaterThanOrEqual(before);
  });
});
