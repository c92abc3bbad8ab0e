// @vitest-environment jsdom-after-start
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeWindow, type FakeWindow } from './testing';
import { clampToWorkArea, WINDOW_STATE_KEY } from './windowControl';

type WindowControl = typeof import('./windowControl')['windowControl'];

/** A fresh page: the module's remembered state starts empty, as after a start of the program. */
async function startPage(): Promise<WindowControl> {
  vi.resetModules();
  return (await import('./windowControl')).windowControl;
}

const stored = () => localStorage.getItem(WINDOW_STATE_KEY);

let win: FakeWindow;

beforeEach(() => {
  localStorage.clear();
});

afterEach(() => {
  win?.shell.remove();
  vi.restoreAllMocks();
});

describe('entering and leaving terminal mode', () => {
  it.each([
    { before: false, key: 'false' },
    { before: true, key: 'true' },
  ])('gives back a window that was full screen: $before', async ({ before, key }) => {
    win = installFakeWindow({ fullscreen: before });
    const control = await startPage();

    await control.setOrvixMode(true);
    expect(win).toMatchObject({ fullscreen: true, minSize: { width: 360, height: 480 } });
    expect(stored()).toBe(key);

    await control.setOrvixMode(false);
    expect(win).toMatchObject({ fullscreen: before, minSize: { width: 1024, height: 700 } });
    expect(stored()).toBeNull();
  });

  it('does nothing when the mode does not change and nothing is stored', async () => {
    win = installFakeWindow();
    const control = await startPage();
    await control.setOrvixMode(false);
    expect(win.operations).toEqual([]);

    await control.setOrvixMode(true);
    const entered = win.operations.length;
    await control.setOrvixMode(true);
    expect(win.operations).toHaveLength(entered);
  });

  it('after the program ended in terminal mode, leaving restores the window from before that entry', async () => {
    win = installFakeWindow({ fullscreen: false });
    await (await startPage()).setOrvixMode(true);

    // The program ends in terminal mode; the window of the next start is still full screen.
    const restarted = await startPage();
    await restarted.setOrvixMode(false);
    expect(win).toMatchObject({ fullscreen: false, minSize: { width: 1024, height: 700 } });
    expect(stored()).toBeNull();
  });

  it('entering again after a restart remembers the key, not the window that is still full screen', async () => {
    win = installFakeWindow({ fullscreen: false });
    await (await startPage()).setOrvixMode(true);
    win.operations.length = 0;

    const restarted = await startPage();
    await restarted.setOrvixMode(true);
    expect(win.operations).not.toContain('is_fullscreen');
    expect(stored()).toBe('false');
    await restarted.setOrvixMode(false);
    expect(win.fullscreen).toBe(false);
  });

  it('runs changes one after another, each after the previous one ended', async () => {
    win = installFakeWindow();
    const control = await startPage();
    const both = Promise.all([control.setOrvixMode(true), control.setOrvixMode(false), control.setOrvixMode(true)]);
    await both;
    expect(win.operations).toEqual([
      'is_fullscreen',
      'set_min_size 360x480',
      'set_fullscreen true',
      'set_always_on_top true',
      'set_visible_on_all_workspaces true',
      'set_always_on_top false',
      'set_visible_on_all_workspaces false',
      'set_fullscreen false',
      'set_min_size 1024x700',
      'is_fullscreen',
      'set_min_size 360x480',
      'set_fullscreen true',
      'set_always_on_top true',
      'set_visible_on_all_workspaces true',
    ]);
  });

  it('after a failed change the next one still runs and works from the stored key', async () => {
    win = installFakeWindow();
    const control = await startPage();
    win.failing.set('set_fullscreen', 'the window manager refused');
    const entering = control.setOrvixMode(true);
    const leaving = control.setOrvixMode(false);
    await expect(entering).rejects.toBe('the window manager refused');
    // The leave found the key written by the failed entry: it is not skipped, and fails too.
    await expect(leaving).rejects.toBe('the window manager refused');
    expect(stored()).toBe('false');

    win.failing.clear();
    await control.setOrvixMode(false);
    expect(win).toMatchObject({ fullscreen: false, minSize: { width: 1024, height: 700 } });
    expect(stored()).toBeNull();
  });

  it('keeps the windowed minimum size inside a small monitor', async () => {
    win = installFakeWindow();
    vi.spyOn(window.screen, 'availWidth', 'get').mockReturnValue(900);
    vi.spyOn(window.screen, 'availHeight', 'get').mockReturnValue(640);
    const control = await startPage();
    await control.setOrvixMode(true);
    await control.setOrvixMode(false);
    expect(win.minSize).toEqual({ width: 900, height: 640 });
  });
});

describe('the work area clamp', () => {
  it.each([
    { area: [1920, 1040], expected: [1024, 700] },
    { area: [800, 600], expected: [800, 600] },
    { area: [1366.6, 650.4], expected: [1024, 650] },
    // An unknown work area leaves the size as it is.
    { area: [0, 0], expected: [1024, 700] },
    { area: [Number.NaN, 500], expected: [1024, 500] },
  ])('work area $area', ({ area, expected }) => {
    const [availWidth = 0, availHeight = 0] = area;
    expect(clampToWorkArea({ width: 1024, height: 700 }, { availWidth, availHeight })).toEqual({ width: expected[0], height: expected[1] });
  });
});

describe('outside the desktop shell', () => {
  it('does nothing and resolves at once', async () => {
    const control = await startPage();
    expect(control.available).toBe(false);
    await control.setOrvixMode(true);
    await control.minimize();
    await control.toggleMaximize();
    await control.close();
    expect(stored()).toBeNull();
  });

  it('passes the window operations through inside it', async () => {
    win = installFakeWindow();
    const control = await startPage();
    expect(control.available).toBe(true);
    await control.minimize();
    await control.toggleMaximize();
    await control.close();
    expect(win.operations).toEqual(['minimize', 'toggle_maximize', 'close']);
  });
});
