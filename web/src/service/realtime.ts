// The register's real-time events: while a signed-in user works in the live workspace, the service pushes
// short events over Pusher private channels (settings and channel signatures come from the service), so
// screens refresh without polling. A paired terminal never connects.
import { z } from 'zod';
import { createStore } from 'zustand/vanilla';
import type { StoreApi } from 'zustand/vanilla';
import { parseRecord } from '../domain';
import type { ServiceSessionState } from './sessionState';

export const REALTIME_EVENTS = [
  'inventory:update',
  'pos:payment-update',
  'pos:discount-approval',
  'tax:configuration-update',
  'support:changed',
] as const;
export type RealtimeEventName = (typeof REALTIME_EVENTS)[number];

export const REALTIME_SIGN_IN_MESSAGE = 'Inicia sesión antes de conectar los eventos del POS';
export const REALTIME_SESSION_CHANGED_MESSAGE = 'La sesión cambió antes de conectar los eventos';
export const REALTIME_CHANNELS_MESSAGE = 'Los canales del POS no son válidos';
export const REALTIME_AUTH_STALE_MESSAGE = 'La sesión cambió';
export const REALTIME_AUTH_FAILED_MESSAGE = 'No se pudo autorizar el canal';
export const REALTIME_UNAVAILABLE_MESSAGE = 'Eventos no disponibles';
export const CATALOG_REFRESH_FAILED_MESSAGE = 'No se pudo actualizar el inventario con Quolvane.';

/** Events within this window fold into one refresh. */
export const REALTIME_DEBOUNCE_MS = 350;
const PRIVATE_PREFIX = 'private-';
const CATALOG_EVENTS: readonly RealtimeEventName[] = ['inventory:update', 'pos:payment-update', 'tax:configuration-update'];
const TENANT_EVENTS: readonly RealtimeEventName[] = ['inventory:update', 'tax:configuration-update'];

export type RealtimeStatus = 'off' | 'connecting' | 'connected' | 'unavailable';

export interface RealtimeState {
  status: RealtimeStatus;
  lastEventAt: string | null;
  error: string | null;
  catalogError: string | null;
  catalogRefreshing: boolean;
  catalogUpdatedAt: string | null;
}

export const realtimeStatusStore: StoreApi<RealtimeState> = createStore<RealtimeState>()(() => ({
  status: 'off',
  lastEventAt: null,
  error: null,
  catalogError: null,
  catalogRefreshing: false,
  catalogUpdatedAt: null,
}));

// Each new connection makes every older one stale.
let connectionGeneration = 0;

export const realtimeSettingsSchema = z.looseObject({
  enabled: z.literal(true),
  key: z.string().min(1),
  cluster: z.string().regex(/^[A-Za-z0-9-]+$/),
  channel_name: z.string().optional(),
  external_channel_name: z.string().optional(),
  user_channel_name: z.string().optional(),
  channels: z.strictObject({ external: z.string().optional(), user: z.string().optional() }).optional(),
});
export type RealtimeSettings = z.output<typeof realtimeSettingsSchema>;

export const realtimeAuthorizationReplySchema = z.strictObject({
  auth: z.string().min(1),
  channel_data: z.string().optional(),
});

export interface RealtimeChannel {
  bind(event: string, handler: (payload: unknown) => void): unknown;
  unbind(event: string, handler: (payload: unknown) => void): unknown;
}

export interface RealtimeClient {
  subscribe(channel: string): RealtimeChannel;
  unsubscribe(channel: string): void;
  connection: {
    bind(event: 'state_change', handler: (states: { current?: unknown }) => void): unknown;
    unbind(event: 'state_change', handler: (states: { current?: unknown }) => void): unknown;
  };
  disconnect(): void;
}

export interface RealtimeAuthorization {
  auth: string;
  channel_data?: string;
}

export interface RealtimeOptions {
  cluster: string;
  forceTLS: true;
  enabledTransports: ('ws' | 'wss')[];
  disableStats: true;
  channelAuthorization: {
    customHandler(
      params: { socketId: string; channelName: string },
      callback: (error: Error | null, authorization: RealtimeAuthorization | null) => void,
    ): void;
  };
}

/** Makes the real-time client; without one, the service's client script is loaded on demand. */
export type RealtimeClientFactory = (key: string, options: RealtimeOptions) => RealtimeClient;

/** What the connector needs of the service client. */
export interface RealtimeServiceClient {
  readonly store: StoreApi<ServiceSessionState>;
  readonly isOrvixDevice: boolean;
  realtimeConfiguration(): Promise<unknown>;
  authorizeRealtime(socketId: string, channel: string): Promise<unknown>;
}

export type RealtimeHandler = (event: RealtimeEventName, payload: unknown) => void;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const missingOrMatches = (value: unknown, branchId: string) => value === undefined || value === null || value === branchId;

