import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionContext } from './deviceContext';
import { RecordValidationError } from '../domain';
import {
  REALTIME_AUTH_FAILED_MESSAGE,
  REALTIME_AUTH_STALE_MESSAGE,
  REALTIME_CHANNELS_MESSAGE,
  REALTIME_DEBOUNCE_MS,
  REALTIME_SIGN_IN_MESSAGE,
  acceptRealtimeEvent,
  connectRealtime,
  realtimeStatusStore,
  watchRealtimeEvents,
  type RealtimeChannel,
  type RealtimeClient,
  type RealtimeOptions,
  type RealtimeServiceClient,
} from './realtime';
import { createServiceSessionStore } from './sessionState';
import { SCREEN_WAIT } from '../testWaits';

const TENANT = 'tenant-1';
const BRANCH = 'branch-1';
const context = {
  user: { id: 7, role: 'admin' },
  tenant: { documentId: TENANT, tenantId: TENANT, name: 'T' },
  branch: { documentId: BRANCH, name: 'B' },
  activeModules: ['pos'],
  hasPOSAccess: true,
} as SessionContext;

function signedIn(settings: Record<string, unknown>, isOrvixDevice = false): RealtimeServiceClient {
  const store = createServiceSessionStore();
  store.setState({
    status: 'connected',
    context,
    scope: { tenantId: TENANT, tenantDocumentId: TENANT, branchId: BRANCH, branchName: 'B', registerId: 'r-1' },
    registerId: 'r-1',
  });
  return {
    store,
    isOrvixDevice,
    realtimeConfiguration: () => Promise.resolve({ enabled: true, key: 'k', cluster: 'mt1', ...settings }),
    authorizeRealtime: (socketId, channel) => Promise.resolve({ auth: `k:${socketId}:${channel}` }),
  };
}

/** A real-time client of the test: channels keep their handlers; `emit` plays the service. */
class ScriptedRealtime implements RealtimeClient {
  readonly handlers = new Map<string, Map<string, Set<(payload: unknown) => void>>>();
  readonly subscribed: string[] = [];
  readonly stateHandlers = new Set<(states: { current?: unknown }) => void>();
  disconnected = false;
  options: RealtimeOptions | null = null;
  readonly connection = {
    bind: (_: 'state_change', handler: (states: { current?: unknown }) => void) => this.stateHandlers.add(handler),
    unbind: (_: 'state_change', handler: (states: { current?: unknown }) => void) => this.stateHandlers.delete(handler),
  };

  subscribe(name: string): RealtimeChannel {
    this.subscribed.push(name);
    const events = new Map<string, Set<(payload: unknown) => void>>();
    this.handlers.set(name, events);
    return {
      bind: (event, handler) => events.set(event, (events.get(event) ?? new Set()).add(handler)),
      unbind: (event, handler) => events.get(event)?.delete(handler),
    };
  }
  unsubscribe(name: string) {
    this.handlers.delete(name);
  }
  disconnect() {
    this.disconnected = true;
  }
  emit(channel: string, event: string, payload: unknown) {
    for (const handler of this.handlers.get(channel)?.get(event) ?? []) handler(payload);
  }
  state(current: string) {
    for (const handler of this.stateHandlers) handler({ current });
  }
}

const factoryOf = (realtime: ScriptedRealtime) => (_key: string, options: RealtimeOptions) => {
  realtime.options = options;
  return realtime;
};

