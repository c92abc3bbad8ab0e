import type { WorkspaceSnapshot } from '../../domain';
import type { WorkspaceState } from '../../workspace';

const CONFIGURING_ROLES: ReadonlySet<string> = new Set(['admin', 'supervisor']);

/** Who and where the presentation form was opened for; empty without a snapshot. */
export function presentationOwnerKey(snapshot: WorkspaceSnapshot | null): string {
  if (!snapshot) return '';
  const { mode, actor, currentOrder } = snapshot;
  return JSON.stringify([mode, actor.id, actor.role, currentOrder.scope]);
}

/** Who and which branch and register the banner editor was opened for; empty without a snapshot. */
export function bannerOwnerKey(snapshot: WorkspaceSnapshot | null): string {
  if (!snapshot) return '';
  const { mode, actor, currentOrder } = snapshot;
  return JSON.stringify([mode, actor.id, actor.role, currentOrder.scope.branchId, currentOrder.scope.registerId]);
}

/** The workspace's actor may configure the terminal for the owner the editor opened for. */
export function ownerMayConfigure(state: WorkspaceState, ownerKey: string, currentKey: string): boolean {
  const { snapshot } = state;
  return (
    snapshot !== null &&
    CONFIGURING_ROLES.has(snapshot.actor.role) &&
    state.readOnlyReason === undefined &&
    snapshot.orvixSession === undefined &&
    currentKey === ownerKey
  );
}

/**
 * The presentation may be edited: an administrator or supervisor, nothing pending or read-only,
 * terminal mode off, and the same owner as when the editor opened.
 */
export function presentationEditable(state: WorkspaceState, ownerKey: string, currentKey: string): boolean {
  return state.pending === 0 && ownerMayConfigure(state, ownerKey, currentKey);
}
