import { z } from 'zod';
import { parseRecord } from '../domain';
import { PrintingError } from './errors';
import type { PrinterBridge } from './printerBridge';
import { shellPrinterBridge } from './shellPrinterBridge';
import {
  C0_OR_DEL,
  MAX_DEVICE_ID_LENGTH,
  MAX_PRINTER_NAME_LENGTH,
  parsePrinterConfiguration,
  SERIAL_BAUD_RATES,
  SERIAL_PORT_NAME,
  type PrinterConfiguration,
} from './printerConfiguration';
import {
  installedPrintersSchema,
  printResultSchema,
  serialPortsSchema,
  usbPrintersSchema,
  type InstalledPrinter,
  type PrintResult,
  type SerialPortInfo,
  type UsbPrinter,
} from './printerRecords';
import type { ThermalTicket } from './thermalTicketBuilder';

export const NOT_NETWORK_MODE_MESSAGE = 'Selecciona una impresora térmica de red';
export const NETWORK_NEEDS_DESKTOP_MESSAGE = 'La impresión térmica de red está disponible en la aplicación de escritorio';
export const DEVICES_NEED_DESKTOP_MESSAGE = 'Las impresoras USB y Bluetooth se conectan desde Quolvane Zelto para Windows';
export const USB_NEEDS_DESKTOP_MESSAGE = 'La conexión USB directa está disponible en Quolvane Zelto para Windows';
export const PRINT_QUEUE_MESSAGE = 'Selecciona una cola de impresión válida';
export const SERIAL_PORT_LISTED_MESSAGE = 'Selecciona un puerto COM enumerado por Windows';
export const SERIAL_BAUD_MESSAGE = 'Selecciona una velocidad compatible';
export const SEVEN_BIT_MESSAGE =
  'El ticket contiene bytes de 8 bits. Para 7 bits selecciona ASCII y revisa el perfil; desactiva el envío del área sólo si tu impresora lo permite, o utiliza 8 bits o su controlador.';
export const INVALID_THERMAL_TICKET_MESSAGE = 'El comprobante térmico no es válido o supera 64 KiB';
export const INVALID_DEVICE_LIST_MESSAGE = 'La lista de dispositivos recibida no es válida. Vuelve a consultarla.';
export const INVALID_PRINT_REPLY_MESSAGE =
  'La respuesta de la impresión no es válida. Revisa el papel antes de repetir; no se reintentó automáticamente.';

export const MIN_THERMAL_TICKET_BYTES = 2;
export const MAX_THERMAL_TICKET_BYTES = 65_536;
const ESC = 27;
const AT_SIGN = 64;
const SEVEN_BIT_LIMIT = 0x80;

const printQueueSchema = z
  .string()
  .trim()
  .min(1)
  .max(MAX_PRINTER_NAME_LENGTH)
  .refine((name) => !C0_OR_DEL.test(name), PRINT_QUEUE_MESSAGE);
const usbDeviceIdSchema = z
  .string()
  .min(1)
  .max(MAX_DEVICE_ID_LENGTH)
  .refine((id) => !C0_OR_DEL.test(id));

/** The native side's own rule: 2..65,536 bytes beginning with ESC @. */
function checkedTicketData(ticket: ThermalTicket): number[] {
  const { data } = ticket;
  if (
    data.length < MIN_THERMAL_TICKET_BYTES ||
    data.length > MAX_THERMAL_TICKET_BYTES ||
    data[0] !== ESC ||
    data[1] !== AT_SIGN
  ) {
    throw new PrintingError(INVALID_THERMAL_TICKET_MESSAGE);
  }
  return Array.from(data);
}

function requireDesktop(bridge: PrinterBridge, message = DEVICES_NEED_DESKTOP_MESSAGE): void {
  if (!bridge.isNativeApp()) throw new PrintingError(message);
}

async function invokePrint(bridge: PrinterBridge, command: string, args: Record<string, unknown>): Promise<PrintResult> {
  const reply = printResultSchema.safeParse(await bridge.guardedInvoke(command, args));
  if (!reply.success) throw new PrintingError(INVALID_PRINT_REPLY_MESSAGE);
  return reply.data;
}

async function invokeListing<S extends z.ZodType>(bridge: PrinterBridge, command: string, schema: S): Promise<z.output<S>> {
  const reply = schema.safeParse(await bridge.guardedInvoke(command));
  if (!reply.success) throw new PrintingError(INVALID_DEVICE_LIST_MESSAGE);
  return reply.data;
}

