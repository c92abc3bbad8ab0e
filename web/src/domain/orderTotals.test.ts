import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { RecordValidationError } from './errors';
import { AMOUNT_OUT_OF_RANGE_MESSAGE, INVALID_DIVISOR_MESSAGE, currentOrderTotals, mulDivHalfUp, orderTotals, storedSaleTotals } from './orderTotals';
import { ZERO_TOTALS, line } from './testData';

const EXEMPT = { kind: 'exempt' } as const;

describe('mulDivHalfUp', () => {
  it.each([
    [20200, 1000, 10000, 2020],
    [1, 1, 2, 1],
    [1, 1, 3, 0],
    [11600, 1600, 11600, 1600],
    [1e12, 1e12, 1e12, 1e12],
    [Number.MAX_SAFE_INTEGER, 3, 3, Number.MAX_SAFE_INTEGER],
  ])('%s x %s / %s = %s', (a, b, c, expected) => {
    expect(mulDivHalfUp(a, b, c)).toBe(expected);
  });

  it.each([
    [[1, 1, 0], INVALID_DIVISOR_MESSAGE],
    [[-1, 1, 1], AMOUNT_OUT_OF_RANGE_MESSAGE],
    [[1.5, 1, 1], AMOUNT_OUT_OF_RANGE_MESSAGE],
    [[Number.MAX_SAFE_INTEGER, 2, 1], AMOUNT_OUT_OF_RANGE_MESSAGE],
  ] as [[number, number, number], string][])('refuses %j', ([a, b, c], message) => {
    expect(() => mulDivHalfUp(a, b, c)).toThrow(message);
  });

  it('matches exact integer arithmetic on both sides of the largest product a double holds exactly', () => {
    // 94906265² is below 2^53 and 94906266² above it.
    const amount = fc.oneof(
      fc.integer({ min: 94_906_262, max: 94_906_269 }),
      fc.integer({ min: 0, max: 20_000 }),
      fc.integer({ min: 0, max: 1e12 }),
      fc.maxSafeNat(),
    );
    fc.assert(
      fc.property(amount, amount, amount.filter((c) => c > 0), (a, b, c) => {
        const exact = (2n * BigInt(a) * BigInt(b) + BigInt(c)) / (2n * BigInt(c));
        if (exact > BigInt(Number.MAX_SAFE_INTEGER)) expect(() => mulDivHalfUp(a, b, c)).toThrow(AMOUNT_OUT_OF_RANGE_MESSAGE);
        else expect(mulDivHalfUp(a, b, c)).toBe(Number(exact));
      }),
      { numRuns: 2000 },
    );
  });
});

const summary = (totals: ReturnType<typeof orderTotals>) => ({
  gross: totals.grossCents,
  discount: totals.discountCents,
  subtotal: totals.subtotalCents,
  tax: totals.taxCents,
  total: totals.totalCents,
  units: totals.units,
  shares: totals.lines.map((l) => l.discountCents),
});

