import { guardedInvoke, isNativeApp, operationGuard } from '../shell';
import type { PrinterBridge } from './printerBridge';

/** Printing's way to the desktop shell. */
export const shellPrinterBridge: PrinterBridge = {
  isNativeApp,
  // Every build of the native layer carries the USB transport, so the shell itself is the sign of support.
  supportsUsbPrinting: isNativeApp,
  guardedInvoke,
  beginOperation: () => operationGuard.begin(),
  browserPrint: () => globalThis.print(),
};

/** The same way for a print that is the page's own work (a terminal's ticket): staff never wait for it. */
export const backgroundPrinterBridge: PrinterBridge = {
  ...shellPrinterBridge,
  guardedInvoke: (command, args) => guardedInvoke(command, args, 'background'),
  beginOperation: () => operationGuard.begin('background'),
};
