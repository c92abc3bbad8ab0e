import { z } from 'zod';
import { C0_OR_DEL, SERIAL_PORT_NAME } from './printerConfiguration';

export const MAX_LISTED_DEVICES = 1024;
const MAX_USB_TEXT = 1024;
const MAX_USB_NUMBER = 65535;

export const installedPrinterSchema = z.object({
  name: z.string().min(1),
  portName: z.string(),
  driverName: z.string(),
  connection: z.enum(['usb', 'bluetooth', 'network', 'virtual', 'other']),
  isDefault: z.boolean(),
});
export type InstalledPrinter = z.output<typeof installedPrinterSchema>;

export const serialPortInfoSchema = z.object({
  portName: z.string().regex(SERIAL_PORT_NAME),
  kind: z.enum(['usb', 'bluetooth', 'pci', 'unknown']),
  manufacturer: z.string().optional(),
  product: z.string().optional(),
});
export type SerialPortInfo = z.output<typeof serialPortInfoSchema>;

export const usbPrinterSchema = z.object({
  id: z.string().min(1).max(MAX_USB_TEXT).refine((id) => !C0_OR_DEL.test(id)),
  name: z.string().min(1).max(MAX_USB_TEXT),
  vendorId: z.int().min(0).max(MAX_USB_NUMBER),
  productId: z.int().min(0).max(MAX_USB_NUMBER),
  serial: z.string().max(MAX_USB_TEXT).optional(),
});
export type UsbPrinter = z.output<typeof usbPrinterSchema>;

export const installedPrintersSchema = z.array(installedPrinterSchema).max(MAX_LISTED_DEVICES);
export const serialPortsSchema = z.array(serialPortInfoSchema).max(MAX_LISTED_DEVICES);
export const usbPrintersSchema = z.array(usbPrinterSchema).max(MAX_LISTED_DEVICES);

/** What every thermal print command answers. */
export const printResultSchema = z.object({
  bytesSent: z.int().min(0),
  endpoint: z.string(),
});
export type PrintResult = z.output<typeof printResultSchema>;
