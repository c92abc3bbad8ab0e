import { DomainError, parseRecord } from './errors';
import { type Discount, type OrderLine, discountSchema, orderLineSchema } from './order';
import { calculateTaxes } from './taxEngine';
import { totalsFromTaxQuote } from './taxQuote';
import type { TaxLineInput, TaxRule } from './taxTypes';
import type { Totals, TotalsLine } from './totalsRecord';
import { MAX_BASIS_POINTS, MAX_CENTS } from './values';

export const AMOUNT_OUT_OF_RANGE_MESSAGE = 'Importe fuera del rango permitido';
export const INVALID_DIVISOR_MESSAGE = 'Divisor no válido';
export type FiscalVersion = 1 | 2;

const MAX_GROSS = BigInt(MAX_CENTS);

/** The value when it is a safe integer of at least 0. */
export function checkedAmount(value: number | bigint): number {
  const number = typeof value === 'bigint' ? Number(value) : value;
  if (!Number.isSafeInteger(number) || number < 0 || (typeof value === 'bigint' && BigInt(number) !== value)) {
    throw new DomainError(AMOUNT_OUT_OF_RANGE_MESSAGE);
  }
  return number;
}

/** a x b / c rounded half up, exact. */
export function mulDivHalfUp(a: number, b: number, c: number): number {
  const [x, y, z] = [a, b, c].map((value) => BigInt(checkedAmount(value))) as [bigint, bigint, bigint];
  if (z === 0n) throw new DomainError(INVALID_DIVISOR_MESSAGE);
  return checkedAmount((2n * x * y + z) / (2n * z));
}

interface PricedLines {
  lines: OrderLine[];
  amounts: bigint[];
  gross: bigint;
  applied: bigint;
  shares: bigint[];
  units: number;
}

/** Splits the applied discount over the lines in proportion to their amounts; leftovers by largest remainder. */
function proRataShares(amounts: readonly bigint[], gross: bigint, applied: bigint): bigint[] {
  if (gross === 0n) return amounts.map(() => 0n);
  const shares = amounts.map((amount) => (applied * amount) / gross);
  const remainders = amounts.map((amount) => (applied * amount) % gross);
  let leftover = applied - shares.reduce((sum, share) => sum + share, 0n);
  const order = amounts.map((_, i) => i).sort((a, b) => (remainders[b]! > remainders[a]! ? 1 : remainders[b]! < remainders[a]! ? -1 : a - b));
  for (const i of order) {
    if (leftover === 0n) break;
    shares[i]! += 1n;
    leftover -= 1n;
  }
  return shares;
}

function priceLines(lineInputs: readonly unknown[], discountInput: unknown): PricedLines {
  const discount: Discount = parseRecord(discountSchema, discountInput);
  const lines = lineInputs.map((line) => parseRecord(orderLineSchema, line));
  let gross = 0n;
  const amounts = lines.map((line) => {
    const amount = BigInt(checkedAmount(BigInt(line.product.priceCents) * BigInt(line.quantity)));
    gross = BigInt(checkedAmount(gross + amount));
    return amount;
  });
  // Totals beyond the money limit could never be stored; refuse them here with the amount message.
  if (gross > MAX_GROSS) throw new DomainError(AMOUNT_OUT_OF_RANGE_MESSAGE);
  const requested =
    discount.kind === 'fixed'
      ? BigInt(discount.amountCents)
      : discount.kind === 'percent'
        ? BigInt(mulDivHalfUp(Number(gross), discount.basisPoints, MAX_BASIS_POINTS))
        : 0n;
  const applied = requested < gross ? requested : gross;
  const units = checkedAmount(lines.reduce((sum, line) => sum + line.quantity, 0));
  return { lines, amounts, gross, applied, shares: proRataShares(amounts, gross, applied), units };
}

/** Older closed formula: the tax contained in each line's total, rounded half up. */
function fiscalVersion1(priced: PricedLines): Totals {
  const lines = priced.lines.map((line, i): TotalsLine => {
    const grossCents = checkedAmount(priced.amounts[i]!);
    const discountCents = checkedAmount(priced.shares[i]!);
    const totalCents = grossCents - discountCents;
    const { tax } = line.product;
    const taxCents =
      tax.kind === 'exempt' ? 0 : mulDivHalfUp(totalCents, tax.basisPoints, MAX_BASIS_POINTS + tax.basisPoints);
    return { productId: line.product.id, grossCents, discountCents, subtotalCents: totalCents - taxCents, taxCents, totalCents };
  });
  const totalCents = checkedAmount(priced.gross - priced.applied);
  const taxCents = checkedAmount(lines.reduce((sum, line) => sum + BigInt(line.taxCents), 0n));
  return {
    grossCents: checkedAmount(priced.gross),
    discountCents: checkedAmount(priced.applied),
    subtotalCents: totalCents - taxCents,
    taxCents,
    totalCents,
    units: priced.units,
    lines,
  };
}

const LOCAL_CATEGORY_PREFIX = 'local:';

/** Totals through the tax engine, each line carrying its own included rate. */
function fiscalVersion2(priced: PricedLines): Totals {
  const engineLines: (TaxLineInput & { sku: string; name: string })[] = priced.lines.map((line, i) => ({
    id: i,
    sku: line.product.sku,
    name: line.product.name,
    price: line.product.priceCents,
    qty: line.quantity,
    taxCategory: LOCAL_CATEGORY_PREFIX + i,
    discountCents: checkedAmount(priced.shares[i]!),
  }));
  const rules: TaxRule[] = priced.lines.flatMap((line, i): TaxRule[] => {
    const { tax } = line.product;
    if (tax.kind !== 'included') return [];
    return [
      {
        appliesTo: [LOCAL_CATEGORY_PREFIX + i],
        rate: {
          code: `included:${tax.basisPoints}`,
          name: tax.basisPoints === 0 ? 'Tasa cero' : 'Impuesto incluido',
          pct: tax.basisPoints / MAX_BASIS_POINTS,
          inclusive: true,
        },
      },
    ];
  });
  const calculation = calculateTaxes(engineLines, rules, 'taxInclusive', { isBusiness: false, taxExempt: false }, { roundingMode: 'perLine' });
  const refs = priced.lines.map((line, i) => ({
    productId: line.product.id,
    remoteId: i,
    discountCents: checkedAmount(priced.shares[i]!),
  }));
  return totalsFromTaxQuote(calculation, refs, priced.units);
}

/** Totals of order lines and an order discount in the given fiscal version. */
export function orderTotals(lines: readonly unknown[], discount: unknown, fiscalVersion: FiscalVersion): Totals {
  const priced = priceLines(lines, discount);
  return fiscalVersion === 2 ? fiscalVersion2(priced) : fiscalVersion1(priced);
}

/** Totals of every new sale, quote and terminal order. */
export function currentOrderTotals(lines: readonly unknown[], discount: unknown): Totals {
  return orderTotals(lines, discount, 2);
}

/** Totals of a stored sale in the fiscal version it was stored with. */
export function storedSaleTotals(lines: readonly unknown[], discount: unknown, storedTotals: Pick<Totals, 'fiscal'>): Totals {
  return orderTotals(lines, discount, storedTotals.fiscal?.version === 2 ? 2 : 1);
}
