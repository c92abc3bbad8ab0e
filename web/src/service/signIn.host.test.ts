// The register's sign-in and saved session against the fake service, through the real native host under
// the register's identifier: the session lives in a private keyring that outlives a restart of the host.
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../shell/testing';
import { startTestHost, type TestHost } from '../shell/testHost';
import { startTestKeyring, type TestKeyring } from '../shell/testKeyring';
import { AccountSessionStore } from './accountSessionStore';
import { BrowserLoginController, openZeltoAccess } from './browserLogin';
import { SESSION_EXPIRED_MESSAGE, ServiceClient } from './serviceClient';
import { SERVICE_ORIGIN } from './serviceOrigin';
import { startFakeService, type FakeService } from './testing/fakeService';
import { nativeServiceTransport } from './transport';
import { SCREEN_WAIT } from '../testWaits';

const REGISTER = 'com.quolvane.zelto';
const ENTRY = { service: `${REGISTER}.account-session.v1`, user: 'connected-account' };
const EMAIL = 'ana@cafe-norte.example';
const PASSWORD = 'cafe-norte-2026';
const SECOND_REGISTER = 'register-caja-2';
const MARKER = 'account-session-v1.signed-out';
const REFRESH_PATH = '/api/mobile/auth/refresh';

interface Counts {
  paths: Record<string, number>;
}

