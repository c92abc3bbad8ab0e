// @vitest-environment jsdom-after-start
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { operatorLock, type OperatorLockState } from '../../operatorLock';
import { appModeStore, uiStore } from '../../shell';
import { demoSnapshot, Workspace } from '../../workspace';
import { createMemoryRepository } from '../../workspace/testing/memoryRepository';
import { installFakeWindow, type FakeWindow } from './testing';
import { CLOSE_REQUESTED_EVENT, useCloseGuard, WAIT_FOR_SAVE_TEXT } from './useCloseGuard';

function Guarded() {
  useCloseGuard();
  return null;
}

const lockInitially = operatorLock.store.getState();
let win: FakeWindow;
let workspace: Workspace;

async function requestClose() {
  await act(async () => {
    win.shell.emit(CLOSE_REQUESTED_EVENT, null);
    // The guard loads the workspaces' code on a request, then decides.
    await vi.dynamicImportSettled();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

beforeEach(async () => {
  win = installFakeWindow();
  const snapshot = demoSnapshot();
  workspace = new Workspace(createMemoryRepository(snapshot), () => snapshot, null);
  await workspace.initialize();
  appModeStore.setState({ activeWorkspace: workspace });
  uiStore.setState({ toast: null });
});

afterEach(() => {
  cleanup();
  win.shell.remove();
  operatorLock.store.setState(lockInitially, true);
  appModeStore.setState({ activeWorkspace: null });
});

describe('a close request of the window', () => {
  it.each<{
    name: string;
    lock: Partial<OperatorLockState>;
    pendingSaves?: number;
    /** Of the pending saves, the page's own work. */
    ownWork?: number;
    unlock: boolean;
    notice: string | null;
    closes: boolean;
  }>([
    { name: 'closes when nothing holds it', lock: { initialized: true }, unlock: false, notice: null, closes: true },
    { name: 'asks for the PIN in terminal mode', lock: { initialized: true, active: true }, unlock: true, notice: null, closes: false },
    {
      name: 'only stays open in terminal mode while a lock operation runs',
      lock: { initialized: true, active: true, pending: true },
      unlock: false,
      notice: null,
      closes: false,
    },
    { name: 'stays open while the lock is not read yet', lock: { initialized: false }, unlock: false, notice: null, closes: false },
    {
      name: 'asks for the PIN when an unread lock is still known active',
      lock: { initialized: false, active: true },
      unlock: true,
      notice: null,
      closes: false,
    },
    { name: 'waits for a pending save', lock: { initialized: true }, pendingSaves: 1, unlock: false, notice: WAIT_FOR_SAVE_TEXT, closes: false },
    {
      name: "closes while only the page's own work is pending",
      lock: { initialized: true },
      pendingSaves: 2,
      ownWork: 2,
      unlock: false,
      notice: null,
      closes: true,
    },
    {
      name: "waits for a person's save beside the page's own work",
      lock: { initialized: true },
      pendingSaves: 2,
      ownWork: 1,
      unlock: false,
      notice: WAIT_FOR_SAVE_TEXT,
      closes: false,
    },
    { name: 'waits for a lock operation', lock: { initialized: true, pending: true }, unlock: false, notice: WAIT_FOR_SAVE_TEXT, closes: false },
  ])('$name', async ({ lock, pendingSaves = 0, ownWork = 0, unlock, notice, closes }) => {
    operatorLock.store.setState(lock);
    workspace.store.setState({ pending: pendingSaves, background: ownWork });
    render(<Guarded />);
    await requestClose();
    expect(operatorLock.store.getState().unlockRequired).toBe(unlock);
    expect(uiStore.getState().toast).toBe(notice);
    expect(win.destroyed).toBe(closes);
  });

  it('reads the stores at the moment of each request', async () => {
    operatorLock.store.setState({ initialized: true, active: true });
    render(<Guarded />);
    await requestClose();
    expect(win.destroyed).toBe(false);
    operatorLock.store.setState({ active: false, unlockRequired: false });
    await requestClose();
    expect(win.destroyed).toBe(true);
  });

  it('is no longer intercepted once the guard is gone', async () => {
    operatorLock.store.setState({ initialized: true });
    const { unmount } = render(<Guarded />);
    unmount();
    await requestClose();
    expect(win.operations).toEqual([]);
  });
});
