// Test builds only: scenarios of real page code that the window test imports
// from /e2e-probe/service-probe.js into the running page, whose modules it shares,
// and runs against the fake service, through the real bridge and native commands.
// Each export is one async scenario.
import {
  type DeviceServiceResponse,
  type OrvixDeviceContext,
  QuolvaneApiError,
  ServiceEndpoints,
  listEnvelope,
  orvixDeviceClient,
  serviceClient,
  serviceProductSchema,
} from '../src/service';
import { createOperatorLock, derivePinDigest, type OperatorLockContext } from '../src/operatorLock';
import { ScopedStorage } from '../src/persistence';
import { LIVE_WORKSPACE_KEY_PREFIX, LiveWorkspaceRepository } from '../src/service/liveWorkspaceRepository';
import type { OfflineScope } from '../src/service/offlineScope';
import { createSale } from '../src/workspace';
import { currentOrderTotals, orderSchema, parseRecord, PUBLIC_CUSTOMER_ID, workspaceSettingsSchema, type WorkspaceSnapshot } from '../src/domain';
import { loadCounterReceipt, parsePrinterConfiguration } from '../src/printing';
import { pageStarted } from './pageStart';

/** Pairs this terminal with a code the service holds open. */
export async function pair(code: string, name: string): Promise<void> {
  await orvixDeviceClient.activate(code, name);
}

/** The paired terminal's context, validated. */
export async function context(): Promise<OrvixDeviceContext> {
  return orvixDeviceClient.context();
}

/** The first product page, read through the terminal's device path. */
export async function readProducts(deviceDocumentId: string): Promise<DeviceServiceResponse> {
  return orvixDeviceClient.request({ path: '/api/mobile/pos/products', method: 'GET' }, deviceDocumentId);
}

/** What the screens read of the client's session. */
function session() {
  const { status, mutationsEnabled, pending, error, registerId } = serviceClient.store.getState();
  return { status, mutationsEnabled, pending, error, registerId };
}

type Outcome<T> = { ok: true; value: T } | { ok: false; message: string; status: number | null; code: string | null };

async function outcome<T>(work: () => Promise<T>): Promise<Outcome<T>> {
  try {
    return { ok: true, value: await work() };
  } catch (failure) {
    const error = failure instanceof QuolvaneApiError ? failure : null;
    const message = failure instanceof Error ? failure.message : String(failure);
    return { ok: false, message, status: error?.status ?? null, code: error?.code ?? null };
  }
}

/** The page's service client takes the paired terminal's context; its calls then travel as device requests. */
export async function connect(): Promise<ReturnType<typeof session>> {
  serviceClient.acceptOrvixDeviceContext(await orvixDeviceClient.context());
  return session();
}

/** Product names of the first page, read by the service client, and the session after it. */
export async function clientProducts() {
  const names = await outcome(async () => {
    const reply = await serviceClient.request(ServiceEndpoints.products, listEnvelope(serviceProductSchema));
    return reply.data.map((product) => product.name);
  });
  return { names, session: session() };
}

/** Sends a terminal order of the given products to the counter. */
export async function submitOrder(localOrderId: string, productDocumentIds: string[]) {
  const registerDocumentId = serviceClient.store.getState().registerId ?? '';
  const request = {
    registerDocumentId,
    localOrderId,
    fulfillment: 'takeaway',
    note: 'Sin azúcar',
    lines: productDocumentIds.map((productDocumentId) => ({ productDocumentId, quantity: 1 })),
    expectedTotalCents: 9_000,
    expectedQuoteHash: 'e2e-quote',
  };
  return outcome(async () => (await serviceClient.orvixSubmit(request)).data);
}

export async function claimOrder(documentId: string) {
  return outcome(async () => serviceClient.orvixClaim(documentId, serviceClient.store.getState().registerId ?? ''));
}

export async function readOrder(documentId: string) {
  return outcome(async () => serviceClient.orvixRead({ documentId }, serviceClient.store.getState().registerId ?? ''));
}

const BENCH_PIN = '246810';
const BENCH_SALT = '00112233445566778899aabbccddeeff';

