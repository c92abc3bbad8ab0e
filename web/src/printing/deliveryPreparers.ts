import type { Sale } from '../domain';
import type { OperationKind } from '../shell/operationGuard';
import type { CounterCopy, CounterTicketInput } from './counterTicket';
import { loadCounterReceipt } from './counterReceiptChunk';
import type { ReceiptDeliveryContext } from './deliveryContext';
import { prepareSaleNoteTicket } from './prepareSaleNote';
import type { PrinterConfiguration } from './printerConfiguration';
import { buildReceiptDocument, type ReceiptDocument } from './receiptDocument';
import type { ThermalTicket } from './thermalTicketBuilder';

/** How a delivery turns a sale or a counter order into what it prints or saves; `kind` says for whom it runs. */
export interface DeliveryPreparers {
  prepareSaleNoteTicket(
    sale: Sale,
    configuration: PrinterConfiguration,
    context: ReceiptDeliveryContext,
    kind?: OperationKind,
  ): Promise<ThermalTicket>;
  prepareCounterThermalTicket(
    input: CounterTicketInput,
    configuration: PrinterConfiguration,
    context: ReceiptDeliveryContext,
    copy: CounterCopy,
    kind?: OperationKind,
  ): Promise<ThermalTicket>;
  buildReceiptDocument(sale: Sale, context: ReceiptDeliveryContext): Promise<ReceiptDocument>;
}

/** How the page's deliveries prepare receipts: branded tickets, the counter's from its own chunk, and PDFs. */
export const deliveryPreparers: DeliveryPreparers = {
  prepareSaleNoteTicket: (sale, configuration, context, kind) => prepareSaleNoteTicket(sale, configuration, context, undefined, kind),
  async prepareCounterThermalTicket(input, configuration, context, copy, kind) {
    const { prepareCounterThermalTicket } = await loadCounterReceipt();
    return prepareCounterThermalTicket(input, configuration, context, copy, undefined, kind);
  },
  buildReceiptDocument: (sale, context) => buildReceiptDocument(sale, context),
};
