import type { Order } from '../../domain';
import type { OfflineScope } from '../../service/offlineScope';
import { OutboxConflictError } from '../../service/outbox';
import type { OrvixOrder, OrvixOrderLine } from '../../service/records';
import { documentIdOf, type CheckoutPreview, type CheckoutResult } from '../core/gatewayRecords';
import { TERMINAL_CHECKOUT_CACHE_PREFIX, type GatewayContext } from '../core/gatewayContext';

export const RECOVER_FROM_QUEUE_MESSAGE = 'Recupera este pedido desde la cola de Orvix en la caja que recibirá el pago.';
export const CLAIM_MISMATCH_MESSAGE =
  'La reserva de Orvix no coincide con este pedido, operador o caja. Consulta el mismo folio.';
export const LINKED_SALE_UNCONFIRMED_MESSAGE = 'No se pudo confirmar la venta vinculada a Orvix. Consulta Ventas.';
export const SALE_ALREADY_PREPARED_MESSAGE =
  'Este pedido de Orvix ya tiene una venta preparada. Recupera su orden original o consulta Ventas; no vuelvas a cobrarla.';

/** The terminal fields of a sale: the terminal's own order, or the claimed terminal order a register charges. */
export function orvixCheckoutMetadata(gateway: GatewayContext, order: Order, scope: OfflineScope): Record<string, unknown> {
  if (gateway.client.isOrvixDevice) return { orvixDeviceOrderId: order.id };
  const handoff = order.orvix?.remoteHandoff;
  if (!handoff) return {};
  if (!handoff.claimId) throw new OutboxConflictError(RECOVER_FROM_QUEUE_MESSAGE);
  return { orvixHandoff: { documentId: handoff.documentId, claimId: handoff.claimId, registerDocumentId: scope.registerId } };
}

const byProduct = (lines: readonly OrvixOrderLine[]) =>
  lines
    .map((line) => ({ productDocumentId: line.productDocumentId, quantity: line.quantity }))
    .sort((left, right) => left.productDocumentId.localeCompare(right.productDocumentId));

/** The claimed terminal order behind a register's order, checked against the order, the operator and the register. */
export async function orvixCheckoutState(gateway: GatewayContext, order: Order, scope: OfflineScope): Promise<OrvixOrder | null> {
  const handoff = order.orvix?.remoteHandoff;
  if (!order.orvix || !handoff) return null;
  orvixCheckoutMetadata(gateway, order, scope);
  const terminal = (await gateway.client.orvixRead({ documentId: handoff.documentId }, scope.registerId)).data;
  gateway.assertScope(scope);
  const expectedTotal = handoff.requestedTotalCents ?? order.orvix.receiptTotals?.totalCents;
  const orderLines = order.lines.map((line) => ({ productDocumentId: line.product.remoteId ?? '', quantity: line.quantity }));
  const matches =
    terminal !== null &&
    terminal.documentId === handoff.documentId &&
    terminal.localOrderId === order.id &&
    terminal.folio === handoff.folio &&
    terminal.branchDocumentId === scope.branchId &&
    terminal.status !== 'pending' &&
    terminal.claim !== null &&
    terminal.claim.claimId === handoff.claimId &&
    terminal.claim.actorId === scope.userId &&
    terminal.claim.registerDocumentId === scope.registerId &&
    terminal.fulfillment === order.orvix.fulfillment &&
    terminal.note === order.orvix.note.trim() &&
    (expectedTotal === undefined || terminal.quote.totalCents === expectedTotal) &&
    JSON.stringify(byProduct(terminal.lines)) === JSON.stringify(byProduct(orderLines));
  if (!matches) throw new OutboxConflictError(CLAIM_MISMATCH_MESSAGE);
  return terminal;
}

/** The sale a claimed terminal order is already linked to, finished from the journal instead of created again. */
export async function recoverOrvixCheckout(
  gateway: GatewayContext,
  order: Order,
  scope: OfflineScope,
  preview: CheckoutPreview,
  request: Record<string, unknown>,
  key: string,
): Promise<CheckoutResult | null> {
  const terminal = await gateway.orvixCheckoutState(order, scope);
  if (!terminal) return null;
  const outbox = await gateway.journal(scope);
  const journal = await outbox.view();
  const operation = journal.operation(key);
  const named = [documentIdOf(journal.cached(TERMINAL_CHECKOUT_CACHE_PREFIX + order.id)), documentIdOf(operation?.result)].filter(
    (documentId) => documentId !== null,
  );
  const linked = terminal.orderDocumentId;
  if (linked === null) {
    if (named.length > 0) throw new OutboxConflictError(LINKED_SALE_UNCONFIRMED_MESSAGE);
    return null;
  }
  const journaled =
    operation?.kind === 'CREATE_SALE' &&
    JSON.stringify(operation.payload) === JSON.stringify(request) &&
    named.every((documentId) => documentId === linked);
  if (!journaled) throw new OutboxConflictError(SALE_ALREADY_PREPARED_MESSAGE);
  const result = await gateway.readCheckoutResult(order, scope, preview, linked, key);
  await outbox.resolve(key, result.raw);
  return result;
}
