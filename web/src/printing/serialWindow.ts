// The native serial print's time rule, seen from the page: a ticket whose bytes cannot all leave at the
// chosen line speed within the write window is refused before anything is sent.
import type { PrinterConfiguration } from './printerConfiguration';

/** How long the native side gives a serial ticket to leave, from the port's open. */
export const SERIAL_WRITE_WINDOW_MS = 5000;
const START_BITS = 1;
const MS_PER_SECOND = 1000;

type SerialLine = Pick<PrinterConfiguration, 'baudRate' | 'serialDataBits' | 'serialParity' | 'serialStopBits'>;

/** Milliseconds the line needs for `bytes` bytes, rounded up as the native side rounds them. */
export function serialLineTimeMs(line: SerialLine, bytes: number): number {
  const bitsPerByte = START_BITS + line.serialDataBits + (line.serialParity === 'none' ? 0 : 1) + line.serialStopBits;
  return Math.ceil((bytes * bitsPerByte * MS_PER_SECOND) / line.baudRate);
}

/** Whether a ticket of `bytes` bytes leaves in time on this configuration (always, off a serial line). */
export function leavesWithinSerialWindow(configuration: PrinterConfiguration, bytes: number): boolean {
  return configuration.mode !== 'serial' || serialLineTimeMs(configuration, bytes) <= SERIAL_WRITE_WINDOW_MS;
}