/** Whether an event's payload concerns this tenant and branch. */
export function acceptRealtimeEvent(payload: unknown, tenantId: string, branchId: string, event: string): boolean {
  if (!isRecord(payload)) return false;
  if (Object.hasOwn(payload, 'tenant') && (typeof payload.tenant !== 'string' || payload.tenant.toLowerCase() !== tenantId.toLowerCase())) {
    return false;
  }
  if ((TENANT_EVENTS as readonly string[]).includes(event)) return payload.type === event && typeof payload.tenant === 'string';
  const approvalBranch =
    event === 'pos:discount-approval' && isRecord(payload.approval) && isRecord(payload.approval.branch)
      ? payload.approval.branch.documentId
      : undefined;
  return [payload.branchDocumentId, payload.branchId, approvalBranch].every((value) => missingOrMatches(value, branchId));
}

/** Who a connection works for: tenant, branch, user and register. */
function sessionIdentity(state: ServiceSessionState): string | null {
  const { scope, context } = state;
  if (state.status !== 'connected' || scope === null || context === null) return null;
  return JSON.stringify([scope.tenantId, scope.branchId, String(context.user.id), state.registerId]);
}

/** The external channel and the user channel, without empty or repeated names. */
function channelsOf(settings: RealtimeSettings): string[] {
  const external = settings.external_channel_name ?? settings.channels?.external ?? settings.channel_name;
  const user = settings.user_channel_name ?? settings.channels?.user;
  if (!external) throw new Error(REALTIME_CHANNELS_MESSAGE);
  const channels = [...new Set([external, user].filter((name): name is string => typeof name === 'string' && name !== ''))];
  if (!channels.every((name) => name.startsWith(PRIVATE_PREFIX))) throw new Error(REALTIME_CHANNELS_MESSAGE);
  return channels;
}

async function loadRealtimeClient(): Promise<RealtimeClientFactory> {
  const { default: Pusher } = await import('pusher-js');
  return (key, options) => new Pusher(key, options) as unknown as RealtimeClient;
}

/** Connects the session's channels; answers the function that disconnects them. */
export async function connectRealtime(
  client: RealtimeServiceClient,
  handler: RealtimeHandler,
  factory?: RealtimeClientFactory,
): Promise<() => void> {
  const started = client.store.getState();
  const identity = sessionIdentity(started);
  const scope = started.scope;
  if (identity === null || scope === null) throw new Error(REALTIME_SIGN_IN_MESSAGE);
  const generation = ++connectionGeneration;
  const current = () => generation === connectionGeneration && sessionIdentity(client.store.getState()) === identity;
  realtimeStatusStore.setState({
    status: 'connecting',
    error: null,
    lastEventAt: null,
    catalogError: null,
    catalogUpdatedAt: null,
    catalogRefreshing: false,
  });

  const settings = parseRecord(realtimeSettingsSchema, await client.realtimeConfiguration());
  if (!current()) throw new Error(REALTIME_SESSION_CHANGED_MESSAGE);
  const channels = channelsOf(settings);
  const make = factory ?? (await loadRealtimeClient());
  if (!current()) throw new Error(REALTIME_SESSION_CHANGED_MESSAGE);

  let closed = false;
  const live = () => !closed && current();
  const realtime = make(settings.key, {
    cluster: settings.cluster,
    forceTLS: true,
    enabledTransports: ['ws', 'wss'],
    disableStats: true,
    channelAuthorization: {
      customHandler({ socketId, channelName }, callback) {
        if (!current()) {
          callback(new Error(REALTIME_AUTH_STALE_MESSAGE), null);
          return;
        }
        client
          .authorizeRealtime(socketId, channelName)
          .then((reply): RealtimeAuthorization => {
            // A reply for a session that is gone is not even read; one that fails its schema says why.
            if (!current()) throw new Error(REALTIME_AUTH_STALE_MESSAGE);
            const { auth, channel_data } = parseRecord(realtimeAuthorizationReplySchema, reply);
            return channel_data ? { auth, channel_data } : { auth };
          })
          .then(
            (authorization) => callback(null, authorization),
            (failure: unknown) => callback(failure instanceof Error ? failure : new Error(REALTIME_AUTH_FAILED_MESSAGE), null),
          );
      },
    },
  });

  const bound: [RealtimeChannel, string, (payload: unknown) => void][] = [];
  for (const name of channels) {
    const channel = realtime.subscribe(name);
    for (const event of REALTIME_EVENTS) {
      const onEvent = (payload: unknown) => {
        if (!live() || !acceptRealtimeEvent(payload, scope.tenantId, scope.branchId, event)) return;
        realtimeStatusStore.setState({ lastEventAt: new Date().toISOString() });
        handler(event, payload);
      };
      channel.bind(event, onEvent);
      bound.push([channel, event, onEvent]);
    }
  }
  const onStateChange = (states: { current?: unknown }) => {
    if (!live() || typeof states?.current !== 'string') return;
    const status = states.current === 'connected' ? 'connected' : states.current === 'connecting' ? 'connecting' : 'unavailable';
    realtimeStatusStore.setState({ status });
  };
  realtime.connection.bind('state_change', onStateChange);

  return () => {
    if (closed) return;
    closed = true;
    for (const [channel, event, onEvent] of bound) channel.unbind(event, onEvent);
    for (const name of channels) realtime.unsubscribe(name);
    realtime.connection.unbind('state_change', onStateChange);
    realtime.disconnect();
    if (generation === connectionGeneration) {
      realtimeStatusStore.setState({ status: 'off', catalogError: null, catalogUpdatedAt: null, catalogRefreshing: false });
    }
  };
}

