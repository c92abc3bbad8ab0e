import { useEffect } from 'react';
import { operatorLock } from '../../operatorLock/operatorLock';
import { listen } from '../../shell';
import { restoreOrvixWindow, windowControl, windowHeld, type WindowStateChange } from './windowControl';

/** The window was minimised or hidden, or lost its full screen, its place above or its desktops; while the page listens, the page may undo it. */
export const WINDOW_STATE_CHANGED_EVENT = 'window-state-changed';

function readChange(payload: unknown): WindowStateChange | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { minimized, fullscreen, alwaysOnTop, onAllWorkspaces } = payload as Record<string, unknown>;
  const flags = [minimized, fullscreen, alwaysOnTop, onAllWorkspaces];
  if (!flags.every((flag) => typeof flag === 'boolean')) return null;
  return { minimized, fullscreen, alwaysOnTop, onAllWorkspaces } as WindowStateChange;
}

/** Decides one change from the lock and the window's mode as they are at that moment. */
function holdWindow(payload: unknown): void {
  const change = readChange(payload);
  if (change === null || !operatorLock.store.getState().active || !windowControl.orvixMode) return;
  if (windowHeld(change)) return;
  // A refused step leaves the window as the window manager left it; the next change tries again.
  restoreOrvixWindow(change).catch(() => {});
}

/**
 * While terminal mode is on, the window manager cannot hide the terminal: a minimised or hidden
 * window, a lost full screen, place above or desktop is undone at once, as a close request is refused. Used once, from the terminal
 * root's first render.
 */
export function useWindowHold(): void {
  useEffect(() => {
    if (!windowControl.available) return;
    return listen(WINDOW_STATE_CHANGED_EVENT, holdWindow);
  }, []);
}
