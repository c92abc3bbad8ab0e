import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { QuolvaneApiError, apiError } from './apiError';
import {
  ACCESS_DENIED_MESSAGE,
  ACCESS_EXPIRED_MESSAGE,
  ACCESS_REQUEST_INVALID_MESSAGE,
  ACCESS_SCOPE_CHANGED_MESSAGE,
  ACCESS_UNAVAILABLE_MESSAGE,
  BROWSER_NOT_OPENED_MESSAGE,
  BrowserLoginController,
  CONNECTION_INTERRUPTED_MESSAGE,
  openZeltoAccess,
  type BrowserLoginClient,
} from './browserLogin';
import type { BrowserLoginStart } from './browserLoginRecords';

const REQUEST = 'req_0123456789abcdef';
type Outcome = 'pending' | 'denied' | 'expired' | 'connected' | Error;

function scripted(outcomes: Outcome[], start: Partial<BrowserLoginStart> = {}) {
  const client: BrowserLoginClient & { cancelled: (string | undefined)[] } = {
    cancelled: [],
    beginBrowserLogin: () => Promise.resolve({ requestId: REQUEST, userCode: 'ABCDE-12345', expiresIn: 600, pollInterval: 2, ...start }),
    pollBrowserLogin: () => {
      const next = outcomes.shift() ?? 'pending';
      return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
    },
    cancelBrowserLogin: (requestId) => {
      client.cancelled.push(requestId);
      return Promise.resolve();
    },
  };
  return client;
}

describe('BrowserLoginController', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  async function run(controller: BrowserLoginController): Promise<boolean> {
    const attempt = controller.start();
    await vi.runAllTimersAsync();
    return attempt;
  }

  it('waits, keeps polling through transient failures and ends signed in', async () => {
    const client = scripted([new QuolvaneApiError('caído', 503), 'pending', new Error('red'), 'connected']);
    const opened: string[] = [];
    const focus = vi.fn(() => Promise.reject(new Error('sin ventana')));
    const controller = new BrowserLoginController(client, (id) => Promise.resolve(void opened.push(id)), focus);
    const attempt = controller.start();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(controller.store.getState()).toMatchObject({ status: 'waiting', requestId: REQUEST, userCode: 'ABCDE-12345', error: CONNECTION_INTERRUPTED_MESSAGE });
    await vi.runAllTimersAsync();
    expect(await attempt).toBe(true);
    expect(opened).toEqual([REQUEST]);
    expect(focus).toHaveBeenCalledTimes(1);
    expect(controller.store.getState()).toEqual({ status: 'idle', requestId: null, userCode: null, error: null });
  });

  it.each<[string, Outcome[], string]>([
    ['a denial', ['denied'], ACCESS_DENIED_MESSAGE],
    ['an expiry', ['expired'], ACCESS_EXPIRED_MESSAGE],
    ['a changed scope', [apiError('SCOPE_CHANGED', 'x')], ACCESS_SCOPE_CHANGED_MESSAGE],
    ['a 403 with its text', [new QuolvaneApiError('Sin permiso.', 403)], 'Sin permiso.'],
    ['a 404', [new QuolvaneApiError('No existe.', 404)], ACCESS_UNAVAILABLE_MESSAGE],
  ])('ends on %s, cancels the request and shows the text', async (_, outcomes, message) => {
    const client = scripted(outcomes);
    const controller = new BrowserLoginController(client, () => Promise.resolve(), () => Promise.resolve());
    expect(await run(controller)).toBe(false);
    expect(controller.store.getState()).toEqual({ status: 'error', requestId: null, userCode: null, error: message });
    expect(client.cancelled).toEqual([REQUEST]);
  });

  it('polls once even when the request expires before the first wait ends', async () => {
    const client = scripted(['pending'], { expiresIn: 1, pollInterval: 5 });
    const poll = vi.spyOn(client, 'pollBrowserLogin');
    const controller = new BrowserLoginController(client, () => Promise.resolve(), () => Promise.resolve());
    expect(await run(controller)).toBe(false);
    expect(poll).toHaveBeenCalledTimes(1);
    expect(controller.store.getState().error).toBe(ACCESS_EXPIRED_MESSAGE);
  });

  it('fails with 503 when the browser cannot be opened', async () => {
    const controller = new BrowserLoginController(scripted([]), () => Promise.reject(new Error('x')), () => Promise.resolve());
    expect(await run(controller)).toBe(false);
    expect(controller.store.getState().error).toBe(BROWSER_NOT_OPENED_MESSAGE);
  });

  it('a second start while one runs and a cancel of an old generation change nothing', async () => {
    const client = scripted([]);
    const controller = new BrowserLoginController(client, () => Promise.resolve(), () => Promise.resolve());
    const attempt = controller.start();
    await vi.advanceTimersByTimeAsync(0);
    const state = controller.store.getState();
    expect(await controller.start()).toBe(false);
    await controller.cancel(controller.generation - 1);
    expect(controller.store.getState()).toBe(state);
    await controller.cancel(controller.generation);
    expect(await attempt).toBe(false);
    expect(controller.store.getState()).toEqual({ status: 'idle', requestId: null, userCode: null, error: null });
    expect(client.cancelled).toEqual([REQUEST]);
  });
});

describe('openZeltoAccess', () => {
  it('refuses a request id the native command would take', async () => {
    await expect(openZeltoAccess('a'.repeat(15))).rejects.toThrow(ACCESS_REQUEST_INVALID_MESSAGE);
  });
});
