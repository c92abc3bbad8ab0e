import { useEffect } from 'react';
import { lockedForClose, operatorLock } from '../../operatorLock';
import { listen, uiStore } from '../../shell';
import { currentWorkspace } from '../presentation';
import { destroyWindow, windowControl } from './windowControl';

/** The window's close request; while the page listens, the page decides the close itself. */
export const CLOSE_REQUESTED_EVENT = 'window-close-requested';
export const WAIT_FOR_SAVE_TEXT = 'Espera a que termine el guardado antes de cerrar.';

/** Decides one close request from the stores as they are at that moment. */
function decideClose(): void {
  const lock = operatorLock.store.getState();
  // A lock not read yet may be active: the window stays until it is known.
  if (lockedForClose(lock)) {
    if (lock.active && !lock.pending) operatorLock.requestUnlock();
    return;
  }
  if (lock.pending || currentWorkspace().store.getState().pending > 0) {
    uiStore.getState().notify(WAIT_FOR_SAVE_TEXT);
    return;
  }
  // A failed destroy leaves the window open, as a refused close would.
  destroyWindow().catch(() => {});
}

/**
 * Intercepts every close request of the window: terminal mode asks for the operator's PIN instead,
 * and a pending save keeps the window open. Used once, from the terminal root's first render.
 */
export function useCloseGuard(): void {
  useEffect(() => {
    if (!windowControl.available) return;
    // The bridge registers the listener at once, so removing it here always finds it.
    return listen(CLOSE_REQUESTED_EVENT, decideClose);
  }, []);
}
