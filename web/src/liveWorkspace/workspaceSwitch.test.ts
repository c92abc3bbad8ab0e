import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { testUuid } from '../domain/testData';
import { LiveWorkspaceRepository } from '../service';
import { LiveGateway } from '../gateway';
import { deviceContext, MemoryScopedStorage, pairedClient, ScriptedTransport } from '../service/testing';
import { appModeStore, uiStore } from '../shell';
import { demoSnapshot, Workspace, type TransactionResult } from '../workspace';
import { AUDIT_KEEP_COUNT, SETTLED_DRAIN_MAX_WRITES } from '../workspace/settledHistory';
import { createMemoryRepository } from '../workspace/testing/memoryRepository';
import { HISTORY_DRAIN_GAP_MS, HISTORY_PASS_DELAY_MS } from '../workspace/workspace';
import { MXN_ONLY_TEXT } from './liveSettings';
import { loadLiveWorkspace } from './liveWorkspaceAdapter';
import {
  HANDOVER_TARGET_CHANGED_TEXT,
  initialLiveSnapshot,
  OTHER_TERMINAL_WORKSPACE_TEXT,
  WAIT_FOR_OPERATION_TEXT,
  WAIT_FOR_ORDER_OPERATION_TEXT,
  WORKSPACE_CHOICE_KEY,
  WorkspaceSwitcher,
} from './workspaceSwitch';

const PRODUCTS = 'GET /api/mobile/pos/products';
const CATEGORIES = 'GET /api/mobile/pos/categories';
const SESSION_TARGET = { tenantDocumentId: 'tenant-1', branchDocumentId: 'branch-centro', registerDocumentId: 'register-1' };

const serviceProduct = {
  documentId: 'prod-latte',
  name: 'Latte',
  sku: 'CAF-002',
  price: 52,
  stock: 80,
  isService: false,
  kind: 'product',
  trackStock: true,
  isGlobal: false,
  branchDocumentId: 'branch-centro',
};

async function setup(options: { products?: 'ok' | 'fail' } = {}) {
  const transport = new ScriptedTransport().answer(CATEGORIES, { status: 200, body: { data: [] } });
  const price = { pesos: serviceProduct.price };
  transport.answer(
    PRODUCTS,
    options.products === 'fail' ? { status: 503, body: { error: 'Servicio no disponible' } } : () => ({ status: 200, body: { data: [{ ...serviceProduct, price: price.pesos }] } }),
  );
  const { client } = pairedClient(transport);
  const storage = new MemoryScopedStorage();
  const gateway = new LiveGateway(client, storage);
  const demo = new Workspace(createMemoryRepository(), demoSnapshot);
  await demo.initialize();
  const switcher = new WorkspaceSwitcher({ gateway }, demo);
  return { transport, client, storage, gateway, demo, switcher, price };
}

