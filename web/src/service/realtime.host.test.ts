// The real-time connector with the real pusher-js against the fake service's Pusher endpoint: the
// register signs in through the native host, each private subscription is signed by the service, and a
// burst of events gives one catalogue refresh.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import Pusher from 'pusher-js';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../shell/testing';
import { startTestHost, type TestHost } from '../shell/testHost';
import { REALTIME_DEBOUNCE_MS, realtimeStatusStore, watchRealtimeEvents, type RealtimeClient, type RealtimeClientFactory } from './realtime';
import { ServiceClient } from './serviceClient';
import { startFakeService, type FakeService } from './testing/fakeService';
import { nativeServiceTransport } from './transport';

const REGISTER = 'com.quolvane.zelto';
const EXTERNAL = 'private-pos-tenant-cafe-norte-branch-centro';
const USER = 'private-user-7';
const INVENTORY_UPDATE = 'inventory:update';
// The suite's polls run on the real clock while the connector's timers are faked.
const realSetTimeout = globalThis.setTimeout;
const EVENTS_WAIT_MS = 30_000;
const POLL_MS = 50;

/** Polls on the real clock until the test holds; fails saying what it waited for. */
async function until(what: string, test: () => boolean): Promise<void> {
  const deadline = Date.now() + EVENTS_WAIT_MS;
  while (!test()) {
    if (Date.now() > deadline) throw new Error(`waited for ${what}`);
    await new Promise((resolve) => realSetTimeout(resolve, POLL_MS));
  }
}

interface RealtimeView {
  subscriptions: { socketId: string; channel: string }[];
  authorizations: number;
  refused: unknown[];
}

describe('real-time events from the service', { timeout: 120_000 }, () => {
  let fake: FakeService;
  let host: TestHost;
  let shell: FakeShell;
  let dataHome: string;

  beforeAll(async () => {
    vi.stubEnv('VITE_QUOLVANE_IDENTIFIER', REGISTER);
    fake = await startFakeService();
    dataHome = mkdtempSync(join(tmpdir(), 'zelto-realtime-'));
    host = startTestHost(REGISTER, dataHome, { env: { ...fake.hostEnv } });
    shell = installFakeShell((command, args) => host.call(command, args));
  });
  afterAll(async () => {
    vi.unstubAllEnvs();
    shell?.remove();
    await host?.stop();
    await fake?.stop();
    rmSync(dataHome, { recursive: true, force: true });
  });

  it('subscribes through signed authorisations and refreshes once per burst', async () => {
    const client = new ServiceClient({ transport: nativeServiceTransport });
    await client.login('ana@cafe-norte.example', 'cafe-norte-2026');
    await client.loadRegisters();
    client.selectRegister('register-caja-1');

    // The connector's own options, pointed at the fake's loopback socket instead of the real service's; the
    // client also counts the updates it receives.
    let received = 0;
    const factory: RealtimeClientFactory = (key, options) => {
      const pusher = new Pusher(key, { ...options, forceTLS: false, wsHost: '127.0.0.1', wsPort: fake.realtimePort, enabledTransports: ['ws'] });
      pusher.bind_global((event: string) => {
        if (event === INVENTORY_UPDATE) received += 1;
      });
      return pusher as unknown as RealtimeClient;
    };
    const controller = { refreshLiveData: vi.fn(() => Promise.resolve()), refreshApprovals: vi.fn(() => Promise.resolve()) };
    const markQueriesStale = vi.fn();
    const stop = watchRealtimeEvents({ enabled: true, client, isLive: () => true, controller: () => controller, markQueriesStale, factory });
    try {
      await vi.waitFor(
        async () => {
          const view = (await fake.control('GET', '/realtime')) as RealtimeView;
          expect(view.subscriptions.map((entry) => entry.channel).sort()).toEqual([EXTERNAL, USER].sort());
        },
        { timeout: 60_000, interval: 100 },
      );
      expect(realtimeStatusStore.getState().status).toBe('connected');
      const view = (await fake.control('GET', '/realtime')) as RealtimeView;
      expect(view).toMatchObject({ authorizations: 2, refused: [] });

      // The burst is whole however slowly the events travel: the connector's window waits on a clock
      // that moves only when the test runs it.
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      const update = { channel: EXTERNAL, event: INVENTORY_UPDATE, data: { type: INVENTORY_UPDATE, tenant: 'tenant-cafe-norte' } };
      for (let i = 0; i < 3; i += 1) await fake.control('POST', '/realtime/trigger', update);
      await until('the three updates at the client', () => received === 3);
      expect(controller.refreshLiveData).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(REALTIME_DEBOUNCE_MS);
      expect(controller.refreshLiveData).toHaveBeenCalledTimes(1);
      // Nothing more arrives after the burst: still one refresh once the window has long passed.
      await vi.advanceTimersByTimeAsync(REALTIME_DEBOUNCE_MS * 4);
      expect(controller.refreshLiveData).toHaveBeenCalledTimes(1);
      expect(markQueriesStale).toHaveBeenCalledTimes(1);
      expect(realtimeStatusStore.getState().lastEventAt).not.toBeNull();
    } finally {
      vi.useRealTimers();
      stop();
    }
    expect(realtimeStatusStore.getState().status).toBe('off');
  });
});
