// The customer's ordering screen on a real workspace, for the browser tests. Chosen by the query:
// ?ordering=flow is the demo café, its snapshot stored by the host's scoped state (the terminal's host
// refuses the register's demo store), asking where the order is enjoyed; ?ordering=bench is a paired
// terminal's live workspace of 5,000 products, `sales` sales of its open shift (2,000 unless said) and
// the settled tombstones the growth rule keeps beside them, saved by the live repository through the
// host's scoped state as the terminal saves it (its locks and owner checks held by the test adapter).
import { useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { currentOrderTotals, parseRecord, workspaceSnapshotSchema, type WorkspaceSnapshot } from '../../src/domain';
import { order, product, sale, snapshot, testUuid } from '../../src/domain/testData';
import { ScopedStorage } from '../../src/persistence';
import { LiveWorkspaceRepository } from '../../src/service/liveWorkspaceRepository';
import { appModeStore } from '../../src/shell';
import type { CardTerminalIntentsApi } from '../../src/gateway';
import { CheckoutServicesContext, checkoutControllerFor, type CheckoutServices } from '../../src/terminal/checkout';
import { OrderingServicesContext, OrvixOrderingScreen, pageOrderingServices, type OrderingServices } from '../../src/terminal/ordering';
import { useResolvedTheme } from '../../src/ui';
import { demoSnapshot, validateSnapshot, Workspace, type WorkspaceRepository } from '../../src/workspace';
import { createFakeAdapter } from '../../src/workspace/testing/fakeAdapter';
import { openShift } from '../../src/workspace/testing/sales';

const BENCH_PRODUCTS = 5000;
const BENCH_SALES = 2000;
// A shop keeps a week of sales whole and their tombstones for 90 days: about twelve weeks of them.
const TOMBSTONES_PER_SALE = 12;
const DAY_MS = 24 * 60 * 60 * 1000;
const TOMBSTONE_AGES_DAYS = { first: 8, span: 80 };
const NO_CARD_TEXT = 'La galería no cobra con tarjeta.';
const FLOW_STORAGE_KEY = 'gallery-ordering-demo';

const query = new URLSearchParams(location.search);
const chosen = query.get('ordering');
export const orderingGalleryChosen = chosen === 'flow' || chosen === 'bench';

declare global {
  var __ordering: { exits: number; ready: boolean; remount(): Promise<number> };
}
globalThis.__ordering = { exits: 0, ready: false, remount: () => Promise.reject(new Error('not shown')) };

// The demo never reaches the card terminal; any call is a fault the test should see.
const noCardTerminal = new Proxy({} as CardTerminalIntentsApi, {
  get: () => () => Promise.reject(new Error(NO_CARD_TEXT)),
});

function benchSnapshot(): WorkspaceSnapshot {
  const products = Array.from({ length: Number(query.get('products') ?? BENCH_PRODUCTS) }, (_, i) =>
    product({ id: `p-${i}`, name: `Producto ${i}`, category: `Categoría ${i % 12}`, priceCents: 1000 + i, stock: 1_000_000 }),
  );
  const lines = products.slice(0, 3).map((item) => ({ product: item, quantity: 1 }));
  const totals = currentOrderTotals(lines, { kind: 'none' });
  const shift = openShift();
  const saleCount = Number(query.get('sales') ?? BENCH_SALES);
  const sales = Array.from({ length: saleCount }, (_, i) => {
    const saleOrder = order({ lines });
    return sale({
      order: saleOrder,
      mode: 'live',
      idempotencyKey: `live:${saleOrder.id}`,
      remoteDocumentId: `venta-${i}`,
      shiftId: shift.id,
      totals,
      payment: { method: 'cash', receivedCents: totals.totalCents },
    });
  });
  const now = Date.now();
  const settledTombstones = Array.from({ length: saleCount * TOMBSTONES_PER_SALE }, (_, i) => ({
    key: `live:${testUuid()}`,
    status: 'paid',
    documentId: `venta-anterior-${i}`,
    settledAt: new Date(now - (TOMBSTONE_AGES_DAYS.first + (i % TOMBSTONE_AGES_DAYS.span)) * DAY_MS).toISOString(),
  }));
  return parseRecord(
    workspaceSnapshotSchema,
    snapshot({ revision: 1, mode: 'live', currentShift: shift, catalogOverrides: products, sales, settledTombstones }),
  );
}

/** A scope of its own per page load, so every bench run starts a new stored workspace. */
function benchRepository(): LiveWorkspaceRepository {
  return new LiveWorkspaceRepository({
    tenantId: 'galeria',
    branchId: 'b1',
    userId: 'banco',
    deviceId: 'galeria-orvix',
    registerId: crypto.randomUUID(),
  });
}

/** The demo's snapshot kept in the host's revision-checked scoped state. */
function hostRepository(): WorkspaceRepository {
  const storage = new ScopedStorage();
  return {
    async load() {
      const stored = await storage.load<unknown>(FLOW_STORAGE_KEY);
      return stored ? validateSnapshot(stored.data) : null;
    },
    storedRevision: async () => (await storage.load(FLOW_STORAGE_KEY))?.revision ?? null,
    save: (next, expectedRevision) => storage.save(FLOW_STORAGE_KEY, { revision: next.revision, data: next }, expectedRevision),
  };
}

async function openWorkspace(): Promise<Workspace> {
  if (chosen === 'bench') {
    const initial = benchSnapshot();
    const workspace = new Workspace(benchRepository(), () => initial, createFakeAdapter({ isOrvixDevice: true }));
    await workspace.initialize();
    await workspace.startOrvix();
    return workspace;
  }
  const workspace = new Workspace(hostRepository(), demoSnapshot, null);
  await workspace.initialize();
  if (!workspace.store.getState().snapshot?.orvixConfig) {
    await workspace.configureOrvixPresentation({
      title: 'Arma tu pedido',
      subtitle: 'Elige tus productos y revisa tu pedido.',
      askFulfillment: true,
      receiptCopies: 1,
    });
  }
  await workspace.startOrvix();
  return workspace;
}

const workspace = orderingGalleryChosen ? await openWorkspace() : null;
if (workspace) {
  appModeStore.setState({ activeWorkspace: workspace });
  globalThis.__ordering.ready = true;
}

const services: CheckoutServices | null = workspace && {
  activeWorkspace: () => workspace,
  // The demo's checkout: no service, no card terminal, no printer.
  controllerFor: (active) =>
    checkoutControllerFor(active, {
      terminal: noCardTerminal,
      assertMutable: async () => {},
      assertWorkspace: () => {},
      assertOperator: () => {},
      restoreCounter: async () => false,
      restorePreparation: async () => false,
      learnPreparation: () => Promise.reject(new Error(NO_CARD_TEXT)),
      cancelPrepared: () => Promise.reject(new Error(NO_CARD_TEXT)),
      deliver: async () => {},
      deliverCounter: async () => {},
    }),
  counterDeliveryContext: () => ({ assertCurrentScope: () => {} }),
  receiptDeliveryContext: () => ({ assertCurrentScope: () => {} }),
};

// The demo's checkout delivers no ticket, so no ticket is owed after a start either; the bench's
// terminal: the service never holds its orders.
const galleryOrderingServices: OrderingServices = {
  ...pageOrderingServices,
  resumeAfterStart: async () => null,
  deliverResult: async () => {},
  ticketOwed: async () => false,
  resultLeft: async () => {},
};
const orderingServices: OrderingServices =
  chosen === 'bench' ? { ...galleryOrderingServices, assertMutable: async () => {} } : galleryOrderingServices;

const nextPaint = () => new Promise((painted) => requestAnimationFrame(() => setTimeout(painted)));

export function OrderingGallery() {
  useResolvedTheme();
  const [shown, setShown] = useState(true);
  // Takes the screen away and shows it again, as the terminal does once its workspace is ready:
  // the time from the render call to the frame after its first paint.
  useEffect(() => {
    globalThis.__ordering.remount = async () => {
      flushSync(() => setShown(false));
      await nextPaint();
      const start = performance.now();
      flushSync(() => setShown(true));
      await nextPaint();
      return performance.now() - start;
    };
  }, []);
  return (
    <OrderingServicesContext value={orderingServices}>
      <CheckoutServicesContext value={services}>
        {shown ? <OrvixOrderingScreen onExitRequested={() => (globalThis.__ordering.exits += 1)} /> : null}
      </CheckoutServicesContext>
    </OrderingServicesContext>
  );
}
