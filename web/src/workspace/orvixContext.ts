import { DomainError, type WorkspaceSnapshot } from '../domain';
import type { LiveWorkspaceAdapter } from './liveWorkspaceAdapter';

export const RECONNECT_FOR_ORVIX_TEXT = 'Reconecta Quolvane antes de utilizar Orvix.';

/**
 * A live terminal order is only touched by the session (and, on a paired
 * terminal, the device) that owns it; other modes have no owner to check.
 */
export function assertOrvixContext(snapshot: WorkspaceSnapshot, live: LiveWorkspaceAdapter | null): void {
  if (snapshot.mode !== 'live') return;
  if (!live) throw new DomainError(RECONNECT_FOR_ORVIX_TEXT);
  live.assertCurrent(snapshot);
}
