// Builders of valid records for tests; each takes overrides of the fields a test cares about.
import type { OrderLineInput } from './order';
import type { ProductInput } from './product';

export const SCOPE = { branchId: 'b1', branchName: 'Centro', registerId: 'r1', registerName: 'Caja 1' };
export const NOW = '2025-03-01T12:00:00.000Z';

let sequence = 0;

/** A fresh, deterministic RFC 9562 UUID (version 4 layout). */
export function testUuid(): string {
  sequence += 1;
  return `00000000-0000-4000-8000-${sequence.toString(16).padStart(12, '0')}`;
}

export function product(overrides: Partial<ProductInput> = {}): ProductInput {
  return {
    id: overrides.id ?? `p${(sequence += 1)}`,
    name: 'Café americano',
    sku: 'CAF-1',
    barcode: '',
    category: 'Bebidas',
    image: '/images/americano.webp',
    priceCents: 4900,
    stock: 40,
    tax: { kind: 'included', basisPoints: 1600 },
    ...overrides,
  };
}

export function line(priceCents: number, quantity = 1, tax: ProductInput['tax'] = { kind: 'included', basisPoints: 1600 }): OrderLineInput {
  return { product: product({ priceCents, tax }), quantity };
}

export function order(overrides: Record<string, unknown> = {}) {
  return {
    id: testUuid(),
    number: 1,
    createdAt: NOW,
    scope: SCOPE,
    customer: { id: 'public', name: 'Público general' },
    lines: [],
    discount: { kind: 'none' },
    printReceipt: true,
    ...overrides,
  };
}

export const ZERO_TOTALS = {
  grossCents: 0,
  discountCents: 0,
  subtotalCents: 0,
  taxCents: 0,
  totalCents: 0,
  units: 0,
  lines: [],
};

export function sale(overrides: Record<string, unknown> = {}) {
  const saleOrder = (overrides.order as Record<string, unknown> | undefined) ?? order();
  return {
    id: testUuid(),
    idempotencyKey: `demo:${String(saleOrder.id)}`,
    mode: 'demo',
    order: saleOrder,
    totals: { ...ZERO_TOTALS, grossCents: 10000, subtotalCents: 8621, taxCents: 1379, totalCents: 10000, units: 1 },
    payment: { method: 'cash', receivedCents: 10000 },
    changeCents: 0,
    createdAt: NOW,
    shiftId: testUuid(),
    ...overrides,
  };
}

export function snapshot(overrides: Record<string, unknown> = {}) {
  return {
    version: 1,
    mode: 'demo',
    revision: 0,
    currentOrder: order(),
    nextOrderNumber: 2,
    heldOrders: [],
    sales: [],
    currentShift: null,
    closedShifts: [],
    ...overrides,
  };
}