/** Milliseconds of each of `rounds` PIN derivations, as the operator lock runs them. */
export async function pinDerivationTimes(rounds: number): Promise<number[]> {
  const times: number[] = [];
  for (let round = 0; round < rounds; round += 1) {
    const start = performance.now();
    await derivePinDigest(BENCH_PIN, BENCH_SALT);
    times.push(performance.now() - start);
  }
  return times;
}

/** One register's operator, always able to use terminal mode: what the lock needs of a workspace. */
const probeLockContext = (): OperatorLockContext => ({
  owner: { mode: 'live', tenant: 'tenant-e2e', branch: 'branch-e2e', register: 'register-e2e', actor: '7' },
  available: true,
  canExit: true,
  canConfigure: true,
  busy: false,
  generation: 0,
  prepare: async () => {},
  start: async () => {},
  exit: async () => {},
});

/** The operator lock over the program's real scoped state, loaded as the page loads it once its start has settled. */
async function probeLock() {
  await pageStarted();
  const lock = createOperatorLock({ storage: new ScopedStorage(), context: probeLockContext });
  await lock.initialize();
  return lock;
}

/** Stores a PIN and turns terminal mode on; answers the lock's state. */
export async function lockTerminal(pin: string) {
  const lock = await probeLock();
  await lock.configurePin(pin);
  await lock.enter();
  const { active, initialized, configuredOwners } = lock.store.getState();
  return { active, initialized, configuredOwners: configuredOwners.length };
}

/** The lock as a fresh page finds it, then after a wrong and the right PIN. */
export async function unlockTerminal(wrongPin: string, pin: string) {
  const lock = await probeLock();
  const before = lock.store.getState().active;
  const wrong = await lock.unlock(wrongPin).then(() => null, () => lock.store.getState().error);
  await lock.unlock(pin);
  return { before, wrong, after: lock.store.getState().active };
}

const benchProduct = (id: string, name: string, priceCents: number) => ({
  id,
  name,
  sku: '',
  barcode: '',
  category: 'Cafetería',
  image: '/images/latte.webp',
  priceCents,
  stock: 10,
  tax: { kind: 'included', basisPoints: 1600 },
});

/** A local order sent to the counter: its ticket carries the embedded logo, drawn by the page's engine. */
function benchCounterInput() {
  const lines = [
    { product: benchProduct('latte', 'Latte', 7500), quantity: 2 },
    { product: benchProduct('concha', 'Concha', 2200), quantity: 1 },
  ];
  return {
    mode: 'local',
    reference: 'A-0042',
    order: {
      id: crypto.randomUUID(),
      number: 42,
      createdAt: new Date().toISOString(),
      scope: { branchId: 'branch-e2e', branchName: 'Centro', registerId: 'register-e2e', registerName: 'Caja 1' },
      customer: { id: PUBLIC_CUSTOMER_ID, name: 'Público general' },
      lines,
      discount: { kind: 'none' },
      printReceipt: true,
      orvix: { fulfillment: 'takeaway', note: '', submittedAt: new Date().toISOString() },
    },
    totals: currentOrderTotals(lines, { kind: 'none' }),
  };
}

/** Milliseconds of each of `rounds` preparations of a branded counter ticket with its logo, and its size. */
export async function counterTicketTimes(rounds: number): Promise<{ times: number[]; bytes: number }> {
  // Loaded before the timing: the bench times the preparation, not the loading of its chunk.
  const { prepareCounterThermalTicket } = await loadCounterReceipt();
  const input = benchCounterInput();
  const configuration = parsePrinterConfiguration({ mode: 'tcp', host: '127.0.0.1' });
  const settings = parseRecord(workspaceSettingsSchema, { receipt: { businessName: 'Café del Norte' } });
  const context = { actorId: '7', settings, assertCurrentScope: () => undefined };
  const times: number[] = [];
  let bytes = 0;
  for (let round = 0; round < rounds; round += 1) {
    const start = performance.now();
    const ticket = await prepareCounterThermalTicket(input, configuration, context, 'customer');
    times.push(performance.now() - start);
    bytes = ticket.data.length;
  }
  return { times, bytes };
}

