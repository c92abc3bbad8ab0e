import { invoke, isNativeApp } from '../../shell';

/** Whether the window was full screen before terminal mode: "true" or "false", removed on leaving. */
export const WINDOW_STATE_KEY = 'quolvane-zelto:orvix-window:v1';

export interface WindowSize {
  width: number;
  height: number;
}

/** Minimum sizes in logical pixels: the customer's screen, and the settings' window. */
export const ORVIX_MIN_SIZE: WindowSize = { width: 360, height: 480 };
export const WINDOWED_MIN_SIZE: WindowSize = { width: 1024, height: 700 };

// Window operations of the current window. They go straight to the bridge, never through the
// operation guard: they are not work, and counting them would make the operator lock refuse.
const IS_FULLSCREEN = 'plugin:window|is_fullscreen';
const SET_FULLSCREEN = 'plugin:window|set_fullscreen';
const SET_MIN_SIZE = 'plugin:window|set_min_size';
const SET_CONTENT_COVERED = 'plugin:window|set_content_covered';
const MINIMIZE = 'plugin:window|minimize';
const UNMINIMIZE = 'plugin:window|unminimize';
const SET_FOCUS = 'plugin:window|set_focus';
const SET_ALWAYS_ON_TOP = 'plugin:window|set_always_on_top';
const SET_ON_ALL_WORKSPACES = 'plugin:window|set_visible_on_all_workspaces';
const TOGGLE_MAXIMIZE = 'plugin:window|toggle_maximize';
const CLOSE = 'plugin:window|close';
const DESTROY = 'plugin:window|destroy';

/** Only a value the key can hold; anything else reads as nothing stored. */
function storedFullscreen(text: string | null): boolean | null {
  if (text === 'true') return true;
  if (text === 'false') return false;
  return null;
}

/** A minimum size never larger than the monitor's work area, so a small screen can still hold the window. */
export function clampToWorkArea(size: WindowSize, area: { availWidth: number; availHeight: number }): WindowSize {
  const fit = (wanted: number, available: number) => (Number.isFinite(available) && available > 0 ? Math.min(wanted, Math.floor(available)) : wanted);
  return { width: fit(size.width, area.availWidth), height: fit(size.height, area.availHeight) };
}

/** An opaque CSS colour as its red, green and blue channels; anything else (transparent, unknown) as none. */
function opaqueChannels(css: string): [number, number, number] | null {
  const match = /^rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)$/.exec(css.trim());
  if (match === null || (match[4] !== undefined && Number(match[4]) < 1)) return null;
  return [Number(match[1]), Number(match[2]), Number(match[3])];
}

// The page's own background, so a cover looks like the page with nothing drawn on it yet.
function pageBackground(): { color: [number, number, number] } | Record<string, never> {
  const color = opaqueChannels(getComputedStyle(document.body).backgroundColor);
  return color === null ? {} : { color };
}

async function whenNative(operation: () => Promise<unknown>): Promise<void> {
  if (isNativeApp()) await operation();
}

function setMinSize(size: WindowSize): Promise<unknown> {
  return invoke(SET_MIN_SIZE, { ...clampToWorkArea(size, window.screen) });
}

function setFullscreen(value: boolean): Promise<unknown> {
  return invoke(SET_FULLSCREEN, { value });
}

// Above the other windows and on every desktop: no window or desktop switch of the window manager hides it.
async function setHeld(value: boolean): Promise<void> {
  await invoke(SET_ALWAYS_ON_TOP, { value });
  await invoke(SET_ON_ALL_WORKSPACES, { value });
}

// Module state: what the window was before terminal mode, whether terminal mode's window is on,
// and the tail of the queue of mode changes.
let remembered: boolean | null = null;
let orvixMode = false;
let queue: Promise<void> = Promise.resolve();

async function enter(stored: boolean | null): Promise<void> {
  // What is remembered or stored wins over the window itself: after the program ended in terminal
  // mode, the window is still full screen and would be remembered wrongly.
  remembered ??= stored ?? (await invoke(IS_FULLSCREEN)) === true;
  localStorage.setItem(WINDOW_STATE_KEY, String(remembered));
  await setMinSize(ORVIX_MIN_SIZE);
  await setFullscreen(true);
  await setHeld(true);
  orvixMode = true;
}

