// @vitest-environment jsdom-after-start
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  derivePinDigest,
  OPERATOR_LOCK_KEY,
  operatorLock,
  operatorLockContext,
  type OperatorLockOwner,
  type OperatorLockPhase,
} from '../../operatorLock';
import { appModeStore, uiStore } from '../../shell';
import { EXIT_BUTTON, PIN_LABEL, UNLOCK_TITLE } from '../../ui';
import { demoSnapshot, Workspace } from '../../workspace';
import { createMemoryRepository } from '../../workspace/testing/memoryRepository';
import { orvixModeRoute, PREPARING_TEXT, PREPARING_TITLE } from './OrvixModeScreen';
import { LOCK_FAILED_TEXT, LOCK_FAILED_TITLE, OrvixShell } from './OrvixShell';
import { OPERATOR_ACCESS_LABEL, RETRY_LABEL, STAFF_TEXT, STAFF_TITLE } from './staffTexts';
import { CLOSE_NOTICE_LABEL } from '../ordering';
import { CLOSE_REQUESTED_EVENT, useCloseGuard, WAIT_FOR_SAVE_TEXT } from './useCloseGuard';
import { installFakeWindow, memoryScopedState, type FakeWindow } from './testing';
import { windowControl } from './windowControl';

// The customer's ordering screen has its own tests; here it only has to be shown, with its request.
const ORDERING_MARK = 'Pantalla de pedidos';
vi.mock('../ordering', async (original) => ({
  ...(await original<typeof import('../ordering')>()),
  OrvixOrderingScreen: ({ onExitRequested }: { onExitRequested(): void }) => (
    <button type="button" onClick={onExitRequested}>
      {ORDERING_MARK}
    </button>
  ),
}));

const SETTINGS_MARK = 'Ajustes de este Orvix';
const lockInitially = operatorLock.store.getState();

let win: FakeWindow;
let scoped: Map<string, string>;
/** Holds the lock's reads until released: the page's one lock shares a read in flight. */
let heldReads: (() => void)[];
let holdReads: boolean;
let workspace: Workspace;

/** A demo workspace made current, in terminal mode unless told otherwise. */
async function openWorkspace({ started = true, initialized = true } = {}): Promise<Workspace> {
  const snapshot = demoSnapshot();
  workspace = new Workspace(createMemoryRepository(snapshot), () => snapshot, null);
  if (initialized) await workspace.initialize();
  if (started) await workspace.startOrvix();
  appModeStore.setState({ mode: 'demo', entry: 'pos', switching: false, activeWorkspace: workspace });
  return workspace;
}

const SALT = '0'.repeat(32);

function storeLock(active: { owner: OperatorLockOwner; phase: OperatorLockPhase } | null, digest = 'a'.repeat(64)) {
  const owner = active?.owner ?? operatorLockContext().owner!;
  const profile = { owner, salt: SALT, digest, attempts: 0, blockedUntil: 0 };
  scoped.set(OPERATOR_LOCK_KEY, JSON.stringify({ revision: 1, data: { version: 1, profiles: [profile], active } }));
}

const currentOwner = () => operatorLockContext().owner!;

// The shell asks for a window change only after a frame has been drawn, and draws terminal mode's
// screens frames after the change: each turn ends its own act, so the renders it scheduled run.
async function settle() {
  for (let turn = 0; turn < 6; turn += 1) {
    await act(async () => {
      await new Promise((done) => requestAnimationFrame(done));
      await new Promise((done) => setTimeout(done, 0));
    });
  }
}

async function showShell() {
  const view = render(
    <OrvixShell>
      <p>{SETTINGS_MARK}</p>
    </OrvixShell>,
  );
  await settle();
  return view;
}

const heading = (name: string) => screen.queryByRole('heading', { name });
const unlockDialog = () => screen.queryByRole('dialog', { name: UNLOCK_TITLE });

beforeEach(async () => {
  scoped = new Map();
  heldReads = [];
  holdReads = false;
  const state = memoryScopedState(scoped);
  win = installFakeWindow({
    commands: (command, args) =>
      holdReads && command === 'load_scoped_state'
        ? new Promise((done) => heldReads.push(() => done(state(command, args))))
        : state(command, args),
  });
  localStorage.clear();
  operatorLock.store.setState(lockInitially, true);
  await openWorkspace();
});