/** A transaction of the active workspace that runs until the returned function is called. */
function holdTransaction(workspace: Workspace): () => Promise<void> {
  let finish!: () => void;
  const running = workspace.transact((draft) => new Promise<TransactionResult<undefined>>((resolve) => (finish = () => resolve({ next: draft, value: undefined }))));
  return async () => {
    finish();
    await running;
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

beforeEach(() => {
  appModeStore.setState({ mode: 'demo', epoch: 0, switching: false, entry: 'booting', activeWorkspace: null });
  uiStore.setState({ modal: 'settings' });
});

describe('switching to the connected workspace', () => {
  it("opens the paired terminal's workspace with the service's catalogue and the device's rules", async () => {
    const { switcher, client } = await setup();
    const workspace = await switcher.enterOrvixDeviceWorkspace(deviceContext());

    expect(switcher.activeWorkspace).toBe(workspace);
    expect(workspace.store.getState().snapshot).toMatchObject({
      mode: 'live',
      orvixDeviceDocumentId: 'orvix-1',
      nextOrderNumber: 2,
      currentOrder: { number: 1, scope: { registerId: 'register-1', registerName: 'Caja 1' } },
      currentShift: null,
      customers: [],
      catalogOverrides: [expect.objectContaining({ id: 'prod-latte', priceCents: 5200 })],
      settings: client.orvixDeviceContext!.settings,
    });
    expect(appModeStore.getState()).toMatchObject({ mode: 'live', entry: 'pos', epoch: 1, switching: false, activeWorkspace: workspace });
    expect(uiStore.getState().modal).toBeNull();
  });

  it('remembers the connected choice, and opens even where the browser refuses to remember it', async () => {
    const remembered = new Map<string, string>();
    vi.stubGlobal('localStorage', { setItem: (key: string, value: string) => remembered.set(key, value) });
    await (await setup()).switcher.switchToLiveWorkspace();
    expect(remembered.get(WORKSPACE_CHOICE_KEY)).toBe('live');

    vi.stubGlobal('localStorage', {
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    });
    const { switcher } = await setup();
    const opened = await switcher.switchToLiveWorkspace();
    expect(switcher.activeWorkspace).toBe(opened);
  });

  it('remembers the connected destination once the workspace is loaded, and a failure to keep it changes nothing', async () => {
    const { switcher, client } = await setup();
    const remember = vi.spyOn(client, 'rememberConnectedWorkspace');
    const opened = await switcher.switchToLiveWorkspace();
    expect(remember).toHaveBeenCalledTimes(1);
    expect(switcher.activeWorkspace).toBe(opened);

    const again = await setup();
    vi.spyOn(again.client, 'rememberConnectedWorkspace').mockRejectedValue(new Error('No se pudo guardar la sesión.'));
    await expect(again.switcher.switchToLiveWorkspace()).rejects.toThrow('No se pudo guardar la sesión.');
    expect(again.switcher.activeWorkspace).toBe(again.demo);
    expect(appModeStore.getState()).toMatchObject({ switching: false, epoch: 1 });
  });

  it.each<[string, string | null, boolean]>([
    ['pesos', 'MXN', true],
    ['no currency named', '', true],
    ['dollars', 'USD', false],
    ['pesos in lower case', 'mxn', false],
  ])("opens a paired terminal's workspace for a business in %s only when its prices are pesos", async (_name, currencyCode, opens) => {
    const { switcher, demo } = await setup();
    const context = deviceContext();
    context.context.tenant.currencyCode = currencyCode;
    const entered = switcher.enterOrvixDeviceWorkspace(context);
    if (opens) {
      const opened = await entered;
      expect(switcher.activeWorkspace).toBe(opened);
    } else {
      await expect(entered).rejects.toThrow(MXN_ONLY_TEXT);
      expect(switcher.activeWorkspace).toBe(demo);
      expect(appModeStore.getState()).toMatchObject({ mode: 'demo', switching: false });
    }
  });

  it('opens the same stored workspace again, with its orders, on the next start', async () => {
    const first = await setup();
    const opened = await first.switcher.enterOrvixDeviceWorkspace(deviceContext());
    const orderId = opened.store.getState().snapshot!.currentOrder.id;

    const again = new WorkspaceSwitcher({ gateway: new LiveGateway(first.client, first.storage) }, first.demo);
    const reopened = await again.enterOrvixDeviceWorkspace(deviceContext());
    expect(reopened.store.getState().snapshot!.currentOrder.id).toBe(orderId);
  });

  it('refuses while the active workspace runs a transaction, and changes nothing', async () => {
    const { switcher, demo, transport, client } = await setup();
    const finish = holdTransaction(demo);
    const epoch = client.epoch;
    await expect(switcher.switchToLiveWorkspace()).rejects.toThrow(WAIT_FOR_OPERATION_TEXT);
    await expect(switcher.enterOrvixDeviceWorkspace(deviceContext())).rejects.toThrow(WAIT_FOR_ORDER_OPERATION_TEXT);
    await finish();
    expect(transport.sent).toEqual([]);
    expect(client.epoch).toBe(epoch);
    expect(switcher.activeWorkspace).toBe(demo);
    expect(appModeStore.getState()).toMatchObject({ mode: 'demo', switching: false, epoch: 0 });
  });

  it('refuses a second switch while one runs', async () => {
    const { switcher } = await setup();
    const first = switcher.switchToLiveWorkspace();
    await expect(switcher.switchToLiveWorkspace()).rejects.toThrow(WAIT_FOR_OPERATION_TEXT);
    await first;
    expect(appModeStore.getState().epoch).toBe(1);
  });

  it('leaves the demo workspace active when the live load fails', async () => {
    const { switcher, demo, storage } = await setup({ products: 'fail' });
    await expect(switcher.switchToLiveWorkspace()).rejects.toThrow('Servicio no disponible');
    expect(switcher.activeWorkspace).toBe(demo);
    expect(appModeStore.getState()).toMatchObject({ mode: 'demo', switching: false, epoch: 0 });
    expect(uiStore.getState().modal).toBe('settings');
    expect(storage.saves).toBe(0);
  });

  it.each([
    ['another register', { ...SESSION_TARGET, registerDocumentId: 'register-2' }],
    ['the branch in other letters', { ...SESSION_TARGET, branchDocumentId: 'Branch-Centro' }],
  ])('refuses a hand-over to %s before anything is read or written', async (_name, target) => {
    const { switcher, transport, storage } = await setup();
    await expect(switcher.switchToLiveWorkspace(target)).rejects.toThrow(HANDOVER_TARGET_CHANGED_TEXT);
    expect(transport.sent).toEqual([]);
    expect(storage.saves).toBe(0);
    expect(appModeStore.getState().switching).toBe(false);
  });

  it("opens the workspace for a hand-over to the session's own register", async () => {
    const { switcher } = await setup();
    await switcher.switchToLiveWorkspace(SESSION_TARGET);
    expect(appModeStore.getState().mode).toBe('live');
  });

  it("blocks the terminal on a stored workspace of another terminal and keeps that workspace's orders", async () => {
    const { switcher, gateway, storage, client, demo } = await setup();
    const foreign = { ...initialLiveSnapshot(await loadLiveWorkspace(gateway), 'orvix-2'), revision: 1 };
    const repository = new LiveWorkspaceRepository(gateway.offlineScope(), storage);
    await repository.save(foreign, 0);
    const stored = [...storage.texts.entries()];

    await expect(switcher.enterOrvixDeviceWorkspace(deviceContext())).rejects.toThrow(OTHER_TERMINAL_WORKSPACE_TEXT);
    expect(client.store.getState()).toMatchObject({ mutationsEnabled: false, error: OTHER_TERMINAL_WORKSPACE_TEXT });
    expect([...storage.texts.entries()]).toEqual(stored);
    expect(switcher.activeWorkspace).toBe(demo);
    expect(appModeStore.getState()).toMatchObject({ mode: 'demo', switching: false });
  });
});

describe('a workspace replaced over the same stored workspace', () => {
  const REMEMBER_FAILED = 'No se pudo guardar la sesión.';
  /** Audit entries past their time, several pieces of the drain between customers. */
  const BACKLOG = 4 * SETTLED_DRAIN_MAX_WRITES;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  /** The paired terminal's stored workspace, with a backlog its first load drains piece by piece. */
  async function storeBacklog({ gateway, storage }: Awaited<ReturnType<typeof setup>>) {
    const initial = initialLiveSnapshot(await loadLiveWorkspace(gateway), 'orvix-1');
    const entry = (daysAgo: number) => ({
      id: testUuid(),
      at: new Date(Date.now() - daysAgo * 24 * 60 * 60 * 1000).toISOString(),
      actor: initial.actor,
      action: 'product_saved',
      entityId: 'prod-latte',
      detail: '',
    });
    const audit = [...Array.from({ length: AUDIT_KEEP_COUNT }, () => entry(1)), ...Array.from({ length: BACKLOG }, () => entry(200))];
    await new LiveWorkspaceRepository(gateway.offlineScope(), storage).save({ ...initial, revision: 1, audit }, 0);
  }

  /** Opens the terminal's workspace and lets it start draining, or fails the switch right after its load. */
  async function enter(context: Awaited<ReturnType<typeof setup>>, outcome: 'opens' | 'fails after its load') {
    if (outcome === 'fails after its load') vi.spyOn(context.client, 'rememberConnectedWorkspace').mockRejectedValueOnce(new Error(REMEMBER_FAILED));
    const entered = context.switcher.enterOrvixDeviceWorkspace(deviceContext());
    if (outcome === 'fails after its load') await expect(entered).rejects.toThrow(REMEMBER_FAILED);
    else await entered;
    await vi.advanceTimersByTimeAsync(HISTORY_PASS_DELAY_MS + HISTORY_DRAIN_GAP_MS);
  }

  it.each<[string, ('opens' | 'fails after its load')[], 'new price' | 'same price']>([
    ['a start check retried after the workspace opened', ['opens', 'opens'], 'same price'],
    ['a switch that failed after its load, then one that opens', ['fails after its load', 'opens'], 'same price'],
    ['a switch that failed after its load saved a new price over the active one', ['opens', 'fails after its load'], 'new price'],
  ])("leaves one workspace at work, whose changes are saved: %s", async (_name, outcomes, price) => {
    const context = await setup();
    await storeBacklog(context);
    for (const [index, outcome] of outcomes.entries()) {
      if (index > 0 && price === 'new price') context.price.pesos += 1;
      await enter(context, outcome);
    }
    const active = context.switcher.activeWorkspace;
    const note = async (text: string) => {
      await active.editOrder((order) => ({ ...order, note: text }), true);
      expect(active.store.getState()).toMatchObject({ error: null, snapshot: { currentOrder: { note: text } } });
    };

    await note('mientras drena');
    await vi.advanceTimersByTimeAsync(HISTORY_PASS_DELAY_MS + (BACKLOG / SETTLED_DRAIN_MAX_WRITES + 1) * HISTORY_DRAIN_GAP_MS);
    await note('después');
    const stored = await new LiveWorkspaceRepository(context.gateway.offlineScope(), context.storage).load();
    expect(stored).toEqual(active.store.getState().snapshot);
    expect(stored).toMatchObject({ audit: { length: AUDIT_KEEP_COUNT }, catalogOverrides: [{ priceCents: context.price.pesos * 100 }] });
  });
});
