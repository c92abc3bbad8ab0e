import type { PrinterBridge } from './printerBridge';
import type { PrinterConfiguration } from './printerConfiguration';
import { dispatchThermalTicket } from './printerDispatch';
import type { PrintResult } from './printerRecords';
import type { ThermalTicket } from './thermalTicketBuilder';

let tail: Promise<unknown> = Promise.resolve();

/** Every thermal print of the page waits for the one before it: one printer, one ticket at a time. */
export function enqueueThermalPrint<T>(work: () => Promise<T>): Promise<T> {
  const run = tail.then(work);
  tail = run.catch(() => undefined);
  return run;
}

export function queueThermalTicket(
  configuration: PrinterConfiguration,
  ticket: ThermalTicket,
  bridge?: PrinterBridge,
): Promise<PrintResult | null> {
  return enqueueThermalPrint(() => dispatchThermalTicket(configuration, ticket, bridge));
}