describe('acceptRealtimeEvent', () => {
  it.each<[string, unknown, string, boolean]>([
    ['an inventory update of the tenant in another case', { type: 'inventory:update', tenant: 'TENANT-1' }, 'inventory:update', true],
    ['an inventory update without type', { tenant: TENANT }, 'inventory:update', false],
    ['a tax update without tenant', { type: 'tax:configuration-update' }, 'tax:configuration-update', false],
    ['a payment for another branch', { branchDocumentId: 'branch-2' }, 'pos:payment-update', false],
    ['a payment without any branch', { amount: 1 }, 'pos:payment-update', true],
    ['another tenant', { tenant: 'tenant-2', branchId: BRANCH }, 'pos:payment-update', false],
    ['an approval of another branch', { approval: { branch: { documentId: 'branch-2' } } }, 'pos:discount-approval', false],
    ['an approval of this branch', { approval: { branch: { documentId: BRANCH } }, branchId: null }, 'pos:discount-approval', true],
    ['a list', [], 'support:changed', false],
  ])('%s', (_, payload, event, accepted) => {
    expect(acceptRealtimeEvent(payload, TENANT, BRANCH, event)).toBe(accepted);
  });
});

describe('connectRealtime', () => {
  afterEach(() => realtimeStatusStore.setState({ status: 'off', error: null }));

  it('subscribes the private channels once each, authorises through the service and follows the state', async () => {
    const realtime = new ScriptedRealtime();
    const client = signedIn({ external_channel_name: 'private-pos', user_channel_name: 'private-pos' });
    const seen: string[] = [];
    const disconnect = await connectRealtime(client, (event) => seen.push(event), factoryOf(realtime));
    expect(realtime.subscribed).toEqual(['private-pos']);
    expect(realtime.options).toMatchObject({ cluster: 'mt1', forceTLS: true, enabledTransports: ['ws', 'wss'], disableStats: true });
    const authorised = await new Promise((resolve) =>
      realtime.options?.channelAuthorization.customHandler({ socketId: '1.2', channelName: 'private-pos' }, (error, data) => resolve({ error, data })),
    );
    expect(authorised).toEqual({ error: null, data: { auth: 'k:1.2:private-pos' } });

    realtime.state('connected');
    expect(realtimeStatusStore.getState().status).toBe('connected');
    realtime.emit('private-pos', 'pos:payment-update', { branchDocumentId: 'branch-2' });
    realtime.emit('private-pos', 'pos:payment-update', { branchDocumentId: BRANCH });
    expect(seen).toEqual(['pos:payment-update']);
    disconnect();
    expect(realtime.disconnected).toBe(true);
    expect(realtimeStatusStore.getState().status).toBe('off');
  });

  it.each<[string, Record<string, unknown>]>([
    ['no external channel', { user_channel_name: 'private-user' }],
    ['a channel that is not private', { channel_name: 'pos' }],
  ])('fails with %s', async (_, settings) => {
    await expect(connectRealtime(signedIn(settings), () => undefined, factoryOf(new ScriptedRealtime()))).rejects.toThrow(REALTIME_CHANNELS_MESSAGE);
  });

  it.each<[string, () => Promise<unknown>, boolean, { auth?: string; channel_data?: string; error?: unknown }]>([
    ['a reply with channel data', () => Promise.resolve({ auth: 'k:1', channel_data: '{"user_id":7}' }), false, { auth: 'k:1', channel_data: '{"user_id":7}' }],
    ['empty channel data', () => Promise.resolve({ auth: 'k:1', channel_data: '' }), false, { auth: 'k:1' }],
    ['a reply without its signature', () => Promise.resolve({ channel_data: 'x' }), false, { error: expect.any(RecordValidationError) }],
    ['a reply with a member more', () => Promise.resolve({ auth: 'k:1', extra: true }), false, { error: expect.any(RecordValidationError) }],
    ['a valid reply to a session that changed', () => Promise.resolve({ auth: 'k:1' }), true, { error: REALTIME_AUTH_STALE_MESSAGE }],
    ['an invalid reply to a session that changed', () => Promise.resolve({}), true, { error: REALTIME_AUTH_STALE_MESSAGE }],
    ['a failure of the service', () => Promise.reject(new Error('Sin conexión')), false, { error: 'Sin conexión' }],
    ['a failure that is not an error', () => Promise.reject('caído'), false, { error: REALTIME_AUTH_FAILED_MESSAGE }],
  ])('answers the channel authorisation for %s', async (_, reply, sessionChanges, expected) => {
    const realtime = new ScriptedRealtime();
    const client = signedIn({ channel_name: 'private-pos' });
    client.authorizeRealtime = () =>
      reply().finally(() => {
        if (sessionChanges) client.store.setState({ registerId: 'r-2', scope: { ...client.store.getState().scope!, registerId: 'r-2' } });
      });
    await connectRealtime(client, () => undefined, factoryOf(realtime));
    const answered = await new Promise<{ error: Error | null; data: unknown }>((resolve) =>
      realtime.options?.channelAuthorization.customHandler({ socketId: '1.2', channelName: 'private-pos' }, (error, data) => resolve({ error, data })),
    );
    if (expected.error === undefined) {
      expect(answered).toEqual({ error: null, data: expected });
    } else {
      expect(answered.data).toBeNull();
      expect(typeof expected.error === 'string' ? answered.error?.message : answered.error).toEqual(expected.error);
    }
  });

  it('refuses without a session, and an older disconnect leaves the newer state', async () => {
    const signedOut = signedIn({});
    signedOut.store.setState({ status: 'disconnected' });
    await expect(connectRealtime(signedOut, () => undefined)).rejects.toThrow(REALTIME_SIGN_IN_MESSAGE);

    const client = signedIn({ channel_name: 'private-pos' });
    const older = await connectRealtime(client, () => undefined, factoryOf(new ScriptedRealtime()));
    const newer = new ScriptedRealtime();
    await connectRealtime(client, () => undefined, factoryOf(newer));
    newer.state('connected');
    older();
    expect(realtimeStatusStore.getState().status).toBe('connected');
  });
});

