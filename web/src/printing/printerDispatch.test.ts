import { describe, expect, it } from 'vitest';
import { MAINTENANCE_HELD_TEXT, operationGuard } from '../shell';
import { installFakeShell } from '../shell/testing';
import type { PrinterBridge } from './printerBridge';
import {
  DEVICES_NEED_DESKTOP_MESSAGE,
  dispatchThermalTicket,
  INVALID_DEVICE_LIST_MESSAGE,
  INVALID_PRINT_REPLY_MESSAGE,
  INVALID_THERMAL_TICKET_MESSAGE,
  listInstalledPrinters,
  listSerialPorts,
  listUsbPrinters,
  NETWORK_NEEDS_DESKTOP_MESSAGE,
  NOT_NETWORK_MODE_MESSAGE,
  openBluetoothSettings,
  printNetworkTicket,
  printSerialTicket,
  printWindowsQueueTicket,
  PRINT_QUEUE_MESSAGE,
  SERIAL_BAUD_MESSAGE,
  SERIAL_PORT_LISTED_MESSAGE,
  SEVEN_BIT_MESSAGE,
  USB_NEEDS_DESKTOP_MESSAGE,
} from './printerDispatch';
import { parsePrinterConfiguration, TCP_HOST_MESSAGE, type PrinterConfigurationInput } from './printerConfiguration';
import type { ThermalTicket } from './thermalTicketBuilder';

const MAINTENANCE_MESSAGE = MAINTENANCE_HELD_TEXT;

interface FakeBridge extends PrinterBridge {
  calls: { command: string; args?: Record<string, unknown> }[];
  browserPrints: number;
  active: number;
}

function fakeBridge(
  reply: (command: string) => unknown = () => ({ bytesSent: 4, endpoint: 'x' }),
  { native = true, usb = true, maintenance = false } = {},
): FakeBridge {
  const bridge: FakeBridge = {
    calls: [],
    browserPrints: 0,
    active: 0,
    isNativeApp: () => native,
    supportsUsbPrinting: () => usb,
    async guardedInvoke(command, args) {
      bridge.calls.push(args === undefined ? { command } : { command, args });
      const value = reply(command);
      if (value instanceof Error) throw value.message;
      return value;
    },
    beginOperation() {
      if (maintenance) throw new Error(MAINTENANCE_MESSAGE);
      bridge.active += 1;
      return () => {
        bridge.active -= 1;
      };
    },
    browserPrint() {
      bridge.browserPrints += 1;
    },
  };
  return bridge;
}

function ticket(...bytes: number[]): ThermalTicket {
  return { data: Uint8Array.from(bytes.length > 0 ? bytes : [0x1b, 0x40, 0x41, 0x0a]), preview: 'A\n', encoding: 'cp858', columns: 48 };
}

const TCP = { mode: 'tcp', host: '127.0.0.1', port: 9100 } as const;
const SERIAL = { mode: 'serial', serialPort: ' ttyUSB0 ', baudRate: 19200 } as const;

