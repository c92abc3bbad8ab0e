import { describe, expect, it } from 'vitest';
import fixtures from './oracle/fixtures.json';
import { orderTotals } from './orderTotals';
import { calculateTaxes } from './taxEngine';
import { TAX_MESSAGES, type TaxLineInput, type TaxRule } from './taxTypes';
import { product } from './testData';

// Cases and amounts written by oracle/generate.py from exact fractions and decimal half-up rounding.
interface EngineCase {
  lines: TaxLineInput[];
  rules: TaxRule[];
  pricingMode: 'taxInclusive' | 'taxExclusive';
  taxExempt: boolean;
  roundingMode?: 'perLine' | 'perOrder';
  expected:
    | { error: string }
    | {
        lines: { net: number; tax: number; gross: number; taxAmounts: number[] }[];
        subtotal: number;
        taxTotal: number;
        total: number;
      };
}

interface TotalsCase {
  lines: { priceCents: number; quantity: number; tax: { kind: 'included'; basisPoints: number } | { kind: 'exempt' } }[];
  discount: unknown;
  expected: Record<
    '1' | '2',
    {
      gross: number;
      discount: number;
      subtotal: number;
      tax: number;
      total: number;
      lines: { discount: number; subtotal: number; tax: number; total: number }[];
    }
  >;
}

const engineCases = fixtures.engine as EngineCase[];
const totalsCases = fixtures.totals as TotalsCase[];

describe('tax engine against the reference', () => {
  it.each(engineCases.map((c, i) => [i, c.roundingMode ?? 'perLine', c.lines.length, c] as const))('case %i (%s, %i lines)', (_, __, ___, c) => {
    const run = () =>
      calculateTaxes(c.lines, c.rules, c.pricingMode, { isBusiness: false, taxExempt: c.taxExempt }, { roundingMode: c.roundingMode ?? 'perLine' });
    if ('error' in c.expected) {
      expect(run).toThrow(new RegExp(`${TAX_MESSAGES.amountLimit}|${TAX_MESSAGES.orderLimit}`));
      return;
    }
    const result = run();
    expect(
      result.lines.map((l) => ({ net: l.net, tax: l.tax, gross: l.gross, taxAmounts: l.taxLines.map((t) => t.amount) })),
    ).toEqual(c.expected.lines);
    expect([result.subtotal, result.taxTotal, result.total]).toEqual([c.expected.subtotal, c.expected.taxTotal, c.expected.total]);
  });

  it('covers the extremes of the ranges', () => {
    expect(Math.max(...engineCases.map((c) => c.lines.length))).toBe(200);
    expect(engineCases.some((c) => c.lines.some((l) => l.price === 1e12))).toBe(true);
    expect(engineCases.some((c) => c.rules.some((r) => /\.\d{8}$/.test(String(r.rate.pct))))).toBe(true);
  });
});

describe('order totals of both fiscal versions against the reference', () => {
  it.each(totalsCases.map((c, i) => [i, c.lines.length, c] as const))('case %i (%i lines)', (_, __, c) => {
    const lines = c.lines.map((l, i) => ({ product: product({ id: `p${i}`, priceCents: l.priceCents, tax: l.tax }), quantity: l.quantity }));
    for (const version of [1, 2] as const) {
      const totals = orderTotals(lines, c.discount, version);
      const expected = c.expected[version];
      expect({
        gross: totals.grossCents,
        discount: totals.discountCents,
        subtotal: totals.subtotalCents,
        tax: totals.taxCents,
        total: totals.totalCents,
        lines: totals.lines.map((l) => ({ discount: l.discountCents, subtotal: l.subtotalCents, tax: l.taxCents, total: l.totalCents })),
      }).toEqual(expected);
    }
  });
});
