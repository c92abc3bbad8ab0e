import { loadCounterReceipt } from './counterReceiptChunk';
import { prepareSaleNoteTicket } from './prepareSaleNote';
import type { DeliveryServices } from './receiptDelivery';
import { buildReceiptDocument } from './receiptDocument';

type DeliveryPreparers = Pick<DeliveryServices, 'prepareSaleNoteTicket' | 'prepareCounterThermalTicket' | 'buildReceiptDocument'>;

/** How the page's deliveries prepare receipts: branded tickets, the counter's from its own chunk, and PDFs. */
export const deliveryPreparers: DeliveryPreparers = {
  prepareSaleNoteTicket: (sale, configuration, context) => prepareSaleNoteTicket(sale, configuration, context),
  async prepareCounterThermalTicket(input, configuration, context, copy) {
    const { prepareCounterThermalTicket } = await loadCounterReceipt();
    return prepareCounterThermalTicket(input, configuration, context, copy);
  },
  buildReceiptDocument: (sale, context) => buildReceiptDocument(sale, context),
};
