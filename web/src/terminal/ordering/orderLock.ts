import { DomainError, type WorkspaceSnapshot } from '../../domain';
import { OwnedLiveWorkspaceAdapter } from '../../liveWorkspace';
import type { Workspace } from '../../workspace';

export const NO_LIVE_SESSION_TEXT = 'No hay una sesión conectada para este pedido.';

/** What the order lock check reads: the page's active workspace and the service's word on an order. */
export interface OrderLockServices {
  activeWorkspace(): Workspace;
  /** Refuses while the order has a counter hand-off, a card preparation or a sale journal entry. */
  assertMutable(workspace: Workspace, orderId: string): Promise<void>;
}

/** Whose order this is: a change of mode, actor or scope while the check waits voids its answer. */
function ownerText(snapshot: WorkspaceSnapshot): string {
  return JSON.stringify([snapshot.mode, snapshot.actor.id, snapshot.currentOrder.scope]);
}

/**
 * Whether the order on screen must go to the checkout instead of the menu. Anything uncertain counts
 * as locked, so a customer never edits an order that a charge or the counter may already hold.
 */
export async function checkOrvixOrderLock(services: OrderLockServices, orderId: string): Promise<boolean> {
  try {
    const workspace = services.activeWorkspace();
    const snapshot = workspace.store.getState().snapshot;
    if (!snapshot || snapshot.currentOrder.id !== orderId) return true;
    const owner = ownerText(snapshot);
    if (snapshot.mode !== 'live') return false;
    const live = workspace.live;
    if (!live) return true;
    live.assertCurrent(snapshot);
    await services.assertMutable(workspace, orderId);
    const after = workspace.store.getState().snapshot;
    if (services.activeWorkspace() !== workspace || !after) return true;
    if (after.currentOrder.id !== orderId || ownerText(after) !== owner) return true;
    live.assertCurrent(after);
    return false;
  } catch {
    return true;
  }
}

/** The page's own way to the service: the workspace's owner-checked adapter. */
export async function assertOrderMutable(workspace: Workspace, orderId: string): Promise<void> {
  const live = workspace.live;
  if (!(live instanceof OwnedLiveWorkspaceAdapter)) throw new DomainError(NO_LIVE_SESSION_TEXT);
  await live.owned(() => live.gateway.assertOrvixOrderMutable(orderId));
}
