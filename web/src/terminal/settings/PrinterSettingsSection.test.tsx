// @vitest-environment jsdom-after-start
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createPrinterSettingsStore,
  PORT_HINT,
  PRINTER_READ_MESSAGE,
  PRINTER_SAVE_MESSAGE,
  PRINTER_STORAGE_KEY,
  type PrinterBridge,
  type PrinterConfigurationInput,
} from '../../printing';
import { PrinterSettingsSection, SAVE_BEFORE_TEST_TEXT } from './PrinterSettingsSection';
import { PRINTER_SAVED_TEXT, TEST_SENT_TEXT } from './usePrinterSettings';

// The first render pays for loading the page's modules.
vi.setConfig({ testTimeout: 20_000 });
afterEach(cleanup);
beforeEach(() => localStorage.clear());

type Handler = (args: Record<string, unknown> | undefined) => unknown;

/** A shell whose commands answer from a table; every call is kept. */
function fakeBridge(handlers: Record<string, Handler> = {}, { native = true } = {}) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const bridge: PrinterBridge = {
    isNativeApp: () => native,
    supportsUsbPrinting: () => native,
    async guardedInvoke(command, args) {
      calls.push([command, args]);
      const handler = handlers[command];
      if (handler === undefined) throw `sin respuesta para ${command}`;
      return handler(args);
    },
    beginOperation: () => () => {},
    browserPrint: () => {},
  };
  return { bridge, calls };
}

/** A promise the test settles when it chooses. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function storeWith(configuration: PrinterConfigurationInput | null, storage: Storage = localStorage) {
  if (configuration !== null) storage.setItem(PRINTER_STORAGE_KEY, JSON.stringify(configuration));
  return createPrinterSettingsStore(storage);
}

function open(configuration: PrinterConfigurationInput | null, handlers: Record<string, Handler> = {}, options = {}) {
  const shell = fakeBridge(handlers, options);
  const store = storeWith(configuration);
  render(<PrinterSettingsSection bridge={shell.bridge} store={store} />);
  return { ...shell, store };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement & HTMLSelectElement;
const optionTexts = (name: string) => [...field(name).options].map((option) => option.textContent);
const change = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
const alertText = () => screen.getByRole('alert').textContent;
const statusText = () => screen.getByRole('status').textContent;
/** Lets the awaited native calls and the state updates after them run. */
const settle = () => act(async () => {});

const INSTALLED = [
  { name: 'rawq', portName: 'socket://127.0.0.1:9100', driverName: '', connection: 'network', isDefault: true },
  { name: 'Cocina', portName: '', driverName: 'Epson TM', connection: 'usb', isDefault: false },
];
const PORTS = [
  { portName: 'ttyUSB0', kind: 'usb', manufacturer: 'Prolific', product: 'PL2303' },
  { portName: 'rfcomm0', kind: 'bluetooth' },
  { portName: 'ttyS4', kind: 'pci' },
];
const USB = [{ id: 'usb-1-2', name: 'TM-T20III', vendorId: 0x4b8, productId: 0xe28, serial: 'X5C1' }];
const TCP = { mode: 'tcp', host: '127.0.0.1', port: 9100 } as const;

