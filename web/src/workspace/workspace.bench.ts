import { bench, describe } from 'vitest';
import { benchOptions } from '../benchOptions';
import { currentOrderTotals, parseRecord, workspaceSnapshotSchema, type Product, type WorkspaceSnapshot } from '../domain';
import { order, product, sale, snapshot } from '../domain/testData';
import { Workspace } from './workspace';
import type { WorkspaceRepository } from './workspaceRepository';

const PRODUCT_COUNT = 5000;
const SALE_COUNT = 2000;
// Taps cycle over this many products so the order stays within its line limit.
const TAPPED_PRODUCTS = 100;

const products = Array.from({ length: PRODUCT_COUNT }, (_, i) =>
  product({ id: `p-${i}`, name: `Producto ${i}`, priceCents: 1000 + i, stock: 1_000_000 }),
);
const saleLines = products.slice(0, 3).map((item) => ({ product: item, quantity: 1 }));
const saleTotals = currentOrderTotals(saleLines, { kind: 'none' });
const sales = Array.from({ length: SALE_COUNT }, () =>
  sale({ order: order({ lines: saleLines }), totals: saleTotals, payment: { method: 'cash', receivedCents: saleTotals.totalCents } }),
);
const initial = parseRecord(workspaceSnapshotSchema, snapshot({ revision: 1, catalogOverrides: products, sales }));

// A store that keeps the revision chain; `persist` is the work a real store does with the text.
function repository(persist: (snapshot: WorkspaceSnapshot) => void): WorkspaceRepository {
  let revision = 1;
  return {
    load: async () => initial,
    storedRevision: async () => revision,
    async save(next, expectedRevision) {
      if (expectedRevision !== revision) throw new Error('stale');
      persist(next);
      revision = next.revision;
    },
  };
}

async function ready(persist: (snapshot: WorkspaceSnapshot) => void): Promise<Workspace> {
  const workspace = new Workspace(repository(persist), () => initial);
  await workspace.initialize();
  return workspace;
}

const sent = await ready(() => {});
// A store's save: the whole snapshot written out as the one JSON text the store keeps.
let written = 0;
const stored = await ready((next) => {
  written += JSON.stringify(next).length;
});
let taps = 0;
const nextProduct = (): Product => initial.catalogOverrides[taps++ % TAPPED_PRODUCTS]!;

describe(`one product tap, ${PRODUCT_COUNT} products and ${SALE_COUNT} sales`, () => {
  bench(
    'page work until the save is sent (target <= 16 ms)',
    async () => {
      await sent.add(nextProduct());
    },
    benchOptions(),
  );
  bench(
    'saved revision visible (target <= 100 ms)',
    async () => {
      await stored.add(nextProduct());
    },
    benchOptions(),
  );
});
