import { describe, expect, it } from 'vitest';
import { RecordValidationError } from '../domain';
import { isIpAddressText } from './ipAddress';
import { choosePaperWidth, paperWidthMm, PAPER_WIDTHS_MM, printableWidthMm, ticketColumns } from './paperGeometry';
import {
  BAUD_RATE_MESSAGE,
  defaultPrinterConfiguration,
  parsePrinterConfiguration,
  PRINTABLE_WIDTH_MESSAGE,
  SERIAL_PORT_MESSAGE,
  TCP_HOST_MESSAGE,
  USB_DEVICE_MESSAGE,
  WINDOWS_PRINTER_MESSAGE,
  type PrinterConfigurationInput,
} from './printerConfiguration';

function issuesOf(value: PrinterConfigurationInput): { path: string; message: string }[] {
  try {
    parsePrinterConfiguration(value);
    return [];
  } catch (error) {
    if (!(error instanceof RecordValidationError)) throw error;
    return [...error.issues];
  }
}

describe('PrinterConfiguration', () => {
  it('defaults to the system dialog on 80 mm paper with CP858, cut, 3 feeds, 9600 baud and port 9100', () => {
    expect(defaultPrinterConfiguration).toEqual({
      version: 1,
      mode: 'system',
      autoPrint: true,
      host: '',
      port: 9100,
      paperWidth: '80',
      codePage: 'cp858',
      selectCodePage: true,
      setPrintArea: true,
      cutPaper: true,
      cutMode: 'full',
      feedLines: 3,
      serialDataBits: 8,
      serialStopBits: 1,
      serialParity: 'none',
      serialFlowControl: 'none',
      printerName: '',
      deviceId: '',
      serialPort: '',
      baudRate: 9600,
    });
  });

  it('drops unknown keys and trims texts', () => {
    const parsed = parsePrinterConfiguration({ mode: 'tcp', host: ' 192.168.1.50 ', colour: 'red', printerName: ' EPSON ' });
    expect(parsed).not.toHaveProperty('colour');
    expect([parsed.host, parsed.printerName]).toEqual(['192.168.1.50', 'EPSON']);
  });

  it.each<[string, PrinterConfigurationInput, string, string]>([
    ['printable wider than the paper', { paperWidthMm: 72, printableWidthMm: 75 }, 'printableWidthMm', PRINTABLE_WIDTH_MESSAGE],
    ['printable wider than 58 mm paper', { paperWidth: '58', printableWidthMm: 59 }, 'printableWidthMm', PRINTABLE_WIDTH_MESSAGE],
    ['usb without a device', { mode: 'usb', deviceId: '   ' }, 'deviceId', USB_DEVICE_MESSAGE],
    ['tcp with a host name', { mode: 'tcp', host: 'printer.local' }, 'host', TCP_HOST_MESSAGE],
    ['tcp with leading zeros', { mode: 'tcp', host: '192.168.001.050' }, 'host', TCP_HOST_MESSAGE],
    ['tcp with a port suffix', { mode: 'tcp', host: '10.0.0.5:9100' }, 'host', TCP_HOST_MESSAGE],
    ['tcp with a scheme', { mode: 'tcp', host: 'http://10.0.0.5' }, 'host', TCP_HOST_MESSAGE],
    ['windows without a queue', { mode: 'windows', printerName: '  ' }, 'printerName', WINDOWS_PRINTER_MESSAGE],
    ['windows with a control character', { mode: 'windows', printerName: 'EPSON\u0007' }, 'printerName', WINDOWS_PRINTER_MESSAGE],
    ['serial without a port', { mode: 'serial' }, 'serialPort', SERIAL_PORT_MESSAGE],
    ['serial port as a Windows name', { mode: 'serial', serialPort: 'COM3' }, 'serialPort', SERIAL_PORT_MESSAGE],
    ['serial port as a path', { mode: 'serial', serialPort: '/dev/ttyUSB0' }, 'serialPort', SERIAL_PORT_MESSAGE],
    ['serial port with a leading zero', { mode: 'serial', serialPort: 'ttyS03' }, 'serialPort', SERIAL_PORT_MESSAGE],
    ['serial port 10000', { mode: 'serial', serialPort: 'ttyS10000' }, 'serialPort', SERIAL_PORT_MESSAGE],
    ['serial port in another case', { mode: 'serial', serialPort: 'TTYUSB0' }, 'serialPort', SERIAL_PORT_MESSAGE],
    ['a virtual console', { mode: 'serial', serialPort: 'tty1' }, 'serialPort', SERIAL_PORT_MESSAGE],
    ['serial at 14400 baud', { mode: 'serial', serialPort: 'ttyUSB0', baudRate: 14400 }, 'baudRate', BAUD_RATE_MESSAGE],
  ])('refuses %s on its key', (_, value, path, message) => {
    expect(issuesOf(value)).toEqual([{ path, message }]);
    expect(() => parsePrinterConfiguration(value)).toThrow(message);
  });

  it.each<[string, PrinterConfigurationInput]>([
    ['usb with a device', { mode: 'usb', deviceId: 'USB\\VID_04B8&PID_0202\\5&1' }],
    ['tcp on IPv4', { mode: 'tcp', host: '192.168.1.50' }],
    ['tcp on IPv6', { mode: 'tcp', host: 'fe80::1' }],
    ['windows with a queue', { mode: 'windows', printerName: 'EPSON TM-T20' }],
    ['serial on a USB adapter', { mode: 'serial', serialPort: ' ttyUSB0 ', baudRate: 115200 }],
    ['serial on a Bluetooth link', { mode: 'serial', serialPort: 'rfcomm0' }],
    ['serial on the longest name', { mode: 'serial', serialPort: `tty${'A'.repeat(16)}9999`, baudRate: 230400 }],
    ['printable equal to the paper', { paperWidthMm: 58, printableWidthMm: 58 }],
    ['rules of other modes ignored', { mode: 'system', host: 'x', baudRate: 14400 }],
  ])('accepts %s', (_, value) => {
    expect(issuesOf(value)).toEqual([]);
  });

  it.each<[string, PrinterConfigurationInput]>([
    ['feedLines 11', { feedLines: 11 }],
    ['port 0', { port: 0 }],
    ['a host of 46 characters', { host: 'a'.repeat(46) }],
    ['columns 7', { columns: 7 }],
    ['paper of 19 mm', { paperWidthMm: 19 }],
    ['a device id with a line feed', { deviceId: 'a\nb' }],
    ['version 2', { version: 2 as 1 }],
    ['7.5 data bits', { serialDataBits: 7.5 as 7 }],
  ])('refuses %s', (_, value) => {
    expect(issuesOf(value)).not.toEqual([]);
  });
});

