// Helpers shared by this module's tests.
import { createServer, type AddressInfo, type Server } from 'node:net';
import { afterAll, beforeAll } from 'vitest';
import { createStore } from 'zustand/vanilla';
import {
  currentOrderTotals,
  orderTotals,
  parseRecord,
  saleSchema,
  workspaceSnapshotSchema,
  type Sale,
  type WorkspaceSnapshot,
} from '../domain';
import { createServiceSessionStore, initialServiceSessionState } from '../service';
import type { WorkspaceState } from '../workspace';
import type { DeliveryContextDeps } from './deliveryContexts';
import { parseTicketOptions, type TicketOptionsInput } from './ticketOptions';

/** Bytes as spaced upper-case hexadecimal, e.g. "1B 40". */
export function hex(bytes: Uint8Array | readonly number[]): string {
  return [...bytes].map((byte) => byte.toString(16).toUpperCase().padStart(2, '0')).join(' ');
}

export function options(overrides: TicketOptionsInput = {}) {
  return parseTicketOptions(overrides);
}

/** Runs the file's tests in the shops' time zone, whatever the machine's. */
export function useMexicoCityTime(): void {
  useMachineTimeZone('America/Mexico_City');
}

/** The computer's own clock set to `zone` while the file's tests run. */
export function useMachineTimeZone(zone: string): void {
  const previous = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = zone;
  });
  afterAll(() => {
    if (previous === undefined) delete process.env.TZ;
    else process.env.TZ = previous;
  });
}

const SCOPE = { branchId: 'b1', branchName: 'Centro', registerId: 'r1', registerName: 'Caja 1' };

export function product(id: string, name: string, priceCents: number, sku = '') {
  return { id, name, sku, barcode: '', category: 'Cafetería', image: '/images/p.webp', priceCents, stock: 10, tax: { kind: 'included', basisPoints: 1600 } };
}

const COUNTER_LINES = [
  { product: product('cafe', 'Café americano', 4900), quantity: 1 },
  { product: product('pan', 'Pan de elote con nuez y cajeta de la casa, rebanada', 3500), quantity: 2 },
];

/** An order sent to the counter from the terminal, with the totals it was sent with. */
export function counterInput(overrides: { order?: Record<string, unknown>; orvix?: Record<string, unknown>; [key: string]: unknown } = {}) {
  const { order: orderOverrides, orvix, ...rest } = overrides;
  return {
    mode: 'live',
    reference: 'A-0042',
    order: {
      id: '00000000-0000-4000-8000-000000000042',
      number: 42,
      createdAt: '2025-03-01T18:40:00.000Z',
      scope: SCOPE,
      customer: { id: 'public', name: 'Público general' },
      lines: COUNTER_LINES,
      discount: { kind: 'none' },
      printReceipt: true,
      orvix: { fulfillment: 'takeaway', note: 'Sin azúcar, por favor', submittedAt: '2025-03-01T18:45:00.000Z', ...orvix },
      ...orderOverrides,
    },
    totals: currentOrderTotals(COUNTER_LINES, { kind: 'none' }),
    ...rest,
  };
}

const SALE_LINES = [
  { product: product('cafe', 'Café americano', 4900, 'CAF-1'), quantity: 1 },
  {
    product: product('corte', 'Corte de cabello', 25000),
    quantity: 1,
    responsibleName: 'Lucía Pérez',
    scheduledAt: '2025-03-02T16:30:00.000Z',
  },
  { product: product('pan', 'Pan de elote', 3500), quantity: 2 },
];

/** A sale of three lines with a 10 % discount; overrides replace whole fields. */
export function saleRecord(overrides: Record<string, unknown> = {}, fiscal = true): Sale {
  const discount = { kind: 'percent', basisPoints: 1000 };
  return parseRecord(saleSchema, {
    id: '00000000-0000-4000-8000-000000000101',
    idempotencyKey: 'demo:00000000-0000-4000-8000-000000000101',
    mode: 'demo',
    order: {
      id: '00000000-0000-4000-8000-000000000100',
      number: 17,
      createdAt: '2025-03-01T17:00:00.000Z',
      scope: SCOPE,
      customer: { id: 'c1', name: 'María González' },
      lines: SALE_LINES,
      discount,
      printReceipt: true,
      note: 'Entregar en mostrador',
    },
    totals: orderTotals(SALE_LINES, discount, fiscal ? 2 : 1),
    payment: { method: 'cash', receivedCents: 40_000 },
    changeCents: 0,
    createdAt: '2025-03-01T17:05:00.000Z',
    shiftId: '00000000-0000-4000-8000-000000000200',
    ...overrides,
  });
}