describe('device listings', () => {
  it('lists the installed queues, marks the default and describes the chosen one', async () => {
    const { calls } = open({ mode: 'windows', printerName: 'rawq' }, { list_installed_printers: () => INSTALLED });
    expect(optionTexts('Impresora instalada')).toEqual(['Selecciona una impresora', 'rawq · guardada']);
    fireEvent.click(button('Actualizar impresoras de Windows'));
    await settle();
    expect(calls).toEqual([['list_installed_printers', undefined]]);
    expect(optionTexts('Impresora instalada')).toEqual(['Selecciona una impresora', 'rawq · predeterminada', 'Cocina']);
    expect(screen.getByText('Red · Puerto socket://127.0.0.1:9100 · Controlador de Windows')).toBeTruthy();
    change('Impresora instalada', 'Cocina');
    expect(screen.getByText('USB · Puerto del controlador · Controlador Epson TM')).toBeTruthy();
  });

  it('names serial ports by product, else by kind, and shows the maker of the chosen one', async () => {
    open({ mode: 'serial', serialPort: 'ttyUSB9' }, { list_serial_ports: () => PORTS });
    fireEvent.click(button('Actualizar puertos COM'));
    await settle();
    expect(optionTexts('Puerto COM de la impresora')).toEqual([
      'Selecciona un puerto',
      'ttyUSB9 · guardado',
      'ttyUSB0 · PL2303',
      'rfcomm0 · Bluetooth SPP',
      'ttyS4',
    ]);
    change('Puerto COM de la impresora', 'ttyUSB0');
    expect(screen.getByText('Prolific · PL2303')).toBeTruthy();
    expect(optionTexts('Velocidad del puerto (baudios)')).toHaveLength(9);
  });

  it('keeps a saved USB printer the fresh list lacks, and shows the ids of a listed one', async () => {
    open({ mode: 'usb', deviceId: 'usb-9-9' }, { list_usb_printers: () => USB });
    fireEvent.click(button('Actualizar impresoras USB'));
    await settle();
    expect(optionTexts('Impresora USB conectada')).toEqual([
      'Selecciona una impresora USB',
      'Impresora guardada · actualiza la lista',
      'TM-T20III · X5C1',
    ]);
    expect(field('Impresora USB conectada').value).toBe('usb-9-9');
    change('Impresora USB conectada', 'usb-1-2');
    expect(screen.getByText('USB 04B8:0E28')).toBeTruthy();
  });

  it.each([
    ['windows', 'Actualizar impresoras de Windows', 'list_installed_printers', 'Windows no reportó impresoras instaladas.'],
    ['serial', 'Actualizar puertos COM', 'list_serial_ports', 'Windows no reportó puertos COM disponibles.'],
    ['usb', 'Actualizar impresoras USB', 'list_usb_printers', 'Windows no reportó impresoras USB conectadas.'],
  ] as const)('an empty %s listing says so', async (mode, refresh, command, text) => {
    open({ mode, printerName: 'q', serialPort: 'ttyUSB0', deviceId: 'd' }, { [command]: () => [] });
    fireEvent.click(button(refresh));
    await settle();
    expect(statusText()).toBe(text);
  });

  it('shows a failed listing as the error and clears it on the next call', async () => {
    let answer: Handler = () => {
      throw 'No se pudo consultar CUPS.';
    };
    open({ mode: 'windows', printerName: 'q' }, { list_installed_printers: (args) => answer(args) });
    fireEvent.click(button('Actualizar impresoras de Windows'));
    await settle();
    expect(alertText()).toBe('No se pudo consultar CUPS.');
    answer = () => INSTALLED;
    fireEvent.click(button('Actualizar impresoras de Windows'));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('runs one device call at a time and disables the form meanwhile', async () => {
    const listing = deferred<unknown>();
    const { calls } = open(
      { mode: 'serial', serialPort: 'ttyUSB0' },
      { list_serial_ports: () => listing.promise, open_bluetooth_settings: () => null },
    );
    fireEvent.click(button('Actualizar puertos COM'));
    expect(button('Buscando puertos…').closest('fieldset')!.disabled).toBe(true);
    fireEvent.click(button('Abrir ajustes Bluetooth de Windows'));
    fireEvent.click(button('Buscando puertos…'));
    expect(calls.map(([command]) => command)).toEqual(['list_serial_ports']);
    listing.resolve(PORTS);
    await settle();
    expect(button('Actualizar puertos COM').closest('fieldset')!.disabled).toBe(false);
    fireEvent.click(button('Abrir ajustes Bluetooth de Windows'));
    await settle();
    expect(statusText()).toBe('Ajustes Bluetooth abiertos en Windows. Empareja la impresora y actualiza la lista.');
  });

  it('outside the shell offers no USB listing and keeps a USB choice from being made', () => {
    open({ mode: 'usb', deviceId: 'usb-1-2' }, {}, { native: false });
    expect(screen.queryByRole('button', { name: 'Actualizar impresoras USB' })).toBeNull();
    expect(screen.getByText('La conexión USB directa requiere Quolvane Orvix para Windows.')).toBeTruthy();
    const usb = [...field('Conexión de impresora').options].find((option) => option.value === 'usb')!;
    expect(usb.disabled).toBe(true);
    expect((button('Imprimir prueba') as HTMLButtonElement).disabled).toBe(true);
    cleanup();
    open({ mode: 'tcp', host: '127.0.0.1' }, {}, { native: false });
    expect([...field('Conexión de impresora').options].map((option) => option.value)).not.toContain('usb');
  });
});

describe('saving', () => {
  it('keeps the test until a change is saved, then saves and reports it', () => {
    const { store } = open(TCP);
    expect((button('Imprimir prueba') as HTMLButtonElement).disabled).toBe(false);
    expect((button('Guardar impresora') as HTMLButtonElement).disabled).toBe(true);
    change('Puerto de impresión', '9101');
    expect((button('Imprimir prueba') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText(SAVE_BEFORE_TEST_TEXT)).toBeTruthy();
    fireEvent.click(button('Guardar impresora'));
    expect(statusText()).toBe(PRINTER_SAVED_TEXT);
    expect(store.getState().configuration.port).toBe(9101);
    expect(JSON.parse(localStorage.getItem(PRINTER_STORAGE_KEY)!).port).toBe(9101);
    expect(screen.queryByText(SAVE_BEFORE_TEST_TEXT)).toBeNull();
    expect((button('Imprimir prueba') as HTMLButtonElement).disabled).toBe(false);
  });

  it('refuses an invalid form with the first issue and saves nothing', () => {
    const { store } = open(TCP);
    change('Puerto de impresión', '91a0');
    expect(screen.getByText(PORT_HINT)).toBeTruthy();
    expect((button('Guardar impresora') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.submit(field('Puerto de impresión').form!);
    expect(alertText()).toBe(PORT_HINT);
    expect(store.getState().configuration.port).toBe(9100);
  });

  it('shows the storage refusal and keeps the stored configuration', () => {
    const refusing = { ...localStorage, getItem: () => null, setItem: () => {} } as unknown as Storage;
    const shell = fakeBridge();
    render(<PrinterSettingsSection bridge={shell.bridge} store={createPrinterSettingsStore(refusing)} />);
    change('Conexión de impresora', 'tcp');
    fireEvent.change(field('Dirección IP de la impresora'), { target: { value: '10.0.0.5' } });
    fireEvent.click(button('Guardar impresora'));
    expect(alertText()).toBe(PRINTER_SAVE_MESSAGE);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('shows the read error of a stored text that no longer reads', () => {
    localStorage.setItem(PRINTER_STORAGE_KEY, '{"feedLines": 20}');
    render(<PrinterSettingsSection bridge={fakeBridge().bridge} store={createPrinterSettingsStore(localStorage)} />);
    expect(screen.getByText(PRINTER_READ_MESSAGE)).toBeTruthy();
  });

  it('reads a custom paper width with a comma', () => {
    const { store } = open(TCP);
    change('Ancho del papel', 'custom');
    expect(field('Ancho personalizado del rollo (mm)').value).toBe('80');
    change('Ancho personalizado del rollo (mm)', '90,5');
    fireEvent.click(button('Guardar impresora'));
    expect(store.getState().configuration).toMatchObject({ paperWidth: '80', paperWidthMm: 90.5 });
  });

  it('shows the printable-width rule over the computed placeholders', () => {
    open(TCP);
    expect(field('Ancho imprimible (mm)').placeholder).toBe('72');
    expect(field('Caracteres por línea').placeholder).toBe('48');
    change('Ancho imprimible (mm)', '85');
    expect(screen.getByText('El área imprimible no puede superar el ancho del rollo')).toBeTruthy();
    expect(field('Caracteres por línea').placeholder).toBe('56');
  });
});

describe('the test ticket', () => {
  const PRINTED = { bytesSent: 512, endpoint: '127.0.0.1:9100' };

  it('is not offered without a thermal connection', () => {
    open(null);
    expect((button('Imprimir prueba') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByLabelText('Imprimir automáticamente los tickets de Orvix')).toBeNull();
  });

  it('prints the saved configuration once, records it and shows when it left', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    // 13:05 in Mexico City, the shop's default clock, whatever the computer's zone.
    vi.setSystemTime(new Date('2026-03-01T19:05:00Z'));
    try {
      const sent = deferred<unknown>();
      const { calls, store } = open({ ...TCP, paperWidthMm: 58, paperWidth: '58' }, { print_thermal_tcp: () => sent.promise });
      fireEvent.click(button('Imprimir prueba'));
      expect(button('Enviando prueba…')).toBeTruthy();
      fireEvent.click(button('Enviando prueba…'));
      sent.resolve(PRINTED);
      await settle();
      expect(calls).toHaveLength(1);
      const [command, args] = calls[0]!;
      expect(command).toBe('print_thermal_tcp');
      expect(args).toMatchObject({ host: '127.0.0.1', port: 9100 });
      const text = Buffer.from(args!.data as number[]).toString('latin1');
      expect(text).toContain('Quolvane Orvix');
      expect(text).toContain('Prueba de configuraci');
      expect(text).toMatch(/Papel 58 mm . 32 columnas/);
      expect(statusText()).toBe(TEST_SENT_TEXT);
      expect(store.getState().lastDispatch).toMatchObject(PRINTED);
      expect(
        screen.getByText('Último envío a 127.0.0.1:9100: 1:05 p.m.. Comprueba la salida del papel en la impresora.'),
      ).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows the printer failure and records nothing', async () => {
    const { store } = open(TCP, {
      print_thermal_tcp: () => {
        throw 'No se pudo conectar con la impresora de red.';
      },
    });
    fireEvent.click(button('Imprimir prueba'));
    await settle();
    expect(alertText()).toBe('No se pudo conectar con la impresora de red.');
    expect(store.getState().lastDispatch).toBeNull();
    expect(screen.queryByText(/Último envío/)).toBeNull();
  });

  it('sends the serial settings of the saved port', async () => {
    const { calls } = open(
      { mode: 'serial', serialPort: 'ttyUSB0', baudRate: 19200, serialParity: 'even' },
      { print_thermal_serial: () => ({ bytesSent: 10, endpoint: 'ttyUSB0' }) },
    );
    change('Velocidad del puerto (baudios)', '115200');
    expect((button('Imprimir prueba') as HTMLButtonElement).disabled).toBe(true);
    change('Velocidad del puerto (baudios)', '19200');
    fireEvent.click(button('Imprimir prueba'));
    await settle();
    expect(calls[0]?.[1]).toMatchObject({ serialPort: 'ttyUSB0', baudRate: 19200, serialParity: 'even' });
    expect(within(screen.getByRole('status')).getByText(TEST_SENT_TEXT)).toBeTruthy();
  });
});