/** What a screen's real-time watch refreshes. */
export interface RealtimeRefresher {
  refreshLiveData(): Promise<void>;
  refreshApprovals(): Promise<void>;
}

export interface RealtimeWatchOptions {
  enabled: boolean;
  client: RealtimeServiceClient;
  /** Whether the workspace is in live mode now. */
  isLive: () => boolean;
  /** The workspace controller now; another one ends the watch's currency. */
  controller: () => RealtimeRefresher;
  /** Marks every cached query stale, so those in use are fetched again. */
  markQueriesStale: () => void;
  factory?: RealtimeClientFactory;
}

/** Tenant, branch, user and register joined by ":", or empty without a scope. */
function scopeKey(state: ServiceSessionState): string {
  const { scope, context } = state;
  if (scope === null) return '';
  return [scope.tenantId, scope.branchId, context ? String(context.user.id) : '', state.registerId ?? ''].join(':');
}

/**
 * The body of the screens' real-time hook: connects while the live workspace has a connected register
 * session (never on a paired terminal) and folds bursts of events into one refresh. Answers the clean-up.
 */
export function watchRealtimeEvents(options: RealtimeWatchOptions): () => void {
  const { client } = options;
  realtimeStatusStore.setState({ catalogError: null, catalogUpdatedAt: null, catalogRefreshing: false });
  const key = scopeKey(client.store.getState());
  const connected = client.store.getState().status === 'connected';
  if (!options.enabled || !options.isLive() || !connected || key === '' || client.isOrvixDevice) return () => undefined;

  const controller = options.controller();
  let cleanedUp = false;
  let disconnect: (() => void) | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let catalogWanted = false;
  let approvalsWanted = false;
  let refreshing = 0;
  const current = () =>
    !cleanedUp &&
    options.controller() === controller &&
    options.isLive() &&
    client.store.getState().status === 'connected' &&
    scopeKey(client.store.getState()) === key;

  const refreshCatalog = () => {
    refreshing += 1;
    realtimeStatusStore.setState({ catalogRefreshing: true });
    controller
      .refreshLiveData()
      .then(
        () => {
          if (current()) realtimeStatusStore.setState({ catalogError: null, catalogUpdatedAt: new Date().toISOString() });
        },
        (failure: unknown) => {
          if (!current()) return;
          const message = failure instanceof Error && failure.message ? failure.message : CATALOG_REFRESH_FAILED_MESSAGE;
          realtimeStatusStore.setState({ catalogError: message });
        },
      )
      .finally(() => {
        refreshing -= 1;
        if (current()) realtimeStatusStore.setState({ catalogRefreshing: refreshing > 0 });
      });
  };

  const fire = () => {
    timer = null;
    if (!current()) return;
    options.markQueriesStale();
    if (catalogWanted) {
      catalogWanted = false;
      refreshCatalog();
    }
    if (approvalsWanted) {
      approvalsWanted = false;
      controller.refreshApprovals().catch(() => undefined);
    }
  };

  const onEvent: RealtimeHandler = (event) => {
    if (!current()) return;
    if (CATALOG_EVENTS.includes(event)) catalogWanted = true;
    if (event === 'pos:discount-approval') approvalsWanted = true;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(fire, REALTIME_DEBOUNCE_MS);
  };

  connectRealtime(client, onEvent, options.factory).then(
    (end) => {
      if (current()) disconnect = end;
      else end();
    },
    (failure: unknown) => {
      if (!current()) return;
      const message = failure instanceof Error && failure.message ? failure.message : REALTIME_UNAVAILABLE_MESSAGE;
      realtimeStatusStore.setState({ status: 'unavailable', error: message });
    },
  );

  return () => {
    cleanedUp = true;
    if (timer !== null) clearTimeout(timer);
    disconnect?.();
    disconnect = null;
    realtimeStatusStore.setState({ catalogError: null, catalogUpdatedAt: null, catalogRefreshing: false });
  };
}
