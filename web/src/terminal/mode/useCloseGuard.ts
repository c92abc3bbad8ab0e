import { useEffect } from 'react';
import { lockedForClose, operatorLock, type OperatorLockState } from '../../operatorLock/operatorLock';
import { listen, uiStore } from '../../shell';
import { askedTransactions, type WorkspaceState } from '../../workspace/transaction';
import { destroyWindow, windowControl } from './windowControl';

/** The window's close request; while the page listens, the page decides the close itself. */
export const CLOSE_REQUESTED_EVENT = 'window-close-requested';
export const WAIT_FOR_SAVE_TEXT = 'Espera a que termine el guardado antes de cerrar.';

// The workspaces' code is not part of the start screens; a close reads it when it comes.
const loadWorkspaces = () => import('../presentation/useActiveWorkspace');

/** Terminal mode keeps the window: the operator's PIN is asked for instead. */
function lockKeepsWindow(): boolean {
  const lock = operatorLock.store.getState();
  // A lock not read yet may be active: the window stays until it is known.
  if (!lockedForClose(lock)) return false;
  if (lock.active && !lock.pending) operatorLock.requestUnlock();
  return true;
}

/**
 * A save staff would lose holds the window: a lock operation, or a change a person asked for. The page's
 * own work (a catalogue refresh, the next customer's order) never does, as it never holds the PIN's exit.
 */
export function saveHoldsClose(lock: Pick<OperatorLockState, 'pending'>, workspace: Pick<WorkspaceState, 'pending' | 'background'>): boolean {
  return lock.pending || askedTransactions(workspace) > 0;
}

/** Decides one close request from the stores as they are at that moment. */
export async function decideClose(): Promise<void> {
  if (lockKeepsWindow()) return;
  const { currentWorkspace } = await loadWorkspaces();
  if (lockKeepsWindow()) return;
  if (saveHoldsClose(operatorLock.store.getState(), currentWorkspace().store.getState())) {
    uiStore.getState().notify(WAIT_FOR_SAVE_TEXT);
    return;
  }
  await destroyWindow();
}

/**
 * Intercepts every close request of the window: terminal mode asks for the operator's PIN instead,
 * and a pending save keeps the window open. Used once, from the terminal root's first render.
 */
export function useCloseGuard(): void {
  useEffect(() => {
    if (!windowControl.available) return;
    // The bridge registers the listener at once, so removing it here always finds it.
    // A failed load or destroy leaves the window open, as a refused close would.
    return listen(CLOSE_REQUESTED_EVENT, () => void decideClose().catch(() => {}));
  }, []);
}
