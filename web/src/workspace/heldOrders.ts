import { DomainError, newOrder, orderSchema, parseRecord, type Order, type WorkspaceSnapshot } from '../domain';
import { currentTerminalOrder } from './orderEditing';
import { compactedOrder } from './settledHistory';
import type { WorkspaceTransactions } from './transaction';

export const PAUSE_EMPTY_TEXT = 'Agrega productos antes de pausar la orden';
export const NOT_HELD_TEXT = 'La orden ya no está en espera';
export const OTHER_REGISTER_TEXT = 'Selecciona la sucursal y caja de esta orden antes de recuperarla';
export const PREPARED_NEEDS_LIVE_TEXT = 'Abre el POS de la misma cuenta antes de recuperar la preparación';
export const PREPARED_SOLD_TEXT = 'Esta orden ya fue registrada. Consulta su comprobante en Ventas.';
export const PREPARED_CURRENT_CHANGED_TEXT =
  'La orden activa tiene cambios posteriores. Conserva esos cambios antes de recuperar una versión anterior.';
export const PREPARED_HELD_DIFFERS_TEXT =
  'Hay una versión distinta en Órdenes en espera. Recupérala desde allí para conservar sus cambios.';

const CURRENT_ORDER_OPTIONS = { orvixMutation: currentTerminalOrder };

/** Parks the current order and starts a new one in the same scope; a handed-off order may be paused. */
export function pause(workspace: WorkspaceTransactions): Promise<void> {
  return workspace.transact((draft) => {
    const order = draft.currentOrder;
    if (order.lines.length === 0) throw new DomainError(PAUSE_EMPTY_TEXT);
    const next: WorkspaceSnapshot = {
      ...draft,
      heldOrders: [...draft.heldOrders, order],
      currentOrder: newOrder(draft.nextOrderNumber, order.scope),
      nextOrderNumber: draft.nextOrderNumber + 1,
    };
    return { next, value: undefined };
  }, CURRENT_ORDER_OPTIONS);
}

/** Brings a held order back; the order it replaces is held in turn when it has lines. */
export function recover(workspace: WorkspaceTransactions, orderId: string): Promise<void> {
  return workspace.transact((draft) => {
    const held = draft.heldOrders.find((order) => order.id === orderId);
    if (!held) throw new DomainError(NOT_HELD_TEXT);
    const here = draft.currentOrder.scope;
    if (held.scope.branchId !== here.branchId || held.scope.registerId !== here.registerId) {
      throw new DomainError(OTHER_REGISTER_TEXT);
    }
    const previous = draft.currentOrder;
    const heldOrders = draft.heldOrders.filter((order) => order !== held);
    if (previous.lines.length > 0) heldOrders.push(previous);
    return { next: { ...draft, heldOrders, currentOrder: held }, value: undefined };
  }, CURRENT_ORDER_OPTIONS);
}

/**
 * Whether a prepared version read back from the service is the local order itself, or the local
 * order after the counter claimed it (only the hand-off differs, and the claimed total is the same).
 */
export function samePreparedOrderOrClaim(local: Order, prepared: Order): boolean {
  const localText = JSON.stringify(local);
  if (localText === JSON.stringify(prepared)) return true;
  const localHandoff = local.orvix?.remoteHandoff;
  const preparedHandoff = prepared.orvix?.remoteHandoff;
  if (!local.orvix || !prepared.orvix || !localHandoff || !preparedHandoff) return false;
  if (localHandoff.claimId !== undefined || localHandoff.status === 'completed') return false;
  if (preparedHandoff.claimId === undefined || preparedHandoff.status !== 'claimed') return false;
  if (preparedHandoff.documentId !== localHandoff.documentId || preparedHandoff.folio !== localHandoff.folio) return false;
  if (preparedHandoff.requestedTotalCents !== undefined) {
    const localTotal = localHandoff.requestedTotalCents ?? local.orvix.receiptTotals?.totalCents;
    if (preparedHandoff.requestedTotalCents !== localTotal) return false;
  }
  const putBack = { ...prepared, orvix: { ...prepared.orvix, remoteHandoff: localHandoff } };
  return JSON.stringify(putBack) === localText;
}

/** Makes a version of an order prepared on the service current again, without losing later local work. */
export async function recoverPrepared(workspace: WorkspaceTransactions, input: unknown): Promise<void> {
  const order = parseRecord(orderSchema, input);
  return workspace.transact((draft) => {
    const live = workspace.live;
    if (draft.mode !== 'live' || !live) throw new DomainError(PREPARED_NEEDS_LIVE_TEXT);
    live.assertCurrent({ ...draft, currentOrder: order });
    if (draft.sales.some((sale) => sale.order.id === order.id) || compactedOrder(draft, order.id)) {
      throw new DomainError(PREPARED_SOLD_TEXT);
    }
    const previous = draft.currentOrder;
    if (previous.id === order.id && previous.lines.length > 0 && !samePreparedOrderOrClaim(previous, order)) {
      throw new DomainError(PREPARED_CURRENT_CHANGED_TEXT);
    }
    const held = draft.heldOrders.find((entry) => entry.id === order.id);
    if (held && !samePreparedOrderOrClaim(held, order)) throw new DomainError(PREPARED_HELD_DIFFERS_TEXT);
    const heldOrders = draft.heldOrders.filter((entry) => entry.id !== order.id);
    if (previous.id !== order.id && previous.lines.length > 0) heldOrders.push(previous);
    const next: WorkspaceSnapshot = {
      ...draft,
      currentOrder: order,
      heldOrders,
      nextOrderNumber: Math.max(draft.nextOrderNumber, order.number + 1),
    };
    return { next, value: undefined };
  }, CURRENT_ORDER_OPTIONS);
}
