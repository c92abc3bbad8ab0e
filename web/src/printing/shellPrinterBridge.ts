import { guardedInvoke, isNativeApp, operationGuard } from '../shell';
import type { PrinterBridge } from './printerBridge';

/** Printing's way to the desktop shell. */
export const shellPrinterBridge: PrinterBridge = {
  isNativeApp,
  // Every build of the native layer carries the USB transport, so the shell itself is the sign of support.
  supportsUsbPrinting: isNativeApp,
  // A print is a piece of a delivery or of what staff asked for: it keeps an update waiting, never staff.
  guardedInvoke: (command, args) => guardedInvoke(command, args, 'background'),
  beginOperation: () => operationGuard.begin('background'),
  browserPrint: () => globalThis.print(),
};
