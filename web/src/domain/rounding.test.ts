import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { distributeLargestRemainder } from './largestRemainder';
import { rational } from './rational';
import { calculateTaxes } from './taxEngine';
import type { TaxRule } from './taxTypes';

const share = fc.tuple(fc.bigInt({ min: 0n, max: 10n ** 12n }), fc.bigInt({ min: 1n, max: 10n ** 6n }));

describe('distributeLargestRemainder', () => {
  it('sums to the target, starting from the floors and favouring larger fractions', () => {
    fc.assert(
      fc.property(fc.array(share, { minLength: 1, maxLength: 40 }), fc.bigInt({ min: 0n, max: 60n }), (pairs, extra) => {
        const exact = pairs.map(([n, d]) => rational(n, d));
        const floors = exact.map((x) => x.n / x.d);
        const target = floors.reduce((a, b) => a + b, 0n) + extra;
        const amounts = distributeLargestRemainder(exact, target);
        expect(amounts.reduce((a, b) => a + b, 0n)).toBe(target);
        const extras = amounts.map((amount, i) => amount - floors[i]!);
        const passes = (extra + BigInt(exact.length) - 1n) / BigInt(exact.length);
        for (const e of extras) expect(e >= 0n && e <= passes).toBe(true);
      }),
    );
  });

  it('gives equal fractions to the lower index first', () => {
    const third = rational(1n, 3n);
    expect(distributeLargestRemainder([third, third, third], 1n)).toEqual([1n, 0n, 0n]);
    expect(distributeLargestRemainder([rational(1n, 4n), rational(3n, 4n), third], 1n)).toEqual([0n, 1n, 0n]);
    expect(distributeLargestRemainder([third, third], 5n)).toEqual([3n, 2n]);
  });

  it('takes a negative rest back from the smallest fractions and fails without shares', () => {
    expect(distributeLargestRemainder([rational(5n, 2n), rational(7n, 4n)], 2n)).toEqual([1n, 1n]);
    expect(() => distributeLargestRemainder([], 1n)).toThrow(
      'No se pudo distribuir el redondeo fiscal sin exceder el importe. Revisa los impuestos acumulados.',
    );
  });
});

/** Sum of base x 10000 / (10000 + bp) over lines, half up: the rounded exact net of the order. */
function roundedNetSum(lines: readonly { base: bigint; bp: bigint }[]): bigint {
  let n = 0n;
  let d = 1n;
  for (const { base, bp } of lines) {
    const ld = 10000n + bp;
    n = n * ld + base * 10000n * d;
    d *= ld;
  }
  return (2n * n + d) / (2n * d);
}

const category = fc.constantFrom('a', 'b', 'c');
const orderLine = fc.record({ price: fc.integer({ min: 0, max: 1_000_000 }), qty: fc.integer({ min: 1, max: 20 }), taxCategory: category });
const includedBp = fc.record({ a: fc.integer({ min: 0, max: 10000 }), b: fc.integer({ min: 0, max: 10000 }), extra: fc.integer({ min: 0, max: 3000 }) });

describe('rounding per order', () => {
  it('makes the included taxes add up to the order target without exceeding any line', () => {
    fc.assert(
      fc.property(fc.array(orderLine, { minLength: 1, maxLength: 30 }), includedBp, (lines, bp) => {
        // Category a: one tax; b: two taxes; c: a's tax and an excluded one.
        const rules: TaxRule[] = [
          { appliesTo: ['a', 'c'], rate: { code: 'A', name: 'A', pct: bp.a / 10000, inclusive: true } },
          { appliesTo: ['b'], priority: 1, rate: { code: 'B', name: 'B', pct: bp.b / 10000, inclusive: true } },
          { appliesTo: ['b'], priority: 2, rate: { code: 'X', name: 'X', pct: bp.extra / 10000, inclusive: true } },
          { appliesTo: ['c'], priority: 3, rate: { code: 'E', name: 'E', pct: bp.extra / 10000 } },
        ];
        const input = lines.map((l, id) => ({ id, ...l }));
        const result = calculateTaxes(input, rules, 'taxExclusive', { isBusiness: false, taxExempt: false }, { roundingMode: 'perOrder' });
        const included = input.map((l) => BigInt(l.taxCategory === 'b' ? bp.b + bp.extra : bp.a));
        const bases = input.map((l) => BigInt(l.price * l.qty));
        const target = bases.reduce((a, b) => a + b, 0n) - roundedNetSum(bases.map((base, i) => ({ base, bp: included[i]! })));
        let includedTotal = 0n;
        result.lines.forEach((line, i) => {
          const lineIncluded = line.taxLines.filter((t) => t.inclusive).reduce((sum, t) => sum + t.amount, 0);
          expect(line.net).toBeGreaterThanOrEqual(0);
          expect(line.net + lineIncluded).toBe(Number(bases[i]));
          expect(line.gross).toBe(line.net + line.tax);
          includedTotal += BigInt(lineIncluded);
        });
        expect(includedTotal).toBe(target);
        expect(result.subtotal + result.taxTotal).toBe(result.total);
        expect(result.taxSummary.reduce((sum, t) => sum + t.amount, 0)).toBe(result.taxTotal);
      }),
    );
  });

  it('moves centavos along a path when the needy line is full', () => {
    // Targets: A 1, B 1, C 1 (C has the largest fraction of the order's rest). A fills line 0 and B
    // line 3; C's only line is then full, so B gives up line 3 and moves to line 1, the first with room.
    const rules: TaxRule[] = [
      { appliesTo: ['ab'], priority: 0, rate: { code: 'A', name: 'A', pct: 0.97, inclusive: true } },
      { appliesTo: ['ab', 'bc'], priority: 1, rate: { code: 'B', name: 'B', pct: 0.85, inclusive: true } },
      { appliesTo: ['bc'], priority: 2, rate: { code: 'C', name: 'C', pct: 0.77, inclusive: true } },
    ];
    const categories = ['ab', 'ab', 'ab', 'bc'];
    const result = calculateTaxes(
      categories.map((taxCategory, id) => ({ id, price: 1, qty: 1, taxCategory })),
      rules,
      'taxExclusive',
      { isBusiness: false, taxExempt: false },
      { roundingMode: 'perOrder' },
    );
    expect(result.lines.map((l) => [l.net, ...l.taxLines.map((t) => `${t.code}${t.amount}`)])).toEqual([
      [0, 'A1', 'B0'],
      [0, 'A0', 'B1'],
      [1, 'A0', 'B0'],
      [0, 'B0', 'C1'],
    ]);
  });
});
