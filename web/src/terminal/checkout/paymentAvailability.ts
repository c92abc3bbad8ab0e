import type { WorkspaceSnapshot } from '../../domain';
import type { LiveWorkspaceAdapter } from '../../workspace';

/** The current shift is open and its cash control (when it has one) is open too. */
function openShift(snapshot: WorkspaceSnapshot, linkedToService: boolean): boolean {
  const shift = snapshot.currentShift;
  if (!shift || shift.closedAt !== null) return false;
  if (linkedToService && shift.remoteId === undefined) return false;
  const control = Object.hasOwn(snapshot.cashControls, shift.id) ? snapshot.cashControls[shift.id] : undefined;
  return control === undefined || control.status === 'open';
}

/** A paired terminal asks its device context; elsewhere the workspace's own shift decides. */
function pairedTerminalReady(live: LiveWorkspaceAdapter | null): boolean | null {
  if (!live?.isOrvixDevice) return null;
  return live.canPrepareOrvixTerminal?.() === true;
}

/** The customer may pay on this screen. */
export function payableHere(snapshot: WorkspaceSnapshot, live: LiveWorkspaceAdapter | null): boolean {
  return pairedTerminalReady(live) ?? openShift(snapshot, false);
}

/** A card charge may start: as `payableHere`, with the shift linked to a service session. */
export function chargeableHere(snapshot: WorkspaceSnapshot, live: LiveWorkspaceAdapter | null): boolean {
  return pairedTerminalReady(live) ?? openShift(snapshot, true);
}
