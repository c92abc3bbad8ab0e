// The service client's sign-in and saved-session edges over a scripted service and session storage.
import { describe, expect, it } from 'vitest';
import type { AccountSessionStorage, SavedAccountSession } from './accountSessionStore';
import { SAVED_SESSION_INVALID_MESSAGE } from './accountSessionStore';
import { BROWSER_LOGIN_PATHS } from './browserLoginRecords';
import { ServiceEndpoints } from './endpoints';
import { CREDENTIAL_UPDATE_FAILED_MESSAGE, SAVED_REGISTER_GONE_MESSAGE, ServiceClient } from './serviceClient';
import type { ServiceRequest, ServiceResponse } from './transport';

const context = {
  user: { id: 7, role: 'admin' },
  tenant: { documentId: 'td-1', tenantId: 't-1', name: 'T' },
  branch: { documentId: 'b-1', name: 'Centro' },
  activeModules: ['pos'],
  hasPOSAccess: true,
};
const register = (documentId: string, active: boolean) => ({ documentId, name: documentId, code: 'C', active, branchDocumentId: 'b-1' });
const tokens = { accessToken: 'a-1', refreshToken: 'r-2' };

type Route = (request: ServiceRequest) => ServiceResponse;

function scriptedService(routes: Record<string, Route>) {
  const sent: ServiceRequest[] = [];
  const transport = (request: ServiceRequest) => {
    sent.push(request);
    const route = routes[request.path.split('?')[0] ?? ''];
    return Promise.resolve(route ? route(request) : { status: 404, body: { error: 'no' } });
  };
  return { sent, transport };
}

interface MemoryStorage extends AccountSessionStorage {
  value: SavedAccountSession | null;
}

function memoryStorage(initial: unknown = null, failSaves = false): MemoryStorage {
  const storage: MemoryStorage = {
    value: initial as SavedAccountSession | null,
    load: () => Promise.resolve(storage.value),
    save: (session) => {
      if (failSaves) return Promise.reject(new Error('almacén'));
      storage.value = session;
      return Promise.resolve();
    },
    clear: () => {
      storage.value = null;
      return Promise.resolve();
    },
  };
  return storage;
}

const saved = (destinationRegister: string, extra: Record<string, unknown> = {}) => ({
  version: 1,
  refreshToken: 'r-1',
  deviceId: 'device-saved',
  destination: { userId: '7', tenantId: 't-1', tenantDocumentId: 'td-1', branchId: 'b-1', registerId: destinationRegister },
  ...extra,
});

const standardRoutes = (registers: unknown[]): Record<string, Route> => ({
  [ServiceEndpoints.refresh]: () => ({ status: 200, body: tokens }),
  [ServiceEndpoints.context]: () => ({ status: 200, body: context }),
  [ServiceEndpoints.registers]: () => ({ status: 200, body: { data: registers } }),
});

describe('restoring a saved session', () => {
  it('connects without the saved register once it was deactivated, and forgets it', async () => {
    const storage = memoryStorage(saved('r-old'));
    const { transport } = scriptedService(standardRoutes([register('r-old', false), register('r-new', true)]));
    const client = new ServiceClient({ transport, accountSessions: storage });
    expect(await client.restoreSession()).toBe(true);
    expect(client.store.getState()).toMatchObject({ status: 'connected', registerId: null, error: SAVED_REGISTER_GONE_MESSAGE });
    expect(client.deviceId).toBe('device-saved');
    await expect.poll(() => storage.value?.destination).toBeNull();
    expect(storage.value?.refreshToken).toBe('r-2');
  });

  it('refuses a saved session with an unknown member', async () => {
    const client = new ServiceClient({ transport: scriptedService({}).transport, accountSessions: memoryStorage(saved('r-1', { accessToken: 'a' })) });
    await expect(client.restoreSession()).rejects.toThrow(SAVED_SESSION_INVALID_MESSAGE);
    expect(client.store.getState()).toMatchObject({ status: 'disconnected', sessionRecoveryAvailable: true, error: SAVED_SESSION_INVALID_MESSAGE });
  });
});

describe('signing in and out', () => {
  it('a refresh answered 401 disconnects and clears the saved session', async () => {
    const storage = memoryStorage();
    const { transport } = scriptedService({
      [ServiceEndpoints.login]: () => ({ status: 200, body: tokens }),
      [ServiceEndpoints.context]: () => ({ status: 200, body: context }),
      [ServiceEndpoints.refresh]: () => ({ status: 401, body: { error: 'revocado' } }),
    });
    const client = new ServiceClient({ transport, accountSessions: storage });
    await client.login('ana@example.com', 'x');
    await expect.poll(() => storage.value?.refreshToken).toBe('r-2');
    await expect(client.refresh()).rejects.toMatchObject({ status: 401 });
    expect(client.store.getState().status).toBe('disconnected');
    expect(storage.value).toBeNull();
  });

  it('a refresh token rotated just before a register change is still saved', async () => {
    const storage = memoryStorage();
    let issued = 1;
    const { transport } = scriptedService({
      ...standardRoutes([register('r-1', true), register('r-2', true)]),
      [ServiceEndpoints.login]: () => ({ status: 200, body: tokens }),
      [ServiceEndpoints.refresh]: () => ({ status: 200, body: { accessToken: 'a', refreshToken: `r-rotated-${++issued}` } }),
    });
    const client = new ServiceClient({ transport, accountSessions: storage });
    await client.login('ana@example.com', 'x');
    await client.loadRegisters();
    client.selectRegister('r-1');
    await client.refresh();
    client.selectRegister('r-2');
    await expect.poll(() => storage.value?.refreshToken).toBe('r-rotated-2');
  });

  it('a browser poll answered "denied" disconnects and answers it', async () => {
    const { transport, sent } = scriptedService({
      [BROWSER_LOGIN_PATHS.start]: () => ({ status: 200, body: { requestId: 'req_0123456789abcdef', userCode: 'ABCDE-12345', expiresIn: 60, pollInterval: 1 } }),
      [BROWSER_LOGIN_PATHS.poll]: () => ({ status: 200, body: { status: 'denied' } }),
    });
    const client = new ServiceClient({ transport, accountSessions: memoryStorage() });
    const started = await client.beginBrowserLogin();
    expect(await client.pollBrowserLogin(started.requestId)).toBe('denied');
    expect(client.store.getState().status).toBe('disconnected');
    const start = sent[0]?.body as Record<string, unknown>;
    const poll = sent[1]?.body as Record<string, unknown>;
    expect(start).toMatchObject({ method: 'browser', deviceId: client.deviceId });
    expect(String(start.codeChallenge)).toHaveLength(43);
    expect(String(poll.codeVerifier)).toHaveLength(43);
    expect(sent.every((request) => request.headers.Authorization === undefined)).toBe(true);
  });

  it('logging out without an access token sends nothing; a failed credential write shows in the store', async () => {
    const { transport, sent } = scriptedService({
      [ServiceEndpoints.login]: () => ({ status: 200, body: tokens }),
      [ServiceEndpoints.context]: () => ({ status: 200, body: context }),
    });
    const idle = new ServiceClient({ transport, accountSessions: memoryStorage() });
    await idle.logout();
    expect(sent).toEqual([]);

    const client = new ServiceClient({ transport, accountSessions: memoryStorage(null, true) });
    await client.login('ana@example.com', 'x');
    await expect.poll(() => client.store.getState().error).toBe(CREDENTIAL_UPDATE_FAILED_MESSAGE);
  });
});
