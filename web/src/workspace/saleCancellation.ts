import { DomainError, outstandingCreditCents, paymentHistory, type Sale, type WorkspaceSnapshot } from '../domain';
import { SALE_NOT_FOUND_TEXT } from './balancePayment';
import { isStockTracked } from './catalogView';
import { auditEntry, resolvedCustomer, withCustomerCredit } from './saleRules';
import { adjustmentOf, withAdjustment } from './stockAdjustments';
import type { WorkspaceTransactions } from './transaction';

export const CANCEL_REASON_TEXT = 'Escribe un motivo de cancelación de 3 a 500 caracteres';
export const CANCEL_ROLE_TEXT = 'La cancelación requiere un supervisor o administrador';
export const RECONNECT_QUOLVANE_TEXT = 'Reconecta Quolvane';

const SALE_CANCELLED = 'sale_cancelled';
const HISTORY_KEPT_SUFFIX = '; se conserva el historial de pagos';

/** Cancels a sale: stock goes back, payments stay (nothing is refunded), credit owed is dropped. */
export function cancelSaleRecord(
  snapshot: WorkspaceSnapshot,
  saleId: string,
  reason: string,
  at = new Date().toISOString(),
): { next: WorkspaceSnapshot; sale: Sale } {
  const sale = snapshot.sales.find((candidate) => candidate.id === saleId);
  if (!sale) throw new DomainError(SALE_NOT_FOUND_TEXT);
  if (sale.status === 'cancelled') return { next: snapshot, sale };
  const trimmed = typeof reason === 'string' ? reason.trim() : '';
  if (trimmed.length < 3 || trimmed.length > 500) throw new DomainError(CANCEL_REASON_TEXT);

  let adjustments = snapshot.inventoryAdjustments;
  for (const line of sale.order.lines) {
    if (!isStockTracked(line.product)) continue;
    const id = line.product.id;
    adjustments = withAdjustment(adjustments, id, adjustmentOf(adjustments, id) + line.quantity);
  }
  const cancelled: Sale = {
    ...sale,
    status: 'cancelled',
    cancelledAt: at,
    cancellationReason: trimmed,
    payments: paymentHistory(sale),
  };
  const next: WorkspaceSnapshot = {
    ...snapshot,
    inventoryAdjustments: adjustments,
    sales: snapshot.sales.map((candidate) => (candidate === sale ? cancelled : candidate)),
    customers: withCustomerCredit(snapshot, resolvedCustomer(snapshot, sale.order.customer), -outstandingCreditCents(sale)),
    audit: [auditEntry(snapshot, at, SALE_CANCELLED, sale.id, `${trimmed}${HISTORY_KEPT_SUFFIX}`), ...snapshot.audit],
  };
  return { next, sale: cancelled };
}

/** Cancels a sale for a supervisor or administrator; in live mode the service order is cancelled first. */
export function cancelSale(workspace: WorkspaceTransactions, saleId: string, reason: string): Promise<Sale> {
  return workspace.transact(async (draft) => {
    if (draft.actor.role !== 'admin' && draft.actor.role !== 'supervisor') throw new DomainError(CANCEL_ROLE_TEXT);
    const { next, sale } = cancelSaleRecord(draft, saleId, reason);
    if (next === draft) return { next: draft, value: sale };
    if (draft.mode === 'live') {
      if (!workspace.live) throw new DomainError(RECONNECT_QUOLVANE_TEXT);
      const stored = draft.sales.find((candidate) => candidate.id === saleId)!;
      await workspace.live.cancelSale(stored, sale.cancellationReason);
    }
    return { next, value: sale };
  });
}