export async function printNetworkTicket(
  configuration: PrinterConfiguration,
  ticket: ThermalTicket,
  bridge: PrinterBridge = shellPrinterBridge,
): Promise<PrintResult> {
  if (configuration.mode !== 'tcp') throw new PrintingError(NOT_NETWORK_MODE_MESSAGE);
  requireDesktop(bridge, NETWORK_NEEDS_DESKTOP_MESSAGE);
  const data = checkedTicketData(ticket);
  return invokePrint(bridge, 'print_thermal_tcp', { host: configuration.host, port: configuration.port, data });
}

export async function printWindowsQueueTicket(
  configuration: PrinterConfiguration,
  ticket: ThermalTicket,
  bridge: PrinterBridge = shellPrinterBridge,
): Promise<PrintResult> {
  requireDesktop(bridge);
  const printerName = parseRecord(printQueueSchema, configuration.printerName);
  const data = checkedTicketData(ticket);
  return invokePrint(bridge, 'print_thermal_windows', { printerName, data });
}

export async function printSerialTicket(
  configuration: PrinterConfiguration,
  ticket: ThermalTicket,
  bridge: PrinterBridge = shellPrinterBridge,
): Promise<PrintResult> {
  requireDesktop(bridge);
  const port = configuration.serialPort.trim();
  if (!SERIAL_PORT_NAME.test(port)) throw new PrintingError(SERIAL_PORT_LISTED_MESSAGE);
  if (!SERIAL_BAUD_RATES.includes(configuration.baudRate)) throw new PrintingError(SERIAL_BAUD_MESSAGE);
  const data = checkedTicketData(ticket);
  if (configuration.serialDataBits === 7 && data.some((byte) => byte >= SEVEN_BIT_LIMIT)) {
    throw new PrintingError(SEVEN_BIT_MESSAGE);
  }
  const { serialDataBits, serialStopBits, serialParity, serialFlowControl, baudRate } = configuration;
  return invokePrint(bridge, 'print_thermal_serial', {
    serialDataBits,
    serialStopBits,
    serialParity,
    serialFlowControl,
    serialPort: port,
    baudRate,
    data,
  });
}

function requireUsb(bridge: PrinterBridge): void {
  if (!bridge.isNativeApp() || !bridge.supportsUsbPrinting()) throw new PrintingError(USB_NEEDS_DESKTOP_MESSAGE);
}

export async function printUsbTicket(
  configuration: PrinterConfiguration,
  ticket: ThermalTicket,
  bridge: PrinterBridge = shellPrinterBridge,
): Promise<PrintResult> {
  requireUsb(bridge);
  const deviceId = parseRecord(usbDeviceIdSchema, configuration.deviceId);
  const data = checkedTicketData(ticket);
  return invokePrint(bridge, 'print_thermal_usb', { deviceId, data });
}

/** The system print dialog: the shell's inside the desktop shell, the browser's outside it. */
async function printWithSystemDialog(bridge: PrinterBridge): Promise<null> {
  if (bridge.isNativeApp()) await bridge.guardedInvoke('print_receipt');
  else bridge.browserPrint();
  return null;
}

/** Sends one finished ticket by the configured connection; null for the system dialog. */
export async function dispatchThermalTicket(
  configuration: unknown,
  ticket: ThermalTicket,
  bridge: PrinterBridge = shellPrinterBridge,
): Promise<PrintResult | null> {
  const release = bridge.beginOperation();
  try {
    const checked = parsePrinterConfiguration(configuration);
    switch (checked.mode) {
      case 'tcp':
        return await printNetworkTicket(checked, ticket, bridge);
      case 'windows':
        return await printWindowsQueueTicket(checked, ticket, bridge);
      case 'serial':
        return await printSerialTicket(checked, ticket, bridge);
      case 'usb':
        return await printUsbTicket(checked, ticket, bridge);
      case 'system':
        return await printWithSystemDialog(bridge);
    }
  } finally {
    release();
  }
}

export async function listInstalledPrinters(bridge: PrinterBridge = shellPrinterBridge): Promise<InstalledPrinter[]> {
  requireDesktop(bridge);
  return invokeListing(bridge, 'list_installed_printers', installedPrintersSchema);
}

export async function listSerialPorts(bridge: PrinterBridge = shellPrinterBridge): Promise<SerialPortInfo[]> {
  requireDesktop(bridge);
  return invokeListing(bridge, 'list_serial_ports', serialPortsSchema);
}

export async function listUsbPrinters(bridge: PrinterBridge = shellPrinterBridge): Promise<UsbPrinter[]> {
  requireUsb(bridge);
  return invokeListing(bridge, 'list_usb_printers', usbPrintersSchema);
}

export async function openBluetoothSettings(bridge: PrinterBridge = shellPrinterBridge): Promise<void> {
  requireDesktop(bridge);
  await bridge.guardedInvoke('open_bluetooth_settings');
}
