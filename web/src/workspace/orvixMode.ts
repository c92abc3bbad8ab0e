import {
  DomainError,
  newOrder,
  orvixPresentationSchema,
  parseRecord,
  PUBLIC_CUSTOMER_ID,
  type Order,
  type OrvixPresentation,
  type WorkspaceSnapshot,
} from '../domain';
import type { OperationKind } from '../shell';
import type { LiveWorkspaceAdapter } from './liveWorkspaceAdapter';
import { assertOrvixContext } from './orvixContext';
import { isEditableTerminalOrder, withNewOrvixOrder } from './orvixOrder';
import { retainParked } from './orvixReplace';
import type { OrvixRecoveryRecord } from './orvixRecoveryRecord';
import type { WorkspaceTransactions } from './transaction';

export const CONFIGURE_ORVIX_ROLE_TEXT = 'Sólo administradores y supervisores pueden configurar Orvix.';
export const LEAVE_ORVIX_TO_CONFIGURE_TEXT = 'Sal de Orvix antes de cambiar su presentación. El pedido actual se conserva.';

/** A register order the operator has started shaping: leaving it behind would lose that work. */
function registerOrderHasContent(order: Order): boolean {
  return (
    order.customer.id !== PUBLIC_CUSTOMER_ID ||
    order.discount.kind !== 'none' ||
    order.note !== '' ||
    order.saleDate !== '' ||
    order.discountReason !== '' ||
    order.sourceQuoteId !== null ||
    order.quoteMode ||
    order.allowOutOfStock ||
    !order.printReceipt
  );
}

function worthParking(order: Order): boolean {
  return order.lines.length > 0 || (order.orvix === undefined && registerOrderHasContent(order));
}

/** A terminal order is being composed, so starting again resumes it instead of taking its lock. */
function resumesTerminalOrder(snapshot: WorkspaceSnapshot): boolean {
  return snapshot.orvixSession !== undefined && isEditableTerminalOrder(snapshot.currentOrder);
}

/**
 * Turns terminal mode on (or resumes it): the register's order is parked among the held orders
 * and a terminal order becomes current. An order the service already cancelled or keeps for
 * review is dropped rather than parked: it must not come back as a draft. With `enter` false only
 * a terminal mode still on gets its next order: once staff left it, the register's order stays.
 */
export function startOrvix(
  workspace: WorkspaceTransactions,
  { enter = true, kind }: { enter?: boolean; kind?: OperationKind } = {},
): Promise<Order> {
  return workspace.transact(
    (draft, reconciliation) => {
      const current = draft.currentOrder;
      if (!enter && !draft.orvixSession) return { next: draft, value: current };
      assertOrvixContext(draft, workspace.live);
      if (resumesTerminalOrder(draft)) return { next: draft, value: current };
      const parked = reconciliation === null && worthParking(current);
      const kept = reconciliation ? draft.heldOrders.filter((order) => order.id !== current.id) : draft.heldOrders;
      const next = withNewOrvixOrder({
        ...draft,
        orvixSession: draft.orvixSession ?? { registerOrderId: parked && current.orvix === undefined ? current.id : null },
        heldOrders: parked ? [...kept, current] : kept,
      });
      return { next, value: next.currentOrder };
    },
    {
      recoverCanceledOrvix: true,
      orvixMutation: (snapshot) => (resumesTerminalOrder(snapshot) || (!enter && !snapshot.orvixSession) ? null : snapshot.currentOrder.id),
      kind,
    },
  );
}

/**
 * The snapshot after leaving terminal mode: the parked register order returns (or a new one when
 * it is gone) and the terminal order stays among the held orders when it holds anything. An
 * unresolved order is parked as it is, lines or not, because the service's journal still names it.
 */
function leftOrvix(
  draft: WorkspaceSnapshot,
  reconciliation: OrvixRecoveryRecord | null,
  unresolved: boolean,
): WorkspaceSnapshot {
  const { orvixSession, ...rest } = draft;
  const registerOrderId = orvixSession?.registerOrderId ?? null;
  const registerOrder = registerOrderId === null ? undefined : draft.heldOrders.find((order) => order.id === registerOrderId);
  const current = draft.currentOrder;
  let heldOrders = draft.heldOrders.filter((order) => order.id !== registerOrder?.id);
  if (reconciliation) heldOrders = heldOrders.filter((order) => order.id !== current.id);
  else if (unresolved || worthParking(current)) heldOrders = [...heldOrders, current];
  if (registerOrder) return { ...rest, heldOrders, currentOrder: registerOrder };
  return {
    ...rest,
    heldOrders,
    currentOrder: newOrder(draft.nextOrderNumber, current.scope),
    nextOrderNumber: draft.nextOrderNumber + 1,
  };
}

async function keepForReview(live: LiveWorkspaceAdapter | null, orderId: string): Promise<void> {
  if (!live?.archiveOrvixRecoveryForReview) return;
  try {
    await live.archiveOrvixRecoveryForReview(orderId);
  } catch {
    // Without a proof the service cannot list it; the order still waits among the held orders.
  }
}

/**
 * Turns terminal mode off. The operator who knows the PIN can always leave: when the terminal
 * order's lock is refused and the service gives no outcome for it (a charge or hand-off that
 * cannot be settled now), the order is parked untouched, its journal left as it is, and kept for
 * staff review on the service.
 */
export async function exitOrvix(workspace: WorkspaceTransactions): Promise<void> {
  let changeRan = false;
  try {
    await workspace.transact(
      (draft, reconciliation) => {
        changeRan = true;
        if (!draft.orvixSession) return { next: draft, value: undefined };
        assertOrvixContext(draft, workspace.live);
        return { next: leftOrvix(draft, reconciliation, false), value: undefined };
      },
      {
        readOnlyFallback: () => undefined,
        recoverCanceledOrvix: true,
        orvixMutation: (snapshot) => (snapshot.orvixSession ? snapshot.currentOrder.id : null),
      },
    );
    return;
  } catch (error) {
    if (changeRan) throw error;
  }
  // The order's lock was refused (or the workspace was not ready, which fails here again). The
  // owner is checked again, so a workspace of another session is never touched.
  await workspace.transact(
    async (draft) => {
      if (!draft.orvixSession) return { next: draft, value: undefined };
      assertOrvixContext(draft, workspace.live);
      if (draft.mode === 'live') {
        await retainParked(workspace.live, draft.currentOrder.id);
        await keepForReview(workspace.live, draft.currentOrder.id);
      }
      return { next: leftOrvix(draft, null, true), value: undefined };
    },
    { readOnlyFallback: () => undefined },
  );
}

/** The terminal's welcome, fulfillment question, ticket copies and banners. */
export async function configureOrvixPresentation(workspace: WorkspaceTransactions, presentation: unknown): Promise<OrvixPresentation> {
  const parsed = parseRecord(orvixPresentationSchema, presentation);
  return workspace.transact((draft) => {
    assertOrvixContext(draft, workspace.live);
    if (draft.actor.role !== 'admin' && draft.actor.role !== 'supervisor') throw new DomainError(CONFIGURE_ORVIX_ROLE_TEXT);
    if (draft.orvixSession) throw new DomainError(LEAVE_ORVIX_TO_CONFIGURE_TEXT);
    return { next: { ...draft, orvixConfig: parsed }, value: parsed };
  });
}
