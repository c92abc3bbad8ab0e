// A register's connected workspace against the fake service through the real native host under the
// register's identifier: every request travels through the host's relay and the workspace is kept in
// the host's scoped state, as in the program.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { ScopedStorage } from '../persistence';
import { ServiceClient } from '../service';
import { CashSessionGateway, LiveGateway } from '../gateway';
import { failure } from '../service/testing';
import { signInAtDesk } from '../service/testing/inProcessFake';
import { startFakeService, type FakeService } from '../service/testing/fakeService';
import { nativeServiceTransport } from '../service/transport';
import { installFakeShell, type FakeShell } from '../shell/testing';
import { requireTestHost, startTestHost, type TestHost } from '../shell/testHost';
import { startTestKeyring, type TestKeyring } from '../shell/testKeyring';
import type { Sale } from '../domain';
import { demoSnapshot, Workspace } from '../workspace';
import { createMemoryRepository } from '../workspace/testing/memoryRepository';
import { PRODUCT_UNCONFIRMED_TEXT } from './registerCatalog';
import { WorkspaceSwitcher } from './workspaceSwitch';

const REGISTER = 'com.quolvane.zelto';
const P = '/api/mobile/pos';

interface RecordedRequest {
  method: string;
  url: string;
  body: string;
}

/** A register signed in as the desk's supervisor, its requests relayed by the host. */
function signedInRegister(): ServiceClient {
  const client = new ServiceClient({ transport: nativeServiceTransport });
  signInAtDesk(client);
  return client;
}

describe("a register's connected workspace through the native host", { timeout: 120_000 }, () => {
  let fake: FakeService;
  let keyring: TestKeyring;
  let host: TestHost;
  let shell: FakeShell;
  let dataHome: string;
  let client: ServiceClient;
  let workspace: Workspace;

  const control = <T>(method: string, path: string, body?: unknown) => fake.control(method, path, body) as Promise<T>;
  const snapshot = () => workspace.store.getState().snapshot!;
  const requests = async (route: string) =>
    (await control<RecordedRequest[]>('GET', '/requests')).filter((request) => `${request.method} ${request.url.split('?')[0]}` === route);

  beforeAll(async () => {
    requireTestHost();
    vi.stubEnv('VITE_QUOLVANE_IDENTIFIER', REGISTER);
    fake = await startFakeService();
    // Opening the workspace remembers it in the signed-in session, which the keyring keeps.
    keyring = await startTestKeyring();
    dataHome = mkdtempSync(join(tmpdir(), 'zelto-register-workspace-'));
    host = startTestHost(REGISTER, dataHome, { env: { ...fake.hostEnv, ...keyring.env } });
    shell = installFakeShell((command, args) => host.call(command, args));
    await control('POST', '/session', { state: 'none' });
    client = signedInRegister();
    const storage = new ScopedStorage();
    const gateway = new LiveGateway(client, storage);
    const switcher = new WorkspaceSwitcher({ gateway, cash: new CashSessionGateway(client, storage) }, new Workspace(createMemoryRepository(), demoSnapshot));
    workspace = await switcher.switchToLiveWorkspace();
  });

  afterAll(async () => {
    vi.unstubAllEnvs();
    shell?.remove();
    await host?.stop();
    await keyring?.stop();
    await fake?.stop();
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  it('opens a shift in a register session, records a movement and closes it', async () => {
    expect(snapshot()).toMatchObject({ mode: 'live', currentShift: null, customers: [expect.objectContaining({ remoteId: 'cus-eva' })] });
    const shift = await workspace.openShift(30_000);
    await workspace.movement('in', 2_000, 'Cambio del banco');
    const closed = await workspace.closeShift(32_000);
    expect(closed).toMatchObject({ status: 'closed', closed: { countedCents: 32_000, differenceCents: 0 } });
    expect(snapshot()).toMatchObject({ currentShift: null, closedShifts: [{ id: shift.id, remoteId: shift.remoteId, countedCents: 32_000 }] });
    const sessions = await control<{ documentId: string; session_status: string }[]>('GET', '/register/sessions');
    expect(sessions.find((session) => session.documentId === shift.remoteId)).toMatchObject({ session_status: 'closed' });
  });

  it('keeps nothing of a product save answered with another tax treatment', async () => {
    const before = snapshot();
    const latte = before.catalogOverrides.find((product) => product.remoteId === 'prod-latte')!;
    await control('POST', '/faults', {
      path: `${P}/products/prod-latte`,
      mode: 'reply',
      body: { data: { id: 102, documentId: 'prod-latte', name: 'Latte', sku: 'CAF-002', price: 60, stock: 80, isService: false, kind: 'product', trackStock: true, isGlobal: false, taxCategoryCode: 'EXENTO' } },
    });
    // The supervisor may save products of the branch; the answer does not confirm the tax treatment sent.
    const refused = await failure(workspace.upsertProduct({ ...latte, priceCents: 6_000 }, { updateStock: false }));
    expect([refused.message, refused.code]).toEqual([PRODUCT_UNCONFIRMED_TEXT, 'PRODUCT_UPDATE_UNCERTAIN']);
    expect(snapshot()).toBe(before);
  });

  it('pays a balance in two parts under the operation key and each part index', async () => {
    // A balance is taken in an open shift.
    await workspace.openShift(10_000);
    const gateway = workspace.live!;
    const sale = await client.createOrder({
      idempotencyKey: `venta-a-credito-${crypto.randomUUID()}`,
      lines: [{ id: 102, sku: 'CAF-002', name: 'Latte', price: 5_200, qty: 2, taxCategory: 'IVA16' }],
    });
    const orderId = sale.data.documentId;
    const parts = [
      { method: 'cash' as const, amountCents: 4_000 },
      { method: 'cash' as const, amountCents: 1_000 },
    ];
    await gateway.payBalance({ mode: 'live', remoteDocumentId: orderId } as Sale, parts, 'abono-host', { operatorConfirmed: true });
    const sent = await requests(`POST ${P}/orders/${orderId}/credit-payments`);
    expect(sent.map((request) => (JSON.parse(request.body) as { idempotencyKey: string }).idempotencyKey)).toEqual(['abono-host:0', 'abono-host:1']);
  });
});
