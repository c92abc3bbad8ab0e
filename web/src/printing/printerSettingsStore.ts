import { createStore, type StoreApi } from 'zustand/vanilla';
import {
  defaultPrinterConfiguration,
  parsePrinterConfiguration,
  type PrinterConfiguration,
} from './printerConfiguration';
import { PrintingError } from './errors';
import type { PrintResult } from './printerRecords';

export const PRINTER_STORAGE_KEY = 'quolvane-zelto:printer:v1';
export const PRINTER_SAVE_MESSAGE = 'No se pudo guardar la configuración de la impresora';
export const PRINTER_READ_MESSAGE =
  'No se pudieron leer los ajustes de impresora. Revisa y guarda la configuración; los datos anteriores se conservaron.';

export type RecordedDispatch = PrintResult & { at: string };

export interface PrinterSettingsState {
  configuration: PrinterConfiguration;
  storageError: string | null;
  lastDispatch: RecordedDispatch | null;
  /** Validates, writes and reads back the configuration; throws and keeps the previous one on failure. */
  save(configuration: unknown): void;
  recordDispatch(result: PrintResult): void;
}

/** The kept configuration; a text that no longer reads is left in place until the next save. */
function loadConfiguration(storage: Storage | null): Pick<PrinterSettingsState, 'configuration' | 'storageError'> {
  const defaults = { configuration: defaultPrinterConfiguration, storageError: null };
  if (storage === null) return defaults;
  try {
    const text = storage.getItem(PRINTER_STORAGE_KEY);
    if (text === null) return defaults;
    return { configuration: parsePrinterConfiguration(JSON.parse(text)), storageError: null };
  } catch {
    return { ...defaults, storageError: PRINTER_READ_MESSAGE };
  }
}

function writeAndReadBack(storage: Storage | null, text: string): boolean {
  if (storage === null) return false;
  try {
    storage.setItem(PRINTER_STORAGE_KEY, text);
    return storage.getItem(PRINTER_STORAGE_KEY) === text;
  } catch {
    return false;
  }
}

export function createPrinterSettingsStore(storage: Storage | null): StoreApi<PrinterSettingsState> {
  return createStore<PrinterSettingsState>()((set) => ({
    ...loadConfiguration(storage),
    lastDispatch: null,
    save(value) {
      const configuration = parsePrinterConfiguration(value);
      if (!writeAndReadBack(storage, JSON.stringify(configuration))) throw new PrintingError(PRINTER_SAVE_MESSAGE);
      set({ configuration, storageError: null, lastDispatch: null });
    },
    recordDispatch(result) {
      set({ lastDispatch: { ...result, at: new Date().toISOString() } });
    },
  }));
}

/** The page's local storage, or null where the browser offers none or refuses it. */
function pageLocalStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export const printerSettingsStore = createPrinterSettingsStore(pageLocalStorage());