afterEach(async () => {
  cleanup();
  for (const release of heldReads) release();
  await settle();
  // The page's window control outlives each test: it leaves terminal mode's window before the next.
  await windowControl.setOrvixMode(false);
  win.shell.remove();
  operatorLock.store.setState(lockInitially, true);
  appModeStore.setState({ activeWorkspace: null });
  uiStore.getState().clearToast();
});

describe('what the shell shows', () => {
  it('waits while the lock is being read', async () => {
    holdReads = true;
    await showShell();
    expect(heading(PREPARING_TITLE)).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe(PREPARING_TEXT);
    expect(screen.queryByText(SETTINGS_MARK)).toBeNull();
  });

  it('asks for the operator when the lock cannot be read, and reads it again on retry', async () => {
    scoped.set(OPERATOR_LOCK_KEY, 'not an envelope');
    await showShell();
    expect(heading(LOCK_FAILED_TITLE)).toBeTruthy();
    expect(screen.getByText(LOCK_FAILED_TEXT)).toBeTruthy();
    expect(scoped.get(OPERATOR_LOCK_KEY)).toBe('not an envelope');

    storeLock(null);
    fireEvent.click(screen.getByRole('button', { name: RETRY_LABEL }));
    await settle();
    expect(screen.getByText(SETTINGS_MARK)).toBeTruthy();
  });

  it('shows the settings while terminal mode is off, without the PIN dialog', async () => {
    storeLock(null);
    operatorLock.store.setState({ unlockRequired: true });
    await showShell();
    expect(screen.getByText(SETTINGS_MARK)).toBeTruthy();
    expect(unlockDialog()).toBeNull();
    expect(win.operations).toEqual([]);
  });

  it('shows the ordering screen in terminal mode when this workspace is ready for it', async () => {
    storeLock({ owner: currentOwner(), phase: 'ready' });
    await showShell();
    expect(screen.getByRole('button', { name: ORDERING_MARK })).toBeTruthy();
    expect(screen.queryByText(SETTINGS_MARK)).toBeNull();
    expect(win.fullscreen).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: ORDERING_MARK }));
    await settle();
    expect(unlockDialog()).toBeTruthy();
  });

  it.each([
    { name: 'an interrupted entry', phase: 'entering' as const, owner: () => currentOwner(), started: true },
    { name: 'another register', phase: 'ready' as const, owner: () => ({ ...currentOwner(), register: 'caja-2' }), started: true },
    { name: 'a workspace out of terminal mode', phase: 'ready' as const, owner: () => currentOwner(), started: false },
  ])('shows the staff screen for $name, from which the operator asks for the PIN', async ({ phase, owner, started }) => {
    await openWorkspace({ started });
    storeLock({ owner: owner(), phase });
    await showShell();
    expect(heading(STAFF_TITLE)).toBeTruthy();
    expect(screen.getByText(STAFF_TEXT)).toBeTruthy();
    expect(screen.queryByRole('button', { name: ORDERING_MARK })).toBeNull();
    expect(unlockDialog()).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: OPERATOR_ACCESS_LABEL }));
    await settle();
    expect(unlockDialog()).toBeTruthy();
  });

  it('lets the operator leave an interrupted entry with the PIN: the settings and the window come back', { timeout: 60_000 }, async () => {
    const pin = '24681357';
    storeLock({ owner: currentOwner(), phase: 'entering' }, await derivePinDigest(pin, SALT));
    await showShell();
    expect(win.fullscreen).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: OPERATOR_ACCESS_LABEL }));
    fireEvent.change(screen.getByLabelText(PIN_LABEL), { target: { value: pin } });
    fireEvent.click(screen.getByRole('button', { name: EXIT_BUTTON }));
    await waitFor(() => expect(screen.getByText(SETTINGS_MARK)).toBeTruthy(), { timeout: 30_000 });
    expect(unlockDialog()).toBeNull();
    await waitFor(() => expect(win).toMatchObject({ fullscreen: false, minSize: { width: 1024, height: 700 } }));
    expect(JSON.parse(scoped.get(OPERATOR_LOCK_KEY)!).data.active).toBeNull();
  });

  it('shows the staff screen once the workspace is no longer available, and the ordering screen when it is again', async () => {
    storeLock({ owner: currentOwner(), phase: 'ready' });
    await showShell();
    act(() => workspace.store.setState({ readOnlyReason: 'La vinculación cambió. Vuelve a verificar este Orvix.' }));
    expect(heading(STAFF_TITLE)).toBeTruthy();
    act(() => workspace.store.setState({ readOnlyReason: undefined }));
    expect(screen.getByRole('button', { name: ORDERING_MARK })).toBeTruthy();
  });

  it('keeps the operator button off while a lock operation runs', async () => {
    storeLock({ owner: { ...currentOwner(), register: 'caja-2' }, phase: 'ready' });
    await showShell();
    act(() => operatorLock.store.setState({ pending: true }));
    expect((screen.getByRole('button', { name: OPERATOR_ACCESS_LABEL }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows a neutral wait, never the staff screen, while terminal mode is being entered', async () => {
    storeLock({ owner: currentOwner(), phase: 'entering' });
    await showShell();
    act(() => operatorLock.store.setState({ pending: true }));
    expect(heading(PREPARING_TITLE)).toBeTruthy();
    expect(heading(STAFF_TITLE)).toBeNull();
    // The entry failed midway: the operator is needed.
    act(() => operatorLock.store.setState({ pending: false }));
    expect(heading(STAFF_TITLE)).toBeTruthy();
    // Leaving with the PIN keeps the staff screen and its dialog while the exit runs.
    act(() => operatorLock.store.setState({ pending: true, unlockRequired: true }));
    expect(screen.getByText(STAFF_TEXT)).toBeTruthy();
    expect(unlockDialog()).toBeTruthy();
  });
});

describe('a close refused while a save runs', () => {
  function GuardedShell() {
    useCloseGuard();
    return (
      <OrvixShell>
        <p>{SETTINGS_MARK}</p>
      </OrvixShell>
    );
  }

  it('shows its notice above the settings until it is dismissed', async () => {
    storeLock(null);
    render(<GuardedShell />);
    await settle();
    act(() => workspace.store.setState({ pending: 1 }));
    act(() => win.shell.emit(CLOSE_REQUESTED_EVENT, null));
    expect((await screen.findByRole('alert')).textContent).toBe(WAIT_FOR_SAVE_TEXT);
    expect(screen.getByText(SETTINGS_MARK)).toBeTruthy();
    expect(win.destroyed).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: CLOSE_NOTICE_LABEL }));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the window follows terminal mode', () => {
  it('draws no screen while the window becomes full screen: the change is asked over the bare background, under a cover of the page\'s own background', async () => {
    const screenSize = { width: window.screen.width, height: window.screen.height };
    const viewport = { width: window.innerWidth, height: window.innerHeight };
    const resize = (width: number, height: number) => Object.assign(window, { innerWidth: width, innerHeight: height });
    Object.defineProperties(window.screen, { width: { value: 1920, configurable: true }, height: { value: 1080, configurable: true } });
    resize(1080, 900);
    const shownAtChange: string[] = [];
    const record = win.operations.push.bind(win.operations);
    win.operations.push = (...operations: string[]) => {
      for (const operation of operations) {
        if (operation.startsWith('set_fullscreen')) shownAtChange.push(`${operation}: ${document.body.textContent}`);
      }
      return record(...operations);
    };
    document.body.style.backgroundColor = 'rgb(248, 247, 252)';
    try {
      storeLock({ owner: currentOwner(), phase: 'ready' });
      const view = await showShell();
      expect(shownAtChange).toEqual(['set_fullscreen true: ']);
      const cover = win.shell.calls.find((call) => call.command.endsWith('set_content_covered'));
      expect(cover?.args).toEqual({ value: true, color: [248, 247, 252] });
      const covered = win.operations.findIndex((operation) => operation.startsWith('set_content_covered true'));
      expect(covered).toBeGreaterThanOrEqual(0);
      expect(covered).toBeLessThan(win.operations.indexOf('set_fullscreen true'));
      // The window manager has not grown the window yet: still nothing drawn, and the cover stays.
      expect(view.container.querySelector('.orvix-window-change')).not.toBeNull();
      expect(screen.queryByRole('button', { name: ORDERING_MARK })).toBeNull();
      expect(win.operations).not.toContain('set_content_covered false');

      resize(1920, 1080);
      act(() => void window.dispatchEvent(new Event('resize')));
      // The page is shown again frames after its bare background was drawn at full size, and only then
      // draws the ordering screen: the screen's own work never keeps the cover on.
      expect(view.container.querySelector('.orvix-window-change')).not.toBeNull();
      expect(win.operations).not.toContain('set_content_covered false');
      await settle();
      expect(win.operations.at(-1)).toBe('set_content_covered false');
      expect(screen.getByRole('button', { name: ORDERING_MARK })).toBeTruthy();
      expect(view.container.querySelector('.orvix-window-change')).toBeNull();
    } finally {
      document.body.style.backgroundColor = '';
      Object.defineProperties(window.screen, { width: { value: screenSize.width, configurable: true }, height: { value: screenSize.height, configurable: true } });
      resize(viewport.width, viewport.height);
    }
  });

  it('goes full screen once the lock is read active and back when terminal mode ends', async () => {
    storeLock({ owner: currentOwner(), phase: 'ready' });
    await showShell();
    expect(win).toMatchObject({ fullscreen: true, minSize: { width: 360, height: 480 } });

    act(() => operatorLock.store.setState({ active: false, owner: null, phase: null }));
    await settle();
    expect(win).toMatchObject({ fullscreen: false, minSize: { width: 1024, height: 700 } });
    expect(screen.getByText(SETTINGS_MARK)).toBeTruthy();
  });
});

