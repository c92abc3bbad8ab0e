// @vitest-environment jsdom-after-start
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { operatorLock } from '../../operatorLock';
import { installFakeWindow, type FakeWindow } from './testing';
import { useWindowHold, WINDOW_STATE_CHANGED_EVENT } from './useWindowHold';
import { windowControl } from './windowControl';

function Held() {
  useWindowHold();
  return null;
}

/** The window's report: as terminal mode holds it, but for `changes`. */
const state = (changes: Partial<Record<'minimized' | 'fullscreen' | 'alwaysOnTop' | 'onAllWorkspaces', boolean>> = {}) => ({
  minimized: false,
  fullscreen: true,
  alwaysOnTop: true,
  onAllWorkspaces: true,
  ...changes,
});

const lockInitially = operatorLock.store.getState();
let win: FakeWindow;

async function report(payload: unknown) {
  await act(async () => {
    win.shell.emit(WINDOW_STATE_CHANGED_EVENT, payload);
    // Each window operation is one bridge round trip.
    for (let step = 0; step < 6; step += 1) await Promise.resolve();
  });
}

beforeEach(async () => {
  win = installFakeWindow({ fullscreen: false });
  localStorage.clear();
  await windowControl.setOrvixMode(true);
  win.operations.length = 0;
});

afterEach(async () => {
  cleanup();
  await windowControl.setOrvixMode(false);
  win.shell.remove();
  operatorLock.store.setState(lockInitially, true);
});

describe('the window in terminal mode', () => {
  it.each([
    { name: 'a minimised or hidden window comes back full screen and in front', payload: state({ minimized: true }), active: true, operations: ['unminimize', 'set_fullscreen true', 'set_focus'] },
    { name: 'a lost full screen is taken back', payload: state({ fullscreen: false }), active: true, operations: ['set_fullscreen true', 'set_focus'] },
    {
      name: 'a window sent to another desktop comes back on every desktop, here',
      payload: state({ minimized: true, onAllWorkspaces: false }),
      active: true,
      operations: ['unminimize', 'set_visible_on_all_workspaces true', 'set_fullscreen true', 'set_focus'],
    },
    { name: 'a window put below the others goes back above', payload: state({ alwaysOnTop: false }), active: true, operations: ['set_always_on_top true', 'set_focus'] },
    { name: 'a window held as terminal mode holds it needs nothing', payload: state(), active: true, operations: [] },
    { name: 'outside terminal mode the window manager decides', payload: state({ minimized: true, fullscreen: false, onAllWorkspaces: false }), active: false, operations: [] },
    { name: 'a report it cannot read changes nothing', payload: { minimized: 'yes' }, active: true, operations: [] },
    { name: 'a report without the desktop flags changes nothing', payload: { minimized: true, fullscreen: false }, active: true, operations: [] },
  ])('$name', async ({ payload, active, operations }) => {
    operatorLock.store.setState({ initialized: true, active });
    render(<Held />);
    await report(payload);
    expect(win.operations).toEqual(operations);
  });

  it('tries every step even when one is refused, and holds again at the next change', async () => {
    operatorLock.store.setState({ initialized: true, active: true });
    win.failing.set('unminimize', 'the window is closed');
    render(<Held />);
    await report(state({ minimized: true, fullscreen: false }));
    expect(win.operations).toEqual(['unminimize', 'set_fullscreen true', 'set_focus']);
    win.failing.clear();
    await report(state({ minimized: true, fullscreen: false }));
    expect(win.operations.slice(3)).toEqual(['unminimize', 'set_fullscreen true', 'set_focus']);
  });

  it('lets the window go once terminal mode\'s window was left, even with the lock still on', async () => {
    operatorLock.store.setState({ initialized: true, active: true });
    render(<Held />);
    await windowControl.setOrvixMode(false);
    win.operations.length = 0;
    await report(state({ fullscreen: false }));
    expect(win.operations).toEqual([]);
  });

  it('lets the window go while terminal mode\'s window is being left', async () => {
    operatorLock.store.setState({ initialized: true, active: true });
    render(<Held />);
    const leaving = windowControl.setOrvixMode(false);
    // The window reports its full screen gone while the leave still runs.
    for (let turn = 0; turn < 3; turn += 1) await Promise.resolve();
    await report(state({ fullscreen: false }));
    await leaving;
    expect(win.operations).toEqual([
      'set_always_on_top false',
      'set_visible_on_all_workspaces false',
      'set_fullscreen false',
      'set_min_size 1024x700',
    ]);
  });

  it('stops listening once the hold is gone', async () => {
    operatorLock.store.setState({ initialized: true, active: true });
    const { unmount } = render(<Held />);
    unmount();
    await report(state({ minimized: true, fullscreen: false }));
    expect(win.operations).toEqual([]);
  });
});