describe('dispatchThermalTicket', () => {
  it.each<[string, PrinterConfigurationInput, string, Record<string, unknown>]>([
    ['network', { ...TCP, host: ' ::1 ', port: 9101 }, 'print_thermal_tcp', { host: '::1', port: 9101 }],
    ['Windows queue', { mode: 'windows', printerName: ' EPSON ' }, 'print_thermal_windows', { printerName: 'EPSON' }],
    [
      'serial, port trimmed',
      { ...SERIAL, serialDataBits: 7, serialParity: 'even', serialStopBits: 2, serialFlowControl: 'hardware' },
      'print_thermal_serial',
      {
        serialDataBits: 7,
        serialStopBits: 2,
        serialParity: 'even',
        serialFlowControl: 'hardware',
        serialPort: 'ttyUSB0',
        baudRate: 19200,
      },
    ],
    ['USB', { mode: 'usb', deviceId: 'USB\\VID_04B8&PID_0202\\1' }, 'print_thermal_usb', { deviceId: 'USB\\VID_04B8&PID_0202\\1' }],
  ])('sends by %s with the data as a plain array', async (_, configuration, command, args) => {
    const bridge = fakeBridge();
    await expect(dispatchThermalTicket(configuration, ticket(), bridge)).resolves.toEqual({ bytesSent: 4, endpoint: 'x' });
    expect(bridge.calls).toEqual([{ command, args: { ...args, data: [0x1b, 0x40, 0x41, 0x0a] } }]);
    expect(bridge.active).toBe(0);
  });

  it('opens the shell print dialog in system mode and returns null', async () => {
    const bridge = fakeBridge(() => null);
    await expect(dispatchThermalTicket({}, ticket(), bridge)).resolves.toBeNull();
    expect(bridge.calls).toEqual([{ command: 'print_receipt' }]);
  });

  it('opens the browser print dialog outside the shell', async () => {
    const bridge = fakeBridge(() => null, { native: false });
    await expect(dispatchThermalTicket({}, ticket(), bridge)).resolves.toBeNull();
    expect([bridge.calls, bridge.browserPrints]).toEqual([[], 1]);
  });

  it('is refused during maintenance before anything is checked or sent', async () => {
    const bridge = fakeBridge(undefined, { maintenance: true });
    await expect(dispatchThermalTicket(TCP, ticket(), bridge)).rejects.toThrow(MAINTENANCE_MESSAGE);
    expect(bridge.calls).toEqual([]);
  });

  it('refuses an invalid configuration without a native call and gives its slot back', async () => {
    const bridge = fakeBridge();
    await expect(dispatchThermalTicket({ ...TCP, host: 'impresora' }, ticket(), bridge)).rejects.toThrow(TCP_HOST_MESSAGE);
    expect([bridge.calls, bridge.active]).toEqual([[], 0]);
  });

  it('passes the native text through unchanged and gives its slot back', async () => {
    const text = 'No se pudo conectar con la impresora. Revisa su IP, puerto y conexión de red';
    const bridge = fakeBridge(() => new Error(text));
    await expect(dispatchThermalTicket(TCP, ticket(), bridge)).rejects.toBe(text);
    expect(bridge.active).toBe(0);
  });

  it('refuses a reply that is not a print result', async () => {
    const bridge = fakeBridge(() => ({ bytesSent: -1, endpoint: 'x' }));
    await expect(dispatchThermalTicket(TCP, ticket(), bridge)).rejects.toThrow(INVALID_PRINT_REPLY_MESSAGE);
  });

  it.each<[string, number[]]>([
    ['one byte', [0x1b]],
    ['no ESC @ first', [0x1b, 0x41, 0x0a]],
    ['more than 64 KiB', [0x1b, 0x40, ...new Array<number>(65_535).fill(0x41)]],
  ])('refuses a ticket of %s before any native call', async (_, bytes) => {
    const bridge = fakeBridge();
    await expect(dispatchThermalTicket(TCP, ticket(...bytes), bridge)).rejects.toThrow(INVALID_THERMAL_TICKET_MESSAGE);
    expect(bridge.calls).toEqual([]);
  });

  it('accepts a ticket of exactly 64 KiB', async () => {
    const bridge = fakeBridge();
    await dispatchThermalTicket(TCP, ticket(0x1b, 0x40, ...new Array<number>(65_534).fill(0x41)), bridge);
    expect(bridge.calls).toHaveLength(1);
  });
});

describe('transport checks', () => {
  const config = (value: PrinterConfigurationInput) => parsePrinterConfiguration(value);

  it.each<[string, () => Promise<unknown>, string]>([
    ['network outside tcp mode', () => printNetworkTicket(config({}), ticket(), fakeBridge()), NOT_NETWORK_MODE_MESSAGE],
    ['network outside the shell', () => printNetworkTicket(config(TCP), ticket(), fakeBridge(undefined, { native: false })), NETWORK_NEEDS_DESKTOP_MESSAGE],
    ['queue outside the shell', () => printWindowsQueueTicket(config({ mode: 'windows', printerName: 'A' }), ticket(), fakeBridge(undefined, { native: false })), DEVICES_NEED_DESKTOP_MESSAGE],
    ['queue with a control character', () => printWindowsQueueTicket({ ...config({}), printerName: 'A\u001b' }, ticket(), fakeBridge()), PRINT_QUEUE_MESSAGE],
    ['serial port not listed', () => printSerialTicket({ ...config(SERIAL), serialPort: '/dev/ttyS0' }, ticket(), fakeBridge()), SERIAL_PORT_LISTED_MESSAGE],
    ['serial baud rate', () => printSerialTicket({ ...config(SERIAL), baudRate: 14400 }, ticket(), fakeBridge()), SERIAL_BAUD_MESSAGE],
    ['8-bit byte on 7 data bits', () => printSerialTicket(config({ ...SERIAL, serialDataBits: 7 }), ticket(0x1b, 0x40, 0xa4), fakeBridge()), SEVEN_BIT_MESSAGE],
    ['USB outside the shell', () => dispatchThermalTicket({ mode: 'usb', deviceId: 'a' }, ticket(), fakeBridge(undefined, { native: false })), USB_NEEDS_DESKTOP_MESSAGE],
    ['USB where the native layer lacks it', () => dispatchThermalTicket({ mode: 'usb', deviceId: 'a' }, ticket(), fakeBridge(undefined, { usb: false })), USB_NEEDS_DESKTOP_MESSAGE],
  ])('%s', async (_, run, message) => {
    await expect(run()).rejects.toThrow(message);
  });

  it('lets a 7-bit ticket through on 7 data bits', async () => {
    const bridge = fakeBridge();
    await printSerialTicket(config({ ...SERIAL, serialDataBits: 7 }), ticket(0x1b, 0x40, 0x7f), bridge);
    expect(bridge.calls).toHaveLength(1);
  });
});

