import {
  currentOrderTotals,
  DomainError,
  orderSchema,
  parseRecord,
  type Order,
  type WorkspaceSnapshot,
} from '../domain';
import type { CheckoutPreview } from './liveWorkspaceAdapter';
import { assertOrvixContext } from './orvixContext';
import { currentOrvixOrder, withNewOrvixOrder } from './orvixOrder';
import type { WorkspaceTransactions } from './transaction';

export const HANDOFF_UNCONFIRMED_TEXT = 'El pedido no tiene confirmación de envío a caja.';
export const HANDOFF_OTHER_REGISTER_TEXT = 'El pedido pertenece a otra sucursal o caja.';
export const EMPTY_HANDOFF_TEXT = 'Agrega productos antes de enviar el pedido a caja.';
export const COUNTER_LINE_LIMIT_TEXT = 'Para pagar en caja el pedido admite hasta 100 productos distintos.';
export const RECONNECT_FOR_COUNTER_TEXT = 'Reconecta Quolvane para enviar el pedido a caja.';
export const PREVIEW_FOR_COUNTER_TEXT = 'Actualiza el importe del pedido antes de enviarlo a caja.';
export const COUNTER_UNCONFIRMED_TEXT = 'Quolvane no confirmó el pedido esperado.';

/** The counter's terminal-order record carries at most this many lines. */
export const MAX_COUNTER_LINES = 100;

/** The order as it was sent to the counter, wherever the workspace keeps it now. */
function submittedOrder(snapshot: WorkspaceSnapshot, orderId: string): Order | undefined {
  const orders = [snapshot.currentOrder, ...snapshot.heldOrders, ...snapshot.sales.map((sale) => sale.order)];
  return orders.find((order) => order.id === orderId && order.orvix?.submittedAt !== undefined);
}

function sameRegister(order: Order, other: Order): boolean {
  return order.scope.branchId === other.scope.branchId && order.scope.registerId === other.scope.registerId;
}

function confirmedByService(answer: unknown, sent: Order): Order {
  let order: Order;
  try {
    order = parseRecord(orderSchema, answer);
  } catch {
    throw new DomainError(COUNTER_UNCONFIRMED_TEXT);
  }
  const details = order.orvix;
  if (
    order.id !== sent.id ||
    !sameRegister(order, sent) ||
    !details?.remoteHandoff ||
    !details.receiptTotals ||
    details.submittedAt === undefined
  ) {
    throw new DomainError(COUNTER_UNCONFIRMED_TEXT);
  }
  return order;
}

/**
 * Sends the customer's order to the counter to be paid there. A second call for an order already
 * sent answers from what the first one recorded, without asking the service again. In live mode the
 * gateway holds the order's lock for the submission itself, so the controller takes none.
 */
export function submitOrvixToCounter(
  workspace: WorkspaceTransactions,
  orderId: string,
  preview: CheckoutPreview | null = null,
): Promise<Order> {
  return workspace.transact(
    async (draft) => {
      const live = workspace.live;
      assertOrvixContext(draft, live);
      const already = submittedOrder(draft, orderId);
      if (already) {
        if (draft.mode === 'live') {
          if (!already.orvix?.remoteHandoff) throw new DomainError(HANDOFF_UNCONFIRMED_TEXT);
          if (!sameRegister(already, draft.currentOrder)) throw new DomainError(HANDOFF_OTHER_REGISTER_TEXT);
        }
        return { next: draft, value: already };
      }

      const order = currentOrvixOrder(draft, orderId, live);
      if (order.lines.length === 0) throw new DomainError(EMPTY_HANDOFF_TEXT);
      if (order.lines.length > MAX_COUNTER_LINES) throw new DomainError(COUNTER_LINE_LIMIT_TEXT);
      let submitted = parseRecord(orderSchema, {
        ...order,
        orvix: { ...order.orvix, submittedAt: new Date().toISOString(), receiptTotals: currentOrderTotals(order.lines, order.discount) },
      });

      if (draft.mode === 'live') {
        if (!live?.submitOrvixToCounter) throw new DomainError(RECONNECT_FOR_COUNTER_TEXT);
        if (!preview) throw new DomainError(PREVIEW_FOR_COUNTER_TEXT);
        live.assertCurrent(draft);
        const answer = await live.submitOrvixToCounter(submitted, preview);
        live.assertCurrent(draft);
        submitted = confirmedByService(answer, submitted);
      }

      const next = withNewOrvixOrder({ ...draft, heldOrders: [...draft.heldOrders, submitted] });
      return { next, value: submitted };
    },
    { orvixMutation: (snapshot) => (snapshot.mode === 'live' ? null : orderId) },
  );
}
