import { useRef, useState, type FormEvent } from 'react';
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import {
  buildTestTicket,
  checkPrinterForm,
  choosePaper,
  firstIssueHint,
  listInstalledPrinters,
  listSerialPorts,
  listUsbPrinters,
  openBluetoothSettings,
  openPrinterForm,
  printerSettingsStore,
  queueThermalTicket,
  shellPrinterBridge,
  type InstalledPrinter,
  type PaperChoice,
  type PrinterBridge,
  type PrinterConfiguration,
  type PrinterForm,
  type PrinterFormCheck,
  type PrinterFormTexts,
  type PrinterSettingsState,
  type SerialPortInfo,
  type UsbPrinter,
} from '../../printing';
import { errorMessage } from '../../workspace';

export const NO_INSTALLED_PRINTERS_TEXT = 'Windows no reportó impresoras instaladas.';
export const NO_USB_PRINTERS_TEXT = 'Windows no reportó impresoras USB conectadas.';
export const NO_SERIAL_PORTS_TEXT = 'Windows no reportó puertos COM disponibles.';
export const BLUETOOTH_OPENED_TEXT = 'Ajustes Bluetooth abiertos en Windows. Empareja la impresora y actualiza la lista.';
export const REVIEW_SETTINGS_TEXT = 'Revisa los ajustes';
export const PRINTER_SAVED_TEXT = 'Configuración de impresora guardada.';
export const TEST_SENT_TEXT = 'Prueba enviada a la impresora. Comprueba el papel antes de repetirla.';
export const TEST_BUSINESS_NAME = 'Quolvane Orvix';
export const TEST_FOOTER = 'Prueba de configuración';

/** The call that holds the screen's one device lock. */
export type DeviceCall = 'installed' | 'usb' | 'serial' | 'bluetooth';

export interface PrinterListings {
  installed: InstalledPrinter[] | null;
  usb: UsbPrinter[] | null;
  serial: SerialPortInfo[] | null;
}

export interface PrinterSettingsScreen {
  form: PrinterForm;
  check: PrinterFormCheck;
  stored: PrinterConfiguration;
  storageError: string | null;
  lastDispatch: PrinterSettingsState['lastDispatch'];
  listings: PrinterListings;
  deviceCall: DeviceCall | null;
  testing: boolean;
  error: string | null;
  status: string | null;
  /** Inside the shell with a native layer that prints to USB printers. */
  usbAvailable: boolean;
  canTest: boolean;
  edit(patch: Partial<PrinterConfiguration>): void;
  chooseMode(mode: PrinterConfiguration['mode']): void;
  type(field: keyof PrinterFormTexts, text: string): void;
  choosePaper(choice: PaperChoice): void;
  refresh(listing: keyof PrinterListings): void;
  openBluetooth(): void;
  save(event?: FormEvent): void;
  printTest(): void;
}

export interface PrinterSettingsDependencies {
  bridge?: PrinterBridge;
  store?: StoreApi<PrinterSettingsState>;
}

const EMPTY_LISTING_TEXTS: Record<keyof PrinterListings, string> = {
  installed: NO_INSTALLED_PRINTERS_TEXT,
  usb: NO_USB_PRINTERS_TEXT,
  serial: NO_SERIAL_PORTS_TEXT,
};

const LISTING_CALLS: Record<keyof PrinterListings, (bridge: PrinterBridge) => Promise<unknown[]>> = {
  installed: listInstalledPrinters,
  usb: listUsbPrinters,
  serial: listSerialPorts,
};

/** The printer settings screen's state and actions over the printer store and the shell. */
export function usePrinterSettings({
  bridge = shellPrinterBridge,
  store = printerSettingsStore,
}: PrinterSettingsDependencies = {}): PrinterSettingsScreen {
  const { configuration: stored, storageError, lastDispatch } = useStore(store);
  const [form, setForm] = useState(() => openPrinterForm(store.getState().configuration));
  const [listings, setListings] = useState<PrinterListings>({ installed: null, usb: null, serial: null });
  const [deviceCall, setDeviceCall] = useState<DeviceCall | null>(null);
  const [testing, setTesting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  // Refs, so a second tap before the next render is still refused.
  const deviceLock = useRef(false);
  const testLock = useRef(false);

  const check = checkPrinterForm(form, stored);
  const usbAvailable = bridge.isNativeApp() && bridge.supportsUsbPrinting();
  const canTest =
    check.configuration !== null &&
    !check.dirty &&
    !testing &&
    stored.mode !== 'system' &&
    (stored.mode !== 'usb' || usbAvailable);

  const clearTexts = () => {
    setError(null);
    setStatus(null);
  };

  async function holdingDeviceLock(call: DeviceCall, work: () => Promise<string | null>) {
    if (deviceLock.current) return;
    deviceLock.current = true;
    setDeviceCall(call);
    clearTexts();
    try {
      setStatus(await work());
    } catch (reason) {
      setError(errorMessage(reason));
    } finally {
      deviceLock.current = false;
      setDeviceCall(null);
    }
  }

  return {
    form,
    check,
    stored,
    storageError,
    lastDispatch,
    listings,
    deviceCall,
    testing,
    error,
    status,
    usbAvailable,
    canTest,
    edit(patch) {
      setForm((current) => ({ ...current, edited: { ...current.edited, ...patch } }));
    },
    chooseMode(mode) {
      setForm((current) => ({ ...current, edited: { ...current.edited, mode } }));
      clearTexts();
    },
    type(field, text) {
      setForm((current) => ({ ...current, texts: { ...current.texts, [field]: text } }));
    },
    choosePaper(choice) {
      setForm((current) => choosePaper(current, choice));
    },
    refresh(listing) {
      void holdingDeviceLock(listing, async () => {
        const found = await LISTING_CALLS[listing](bridge);
        setListings((current) => ({ ...current, [listing]: found }));
        return found.length === 0 ? EMPTY_LISTING_TEXTS[listing] : null;
      });
    },
    openBluetooth() {
      void holdingDeviceLock('bluetooth', async () => {
        await openBluetoothSettings(bridge);
        return BLUETOOTH_OPENED_TEXT;
      });
    },
    save(event) {
      event?.preventDefault();
      if (check.configuration === null) {
        setStatus(null);
        setError(firstIssueHint(check.issues) ?? REVIEW_SETTINGS_TEXT);
        return;
      }
      try {
        store.getState().save(check.candidate);
      } catch (reason) {
        setStatus(null);
        setError(errorMessage(reason));
        return;
      }
      const saved = store.getState().configuration;
      setForm((current) => ({ ...current, edited: saved, texts: { ...current.texts, port: String(saved.port) } }));
      setError(null);
      setStatus(PRINTER_SAVED_TEXT);
    },
    printTest() {
      if (!canTest || testLock.current) return;
      testLock.current = true;
      setTesting(true);
      clearTexts();
      // Only the saved configuration is ever printed with.
      const saved = store.getState().configuration;
      void (async () => {
        try {
          const ticket = buildTestTicket({ ...saved, businessName: TEST_BUSINESS_NAME, footer: TEST_FOOTER });
          const result = await queueThermalTicket(saved, ticket, bridge);
          if (result !== null) store.getState().recordDispatch(result);
          setStatus(TEST_SENT_TEXT);
        } catch (reason) {
          setError(errorMessage(reason));
        } finally {
          testLock.current = false;
          setTesting(false);
        }
      })();
    },
  };
}