describe('listings', () => {
  const printer = { name: 'EPSON', portName: 'USB001', driverName: 'EPSON TM', connection: 'usb', isDefault: true };
  const port = { portName: 'rfcomm0', kind: 'bluetooth' };
  const usb = { id: 'USB\\VID_04B8&PID_0202\\1', name: 'TM-T20', vendorId: 0x04b8, productId: 0x0202 };

  it.each<[string, (bridge: PrinterBridge) => Promise<unknown>, string, unknown]>([
    ['installed printers', listInstalledPrinters, 'list_installed_printers', [printer]],
    ['serial ports', listSerialPorts, 'list_serial_ports', [port, { ...port, portName: 'ttyUSB12', kind: 'usb', manufacturer: 'FTDI' }]],
    ['USB printers', listUsbPrinters, 'list_usb_printers', [usb, { ...usb, serial: 'X1' }]],
  ])('lists %s', async (_, list, command, reply) => {
    const bridge = fakeBridge(() => reply);
    await expect(list(bridge)).resolves.toEqual(reply);
    expect(bridge.calls).toEqual([{ command }]);
  });

  it.each<[string, (bridge: PrinterBridge) => Promise<unknown>, unknown]>([
    ['a printer without a name', listInstalledPrinters, [{ ...printer, name: '' }]],
    ['an unknown connection', listInstalledPrinters, [{ ...printer, connection: 'wifi' }]],
    ['not a list', listInstalledPrinters, { printers: [] }],
    ['more than 1024 printers', listInstalledPrinters, new Array(1025).fill(printer)],
    ['a port that is no device name', listSerialPorts, [{ ...port, portName: 'COM3' }]],
    ['a port given as a path', listSerialPorts, [{ ...port, portName: '/dev/ttyUSB0' }]],
    ['an unknown port kind', listSerialPorts, [{ ...port, kind: 'irda' }]],
    ['a USB id with a control character', listUsbPrinters, [{ ...usb, id: 'a\u0000' }]],
    ['a vendor id above 65535', listUsbPrinters, [{ ...usb, vendorId: 65536 }]],
    ['a serial of 1025 characters', listUsbPrinters, [{ ...usb, serial: 's'.repeat(1025) }]],
  ])('refuses a reply with %s', async (_, list, reply) => {
    await expect(list(fakeBridge(() => reply))).rejects.toThrow(INVALID_DEVICE_LIST_MESSAGE);
  });

  it.each<[string, (bridge: PrinterBridge) => Promise<unknown>, string]>([
    ['installed printers', listInstalledPrinters, DEVICES_NEED_DESKTOP_MESSAGE],
    ['serial ports', listSerialPorts, DEVICES_NEED_DESKTOP_MESSAGE],
    ['USB printers', listUsbPrinters, USB_NEEDS_DESKTOP_MESSAGE],
    ['Bluetooth settings', openBluetoothSettings, DEVICES_NEED_DESKTOP_MESSAGE],
  ])('refuses %s outside the shell', async (_, call, message) => {
    const bridge = fakeBridge(() => [], { native: false });
    await expect(call(bridge)).rejects.toThrow(message);
    expect(bridge.calls).toEqual([]);
  });

  it('opens the Bluetooth settings', async () => {
    const bridge = fakeBridge(() => null);
    await expect(openBluetoothSettings(bridge)).resolves.toBeUndefined();
    expect(bridge.calls).toEqual([{ command: 'open_bluetooth_settings' }]);
  });
});

describe('through the desktop shell', () => {
  it('sends by the shell bridge inside the operation guard and refuses during maintenance', async () => {
    let activeDuringCall = 0;
    const shell = installFakeShell(() => {
      activeDuringCall = operationGuard.store.getState().active;
      return { bytesSent: 4, endpoint: '127.0.0.1:9100' };
    });
    try {
      await expect(dispatchThermalTicket(TCP, ticket())).resolves.toEqual({ bytesSent: 4, endpoint: '127.0.0.1:9100' });
      // One slot for the dispatch and one for the native call.
      expect(activeDuringCall).toBe(2);
      expect(operationGuard.store.getState().active).toBe(0);
      expect(shell.calls).toEqual([
        { command: 'print_thermal_tcp', args: { host: '127.0.0.1', port: 9100, data: [0x1b, 0x40, 0x41, 0x0a] } },
      ]);

      const release = operationGuard.acquireMaintenance();
      try {
        await expect(dispatchThermalTicket(TCP, ticket())).rejects.toThrow(MAINTENANCE_MESSAGE);
        await expect(listInstalledPrinters()).rejects.toThrow(MAINTENANCE_MESSAGE);
      } finally {
        release();
      }
      expect(shell.calls).toHaveLength(1);
    } finally {
      shell.remove();
    }
  });

  it('offers USB inside the shell and refuses it outside', async () => {
    await expect(listUsbPrinters()).rejects.toThrow(USB_NEEDS_DESKTOP_MESSAGE);
    const shell = installFakeShell(() => []);
    try {
      await expect(listUsbPrinters()).resolves.toEqual([]);
    } finally {
      shell.remove();
    }
  });
});
