import { DomainError, type Order } from '../domain';
import { currentOrvixOrder, withNewOrvixOrder } from './orvixOrder';
import type { Workspace } from './workspace';

export const RECOVERY_NEEDS_SERVICE_TEXT = 'La recuperación requiere Quolvane.';

/** The customer gives up: the order is discarded and the next customer's order takes its place. */
export function cancelOrvixOrder(workspace: Workspace, orderId: string): Promise<Order> {
  return workspace.transact(
    (draft) => {
      currentOrvixOrder(draft, orderId, workspace.live);
      const next = withNewOrvixOrder(draft);
      return { next, value: next.currentOrder };
    },
    { orvixMutation: () => orderId },
  );
}

/**
 * After an order was kept for review (the service knows it; staff settle it on the register) the
 * terminal moves on to a new order and forgets any parked copy of the reviewed one.
 */
export function finishOrvixRecovery(workspace: Workspace, orderId: string): Promise<Order> {
  return workspace.transact(
    (draft) => {
      currentOrvixOrder(draft, orderId, workspace.live);
      if (draft.mode !== 'live') throw new DomainError(RECOVERY_NEEDS_SERVICE_TEXT);
      const next = withNewOrvixOrder({ ...draft, heldOrders: draft.heldOrders.filter((order) => order.id !== orderId) });
      return { next, value: next.currentOrder };
    },
    { orvixRecoveryTransition: () => orderId },
  );
}