describe('the register signed in against the service', { timeout: 120_000 }, () => {
  let fake: FakeService;
  let keyring: TestKeyring;
  let dataHome: string;
  let opener: string;
  let host: TestHost | null = null;
  let shell: FakeShell | null = null;

  // A fresh host, as after a restart of the program: same data folder, same keyring. The old host
  // ends first, so nothing it still had in hand reaches the keyring after the next test set it up.
  async function restartHost(): Promise<void> {
    shell?.remove();
    await host?.stop();
    const started = startTestHost(REGISTER, dataHome, {
      env: { ...fake.hostEnv, ...keyring.env, QUOLVANE_TEST_BROWSER_OPENER: opener },
    });
    host = started;
    shell = installFakeShell((command, args) => started.call(command, args));
  }

  const newClient = () => new ServiceClient({ transport: nativeServiceTransport });
  const control = <T>(method: string, path: string, body?: unknown) => fake.control(method, path, body) as Promise<T>;
  const refreshes = async () => (await control<Counts>('GET', '/counts')).paths[REFRESH_PATH] ?? 0;
  const stored = async () => {
    const text = await keyring.lookup(ENTRY.service, ENTRY.user);
    return text === null ? null : (JSON.parse(text) as Record<string, unknown>);
  };

  beforeAll(async () => {
    fake = await startFakeService();
    keyring = await startTestKeyring();
    dataHome = mkdtempSync(join(tmpdir(), 'zelto-signin-'));
    opener = join(dataHome, 'opener');
    writeFileSync(opener, '#!/bin/sh\nprintf \'%s\' "$1" > "$0.part" && mv "$0.part" "$0.seen"\n');
    chmodSync(opener, 0o700);
  });
  afterAll(async () => {
    shell?.remove();
    await host?.stop();
    await keyring?.stop();
    await fake?.stop();
    rmSync(dataHome, { recursive: true, force: true });
  });
  beforeEach(async () => {
    vi.stubEnv('VITE_QUOLVANE_IDENTIFIER', REGISTER);
    await restartHost();
  });
  afterEach(() => vi.unstubAllEnvs());

  it('signs in with a backup code, keeps the register across a restart and restores it', async () => {
    await control('POST', '/account/mfa', { enabled: true });
    const client = newClient();
    expect(await client.login(` ${EMAIL.toUpperCase()} `, PASSWORD)).toBe('mfa');
    expect(client.store.getState().status).toBe('mfa');
    await client.verifyMfa(' AAAA-1111 ', true);
    await control('POST', '/account/mfa', { enabled: false });
    expect(client.store.getState().status).toBe('connected');

    await client.loadRegisters();
    client.selectRegister(SECOND_REGISTER);
    await client.rememberConnectedWorkspace();
    const saved = await stored();
    expect(saved).toMatchObject({
      version: 1,
      deviceId: client.deviceId,
      destination: { userId: '7', tenantId: 'tenant-cafe-norte', branchId: 'branch-centro', registerId: SECOND_REGISTER },
    });
    expect(Object.keys(saved ?? {})).toEqual(['version', 'refreshToken', 'deviceId', 'destination']);
    expect(existsSync(join(dataHome, REGISTER, MARKER))).toBe(false);

    await restartHost();
    const restored = newClient();
    expect(await restored.restoreSession()).toBe(true);
    const state = restored.store.getState();
    expect(state).toMatchObject({ status: 'connected', registerId: SECOND_REGISTER, restoringSession: false, error: null });
    expect(state.mutationsEnabled).toBe(true);
    // The refresh token rotated and the new one is saved: the write is queued behind the restore, so it
    // may land a moment after the restore answers.
    await expect.poll(async () => (await stored())?.refreshToken, SCREEN_WAIT).not.toBe(saved?.refreshToken);
    expect((await stored())?.refreshToken).toBeTruthy();

    await restored.logout();
    expect(await stored()).toBeNull();
    expect(readFileSync(join(dataHome, REGISTER, MARKER), 'utf8')).toBe('signed-out\n');
    await restartHost();
    expect(await newClient().restoreSession()).toBe(false);
  });

  it('a revoked refresh gives the expired-session text and forgets the saved session', async () => {
    const client = newClient();
    expect(await client.login(EMAIL, PASSWORD)).toBe('connected');
    expect(await stored()).not.toBeNull();
    await control('POST', '/account/refresh/revoke');

    await restartHost();
    const restored = newClient();
    await expect(restored.restoreSession()).rejects.toMatchObject({ status: 401 });
    expect(restored.store.getState()).toMatchObject({ status: 'disconnected', error: SESSION_EXPIRED_MESSAGE, sessionRecoveryAvailable: false });
    expect(await stored()).toBeNull();
  });

  it('two reads that meet a 401 share one refresh', async () => {
    const client = newClient();
    await client.login(EMAIL, PASSWORD);
    await control('POST', '/account/access/expire');
    const before = await refreshes();
    const [first, second] = await Promise.all([client.loadRegisters(), client.refreshPosAdministrationContext()]);
    expect(first.map((register) => register.documentId)).toContain(SECOND_REGISTER);
    expect(second.branch.documentId).toBe('branch-centro');
    expect((await refreshes()) - before).toBe(1);
  });

  it('a damaged entry loads as the invalid-record text', async () => {
    await keyring.clear(ENTRY.service, ENTRY.user);
    rmSync(join(dataHome, REGISTER, MARKER), { force: true });
    await keyring.plant(ENTRY.service, ENTRY.user, '{"version":1,"refreshToken":"r","deviceId":"d","destination":null} extra');
    await expect(AccountSessionStore.load()).rejects.toThrow('El registro seguro de la cuenta no es válido. Inicia sesión de nuevo.');
    const client = newClient();
    await expect(client.restoreSession()).rejects.toThrow('El registro seguro de la cuenta no es válido. Inicia sesión de nuevo.');
    expect(client.store.getState().sessionRecoveryAvailable).toBe(true);
  });

  it('signs in through the browser: the opener receives exactly the access page', async () => {
    const client = newClient();
    const controller = new BrowserLoginController(client, openZeltoAccess, () => Promise.resolve());
    const attempt = controller.start();
    await vi.waitFor(() => expect(controller.store.getState().status).toBe('waiting'), { timeout: 60_000, interval: 50 });
    const { requestId } = controller.store.getState();
    await vi.waitFor(() => expect(existsSync(`${opener}.seen`)).toBe(true), { timeout: 60_000, interval: 50 });
    expect(readFileSync(`${opener}.seen`, 'utf8')).toBe(`${SERVICE_ORIGIN}/zelto/access?requestId=${requestId}`);
    rmSync(`${opener}.seen`);

    await control('POST', '/account/browser/approve', { requestId });
    expect(await attempt).toBe(true);
    expect(client.store.getState().status).toBe('connected');
    expect(controller.store.getState()).toEqual({ status: 'idle', requestId: null, userCode: null, error: null });
    await vi.waitFor(async () => {
      const requests = await control<{ requestId: string; status: string }[]>('GET', '/account/browser');
      expect(requests.find((request) => request.requestId === requestId)?.status).toBe('acked');
    }, SCREEN_WAIT);
  });
});