describe('watchRealtimeEvents', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function watch(client: RealtimeServiceClient, realtime: ScriptedRealtime) {
    const controller = { refreshLiveData: vi.fn(() => Promise.resolve()), refreshApprovals: vi.fn(() => Promise.resolve()) };
    const markQueriesStale = vi.fn();
    const stop = watchRealtimeEvents({ enabled: true, client, isLive: () => true, controller: () => controller, markQueriesStale, factory: factoryOf(realtime) });
    return { controller, markQueriesStale, stop };
  }

  it('folds a burst into one catalogue refresh; support changes only mark queries stale', async () => {
    const realtime = new ScriptedRealtime();
    const { controller, markQueriesStale, stop } = watch(signedIn({ channel_name: 'private-pos' }), realtime);
    await vi.waitFor(() => expect(realtime.subscribed).toEqual(['private-pos']), SCREEN_WAIT);
    const update = { type: 'inventory:update', tenant: TENANT };
    for (let i = 0; i < 3; i += 1) {
      realtime.emit('private-pos', 'inventory:update', update);
      await vi.advanceTimersByTimeAsync(REALTIME_DEBOUNCE_MS - 50);
    }
    await vi.advanceTimersByTimeAsync(REALTIME_DEBOUNCE_MS);
    expect(controller.refreshLiveData).toHaveBeenCalledTimes(1);
    expect(markQueriesStale).toHaveBeenCalledTimes(1);
    expect(realtimeStatusStore.getState()).toMatchObject({ catalogRefreshing: false, catalogError: null });
    expect(realtimeStatusStore.getState().catalogUpdatedAt).not.toBeNull();

    realtime.emit('private-pos', 'support:changed', {});
    await vi.advanceTimersByTimeAsync(REALTIME_DEBOUNCE_MS);
    expect(controller.refreshLiveData).toHaveBeenCalledTimes(1);
    expect(markQueriesStale).toHaveBeenCalledTimes(2);
    stop();
    expect(realtime.disconnected).toBe(true);
  });

  it('stands down on a paired terminal', () => {
    realtimeStatusStore.setState({ status: 'off' });
    const realtime = new ScriptedRealtime();
    watch(signedIn({ channel_name: 'private-pos' }, true), realtime);
    expect(realtime.subscribed).toEqual([]);
    expect(realtimeStatusStore.getState().status).toBe('off');
  });
});