// A shop keeps a week of sales whole and the tombstones of about twelve weeks before it, aged 8 to 88 days.
const TOMBSTONES_PER_SALE = 12;
const TOMBSTONE_AGES_DAYS = { first: 8, span: 80 };
const DAY_MS = 24 * 60 * 60 * 1000;
// Sales written per save, so no batch nears the store's limit.
const SEEDED_SALES_PER_SAVE = 500;

/** The paired terminal's stored workspace: its scope read from the key of its head row. */
async function terminalRepository(storage: ScopedStorage): Promise<LiveWorkspaceRepository> {
  const heads = (await storage.loadPrefix(LIVE_WORKSPACE_KEY_PREFIX)).filter((entry) => entry.key.endsWith('|head'));
  if (heads.length !== 1) throw new Error(`${heads.length} stored live workspaces, not one`);
  const key = heads[0]!.key;
  const scope = JSON.parse(key.slice(LIVE_WORKSPACE_KEY_PREFIX.length, -'|head'.length)) as OfflineScope;
  return new LiveWorkspaceRepository(scope, storage);
}

/** `count` more card sales the service settled, numbered from the next order number, with their tombstones. */
function withSettledSales(stored: WorkspaceSnapshot, count: number): WorkspaceSnapshot {
  const product = stored.catalogOverrides[0];
  if (!product || !stored.currentOrder.orvix) throw new Error('the terminal has no catalogue or terminal order');
  const sales = Array.from({ length: count }, (_, index) => {
    const order = parseRecord(orderSchema, {
      ...stored.currentOrder,
      id: crypto.randomUUID(),
      number: stored.nextOrderNumber + index,
      lines: [{ product, quantity: 1 }],
    });
    const payment = { method: 'card', operatorConfirmed: true };
    const { sale } = createSale({ ...stored, currentOrder: order }, order.id, payment, undefined, undefined, true);
    return { ...sale, remoteDocumentId: `venta-${stored.sales.length + index}` };
  });
  const now = Date.now();
  const tombstones = Array.from({ length: count * TOMBSTONES_PER_SALE }, (_, index) => ({
    key: `live:${crypto.randomUUID()}`,
    status: 'paid' as const,
    documentId: `venta-anterior-${stored.settledTombstones.length + index}`,
    settledAt: new Date(now - (TOMBSTONE_AGES_DAYS.first + (index % TOMBSTONE_AGES_DAYS.span)) * DAY_MS).toISOString(),
  }));
  return {
    ...stored,
    revision: stored.revision + 1,
    nextOrderNumber: stored.nextOrderNumber + count,
    sales: [...sales.reverse(), ...stored.sales],
    settledTombstones: [...stored.settledTombstones, ...tombstones],
  };
}

/**
 * Card sales the service settled, `total` of them in all, with their tombstones, written into the
 * paired terminal's stored workspace by the page's own repository, as its checkout leaves them. The
 * page reads them at its next start. Answers the sales stored.
 */
export async function seedTerminalSales(total: number): Promise<number> {
  const storage = new ScopedStorage();
  const repository = await terminalRepository(storage);
  let stored = await repository.load();
  if (!stored) throw new Error('the terminal has no stored workspace');
  while (stored.sales.length < total) {
    const next = withSettledSales(stored, Math.min(SEEDED_SALES_PER_SAVE, total - stored.sales.length));
    await repository.save(next, stored.revision);
    stored = next;
  }
  return stored.sales.length;
}

// The page's live session while `sessionGone` holds it away.
let goneSession: ReturnType<typeof serviceClient.store.getState> | null = null;

/** The live session goes as a lost sign-in leaves it: not connected, no scope. */
export function sessionGone(): void {
  goneSession ??= serviceClient.store.getState();
  serviceClient.store.setState({ status: 'disconnected', scope: null });
}

/** The session `sessionGone` took away comes back as it was. */
export function sessionBack(): void {
  if (goneSession !== null) serviceClient.store.setState(goneSession);
  goneSession = null;
}
