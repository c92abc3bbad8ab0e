// The live workspace of a paired terminal against the fake service, through the real native host: the
// terminal pairs, opens its connected workspace and keeps it current, as the program does.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ScopedStorage, type RevisionedEnvelope, type ScopedWrite } from '../persistence';
import { LiveWorkspaceRepository, orvixDeviceClient, orvixDeviceTransport, ServiceClient, type ServiceTransport } from '../service';
import { LiveGateway } from '../gateway';
import { failure } from '../service/testing';
import { startPairedTerminal, type PairedTerminal } from '../service/testing/pairedTerminal';
import { demoSnapshot, Workspace } from '../workspace';
import { createMemoryRepository } from '../workspace/testing/memoryRepository';
import { OTHER_TERMINAL_WORKSPACE_TEXT, WorkspaceSwitcher } from './workspaceSwitch';

const CATEGORIES_PATH = '/api/mobile/pos/categories';

/** The native scoped state, counting the saves it stores (a batch of rows is one). */
class CountingStorage extends ScopedStorage {
  saves = 0;

  override async save<T>(key: string, envelope: RevisionedEnvelope<T>, expectedRevision: number): Promise<void> {
    await super.save(key, envelope, expectedRevision);
    this.saves += 1;
  }

  override async saveMany(writes: readonly ScopedWrite[]): Promise<void> {
    await super.saveMany(writes);
    this.saves += 1;
  }
}

describe('the live workspace of a paired terminal against the service', { timeout: 60_000 }, () => {
  let terminal: PairedTerminal;
  let client: ServiceClient;
  let storage: CountingStorage;
  let gateway: LiveGateway<ServiceClient>;
  let workspace: Workspace;
  /** Runs once after the next reply of the path arrives, before the client reads it. */
  let afterReply: { path: string; run: () => void } | null = null;

  const control = <T>(method: string, path: string, body?: unknown) => terminal.fake.control(method, path, body) as Promise<T>;
  const newSwitcher = () => new WorkspaceSwitcher({ gateway }, new Workspace(createMemoryRepository(), demoSnapshot));
  const snapshot = () => workspace.store.getState().snapshot!;

  /** The same pairing moved to another register of the branch, as the service would describe it. */
  function otherRegisterContext() {
    const moved = structuredClone(terminal.context);
    moved.registerId = 'register-otra';
    moved.registers = [{ ...moved.registers[0]!, documentId: 'register-otra', name: 'Caja 2' }];
    moved.device.registerDocumentId = 'register-otra';
    return moved;
  }

  beforeAll(async () => {
    terminal = await startPairedTerminal();
    const device: ServiceTransport = orvixDeviceTransport(orvixDeviceClient, () => client.orvixDeviceContext);
    client = new ServiceClient({
      transport: async (request) => {
        const reply = await device(request);
        const hook = afterReply;
        if (hook && request.path.startsWith(hook.path)) {
          afterReply = null;
          hook.run();
        }
        return reply;
      },
      catalogStorage: new ScopedStorage(),
    });
    storage = new CountingStorage();
    gateway = new LiveGateway(client, storage);
    workspace = await newSwitcher().enterOrvixDeviceWorkspace(terminal.context);
  }, 600_000);

  afterAll(async () => {
    await terminal?.stop();
  });

  it("opens with the paired register's products and the terminal's rules, without customers or a shift", async () => {
    const served = (await client.allProducts()).map((product) => product.documentId);
    expect(served.length).toBeGreaterThan(0);
    expect(snapshot()).toMatchObject({
      mode: 'live',
      orvixDeviceDocumentId: terminal.context.device.documentId,
      currentOrder: { number: 1, scope: { branchId: terminal.context.context.branch.documentId, registerId: terminal.context.registerId } },
      settings: terminal.context.settings,
      customers: [],
      currentShift: null,
      closedShifts: [],
    });
    expect(snapshot().catalogOverrides.map((product) => product.id)).toEqual(served);
    expect(workspace.live?.isOrvixDevice).toBe(true);
  });

  it("saves nothing on the minute's refresh when nothing changed, and the new price when one did", async () => {
    const saves = storage.saves;
    await workspace.refreshLive();
    await workspace.refreshLiveData();
    expect(storage.saves).toBe(saves);

    const [first] = snapshot().catalogOverrides;
    await control('POST', '/catalogue/products', { documentId: first!.id, price: first!.priceCents / 100 + 1 });
    try {
      await workspace.refreshLive();
      expect(storage.saves).toBe(saves + 1);
      expect(snapshot().catalogOverrides[0]?.priceCents).toBe(first!.priceCents + 100);
    } finally {
      await control('POST', '/catalogue/products', { documentId: first!.id, price: first!.priceCents / 100 });
      await workspace.refreshLive();
    }
  });

  it('refuses a refresh during which the terminal moved to another register, with nothing saved', async () => {
    const before = snapshot();
    const saves = storage.saves;
    afterReply = { path: CATEGORIES_PATH, run: () => client.acceptOrvixDeviceContext(otherRegisterContext()) };
    try {
      const refused = await failure(workspace.refreshLive());
      expect(refused).toMatchObject({ status: 409, code: 'SCOPE_CHANGED' });
      expect(snapshot()).toBe(before);
      expect(storage.saves).toBe(saves);
    } finally {
      client.acceptOrvixDeviceContext(terminal.context);
    }
    // Back on its own register, the same workspace refreshes again.
    await workspace.refreshLive();
  });

  it("blocks the terminal on a stored workspace of another terminal and keeps that workspace's orders", async () => {
    const repository = new LiveWorkspaceRepository(gateway.offlineScope(), storage);
    const stored = (await repository.load())!;
    const foreign = { ...stored, orvixDeviceDocumentId: 'orvix-otro', revision: stored.revision + 1 };
    await repository.save(foreign, stored.revision);

    await expect(newSwitcher().enterOrvixDeviceWorkspace(terminal.context)).rejects.toThrow(OTHER_TERMINAL_WORKSPACE_TEXT);
    expect(client.store.getState()).toMatchObject({ mutationsEnabled: false, error: OTHER_TERMINAL_WORKSPACE_TEXT });
    expect(await repository.load()).toEqual(foreign);
  });
});