async function leave(stored: boolean | null): Promise<void> {
  // Cleared first: the window's report that its full screen went away must not be taken back.
  orvixMode = false;
  await setHeld(false);
  await setFullscreen(remembered ?? stored === true);
  await setMinSize(WINDOWED_MIN_SIZE);
  localStorage.removeItem(WINDOW_STATE_KEY);
  remembered = null;
}

async function applyMode(on: boolean): Promise<void> {
  const text = localStorage.getItem(WINDOW_STATE_KEY);
  // A stored key lets a leave through: the program ended in terminal mode and the window must
  // get back what it was before.
  if (on === orvixMode && (on || text === null)) return;
  const stored = storedFullscreen(text);
  await (on ? enter(stored) : leave(stored));
}

/** The page's only access to its window's operations; outside the desktop shell each does nothing. */
export const windowControl = {
  /** True when the page runs inside the desktop shell. */
  get available(): boolean {
    return isNativeApp();
  },
  /** True while terminal mode's full-screen window is on (entered and not left). */
  get orvixMode(): boolean {
    return orvixMode;
  },
  /**
   * Covers the page with its own background until `showContent`: a full-screen change asked for
   * meanwhile waits until the cover is on the screen, so no frame the page drew at the old size grows.
   */
  coverContent: (): Promise<void> => whenNative(() => invoke(SET_CONTENT_COVERED, { value: true, ...pageBackground() })),
  showContent: (): Promise<void> => whenNative(() => invoke(SET_CONTENT_COVERED, { value: false })),
  minimize: (): Promise<void> => whenNative(() => invoke(MINIMIZE)),
  toggleMaximize: (): Promise<void> => whenNative(() => invoke(TOGGLE_MAXIMIZE)),
  /** Asks the window to close; the close guard decides. */
  close: (): Promise<void> => whenNative(() => invoke(CLOSE)),
  /**
   * Enters (true) or leaves (false) the terminal's full-screen window. Changes run one after
   * another; a failed change does not stop the next, which works from the stored key.
   */
  setOrvixMode(on: boolean): Promise<void> {
    if (!isNativeApp()) return Promise.resolve();
    const change = queue.catch(() => {}).then(() => applyMode(on));
    queue = change;
    return change;
  },
};

/** What the window reports when it was minimised or hidden, or lost its full screen, its place above or its desktops. */
export interface WindowStateChange {
  minimized: boolean;
  fullscreen: boolean;
  alwaysOnTop: boolean;
  onAllWorkspaces: boolean;
}

/** Whether the change left the terminal's window as terminal mode holds it. */
export function windowHeld(change: WindowStateChange): boolean {
  return !change.minimized && change.fullscreen && change.alwaysOnTop && change.onAllWorkspaces;
}

/**
 * Puts the terminal's window back in front and full screen after the window manager hid it or
 * took its full screen. Every step is tried; the first failure is reported after the rest ran.
 */
export async function restoreOrvixWindow(change: WindowStateChange): Promise<void> {
  if (!isNativeApp()) return;
  const steps: (() => Promise<unknown>)[] = [];
  if (change.minimized) steps.push(() => invoke(UNMINIMIZE));
  // Back on every desktop first: a window sent to another desktop is shown again on this one.
  if (!change.onAllWorkspaces) steps.push(() => invoke(SET_ON_ALL_WORKSPACES, { value: true }));
  if (!change.alwaysOnTop) steps.push(() => invoke(SET_ALWAYS_ON_TOP, { value: true }));
  if (change.minimized || !change.fullscreen) steps.push(() => setFullscreen(true));
  steps.push(() => invoke(SET_FOCUS));
  let failure: unknown = null;
  for (const step of steps) {
    await step().catch((error: unknown) => (failure ??= error));
  }
  if (failure !== null) throw failure;
}

/** Ends the window once the close guard lets a close request through. */
export function destroyWindow(): Promise<void> {
  return whenNative(() => invoke(DESTROY));
}
