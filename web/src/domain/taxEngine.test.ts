import { describe, expect, it } from 'vitest';
import { calculateTaxes } from './taxEngine';
import { TAX_MESSAGES, TaxCalculationError, type TaxLineInput, type TaxRule } from './taxTypes';

const CONSUMER = { isBusiness: false, taxExempt: false };
const NOW = new Date('2025-03-01T12:00:00Z');

function rule(overrides: Partial<TaxRule> = {}, rate: Partial<TaxRule['rate']> = {}): TaxRule {
  return { appliesTo: ['food'], ...overrides, rate: { pct: 0.16, code: 'IVA', name: 'IVA', ...rate } };
}

function lines(...prices: number[]): TaxLineInput[] {
  return prices.map((price, id) => ({ id, price, qty: 1, taxCategory: 'food' }));
}

function amounts(result: ReturnType<typeof calculateTaxes>) {
  return result.lines.map(({ net, tax, gross }) => [net, tax, gross]);
}

describe('calculateTaxes', () => {
  it.each([
    ['included tax', lines(11600), [rule({}, { inclusive: true })], 'taxExclusive', [[10000, 1600, 11600]]],
    ['excluded tax', lines(10000), [rule()], 'taxExclusive', [[10000, 1600, 11600]]],
    ['inclusive pricing mode', lines(11600), [rule()], 'taxInclusive', [[10000, 1600, 11600]]],
    ['three lines per line', lines(100, 100, 100), [rule()], 'taxInclusive', [[86, 14, 100], [86, 14, 100], [86, 14, 100]]],
  ] as const)('%s', (_, input, rules, mode, expected) => {
    const result = calculateTaxes(input, rules, mode, CONSUMER, { now: NOW });
    expect(amounts(result)).toEqual(expected);
    expect(result.total).toBe(expected.reduce((sum, [, , gross]) => sum + gross, 0));
  });

  it('rounds per order with the missing centavos on the first line', () => {
    const result = calculateTaxes(lines(100, 100, 100), [rule()], 'taxInclusive', CONSUMER, { now: NOW, roundingMode: 'perOrder' });
    expect(amounts(result)).toEqual([
      [85, 15, 100],
      [87, 13, 100],
      [87, 13, 100],
    ]);
    expect(result.taxTotal).toBe(41);
    // Reported bases come from each line's exact net (86.2), not from the shifted nets.
    expect(result.taxSummary).toEqual([
      { code: 'IVA', name: 'IVA', rate: 0.16, amount: 41, base: 258, inclusive: true, compound: false, zoneCode: '' },
    ]);
  });

  it('describes each tax line and carries document ids', () => {
    const result = calculateTaxes(
      lines(11600),
      [rule({ documentId: 'rule-1', zoneCode: 'MX-CMX' }, { documentId: 'rate-1', inclusive: true })],
      'taxExclusive',
      CONSUMER,
      { now: NOW },
    );
    expect(result.lines[0]!.taxLines).toEqual([
      {
        code: 'IVA',
        name: 'IVA',
        rate: 0.16,
        amount: 1600,
        base: 10000,
        inclusive: true,
        compound: false,
        zoneCode: 'MX-CMX',
        ruleDocumentId: 'rule-1',
        rateDocumentId: 'rate-1',
      },
    ]);
  });

  it('charges a compound tax on the net plus the taxes before it', () => {
    const rules = [rule({ priority: 0 }, { code: 'IEPS', pct: 0.08 }), rule({ priority: 1 }, { code: 'IVA', compound: true })];
    const result = calculateTaxes(lines(10000), rules, 'taxExclusive', CONSUMER, { now: NOW });
    // IVA: 0.16 x 10800 = 1728.
    expect(result.lines[0]!.taxLines.map((t) => [t.code, t.amount, t.base])).toEqual([
      ['IEPS', 800, 10000],
      ['IVA', 1728, 10800],
    ]);
    expect(result.total).toBe(12528);
  });

  it.each([
    ['inactive', rule({ active: false })],
    ['other category', rule({ appliesTo: ['drinks'] })],
    ['expired', rule({ validTo: '2025-02-28T23:59:59Z' })],
    ['not yet valid', rule({ validFrom: '2025-03-02' })],
    ['start that is not a date', rule({ validFrom: 'soon' })],
    ['rate expired', rule({}, { validTo: '2024-12-31' })],
    ['business only', rule({ customerType: 'business' })],
    ['shipping line without shipping rule', rule()],
  ])('ignores a rule that does not apply: %s', (name, ignored) => {
    const input = lines(10000).map((l) => ({ ...l, isShipping: name.startsWith('shipping') }));
    const result = calculateTaxes(input, [ignored], 'taxExclusive', CONSUMER, { now: NOW });
    expect(amounts(result)).toEqual([[10000, 0, 10000]]);
  });

  it('applies bounds inclusively and shipping rules to shipping lines', () => {
    const bounded = rule({ validFrom: NOW.toISOString(), validTo: NOW.toISOString(), appliesToShipping: true });
    const result = calculateTaxes(lines(10000), [bounded], 'taxExclusive', CONSUMER, { now: NOW, shipping: true });
    expect(result.taxTotal).toBe(1600);
  });

  it('gives a tax-exempt customer no taxes', () => {
    const result = calculateTaxes(lines(11600), [rule()], 'taxInclusive', { isBusiness: true, taxExempt: true }, { now: NOW });
    expect(result.lines[0]).toEqual({ id: 0, net: 11600, tax: 0, gross: 11600, taxLines: [] });
    expect(result.taxSummary).toEqual([]);
  });

  it('caps a discount at the line amount and rounds fractional quantities half up', () => {
    const result = calculateTaxes(
      [
        { id: 'a', price: 1000, qty: 1, discountCents: 5000, taxCategory: 'food' },
        { id: 'b', price: 3, qty: 0.5, taxCategory: 'none' },
      ],
      [rule()],
      'taxExclusive',
      CONSUMER,
      { now: NOW },
    );
    expect(amounts(result)).toEqual([
      [0, 0, 0],
      [2, 0, 2],
    ]);
  });

  it('orders rules by priority, then by document id or code', () => {
    const rules = [rule({ priority: 2 }, { code: 'C' }), rule({}, { code: 'B', pct: 0.08 }), rule({}, { code: 'A', pct: 0.01 })];
    const result = calculateTaxes(lines(10000), rules, 'taxExclusive', CONSUMER, { now: NOW });
    expect(result.lines[0]!.taxLines.map((t) => t.code)).toEqual(['A', 'B', 'C']);
  });

  const failures: [string, TaxLineInput[], TaxRule[], string][] = [
    ['nine decimals', lines(100), [rule({}, { pct: 0.123456789 })], TAX_MESSAGES.invalidRate],
    ['rate above 1', lines(100), [rule({}, { pct: 1.5 })], TAX_MESSAGES.invalidRate],
    ['negative rate', lines(100), [rule({}, { pct: -0.16 })], TAX_MESSAGES.invalidRate],
    ['NaN rate', lines(100), [rule({}, { pct: Number.NaN })], TAX_MESSAGES.invalidRate],
    ['repeated tax', lines(100), [rule(), rule({ priority: 1 })], TAX_MESSAGES.repeatedTax],
    [
      'compound at one priority',
      lines(100),
      [rule({}, { code: 'A', pct: 0.08 }), rule({}, { code: 'B', compound: true })],
      TAX_MESSAGES.compoundOrder,
    ],
    ['zero quantity', [{ id: 0, price: 100, qty: 0, taxCategory: 'food' }], [], TAX_MESSAGES.priceAndQuantity],
    ['infinite quantity', [{ id: 0, price: 100, qty: Infinity, taxCategory: 'food' }], [], TAX_MESSAGES.priceAndQuantity],
    ['fractional price', [{ id: 0, price: 1.5, qty: 1, taxCategory: 'food' }], [], TAX_MESSAGES.priceAndQuantity],
    ['negative price', [{ id: 0, price: -1, qty: 1, taxCategory: 'food' }], [], TAX_MESSAGES.priceAndQuantity],
    [
      'fractional discount',
      [{ id: 0, price: 100, qty: 1, discountCents: 0.5, taxCategory: 'food' }],
      [],
      'Revisa el descuento. Usa centavos enteros.',
    ],
    [
      'line beyond safe integers',
      [{ id: 0, price: Number.MAX_SAFE_INTEGER, qty: 2, taxCategory: 'food' }],
      [],
      TAX_MESSAGES.amountLimit,
    ],
    [
      'order beyond safe integers',
      [
        { id: 0, price: Number.MAX_SAFE_INTEGER, qty: 1, taxCategory: 'food' },
        { id: 1, price: 1, qty: 1, taxCategory: 'food' },
      ],
      [],
      TAX_MESSAGES.orderLimit,
    ],
  ];

  it.each(failures)('fails with status 400 on %s', (_, input, rules, message) => {
    const run = () => calculateTaxes(input, rules, 'taxExclusive', CONSUMER, { now: NOW });
    expect(run).toThrow(TaxCalculationError);
    expect(run).toThrow(message);
    try {
      run();
    } catch (error) {
      expect(error).toMatchObject({ name: 'TaxCalculationError', statusCode: 400 });
    }
  });

  it('passes the compound rules once their priorities differ', () => {
    const rules = [rule({ priority: 0 }, { code: 'A', pct: 0.08 }), rule({ priority: 1 }, { code: 'B', compound: true })];
    expect(() => calculateTaxes(lines(100), rules, 'taxExclusive', CONSUMER, { now: NOW })).not.toThrow();
  });

  it('accepts every basis-point rate as an exact rate', () => {
    const refused: number[] = [];
    for (let bp = 0; bp <= 10000; bp += 1) {
      try {
        calculateTaxes(lines(10000), [rule({}, { pct: bp / 10000 })], 'taxInclusive', CONSUMER, { now: NOW });
      } catch {
        refused.push(bp);
      }
    }
    expect(refused).toEqual([]);
  });

  it('accepts rates with exactly 8 decimals that are not exact binary fractions', () => {
    for (const pct of [0.00000001, 0.12345678, 0.99999999, 0.1, 0.3]) {
      expect(() => calculateTaxes(lines(100), [rule({}, { pct })], 'taxExclusive', CONSUMER, { now: NOW })).not.toThrow();
    }
  });
});
