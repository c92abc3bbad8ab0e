import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../shell/testing';
import {
  AccountSessionStore,
  SAVED_SESSION_INVALID_MESSAGE,
  SESSION_NOT_PREPARED_MESSAGE,
  type SavedAccountSession,
} from './accountSessionStore';

const REGISTER = 'com.quolvane.zelto';
const session = (changes: Record<string, unknown> = {}) =>
  ({ version: 1, refreshToken: 'r-1', deviceId: 'd-1', destination: null, ...changes }) as SavedAccountSession;

describe('AccountSessionStore on the register', () => {
  let shell: FakeShell;
  let stored: unknown = null;

  beforeEach(() => {
    vi.stubEnv('VITE_QUOLVANE_IDENTIFIER', REGISTER);
    stored = null;
    shell = installFakeShell((command, args) => {
      if (command === 'save_account_session') stored = args.session;
      return command === 'load_account_session' ? stored : null;
    });
  });
  afterEach(() => {
    shell.remove();
    vi.unstubAllEnvs();
  });

  it('saves, loads and clears through the three commands', async () => {
    const record = session({ refreshToken: '\u00e9'.repeat(2_100) });  // 2,100 characters pass here; natively 4,200 bytes do not
    await AccountSessionStore.save(record);
    expect(await AccountSessionStore.load()).toEqual(record);
    await AccountSessionStore.clear();
    expect(shell.calls.map((call) => call.command)).toEqual(['save_account_session', 'load_account_session', 'clear_account_session']);
    expect(shell.calls[0]?.args).toEqual({ session: record });
  });

  it.each<[string, Record<string, unknown>]>([
    ['an extra member', { accessToken: 'a' }],
    ['a token of 4,097 characters', { refreshToken: 'a'.repeat(4_097) }],
    ['a tab in the device id', { deviceId: 'd\t1' }],
    ['a destination with an empty member', { destination: { userId: '', tenantId: 't', tenantDocumentId: 't', branchId: 'b', registerId: 'r' } }],
    ['version 2', { version: 2 }],
  ])('refuses to save %s without a call', async (_, changes) => {
    await expect(AccountSessionStore.save(session(changes))).rejects.toThrow(SESSION_NOT_PREPARED_MESSAGE);
    expect(shell.calls).toEqual([]);
  });

  it('requires the destination key that the native side would default', async () => {
    const { destination: _, ...withoutDestination } = session();
    stored = withoutDestination;
    await expect(AccountSessionStore.load()).rejects.toThrow(SAVED_SESSION_INVALID_MESSAGE);
    stored = session({ deviceId: 'next\u0085line', refreshToken: 'a'.repeat(4_096) });
    expect(await AccountSessionStore.load()).toEqual(stored);
  });

  it('passes native failures on as their text', async () => {
    shell.remove();
    shell = installFakeShell(() => {
      throw 'No se pudo abrir el almacén seguro de la cuenta.';
    });
    await expect(AccountSessionStore.clear()).rejects.toThrow('No se pudo abrir el almacén seguro de la cuenta.');
  });
});

describe('AccountSessionStore elsewhere', () => {
  afterEach(() => vi.unstubAllEnvs());

  it('keeps nothing in a plain browser', async () => {
    vi.stubEnv('VITE_QUOLVANE_IDENTIFIER', REGISTER);
    expect(await AccountSessionStore.load()).toBeNull();
    await expect(AccountSessionStore.save(session())).resolves.toBeUndefined();
    await expect(AccountSessionStore.clear()).resolves.toBeUndefined();
  });
});