describe('the context menu', () => {
  const events: { name: string; make: () => Event; blocked: boolean }[] = [
    { name: 'right click', make: () => new MouseEvent('contextmenu', { bubbles: true, cancelable: true }), blocked: true },
    { name: 'the menu key', make: () => new KeyboardEvent('keydown', { key: 'ContextMenu', bubbles: true, cancelable: true }), blocked: true },
    {
      name: 'Shift+F10',
      make: () => new KeyboardEvent('keydown', { key: 'F10', shiftKey: true, bubbles: true, cancelable: true }),
      blocked: true,
    },
    { name: 'F10 alone', make: () => new KeyboardEvent('keydown', { key: 'F10', bubbles: true, cancelable: true }), blocked: false },
    { name: 'a letter', make: () => new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true }), blocked: false },
  ];

  it.each(events.flatMap((event) => [true, false].map((active) => ({ ...event, active }))))(
    '$name with terminal mode on: $active',
    async ({ make, blocked, active }) => {
      storeLock(active ? { owner: currentOwner(), phase: 'ready' } : null);
      await showShell();
      const reached = vi.fn();
      document.body.addEventListener('contextmenu', reached);
      document.body.addEventListener('keydown', reached);
      const event = make();
      document.body.dispatchEvent(event);
      document.body.removeEventListener('contextmenu', reached);
      document.body.removeEventListener('keydown', reached);
      const stopped = blocked && active;
      expect(event.defaultPrevented).toBe(stopped);
      expect(reached).toHaveBeenCalledTimes(stopped ? 0 : 1);
    },
  );

  it('is left alone once the shell is gone', async () => {
    storeLock({ owner: currentOwner(), phase: 'ready' });
    const { unmount } = await showShell();
    unmount();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
  });
});

