// A tap on a product in a live workspace of 5,000 products, through the real save path: the workspace,
// the live repository and the headless host's scoped state. The figure should not grow with the sales.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bench, describe } from 'vitest';
import { benchOptions } from '../benchOptions';
import { currentOrderTotals, type Product } from '../domain';
import { order, product, sale } from '../domain/testData';
import { installTestHost } from '../shell/testHost';
import { openShift } from '../workspace/testing/sales';
import { testSnapshot } from '../workspace/testing/snapshots';
import { Workspace } from '../workspace/workspace';
import { LiveWorkspaceRepository } from './liveWorkspaceRepository';
import { testScope } from './testing';

const PRODUCT_COUNT = 5000;
const SALE_COUNTS = [0, 500, 2000];
// Taps cycle over this many products so the order stays within its line limit.
const TAPPED_PRODUCTS = 100;

const products = Array.from({ length: PRODUCT_COUNT }, (_, i) =>
  product({ id: `p-${i}`, name: `Producto ${i}`, priceCents: 1000 + i, stock: 1_000_000 }),
);
const saleLines = products.slice(0, 3).map((item) => ({ product: item, quantity: 1 }));
const saleTotals = currentOrderTotals(saleLines, { kind: 'none' });
const shift = openShift();

function liveWorkspace(saleCount: number) {
  const sales = Array.from({ length: saleCount }, (_, index) => {
    const sold = order({ number: index + 1, lines: saleLines });
    return sale({
      mode: 'live',
      idempotencyKey: `live:${String(sold.id)}`,
      order: sold,
      shiftId: shift.id,
      totals: saleTotals,
      payment: { method: 'cash', receivedCents: saleTotals.totalCents },
    });
  });
  return testSnapshot({
    mode: 'live',
    currentShift: shift,
    currentOrder: order({ number: saleCount + 1 }),
    nextOrderNumber: saleCount + 2,
    catalogOverrides: products,
    sales,
  });
}

installTestHost('com.quolvane.orvix', mkdtempSync(join(tmpdir(), 'orvix-live-bench-')));
const workspaces = new Map<number, Workspace>();
for (const count of SALE_COUNTS) {
  const initial = liveWorkspace(count);
  const workspace = new Workspace(new LiveWorkspaceRepository(testScope({ registerId: `register-${count}` })), () => initial);
  await workspace.initialize();
  workspaces.set(count, workspace);
}

let taps = 0;
const catalogue = workspaces.get(0)!.store.getState().snapshot!.catalogOverrides;
const nextProduct = (): Product => catalogue[taps++ % TAPPED_PRODUCTS]!;

describe(`one product tap in a live workspace of ${PRODUCT_COUNT} products, saved through the host`, () => {
  for (const count of SALE_COUNTS) {
    bench(
      `${count} sales (target <= 30 ms, flat with the sales)`,
      async () => {
        await workspaces.get(count)!.add(nextProduct());
      },
      benchOptions(),
    );
  }
});
