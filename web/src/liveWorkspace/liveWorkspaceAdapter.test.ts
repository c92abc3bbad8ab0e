import { describe, expect, it } from 'vitest';
import { newOrder, parseRecord, workspaceSnapshotSchema, type OrderScope, type WorkspaceSnapshot } from '../domain';
import { CashSessionGateway, LiveGateway } from '../gateway';
import { deviceContext, failure, MemoryScopedStorage, pairedClient, registerClient, ScriptedTransport } from '../service/testing';
import { COMMAND_NOT_AVAILABLE_TEXT } from '../shell';
import {
  createLiveWorkspaceAdapter,
  DEFAULT_OPERATOR_NAME,
  loadLiveWorkspace,
  OTHER_REGISTER_SHIFT_TEXT,
  OTHER_TERMINAL_TEXT,
  OTHER_WORKSPACE_TEXT,
  OWNER_CHANGED_TEXT,
} from './liveWorkspaceAdapter';
import { normalizeRole } from './roles';

const PRODUCTS = 'GET /api/mobile/pos/products';
const CATEGORIES = 'GET /api/mobile/pos/categories';
const CUSTOMERS = 'GET /api/mobile/pos/customers';

const serviceProduct = (documentId: string, price = 38) => ({
  id: 101,
  documentId,
  name: 'Café americano',
  sku: 'CAF-001',
  price,
  stock: 12,
  isService: false,
  kind: 'product',
  trackStock: true,
  isGlobal: false,
  branchDocumentId: 'branch-centro',
  subcategoryId: 11,
});
const categories = { data: [{ documentId: 'cat-bebidas', name: 'Bebidas', subcategories: [{ id: 11, documentId: 'sub-1', name: 'Calientes' }] }] };

function catalogueTransport(): ScriptedTransport {
  return new ScriptedTransport()
    .answer(PRODUCTS, { status: 200, body: { data: [serviceProduct('prod-americano')] } })
    .answer(CATEGORIES, { status: 200, body: categories });
}

function paired(transport = catalogueTransport()) {
  const { client } = pairedClient(transport);
  const storage = new MemoryScopedStorage();
  const gateway = new LiveGateway(client, storage);
  return { client, transport, storage, gateway, adapter: createLiveWorkspaceAdapter(gateway) };
}

/** Moves the connection to another register of the branch, as a new pairing would. */
function switchRegister(client: ReturnType<typeof pairedClient>['client']) {
  client.store.setState((state) => ({ scope: { ...state.scope!, registerId: 'register-2' }, registerId: 'register-2' }));
}

function liveSnapshot(scope: OrderScope, overrides: Record<string, unknown> = {}): WorkspaceSnapshot {
  return parseRecord(workspaceSnapshotSchema, {
    version: 1,
    mode: 'live',
    revision: 1,
    orvixDeviceDocumentId: 'orvix-1',
    currentOrder: newOrder(1, scope),
    nextOrderNumber: 2,
    heldOrders: [],
    sales: [],
    currentShift: null,
    closedShifts: [],
    actor: { id: '7', name: 'Ana', role: 'supervisor' },
    ...overrides,
  });
}

describe('normalizeRole', () => {
  it.each([
    ['Administrador', 'admin'],
    [' PROPIETARIO ', 'admin'],
    ['Jefe_Caja', 'supervisor'],
    ['jefe-caja', 'supervisor'],
    ['Gerente', 'supervisor'],
    ['Contabilidad', 'contador'],
    ['Sales Person', 'ventas'],
    ['cajera', 'ventas'],
    ['almacenista', 'staff'],
    ['', 'staff'],
  ])('%s counts as %s', (word, role) => {
    expect(normalizeRole(word)).toBe(role);
  });
});

