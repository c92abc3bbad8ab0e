import type { WorkspaceSettings } from '../domain';
import { buildCounterTicket } from './counterTicket';
import { PrintingError, RECEIPT_PREPARE_MESSAGE } from './errors';
import type { DeliveryServices } from './receiptDelivery';
import { buildSaleNoteTicket } from './saleNoteTicket';

type DeliveryPreparers = Pick<DeliveryServices, 'prepareSaleNoteTicket' | 'prepareCounterThermalTicket' | 'buildReceiptDocument'>;

/** The receipt names of the workspace settings; a blank business name leaves the ticket's own default. */
function receiptNames(settings: WorkspaceSettings) {
  const { businessName, footer } = settings.receipt;
  return { ...(businessName.trim() === '' ? {} : { businessName }), footer };
}


/** How a delivery prepares its receipts: tickets named from the workspace's receipt settings. */
export const deliveryPreparers: DeliveryPreparers = {
  async prepareSaleNoteTicket(sale, configuration, context) {
    context.assertCurrentScope();
    const { operatorName } = context;
    const names = { ...receiptNames(context.settings), ...(operatorName === undefined ? {} : { operatorName }) };
    return buildSaleNoteTicket(sale, { ...configuration, ...names });
  },
  async prepareCounterThermalTicket(input, configuration, context, copy) {
    context.assertCurrentScope();
    return buildCounterTicket(input, { ...configuration, ...receiptNames(context.settings) }, copy);
  },
  async buildReceiptDocument() {
    throw new PrintingError(RECEIPT_PREPARE_MESSAGE);
  },
};
