// Builders of valid catalogue records and snapshots for the workspace's tests.
import {
  parseRecord,
  productSchema,
  publicCustomer,
  workspaceSnapshotSchema,
  type Product,
  type ProductInput,
  type WorkspaceSnapshot,
} from '../domain';
import type { CatalogClock } from './catalogAudit';

export const NOW = '2025-03-01T12:00:00.000Z';
const SCOPE = { branchId: 'b1', branchName: 'Centro', registerId: 'r1', registerName: 'Caja 1' };

let sequence = 0;

export function testUuid(): string {
  sequence += 1;
  return `00000000-0000-4000-8000-${sequence.toString(16).padStart(12, '0')}`;
}

export const fixedClock: CatalogClock = { now: () => NOW, newId: testUuid };

export function product(overrides: Partial<ProductInput> = {}): Product {
  return parseRecord(productSchema, {
    id: `p${(sequence += 1)}`,
    name: 'Café americano',
    sku: '',
    barcode: '',
    category: 'Bebidas',
    image: '/images/americano.webp',
    priceCents: 4900,
    costCents: 1000,
    stock: 40,
    tax: { kind: 'included', basisPoints: 1600 },
    ...overrides,
  });
}

export function order(lines: Product[] = []) {
  return {
    id: testUuid(),
    number: 1,
    createdAt: NOW,
    scope: SCOPE,
    customer: { ...publicCustomer },
    lines: lines.map((entry) => ({ product: entry, quantity: 1 })),
    discount: { kind: 'none' },
    printReceipt: true,
  };
}

export function workspace(overrides: Record<string, unknown> = {}): WorkspaceSnapshot {
  return parseRecord(workspaceSnapshotSchema, {
    version: 1,
    mode: 'demo',
    revision: 1,
    currentOrder: order(),
    nextOrderNumber: 2,
    heldOrders: [],
    sales: [],
    currentShift: null,
    closedShifts: [],
    ...overrides,
  });
}