describe('the owner of a live workspace adapter', () => {
  it('is a copy of the connection scope taken when it was built', () => {
    const { adapter, gateway } = paired();
    expect(adapter.owner).toEqual(gateway.offlineScope());
    expect(adapter.owner).not.toBe(gateway.offlineScope());
    expect(adapter.owner.deviceId).toBe('orvix-device:orvix-1');
  });

  it('cannot be taken without a connection that may sell', () => {
    const { client, gateway } = paired();
    client.disconnect();
    expect(() => createLiveWorkspaceAdapter(gateway)).toThrow('Inicia sesión y selecciona una caja de Quolvane.');
  });

  it('refuses a catalogue read whose register changed while it was in flight, with nothing returned', async () => {
    const transport = new ScriptedTransport().answer(PRODUCTS, { status: 200, body: { data: [serviceProduct('prod-americano')] } });
    const { client, adapter } = paired(transport);
    transport.answer(CATEGORIES, async () => {
      switchRegister(client);
      return { status: 200, body: categories };
    });
    const refused = await failure(adapter.refreshCatalog());
    expect(refused).toMatchObject({ status: 409, code: 'SCOPE_CHANGED', message: OWNER_CHANGED_TEXT });
    // Once changed, every further call is refused before it is sent.
    const sent = transport.sent.length;
    await expect(adapter.preview(newOrder(1, { branchId: 'branch-centro', branchName: 'Centro', registerId: 'register-1', registerName: 'Caja 1' }))).rejects.toThrow(OWNER_CHANGED_TEXT);
    expect(transport.sent.length).toBe(sent);
  });

  it('gives a lock back when the owner changed while it was taken', async () => {
    const { client, adapter, gateway } = paired();
    const orderId = crypto.randomUUID();
    const acquire = gateway.acquireOrvixOrderMutation.bind(gateway);
    gateway.acquireOrvixOrderMutation = async (id: string) => {
      const release = await acquire(id);
      switchRegister(client);
      return release;
    };
    await expect(adapter.acquireOrvixOrderMutation(orderId)).rejects.toThrow(OWNER_CHANGED_TEXT);
    client.store.setState((state) => ({ scope: { ...state.scope!, registerId: 'register-1' }, registerId: 'register-1' }));
    gateway.acquireOrvixOrderMutation = acquire;
    const release = await adapter.acquireOrvixOrderMutation(orderId);
    release();
  });
});

describe('a paired terminal adapter', () => {
  it('reads no customers and takes its rules from a copy of the device context', async () => {
    const { adapter, client, transport } = paired();
    const refreshed = await adapter.refresh();
    expect(transport.count(CUSTOMERS)).toBe(0);
    expect(refreshed.customers).toEqual([]);
    expect(refreshed.settings).toEqual(client.orvixDeviceContext!.settings);
    refreshed.settings.payments.card = !refreshed.settings.payments.card;
    expect(refreshed.settings).not.toEqual(client.orvixDeviceContext!.settings);
    expect(refreshed.products).toEqual([
      expect.objectContaining({ id: 'prod-americano', priceCents: 3800, category: 'Bebidas', subcategory: 'Calientes', remoteBranchId: 'branch-centro' }),
    ]);
  });

  it('loads a new live workspace without a shift', async () => {
    const { gateway } = paired();
    const data = await loadLiveWorkspace(gateway);
    expect(data).toMatchObject({
      customers: [],
      currentShift: null,
      currentCashControl: null,
      actor: { id: '7', name: 'Ana', role: 'supervisor' },
      scope: { branchId: 'branch-centro', registerId: 'register-1', registerName: 'Caja 1' },
    });
  });

  it.each([
    [{ name: 'Luis', email: 'luis@example.com' }, 'Luis'],
    [{ name: '', email: 'luis@example.com' }, 'luis@example.com'],
    [{ name: null, email: null }, DEFAULT_OPERATOR_NAME],
  ])('names the operator after the user %o', (user, name) => {
    const context = deviceContext();
    Object.assign(context.context.user, user);
    const { client } = pairedClient(catalogueTransport());
    client.acceptOrvixDeviceContext(context);
    expect(createLiveWorkspaceAdapter(new LiveGateway(client, new MemoryScopedStorage())).actor().name).toBe(name);
  });

  it('may prepare a terminal sale only with an open register session and a ready terminal', () => {
    for (const [open, ready, expected] of [[true, true, true], [false, true, false], [true, false, false]] as const) {
      const context = { ...deviceContext(), hasOpenRegisterSession: open, terminalReady: ready };
      const { client } = pairedClient();
      client.acceptOrvixDeviceContext(context);
      expect(createLiveWorkspaceAdapter(new LiveGateway(client, new MemoryScopedStorage())).canPrepareOrvixTerminal()).toBe(expected);
    }
  });

  it.each<[string, Record<string, unknown>, string | null]>([
    ['its own snapshot', {}, null],
    ['a snapshot of another terminal', { orvixDeviceDocumentId: 'orvix-2' }, OTHER_TERMINAL_TEXT],
    ['a snapshot without a terminal', { orvixDeviceDocumentId: undefined }, OTHER_TERMINAL_TEXT],
    ['a snapshot of another user', { actor: { id: '8', name: 'Luis', role: 'ventas' } }, OTHER_WORKSPACE_TEXT],
    ['a demo snapshot', { mode: 'demo', orvixDeviceDocumentId: undefined }, OTHER_TERMINAL_TEXT],
  ])('answers whether %s is current', (_name, overrides, refusal) => {
    const { adapter, gateway } = paired();
    const snapshot = liveSnapshot(gateway.scope(), overrides);
    if (refusal === null) expect(() => adapter.assertCurrent(snapshot)).not.toThrow();
    else expect(() => adapter.assertCurrent(snapshot)).toThrow(expect.objectContaining({ status: 409, code: 'SCOPE_MISMATCH', message: refusal }));
  });

  it('refuses an order of another register of the branch', () => {
    const { adapter, gateway } = paired();
    const snapshot = liveSnapshot({ ...gateway.scope(), registerId: 'register-2' });
    expect(() => adapter.assertCurrent(snapshot)).toThrow(OTHER_WORKSPACE_TEXT);
  });

  it('keeps no cash shift: no session is opened, not even with a cash gateway offered', async () => {
    const { client, gateway, transport } = paired();
    const adapter = createLiveWorkspaceAdapter(gateway, new CashSessionGateway(client, new MemoryScopedStorage()));
    const scope = gateway.scope();
    expect((await failure(adapter.openShift(10_000, scope))).message).toBe(COMMAND_NOT_AVAILABLE_TEXT);
    expect((await failure(adapter.openShift(10_000, { ...scope, registerId: 'register-2' }))).message).toBe(OTHER_REGISTER_SHIFT_TEXT);
    expect(transport.sent).toEqual([]);
  });
});

