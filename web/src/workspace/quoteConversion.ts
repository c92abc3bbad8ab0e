import {
  DomainError,
  orderSchema,
  parseRecord,
  saleSchema,
  type Order,
  type Payment,
  type Quote,
  type Sale,
  type Totals,
  type WorkspaceSnapshot,
} from '../domain';
import { appendAudit, systemClock, type CatalogClock } from './catalogAudit';
import {
  APPROVAL_NEEDED_TEXT,
  approvalFingerprint,
  evaluateDiscount,
  isBefore,
  POLICY_MAXIMUM_TEXT,
  validApproval,
} from './discountPolicy';
import { RECONNECT_SESSION_MESSAGE } from './productUpsert';
import { isQuoteExpired } from './quotes';
import type { WorkspaceTransactions } from './transaction';

export const QUOTE_NOT_FOUND_TEXT = 'Cotización no encontrada';
export const QUOTE_SALE_MISSING_TEXT = 'No se encontró el pedido de esta cotización';
export const QUOTE_NOT_CONVERTIBLE_TEXT = 'Una cotización rechazada o vencida no se puede convertir';
export const QUOTE_REGISTER_TEXT = 'Selecciona la caja de esta cotización';

/** What a converted quote is sold with. */
export interface QuoteSaleRequest {
  /** The quote's order made sellable; it stands as the current order of the snapshot handed over. */
  order: Order;
  /** Cash on delivery, registered without a terminal. */
  payment: Payment;
  /** In live mode the quote's totals, taken as the service's. */
  serverTotals: Totals | null;
}

/**
 * Sale completion as any sale of the register runs it (shift, stock, customer credit, method
 * availability), on a snapshot whose current order is the one to sell.
 */
export type QuoteSaleCompletion = (
  snapshot: WorkspaceSnapshot,
  request: QuoteSaleRequest,
) => { next: WorkspaceSnapshot; sale: Sale } | Promise<{ next: WorkspaceSnapshot; sale: Sale }>;

const COD_PAYMENT: Payment = { method: 'cod', simulationAcknowledged: true };

/** The quote's order as it is sold: out of quote mode and pointing back at its quote. */
export function quoteSaleOrder(quote: Quote): Order {
  return parseRecord(orderSchema, { ...quote.order, quoteMode: false, sourceQuoteId: quote.id });
}

/**
 * The discount policy for a converted quote. Turning the quote into a sale changes its order's
 * fingerprint (quote mode, source quote) and takes time, so an approval granted for the quoted
 * content that was still running when the quote was saved also counts.
 */
function enforceOnConversion(snapshot: WorkspaceSnapshot, quote: Quote, order: Order, now: string): void {
  const { outcome } = evaluateDiscount(order, snapshot.settings, snapshot.actor);
  if (outcome === 'blocked') throw new DomainError(POLICY_MAXIMUM_TEXT);
  if (outcome === 'allowed') return;
  if (validApproval(order, snapshot.discountApprovals, now)) return;
  const quoted = approvalFingerprint(quote.order);
  const heldAtSave = snapshot.discountApprovals.some(
    (approval) =>
      approval.orderId === quote.order.id &&
      approval.status === 'approved' &&
      approval.fingerprint === quoted &&
      isBefore(quote.createdAt, approval.expiresAt),
  );
  if (!heldAtSave) throw new DomainError(APPROVAL_NEEDED_TEXT);
}

export function convertQuote(
  workspace: WorkspaceTransactions,
  id: string,
  completeSale: QuoteSaleCompletion,
  clock: CatalogClock = systemClock,
): Promise<Sale> {
  return workspace.transact(async (draft) => {
    const quote = draft.quotes.find((entry) => entry.id === id);
    if (!quote) throw new DomainError(QUOTE_NOT_FOUND_TEXT);
    if (quote.status === 'converted') {
      const sold = draft.sales.find((sale) => sale.id === quote.convertedSaleId);
      if (!sold) throw new DomainError(QUOTE_SALE_MISSING_TEXT);
      return { next: draft, value: sold };
    }
    const now = clock.now();
    if (quote.status === 'rejected' || isQuoteExpired(quote, now)) throw new DomainError(QUOTE_NOT_CONVERTIBLE_TEXT);
    if (quote.order.scope.registerId !== draft.currentOrder.scope.registerId) throw new DomainError(QUOTE_REGISTER_TEXT);
    const order = quoteSaleOrder(quote);
    enforceOnConversion(draft, quote, order, now);

    const live = draft.mode === 'live';
    if (live) {
      if (!workspace.live) throw new DomainError(RECONNECT_SESSION_MESSAGE);
      workspace.live.assertCurrent(draft);
    }
    const completed = await completeSale(
      { ...draft, currentOrder: order },
      { order, payment: COD_PAYMENT, serverTotals: live ? quote.totals : null },
    );
    let pending = parseRecord(saleSchema, { ...completed.sale, status: 'pending' });
    if (live) {
      const remote = await workspace.live!.convertQuote(quote);
      pending = parseRecord(saleSchema, { ...pending, remoteDocumentId: remote.documentId, remoteNumber: remote.orderNumber });
    }
    const converted: Quote = { ...quote, status: 'converted', convertedSaleId: pending.id };
    const after = completed.next;
    if (!after.sales.some((sale) => sale.id === pending.id)) throw new DomainError(QUOTE_SALE_MISSING_TEXT);
    // The register's cart is not the quote's: it stays as it was before the conversion.
    const next: WorkspaceSnapshot = {
      ...after,
      currentOrder: draft.currentOrder,
      nextOrderNumber: draft.nextOrderNumber,
      sales: after.sales.map((sale) => (sale.id === pending.id ? pending : sale)),
      quotes: after.quotes.map((entry) => (entry.id === id ? converted : entry)),
      audit: appendAudit(after, clock, 'quote_converted', id, pending.id),
    };
    return { next, value: pending };
  });
}