describe('paper geometry', () => {
  it.each<[string, PrinterConfigurationInput, number, number, number]>([
    ['80 mm', { paperWidth: '80' }, 80, 72, 48],
    ['58 mm', { paperWidth: '58' }, 58, 48, 32],
    ['112 mm', { paperWidthMm: 112 }, 112, 104, 69],
    ['60 mm is narrow', { paperWidthMm: 60 }, 60, 50, 33],
    ['custom 20 mm clamps to 8 columns', { paperWidthMm: 20 }, 20, 10, 8],
    ['57.5 mm', { paperWidthMm: 57.5 }, 57.5, 47.5, 31],
    ['explicit printable width and columns', { paperWidthMm: 80, printableWidthMm: 64, columns: 42 }, 80, 64, 42],
    ['1000 mm clamps to 512 columns', { paperWidthMm: 1000 }, 1000, 992, 512],
  ])('%s', (_, value, paper, printable, columns) => {
    const configuration = parsePrinterConfiguration(value);
    expect([paperWidthMm(configuration), printableWidthMm(configuration), ticketColumns(configuration)]).toEqual([
      paper,
      printable,
      columns,
    ]);
  });

  it('classes the offered widths as 58 up to 58 mm and 80 above', () => {
    expect(PAPER_WIDTHS_MM.map((width) => choosePaperWidth(width).paperWidth)).toEqual([
      '58', '58', '58', '58', '58', '58', '80', '80', '80', '80', '80', '80', '80', '80', '80',
    ]);
    expect(choosePaperWidth(57.5)).toEqual({ paperWidthMm: 57.5, paperWidth: '58' });
  });
});

describe('IP address texts', () => {
  it.each([
    '0.0.0.0', '255.255.255.255', '127.0.0.1', '::', '::1', 'fe80::1', '2001:db8::8a2e:370:7334',
    '2001:0db8:0000:0000:0000:ff00:0042:8329', '::ffff:192.0.2.128', '64:ff9b::192.0.2.33', '1::', 'a:b:c:d:e:f:1::',
  ])('accepts %s', (text) => {
    expect(isIpAddressText(text)).toBe(true);
  });

  it.each([
    '', '256.0.0.1', '1.2.3', '1.2.3.4.5', '01.2.3.4', '1.2.3.4 ', 'host', '[::1]', 'fe80::1%eth0', ':::', '1::2::3',
    '1:2:3:4:5:6:7', '1:2:3:4:5:6:7:8:9', '12345::', 'g::1', '::ffff:192.0.2.256', '::1.2.3.4:5', '1:2:3:4:5:6:7::8',
    '1:2:3:4:5:6:1.2.3.4:1',
  ])('refuses %j', (text) => {
    expect(isIpAddressText(text)).toBe(false);
  });
});
