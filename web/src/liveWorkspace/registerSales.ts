// The register's sales records through the live workspace: balance payments and cancellations of
// service orders, quotes, and discount approvals.
import type { DiscountApproval, Order, PaymentPart, Quote, Sale, Totals } from '../domain';
import { QuolvaneApiError, apiError, type CreditPaymentReceipt } from '../service';
import type { CheckoutConfirmation } from '../workspace';
import type { OwnedService } from './ownedService';

export const UNLINKED_SALE_TEXT = 'La venta no está vinculada a un pedido real de Quolvane.';
export const CANCEL_REASON_TEXT = 'Explica el motivo de la cancelación.';
export const UNLINKED_QUOTE_TEXT = 'La cotización no está vinculada a Quolvane.';
export const ACCEPT_BY_CONVERSION_TEXT =
  'Usa Convertir a pedido: aceptar una cotización genera o recupera su pedido en Quolvane.';
export const APPROVAL_NOT_REQUIRED_TEXT =
  'El servidor ya permite este descuento sin autorización. Actualiza las reglas antes de continuar.';
export const UNLINKED_APPROVAL_TEXT = 'La solicitud no pertenece al servicio de autorizaciones de Quolvane.';

const UNLINKED_STATUS = 409;
const INVALID_INPUT_STATUS = 400;
const MIN_CANCEL_REASON_LENGTH = 3;
const ACCEPTED_STATUS = 'accepted';
const KEY_SEPARATOR = ':';

/** The service order of a live sale. */
function linkedOrder(sale: Sale): string {
  if (sale.mode !== 'live' || !sale.remoteDocumentId) throw new QuolvaneApiError(UNLINKED_SALE_TEXT, UNLINKED_STATUS);
  return sale.remoteDocumentId;
}

function linkedQuote(quote: Quote): string {
  if (!quote.remoteId) throw new QuolvaneApiError(UNLINKED_QUOTE_TEXT, UNLINKED_STATUS);
  return quote.remoteId;
}

/**
 * Pays a live sale's balance one part after the other, each under its own key: the operation key,
 * ":" and the part's index. A repeat of the whole payment re-sends only the parts without a receipt.
 */
export async function payBalance(
  service: OwnedService,
  sale: Sale,
  parts: readonly PaymentPart[],
  operationKey: string,
  extra: CheckoutConfirmation,
): Promise<CreditPaymentReceipt[]> {
  service.assertOwner();
  const documentId = linkedOrder(sale);
  const receipts: CreditPaymentReceipt[] = [];
  for (const [index, part] of parts.entries()) {
    const confirmation = {
      ...extra,
      ...(part.method === 'card' && part.reference ? { cardReference: part.reference } : {}),
      idempotencyKey: operationKey + KEY_SEPARATOR + index,
    };
    receipts.push(await service.owned(() => service.gateway.applyPayment(documentId, part, confirmation)));
  }
  return receipts;
}

/** Cancels a live sale's service order; the reason stays in the workspace's record. */
export async function cancelSale(service: OwnedService, sale: Sale, reason: string) {
  service.assertOwner();
  const documentId = linkedOrder(sale);
  if (Array.from(reason.trim()).length < MIN_CANCEL_REASON_LENGTH) throw new QuolvaneApiError(CANCEL_REASON_TEXT, INVALID_INPUT_STATUS);
  return service.owned(() => service.gateway.cancelOrder(documentId, true));
}

export async function saveQuote(service: OwnedService, order: Order, validUntil: string): Promise<{ documentId: string; totals: Totals }> {
  const created = await service.owned(() => service.gateway.createQuote(order, validUntil));
  return { documentId: created.documentId, totals: created.totals };
}

export async function convertQuote(service: OwnedService, quote: Quote): Promise<{ documentId: string; orderNumber: string }> {
  service.assertOwner();
  const id = linkedQuote(quote);
  const order = await service.owned(() => service.gateway.convertQuote(id));
  return { documentId: order.documentId, orderNumber: order.orderNumber };
}

/** Marks a quote at the service; accepting one is a conversion, which makes or finds its order. */
export async function quoteStatus(service: OwnedService, quote: Quote, status: Quote['status']) {
  service.assertOwner();
  const id = linkedQuote(quote);
  if (status === ACCEPTED_STATUS) throw new QuolvaneApiError(ACCEPT_BY_CONVERSION_TEXT, INVALID_INPUT_STATUS);
  return service.owned(() => service.gateway.setQuoteStatus(id, status));
}

/** Asks the service to approve the order's discount as it prices it now. */
export async function requestApproval(service: OwnedService, order: Order, reason: string): Promise<{ id: string; expiresAt: string }> {
  const preview = await service.preview(order);
  // The lines as prepared; the request's body is the client's to shape.
  const outcome = await service.owned(() => service.gateway.client.requestApproval(preview.lines, reason));
  if (!outcome.approval) throw apiError('APPROVAL_NOT_REQUIRED', APPROVAL_NOT_REQUIRED_TEXT);
  return { id: outcome.approval.documentId, expiresAt: outcome.approval.expiresAt };
}

export async function decideApproval(
  service: OwnedService,
  approval: DiscountApproval,
  decision: 'approved' | 'rejected',
  reason: string,
) {
  service.assertOwner();
  const id = approval.remoteId;
  if (!id) throw new QuolvaneApiError(UNLINKED_APPROVAL_TEXT, UNLINKED_STATUS);
  return service.owned(() => service.gateway.client.decideApproval(id, decision === 'approved', reason));
}