describe('a register session without a paired terminal', () => {
  it("reads its customers with the catalogue and the register's rules from the service", async () => {
    const transport = catalogueTransport()
      .answer(CUSTOMERS, { status: 200, body: { data: [{ documentId: 'cust-1', firstName: 'Eva', lastName: 'Ruiz', credit_balance: 0 }] } })
      .answer('GET /api/mobile/pos/discount-approvals/settings', {
        status: 200,
        body: { data: { enabled: false, requireReason: true, requestExpiresMinutes: 15, maxDiscountBasisPoints: 0 } },
      })
      .answer('GET /api/mobile/pos/cash-control/settings', {
        status: 200,
        body: { data: { warningDifferenceCents: 1, noteRequiredDifferenceCents: 2, approvalRequiredDifferenceCents: 3, extraordinaryWithdrawCents: 4 } },
      })
      .answer('GET /api/tenant/quote-settings', { status: 200, body: { settings: { default_validity_days: 7 } } })
      .answer('GET /api/mobile/pos/transfer/settings', {
        status: 200,
        body: { settings: { enabled: false, bank_name: '', account_holder: '', clabe: '', reference_prefix: '', instructions: '' } },
      })
      .answer('GET /api/mobile/pos/card/availability', { status: 200, body: { manualCardEnabled: true, cardProviderEnabled: false, cardProvider: '' } });
    const { client } = registerClient(transport);
    const adapter = createLiveWorkspaceAdapter(new LiveGateway(client, new MemoryScopedStorage()));
    const refreshed = await adapter.refresh();
    expect(refreshed.customers).toEqual([expect.objectContaining({ id: 'cust-1', name: 'Eva Ruiz', remoteTenantId: 'tenant-1' })]);
    expect(refreshed.settings).toMatchObject({ quoteValidityDays: 7, cash: { extraordinaryWithdrawCents: 4 }, payments: { card: true, cardProvider: 'manual' } });
    expect(adapter.isOrvixDevice).toBe(false);
  });
});