/** A printer stand-in on loopback: every byte of each connection, delivered when the sender closes. */
export function listen(address: string): Promise<{ server: Server; port: number; received: Promise<Buffer> }> {
  return new Promise((resolve, reject) => {
    let deliver: (bytes: Buffer) => void = () => {};
    const received = new Promise<Buffer>((done) => (deliver = done));
    const server = createServer((socket) => {
      const chunks: Buffer[] = [];
      socket.on('data', (chunk) => chunks.push(chunk));
      socket.on('end', () => {
        socket.end();
        deliver(Buffer.concat(chunks));
      });
    });
    server.once('error', reject);
    server.listen(0, address, () => resolve({ server, port: (server.address() as AddressInfo).port, received }));
  });
}

/** The connected cashier of the live fixtures; a live snapshot's actor has the same id. */
export const LIVE_ACTOR = { id: '7', name: 'Ana', role: 'ventas' } as const;
export const LIVE_TENANT_DOCUMENT_ID = 'tenant-doc';

/** A session of LIVE_ACTOR on register r1 of branch b1, as liveReceiptScope accepts it. */
export function connectedSession() {
  return {
    ...initialServiceSessionState(),
    status: 'connected' as const,
    context: {
      user: { id: 7, name: LIVE_ACTOR.name, role: 'cashier' },
      tenant: { documentId: LIVE_TENANT_DOCUMENT_ID, tenantId: 'tenant-1', name: 'Café del Norte' },
      branch: { documentId: SCOPE.branchId, name: SCOPE.branchName },
      activeModules: ['pos'],
      hasPOSAccess: true,
    },
    scope: {
      tenantId: 'tenant-1',
      tenantDocumentId: LIVE_TENANT_DOCUMENT_ID,
      branchId: SCOPE.branchId,
      branchName: SCOPE.branchName,
      registerId: SCOPE.registerId,
    },
    registerId: SCOPE.registerId,
    mutationsEnabled: true,
  };
}

/** A workspace snapshot on register r1 of branch b1; overrides replace whole fields. */
export function deliverySnapshot(overrides: Record<string, unknown> = {}): WorkspaceSnapshot {
  const mode = overrides.mode ?? 'local';
  return parseRecord(workspaceSnapshotSchema, {
    version: 1,
    mode,
    revision: 1,
    currentOrder: {
      id: '00000000-0000-4000-8000-000000000001',
      number: 50,
      createdAt: '2025-03-01T19:00:00.000Z',
      scope: SCOPE,
      customer: { id: 'public', name: 'Público general' },
      lines: [],
      discount: { kind: 'none' },
      printReceipt: true,
    },
    nextOrderNumber: 51,
    heldOrders: [],
    sales: [],
    currentShift: null,
    closedShifts: [],
    ...(mode === 'live' ? { actor: LIVE_ACTOR } : {}),
    ...overrides,
  });
}

/** The page's active workspace and service session as a delivery sees them, under the test's control. */
export function deliveryEnvironment(snapshot: WorkspaceSnapshot) {
  const workspace = () => ({ store: createStore<WorkspaceState>()(() => ({ snapshot, pending: 0, ready: true, error: null })) });
  let active = workspace();
  const client = { store: createServiceSessionStore() };
  client.store.setState(connectedSession());
  const deps: DeliveryContextDeps = { activeWorkspace: () => active, client };
  return {
    deps,
    client,
    /** Publishes a changed snapshot in the same workspace. */
    changeSnapshot(change: (draft: WorkspaceSnapshot) => void) {
      const draft = structuredClone(active.store.getState().snapshot!);
      change(draft);
      active.store.setState({ snapshot: draft });
    },
    /** Another workspace becomes the active one, with the same snapshot. */
    switchWorkspace() {
      active = workspace();
    },
  };
}
