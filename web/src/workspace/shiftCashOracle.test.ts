import { describe, expect, it } from 'vitest';
import { NOW, order, SCOPE, testUuid, ZERO_TOTALS } from '../domain/testData';
import { workspace } from './catalogTestData';
import fixtures from './oracle/cash_fixtures.json';
import { shiftCashSummary } from './shiftCashSummary';

// Shifts and results written by oracle/generate_cash.py, an independent reference in Python integers.
type ShiftRef = 'this' | 'other';
interface FixtureSale {
  shift: ShiftRef;
  status: 'paid' | 'credit' | 'cancelled';
  totalCents: number;
  taxCents: number;
  discountCents: number;
  method: 'cash' | 'card' | 'transfer' | 'mixed' | 'credit';
  parts: { method: string; amountCents: number }[];
  payments: { method: string; amountCents: number; shift: ShiftRef }[];
}
interface FixtureCase {
  openingCents: number;
  sales: FixtureSale[];
  movements: { kind: 'in' | 'out'; amountCents: number }[];
  expected: Record<string, number>;
}

const cases = fixtures.cases as FixtureCase[];

function payment(sale: FixtureSale) {
  switch (sale.method) {
    case 'cash':
      return { method: 'cash', receivedCents: sale.totalCents };
    case 'card':
      return { method: 'card', operatorConfirmed: true };
    case 'transfer':
      return { method: 'transfer', operatorConfirmed: true, reference: 'TRF-1' };
    case 'mixed':
      return { method: 'mixed', parts: sale.parts, simulationAcknowledged: true };
    case 'credit':
      return { method: 'credit', simulationAcknowledged: true, ...(sale.parts.length > 0 ? { parts: sale.parts } : {}) };
  }
}

function snapshotOf(fixture: FixtureCase) {
  const ids: Record<ShiftRef, string> = { this: testUuid(), other: testUuid() };
  const shift = (id: string, extra: Record<string, unknown> = {}) => ({
    id,
    scope: SCOPE,
    openedAt: NOW,
    openingCents: 0,
    movements: [],
    closedAt: null,
    countedCents: null,
    ...extra,
  });
  const movements = fixture.movements.map((movement) => ({ id: testUuid(), reason: 'Movimiento', createdAt: NOW, ...movement }));
  const sales = fixture.sales.map((sale) => {
    const saleOrder = order();
    return {
      id: testUuid(),
      idempotencyKey: `demo:${saleOrder.id}`,
      mode: 'demo',
      order: saleOrder,
      totals: {
        ...ZERO_TOTALS,
        grossCents: sale.totalCents + sale.discountCents,
        discountCents: sale.discountCents,
        subtotalCents: sale.totalCents - sale.taxCents,
        taxCents: sale.taxCents,
        totalCents: sale.totalCents,
      },
      payment: payment(sale),
      changeCents: 0,
      createdAt: NOW,
      shiftId: ids[sale.shift],
      status: sale.status,
      cancelledAt: sale.status === 'cancelled' ? NOW : null,
      payments: sale.payments.map((record) => ({
        id: testUuid(),
        idempotencyKey: `pay:${testUuid()}`,
        method: record.method,
        amountCents: record.amountCents,
        receivedCents: record.amountCents,
        reference: '',
        createdAt: NOW,
        shiftId: ids[record.shift],
      })),
    };
  });
  const snapshot = workspace({
    currentShift: shift(ids.this, { openingCents: fixture.openingCents, movements }),
    closedShifts: [shift(ids.other, { closedAt: NOW, countedCents: 0 })],
    sales,
  });
  return { snapshot, shiftId: ids.this };
}

describe('shift cash summary against the reference', () => {
  it.each(cases.map((fixture, i) => [i, fixture.sales.length, fixture] as const))('case %i (%i sales)', (_, __, fixture) => {
    const { snapshot, shiftId } = snapshotOf(fixture);
    expect(shiftCashSummary(snapshot, shiftId)).toEqual(fixture.expected);
  });

  it('covers what the arithmetic must hold', () => {
    const expected = cases.map((fixture) => fixture.expected);
    expect(expected.some((summary) => summary.expectedCents! < 0)).toBe(true);
    expect(expected.some((summary) => summary.cashCents! > 2 ** 32)).toBe(true);
    expect(cases.some((fixture) => fixture.sales.some((sale) => sale.status === 'cancelled' && sale.payments.length === 0))).toBe(true);
    expect(cases.some((fixture) => fixture.sales.some((sale) => sale.shift === 'other' && sale.payments.some((p) => p.shift === 'this')))).toBe(true);
  });
});
