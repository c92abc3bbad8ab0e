import { DomainError, type Order } from '../domain';
import type { OperationKind } from '../shell';
import { assertOrvixContext } from './orvixContext';
import { currentOrvixOrder, ORVIX_ORDER_CHANGED_TEXT, withNewOrvixOrder } from './orvixOrder';
import type { LiveWorkspaceAdapter } from './liveWorkspaceAdapter';
import type { WorkspaceTransactions } from './transaction';

export const RECOVERY_NEEDS_SERVICE_TEXT = 'La recuperación requiere Quolvane.';

/** The customer gives up: the order is discarded and the next customer's order takes its place. */
export function cancelOrvixOrder(workspace: WorkspaceTransactions, orderId: string): Promise<Order> {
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
export function finishOrvixRecovery(workspace: WorkspaceTransactions, orderId: string, kind?: OperationKind): Promise<Order> {
  return workspace.transact(
    (draft) => {
      currentOrvixOrder(draft, orderId, workspace.live);
      if (draft.mode !== 'live') throw new DomainError(RECOVERY_NEEDS_SERVICE_TEXT);
      const next = withNewOrvixOrder({ ...draft, heldOrders: draft.heldOrders.filter((order) => order.id !== orderId) });
      return { next, value: next.currentOrder };
    },
    { orvixRecoveryTransition: () => orderId, kind },
  );
}

/**
 * Keeps the journal's entries of an order about to be parked from compaction; asked before it is
 * parked, so no pass runs between. Parking never waits on it: the held order is read again at the next start.
 */
export async function retainParked(live: LiveWorkspaceAdapter | null, orderId: string): Promise<void> {
  try {
    await live?.retainParkedOrvixOrder?.(orderId);
  } catch {
    // Another owner's adapter refuses: the order is not this session's to park anyway.
  }
}

/**
 * Staff keep an order that neither the service nor the journal can settle now: it is parked as it
 * is among the held orders, its journal untouched, and the next customer's order takes its place.
 * No lock is asked for, so an unreachable service or a held lock never keeps the screen.
 */
export async function parkOrvixOrderForReview(workspace: WorkspaceTransactions, orderId: string): Promise<Order> {
  await retainParked(workspace.live, orderId);
  return workspace.transact((draft) => {
    assertOrvixContext(draft, workspace.live);
    const order = draft.currentOrder;
    if (order.id !== orderId || !draft.orvixSession || order.orvix === undefined) {
      throw new DomainError(ORVIX_ORDER_CHANGED_TEXT);
    }
    const heldOrders = [...draft.heldOrders.filter((held) => held.id !== orderId), order];
    return { next: withNewOrvixOrder({ ...draft, heldOrders }), value: order };
  });
}
