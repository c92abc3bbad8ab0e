import { bench, describe } from 'vitest';
import { benchOptions } from '../benchOptions';
import { orderSchema } from './order';
import { currentOrderTotals, orderTotals } from './orderTotals';
import { workspaceSnapshotSchema } from './snapshot';
import { calculateTaxes } from './taxEngine';
import { order, product, sale, snapshot } from './testData';

const LINE_COUNT = 200;
const SALE_COUNT = 2000;
const options = benchOptions();

const lines = Array.from({ length: LINE_COUNT }, (_, i) => ({
  product: product({ id: `p-${i}`, priceCents: 1999 + 37 * i, tax: { kind: 'included', basisPoints: i % 5 === 0 ? 0 : 1600 } }),
  quantity: 1 + (i % 7),
}));
const discount = { kind: 'percent', basisPoints: 1250 };
const bigOrder = order({ lines });

const engineLines = lines.map((line, id) => ({ id, price: line.product.priceCents, qty: line.quantity, taxCategory: `c${id % 3}` }));
const engineRules = [
  { appliesTo: ['c0', 'c1'], rate: { code: 'IVA', name: 'IVA', pct: 0.16, inclusive: true } },
  { appliesTo: ['c1', 'c2'], priority: 1, rate: { code: 'IEPS', name: 'IEPS', pct: 0.08, inclusive: true } },
  { appliesTo: ['c2'], priority: 2, rate: { code: 'ISH', name: 'ISH', pct: 0.03, compound: true } },
];
const consumer = { isBusiness: false, taxExempt: false };

const saleLines = lines.slice(0, 3);
const saleTotals = currentOrderTotals(saleLines, { kind: 'none' });
const sales = Array.from({ length: SALE_COUNT }, () =>
  sale({ order: order({ lines: saleLines }), totals: saleTotals, payment: { method: 'cash', receivedCents: saleTotals.totalCents } }),
);
const bigSnapshot = JSON.parse(JSON.stringify(snapshot({ sales })));

describe(`order of ${LINE_COUNT} lines`, () => {
  bench(
    'totals, fiscal version 2 (target <= 1 ms)',
    () => {
      currentOrderTotals(lines, discount);
    },
    options,
  );
  bench(
    'totals, fiscal version 1 (target <= 1 ms)',
    () => {
      orderTotals(lines, discount, 1);
    },
    options,
  );
  bench(
    'tax engine, three rates, rounded per order',
    () => {
      calculateTaxes(engineLines, engineRules, 'taxExclusive', consumer, { roundingMode: 'perOrder' });
    },
    options,
  );
  bench(
    'order validation',
    () => {
      orderSchema.parse(bigOrder);
    },
    options,
  );
});

describe(`snapshot with ${SALE_COUNT} sales`, () => {
  bench(
    'snapshot validation',
    () => {
      workspaceSnapshotSchema.parse(bigSnapshot);
    },
    options,
  );
});
