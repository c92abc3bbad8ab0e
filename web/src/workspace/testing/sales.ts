// Snapshots ready to charge: an open shift in the test scope and a current order of the given lines.
import type { WorkspaceSnapshot } from '../../domain';
import { NOW, order, product, SCOPE, testUuid } from '../../domain/testData';
import { testSnapshot } from './snapshots';

export function openShift(overrides: Record<string, unknown> = {}) {
  return { id: testUuid(), scope: SCOPE, openedAt: NOW, openingCents: 0, movements: [], closedAt: null, countedCents: null, ...overrides };
}

export function creditCustomer(overrides: Record<string, unknown> = {}) {
  return { id: 'cliente-1', name: 'Ana Ruiz', creditEnabled: true, creditLimitCents: 50_000, creditBalanceCents: 0, ...overrides };
}

/** A snapshot whose current order has one line of each given product (quantity 1 unless said). */
export function saleSnapshot(
  lines: { priceCents?: number; quantity?: number; product?: Record<string, unknown> }[] = [{ priceCents: 10_000 }],
  overrides: Record<string, unknown> = {},
  orderOverrides: Record<string, unknown> = {},
): WorkspaceSnapshot {
  const customer = creditCustomer();
  return testSnapshot({
    mode: 'local',
    currentShift: openShift(),
    customers: [customer],
    currentOrder: order({
      customer,
      lines: lines.map((line) => ({
        product: product({ priceCents: line.priceCents ?? 10_000, ...line.product }),
        quantity: line.quantity ?? 1,
      })),
      ...orderOverrides,
    }),
    ...overrides,
  });
}
