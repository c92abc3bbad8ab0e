// @vitest-environment jsdom-after-start
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { APPLICATION_VERSION } from '../shell';
import { createUpdateClient, updateErrorText, UPDATE_FAILED_TEXT, UPDATE_PROGRESS_EVENT, UPDATES_NEED_DESKTOP_TEXT, type UpdateBridge } from './updateClient';
import { DEFAULT_UPDATE_PREFERENCES, loadUpdatePreferences, saveUpdatePreferences, UPDATE_PREFERENCES_KEY } from './updatePreferences';
import { unsupportedUpdateStatus } from './updateStatus';

const FRESH = { status: 'idle', channel: 'stable', currentVersion: APPLICATION_VERSION, available: false, downloadedBytes: 0 };
const ID = '0b8e4c1a-93f4-4d1e-9d55-7a1f0c2b3e4d';

/** A shell answering every command with one value; calls and listeners are kept. */
function fakeBridge(answer: unknown, native = true) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const bridge: UpdateBridge = {
    isNativeApp: () => native,
    async invoke(command, args) {
      calls.push([command, args]);
      if (answer instanceof Error) throw answer.message;
      return answer;
    },
    listen(event, handler) {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
  };
  return { bridge, calls, handlers };
}

describe('inside the shell', () => {
  it('sends each command with its argument and drops keys outside the schema', async () => {
    const { bridge, calls } = fakeBridge(FRESH);
    const client = createUpdateClient(bridge);
    expect(await client.status()).toEqual({ status: 'idle', channel: 'stable', currentVersion: APPLICATION_VERSION, downloadedBytes: 0 });
    await client.check('preview');
    await client.download(ID);
    await expect(client.install(ID)).resolves.toBeUndefined();
    expect(calls).toEqual([
      ['get_zelto_update_status', undefined],
      ['check_zelto_update', { channel: 'preview' }],
      ['download_zelto_update', { updateId: ID }],
      ['install_zelto_update', { updateId: ID }],
    ]);
  });

  it.each([
    ['an unknown status word', { ...FRESH, status: 'paused' }],
    ['an unknown channel', { ...FRESH, channel: 'beta' }],
    ['an empty version', { ...FRESH, currentVersion: '' }],
    ['negative bytes', { ...FRESH, downloadedBytes: -1 }],
    ['fractional bytes', { ...FRESH, downloadedBytes: 1.5 }],
    ['a zero total', { ...FRESH, totalBytes: 0 }],
    ['a total beyond safe integers', { ...FRESH, totalBytes: 2 ** 53 }],
    ['an over-long error', { ...FRESH, error: 'x'.repeat(2_001) }],
    ['notes beyond the bound', { ...FRESH, notes: 'x'.repeat(100_001) }],
    ['a null answer', null],
  ])('refuses %s with the schema message', async (_case, answer) => {
    const client = createUpdateClient(fakeBridge(answer).bridge);
    const failure = await client.check('stable').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect(updateErrorText(failure)).not.toBe('');
  });

  it('passes a native refusal through as its text', async () => {
    const text = 'Esta actualización ya no está preparada. Comprueba las actualizaciones de nuevo.';
    const client = createUpdateClient(fakeBridge(new Error(text)).bridge);
    await expect(client.download(ID).catch(updateErrorText)).resolves.toBe(text);
  });

  it('hands on only the events that pass the schema, and releases the subscription', () => {
    const { bridge, handlers } = fakeBridge(FRESH);
    const seen: unknown[] = [];
    const release = createUpdateClient(bridge).listen((status) => seen.push(status.downloadedBytes));
    const send = handlers.get(UPDATE_PROGRESS_EVENT)!;
    send({ ...FRESH, status: 'downloading', downloadedBytes: 10 });
    send({ ...FRESH, downloadedBytes: 'many' });
    send('garbage');
    expect(seen).toEqual([10]);
    release();
    expect(handlers.size).toBe(0);
  });
});

describe('in a plain browser', () => {
  it('answers "unsupported" without calling anything, and refuses download and install', async () => {
    const { bridge, calls, handlers } = fakeBridge(FRESH, false);
    const client = createUpdateClient(bridge);
    expect(await client.status()).toEqual(unsupportedUpdateStatus);
    expect(await client.check('preview')).toEqual(unsupportedUpdateStatus);
    await expect(client.download(ID).catch(updateErrorText)).resolves.toBe(UPDATES_NEED_DESKTOP_TEXT);
    await expect(client.install(ID).catch(updateErrorText)).resolves.toBe(UPDATES_NEED_DESKTOP_TEXT);
    client.listen(() => {})();
    expect(calls).toEqual([]);
    expect(handlers.size).toBe(0);
  });
});

it.each([
  [new Error('uno'), 'uno'],
  ['dos', 'dos'],
  [{ message: 'tres' }, UPDATE_FAILED_TEXT],
  [undefined, UPDATE_FAILED_TEXT],
])('updateErrorText(%o) is %s', (error, text) => {
  expect(updateErrorText(error)).toBe(text);
});

describe('update preferences', () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => localStorage.clear());

  it('round-trip through local storage', () => {
    saveUpdatePreferences({ channel: 'preview', automaticDownload: false });
    expect(localStorage.getItem(UPDATE_PREFERENCES_KEY)).toBe('{"channel":"preview","automaticDownload":false}');
    expect(loadUpdatePreferences()).toEqual({ channel: 'preview', automaticDownload: false });
  });

  it.each([
    ['an unknown channel', '{"channel":"beta","automaticDownload":false}'],
    ['a non-boolean flag', '{"channel":"preview","automaticDownload":"no"}'],
    ['a missing key', '{"channel":"preview"}'],
    ['broken JSON', '{"channel'],
    ['an array', '[]'],
  ])('fall back to the defaults on %s', (_case, stored) => {
    localStorage.setItem(UPDATE_PREFERENCES_KEY, stored);
    expect(loadUpdatePreferences()).toEqual(DEFAULT_UPDATE_PREFERENCES);
  });
});
