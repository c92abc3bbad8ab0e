/** What printing needs of the desktop shell; the shell's bridge in the page, a fake in tests. */
export interface PrinterBridge {
  /** True inside the desktop shell. */
  isNativeApp(): boolean;
  /** True when the shell's native layer can print to USB printers directly. */
  supportsUsbPrinting(): boolean;
  /** A native command inside the page's operation guard; rejects with the command's bare text. */
  guardedInvoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Takes an operation slot of the page's guard (refused during maintenance); returns its release. */
  beginOperation(): () => void;
  /** The browser's own print dialog, outside the shell. */
  browserPrint(): void;
}