describe('stale assistance', () => {
  it('drops a request for an order that is no longer current and keeps one for the current order', async () => {
    storeLock({ owner: currentOwner(), phase: 'ready' });
    await showShell();
    const current = workspace.store.getState().snapshot!.currentOrder.id;
    act(() => operatorLock.requestAssistance(current));
    await settle();
    expect(operatorLock.store.getState()).toMatchObject({ assistanceRequest: current, unlockRequired: true });

    // Another order becomes current: the request no longer holds.
    await act(() => workspace.exitOrvix());
    await act(() => workspace.startOrvix());
    await settle();
    expect(operatorLock.store.getState()).toMatchObject({ assistanceRequest: null, unlockRequired: false });
  });
});

describe('the terminal-mode route', () => {
  it('holds while the workspace is not ready, and the operator can still ask for the PIN', async () => {
    await openWorkspace({ started: false, initialized: false });
    render(createElement(orvixModeRoute));
    expect(heading(PREPARING_TITLE)).toBeTruthy();
    const access = screen.getByRole('button', { name: OPERATOR_ACCESS_LABEL });
    expect(access.className).toBe('orvix-secondary');
    fireEvent.click(access);
    expect(operatorLock.store.getState().unlockRequired).toBe(true);

    await act(() => workspace.initialize());
    expect(screen.getByRole('button', { name: ORDERING_MARK })).toBeTruthy();
  });
});
