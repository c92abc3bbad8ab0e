import { z } from 'zod';
import { parseRecord } from '../domain';
import { isIpAddressText } from './ipAddress';
import { MAX_TICKET_COLUMNS, MIN_TICKET_COLUMNS } from './ticketText';
import { paperWidthMm, printableWidthMm, type PaperSettings } from './paperGeometry';

export const PRINTABLE_WIDTH_MESSAGE = 'El área imprimible no puede superar el ancho del rollo';
export const USB_DEVICE_MESSAGE = 'Selecciona una impresora USB detectada en Windows';
export const TCP_HOST_MESSAGE = 'Indica una dirección IP válida de la impresora';
export const WINDOWS_PRINTER_MESSAGE = 'Selecciona una impresora instalada en Windows';
export const SERIAL_PORT_MESSAGE = 'Selecciona el puerto COM de la impresora';
export const BAUD_RATE_MESSAGE = 'Selecciona una velocidad compatible con la impresora';

export const DEFAULT_TCP_PORT = 9100;
export const DEFAULT_BAUD_RATE = 9600;
export const DEFAULT_FEED_LINES = 3;
export const MAX_FEED_LINES = 10;
export const MAX_HOST_LENGTH = 45;
export const MAX_PRINTER_NAME_LENGTH = 256;
export const MAX_DEVICE_ID_LENGTH = 1024;
export const MAX_SERIAL_PORT_LENGTH = 23;
export const SERIAL_BAUD_RATES: readonly number[] = [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400];
/**
 * A serial port is named by its device's basename, as the native listing gives it: "tty" and its kind in letters
 * (ttyUSB0, ttyACM0, ttyS4) or "rfcomm" for Bluetooth, then a number without leading zeros. Case counts, and
 * paths and virtual consoles (tty1) never match.
 */
export const SERIAL_PORT_NAME = /^(?:tty[A-Za-z]{1,16}|rfcomm)(?:0|[1-9][0-9]{0,3})$/;
/** C0 controls and DEL: names and ids the native side would refuse. */
export const C0_OR_DEL = /[\u0000-\u001f\u007f]/;

const MIN_PAPER_MM = 20;
const MIN_PRINTABLE_MM = 10;
const MAX_PAPER_MM = 1000;

/** Paper and ESC/POS keys, shared by the printer configuration and the ticket options. */
export const ticketFormatShape = {
  paperWidth: z.enum(['58', '80']).default('80'),
  paperWidthMm: z.number().min(MIN_PAPER_MM).max(MAX_PAPER_MM).optional(),
  printableWidthMm: z.number().min(MIN_PRINTABLE_MM).max(MAX_PAPER_MM).optional(),
  columns: z.int().min(MIN_TICKET_COLUMNS).max(MAX_TICKET_COLUMNS).optional(),
  codePage: z.enum(['cp858', 'cp850', 'ascii']).default('cp858'),
  codePageIndex: z.int().min(0).max(255).optional(),
  selectCodePage: z.boolean().default(true),
  setPrintArea: z.boolean().default(true),
  cutPaper: z.boolean().default(true),
  cutMode: z.enum(['full', 'partial']).default('full'),
  feedLines: z.int().min(0).max(MAX_FEED_LINES).default(DEFAULT_FEED_LINES),
};

/** The printable width must fit on the paper. */
export function checkPrintableWidth(paper: PaperSettings, ctx: z.RefinementCtx): void {
  if (printableWidthMm(paper) > paperWidthMm(paper)) {
    ctx.addIssue({ code: 'custom', message: PRINTABLE_WIDTH_MESSAGE, path: ['printableWidthMm'] });
  }
}

const withoutControlCharacters = (text: string) => !C0_OR_DEL.test(text);

export const printerConfigurationSchema = z
  .object({
    version: z.literal(1).default(1),
    mode: z.enum(['system', 'tcp', 'windows', 'serial', 'usb']).default('system'),
    autoPrint: z.boolean().default(true),
    host: z.string().trim().max(MAX_HOST_LENGTH).default(''),
    port: z.int().min(1).max(65535).default(DEFAULT_TCP_PORT),
    ...ticketFormatShape,
    serialDataBits: z.union([z.literal(7), z.literal(8)]).default(8),
    serialStopBits: z.union([z.literal(1), z.literal(2)]).default(1),
    serialParity: z.enum(['none', 'even', 'odd']).default('none'),
    serialFlowControl: z.enum(['none', 'hardware', 'software']).default('none'),
    printerName: z.string().trim().max(MAX_PRINTER_NAME_LENGTH).default(''),
    deviceId: z.string().max(MAX_DEVICE_ID_LENGTH).refine(withoutControlCharacters).default(''),
    serialPort: z.string().trim().max(MAX_SERIAL_PORT_LENGTH).default(''),
    baudRate: z.int().default(DEFAULT_BAUD_RATE),
  })
  .superRefine((configuration, ctx) => {
    checkPrintableWidth(configuration, ctx);
    const fail = (path: string, message: string) => ctx.addIssue({ code: 'custom', message, path: [path] });
    switch (configuration.mode) {
      case 'usb':
        if (configuration.deviceId.trim() === '') fail('deviceId', USB_DEVICE_MESSAGE);
        break;
      case 'tcp':
        if (!isIpAddressText(configuration.host)) fail('host', TCP_HOST_MESSAGE);
        break;
      case 'windows':
        if (configuration.printerName === '' || C0_OR_DEL.test(configuration.printerName)) {
          fail('printerName', WINDOWS_PRINTER_MESSAGE);
        }
        break;
      case 'serial':
        if (!SERIAL_PORT_NAME.test(configuration.serialPort)) fail('serialPort', SERIAL_PORT_MESSAGE);
        if (!SERIAL_BAUD_RATES.includes(configuration.baudRate)) fail('baudRate', BAUD_RATE_MESSAGE);
        break;
      case 'system':
        break;
    }
  });
export type PrinterConfiguration = z.output<typeof printerConfigurationSchema>;
export type PrinterConfigurationInput = z.input<typeof printerConfigurationSchema>;

/** The checked configuration with its defaults; throws the first broken rule. */
export function parsePrinterConfiguration(value: unknown): PrinterConfiguration {
  return parseRecord(printerConfigurationSchema, value);
}

export const defaultPrinterConfiguration: Readonly<PrinterConfiguration> = Object.freeze(parsePrinterConfiguration({}));