describe('orderTotals', () => {
  it.each([1, 2] as const)('splits a percent discount pro rata (version %s)', (version) => {
    const totals = orderTotals([line(4900, 3), line(5500, 1)], { kind: 'percent', basisPoints: 1000 }, version);
    expect(summary(totals)).toMatchObject({ gross: 20200, discount: 2020, total: 18180, units: 4, shares: [1470, 550] });
  });

  it.each([1, 2] as const)('gives leftover centavos to the lowest index on equal remainders (version %s)', (version) => {
    const totals = orderTotals([line(100), line(100), line(100)], { kind: 'fixed', amountCents: 1 }, version);
    expect(summary(totals).shares).toEqual([1, 0, 0]);
  });

  it('gives leftover centavos to the largest remainders first', () => {
    // Shares of 10 over 3 + 5 + 7: 2.0, 3.33, 4.67 -> one leftover centavo to the third line.
    const totals = orderTotals([line(300), line(500), line(700)], { kind: 'fixed', amountCents: 10 }, 1);
    expect(summary(totals).shares).toEqual([2, 3, 5]);
  });

  it.each([1, 2] as const)('caps a fixed discount at the gross (version %s)', (version) => {
    const totals = orderTotals([line(11600), line(500, 2, EXEMPT)], { kind: 'fixed', amountCents: 50000 }, version);
    expect(summary(totals)).toMatchObject({ gross: 12600, discount: 12600, subtotal: 0, tax: 0, total: 0 });
    expect(totals.lines.every((l) => l.taxCents === 0 && l.totalCents === 0)).toBe(true);
  });

  it('agrees across versions on a line of 11600 with 16 % included', () => {
    const v1 = orderTotals([line(11600)], { kind: 'none' }, 1);
    const v2 = orderTotals([line(11600)], { kind: 'none' }, 2);
    for (const totals of [v1, v2]) expect(summary(totals)).toMatchObject({ subtotal: 10000, tax: 1600, total: 11600 });
    expect(v1.fiscal).toBeUndefined();
    expect(v2.fiscal).toMatchObject({ version: 2, pricingMode: 'taxInclusive', roundingMode: 'perLine' });
    expect(v2.lines[0]!.taxLines).toEqual([
      { code: 'included:1600', name: 'Impuesto incluido', rate: 0.16, amount: 1600, base: 10000, inclusive: true, compound: false, zoneCode: '' },
    ]);
  });

  it('names a zero rate "Tasa cero" in version 2 and charges no tax in version 1', () => {
    const zero = { kind: 'included', basisPoints: 0 } as const;
    const v2 = orderTotals([line(1000, 1, zero)], { kind: 'none' }, 2);
    expect(v2.lines[0]!.taxLines).toMatchObject([{ code: 'included:0', name: 'Tasa cero', amount: 0 }]);
    expect(orderTotals([line(1000, 1, zero)], { kind: 'none' }, 1).taxCents).toBe(0);
  });

  it('differs between versions only where the tax falls on a half centavo', () => {
    // 29 at 16 %: exact tax 4 (and exact net 25) rounds cleanly; 58 at 16 %: tax 8.0; pick 87: tax 12.0.
    // 2.5 centavos: price 25 at 25 % gives net 20 exactly; price 9 at 12.5 % gives exact tax 1 exactly.
    // Price 45 at 12.5 %: net 40, tax 5; price 27 at 50 %: net 18, tax 9; price 3 at 50 %: net 2, tax 1.
    // Price 5 at 25 %: net 4, tax 1; price 1 at 100 %: net 0.5, tax 0.5 -> v1 tax 1, v2 tax 0.
    const half = { kind: 'included', basisPoints: 10000 } as const;
    expect(summary(orderTotals([line(1, 1, half)], { kind: 'none' }, 1))).toMatchObject({ subtotal: 0, tax: 1 });
    expect(summary(orderTotals([line(1, 1, half)], { kind: 'none' }, 2))).toMatchObject({ subtotal: 1, tax: 0 });
  });

  it('totals an order without lines as zero', () => {
    for (const version of [1, 2] as const) {
      expect(orderTotals([], { kind: 'none' }, version)).toMatchObject(ZERO_TOTALS);
    }
  });

  it('picks the fiscal version of a stored sale from its totals', () => {
    const lines = [line(1, 1, { kind: 'included', basisPoints: 10000 })];
    expect(storedSaleTotals(lines, { kind: 'none' }, {}).taxCents).toBe(1);
    expect(storedSaleTotals(lines, { kind: 'none' }, currentOrderTotals(lines, { kind: 'none' })).taxCents).toBe(0);
  });

  it('refuses invalid lines and discounts as records', () => {
    expect(() => orderTotals([{ ...line(100), quantity: 0 }], { kind: 'none' }, 2)).toThrow(RecordValidationError);
    expect(() => orderTotals([line(100)], { kind: 'percent', basisPoints: 10001 }, 2)).toThrow(RecordValidationError);
  });

  it.each([1, 2] as const)('stays exact for 200 lines up to the money limit (version %s)', (version) => {
    // Just under 10^12, with prices that leave a remainder on every line's discount share.
    const lines = Array.from({ length: 200 }, (_, i) => line(100_000_000 - 7 * i, 50));
    const totals = orderTotals(lines, { kind: 'percent', basisPoints: 3333 }, version);
    expect(totals.grossCents).toBeLessThanOrEqual(1e12);
    expect(totals.subtotalCents + totals.taxCents).toBe(totals.totalCents);
    expect(totals.grossCents - totals.discountCents).toBe(totals.totalCents);
    expect(totals.lines.reduce((sum, l) => sum + l.discountCents, 0)).toBe(totals.discountCents);
  });

  it.each([1, 2] as const)('refuses a gross above 10^12 (version %s)', (version) => {
    const lines = Array.from({ length: 200 }, () => line(100_000_000, 50));
    expect(orderTotals(lines, { kind: 'none' }, version).grossCents).toBe(1e12);
    lines[0] = line(100_000_000, 51);
    expect(() => orderTotals(lines, { kind: 'none' }, version)).toThrow(AMOUNT_OUT_OF_RANGE_MESSAGE);
  });
});
