// The native offline store re-derives every stored sale's totals: whatever the page's own totals code
// produces must be accepted, and a sale changed in one field refused with that field's text.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import fc from 'fast-check';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { KEYRING_LAUNCHER_PATH, startTestHost, type TestHost } from '../shell/testHost';
import { MAX_CENTS } from './values';
import { currentOrderTotals } from './orderTotals';

const REGISTER = 'com.quolvane.zelto';

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

const taxArbitrary = fc.oneof(
  fc.constant({ kind: 'exempt' }),
  fc.record({ kind: fc.constant('included'), basisPoints: fc.oneof(fc.constantFrom(0, 800, 1600, 10000), fc.integer({ min: 0, max: 10000 })) }),
);

const lineArbitrary = fc.record({
  price: fc.oneof(fc.integer({ min: 1, max: 10_000 }), fc.integer({ min: 1, max: 100_000_000 })),
  quantity: fc.oneof(fc.integer({ min: 1, max: 5 }), fc.integer({ min: 1, max: 9999 })),
  tax: taxArbitrary,
});

const discountArbitrary = fc.oneof(
  fc.constant({ kind: 'none' }),
  fc.record({ kind: fc.constant('percent'), basisPoints: fc.integer({ min: 0, max: 10000 }) }),
  fc.record({ kind: fc.constant('fixed'), amountCents: fc.integer({ min: 0, max: 2_000_000 }) }),
);

interface SaleCase {
  lines: { price: number; quantity: number; tax: Json }[];
  discount: Json;
}

/** Prices brought down, where needed, so the whole sale stays within the money limit. */
function withinLimit(lines: SaleCase['lines']): SaleCase['lines'] {
  const gross = lines.reduce((sum, line) => sum + line.price * line.quantity, 0);
  if (gross <= MAX_CENTS) return lines;
  const share = Math.floor(MAX_CENTS / lines.length);
  return lines.map((line) => ({ ...line, price: Math.max(1, Math.min(line.price, Math.floor(share / line.quantity))) }));
}

/** A stored local sale whose totals the page computed, paid in cash with the exact amount. */
function localSale(saleCase: SaleCase): Json {
  const { discount } = saleCase;
  const lines = withinLimit(saleCase.lines);
  const orderLines = lines.map((line, i) => ({
    product: {
      id: `p${i % 7}`,
      name: 'Producto',
      sku: `SKU-${i}`,
      barcode: '',
      category: 'General',
      image: '/images/product.webp',
      priceCents: line.price,
      stock: 10,
      tax: line.tax,
      kind: 'product',
      trackInventory: true,
    },
    quantity: line.quantity,
  }));
  const totals = currentOrderTotals(orderLines, discount);
  return {
    id: 'sale-1',
    mode: 'local',
    idempotencyKey: 'local:sale-1',
    order: { lines: orderLines, discount },
    totals,
    payment: { method: 'cash', receivedCents: totals.totalCents },
    changeCents: 0,
    payments: [],
  };
}

function workspace(revision: number, sale: Json): string {
  return JSON.stringify({
    version: 1,
    mode: 'local',
    revision,
    catalogOverrides: [],
    customers: [],
    heldOrders: [],
    sales: [sale],
    closedShifts: [],
    quotes: [],
    discountApprovals: [],
    currentOrder: { lines: [] },
  });
}

/** Single-field changes of a sound sale and the text each must be refused with. */
const MUTATIONS: [string, (sale: Json) => void, string][] = [
  ['a line tax one centavo off', (s) => { s.totals.lines[0].taxCents += 1; }, 'El desglose fiscal local no coincide con sus productos y versión.'],
  ['units off', (s) => { s.totals.units += 1; }, 'El desglose fiscal local no coincide con sus productos y versión.'],
  ['tax total off', (s) => { s.totals.taxCents += 1; }, 'Los importes de la venta local no coinciden.'],
  ['per-order rounding', (s) => { s.totals.fiscal.roundingMode = 'perOrder'; }, 'La versión fiscal local no es compatible.'],
  ['no fiscal part', (s) => { delete s.totals.fiscal; s.totals.lines[0].taxLines ??= []; }, 'El desglose local necesita su versión fiscal.'],
  ['quantity 10000', (s) => { s.order.lines[0].quantity = 10000; }, 'Cantidad local inválida.'],
  ['percent above 100', (s) => { s.order.discount = { kind: 'percent', basisPoints: 10001 }; }, 'Descuento local inválido.'],
  ['rate above 100', (s) => { s.order.lines[0].product.tax = { kind: 'included', basisPoints: 10001 }; }, 'Tasa local inválida.'],
  ['unknown tax', (s) => { s.order.lines[0].product.tax = { kind: 'added' }; }, 'Tratamiento fiscal local inválido.'],
  ['change kept', (s) => { s.changeCents = 1; }, 'El pago guardado no coincide con el total y su cambio.'],
  ['live sale', (s) => { s.mode = 'live'; }, 'La venta no pertenece a esta caja local.'],
];

describe('the native sale check against the page totals', { timeout: 600_000 }, () => {
  let host: TestHost;
  let dataHome = '';
  let revision = 0;

  beforeAll(() => {
    dataHome = mkdtempSync(join(tmpdir(), 'orvix-sale-check-'));
    host = startTestHost(REGISTER, dataHome, { launcher: [KEYRING_LAUNCHER_PATH] });
  });

  afterAll(async () => {
    await host?.stop();
    rmSync(dataHome, { recursive: true, force: true });
  });

  it('accepts every sale the page totals and refuses each single-field change with its text', async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.record({ lines: fc.array(lineArbitrary, { minLength: 1, maxLength: 200 }), discount: discountArbitrary }),
        fc.constantFrom(...MUTATIONS),
        async (saleCase, [, mutate, text]) => {
          const sale = localSale(saleCase);
          await expect(host.call('save_free_state', { payload: workspace(revision + 1, sale), expectedRevision: revision })).resolves.toBeNull();
          revision += 1;
          const changed = structuredClone(sale);
          mutate(changed);
          await expect(host.call('save_free_state', { payload: workspace(revision + 1, changed), expectedRevision: revision })).rejects.toBe(text);
        },
      ),
      { numRuns: 120 },
    );
  });
});
