import { DomainError, parseRecord } from './errors';
import { type Discount, type OrderLine, discountSchema, orderLineSchema } from './order';
import type { ProductTax } from './product';
import { calculateTaxes } from './taxEngine';
import { totalsFromQuoteAmounts } from './taxQuote';
import type { TaxLineInput, TaxRule } from './taxTypes';
import type { Totals, TotalsLine } from './totalsRecord';
import { MAX_BASIS_POINTS, MAX_CENTS } from './values';

export const AMOUNT_OUT_OF_RANGE_MESSAGE = 'Importe fuera del rango permitido';
export const INVALID_DIVISOR_MESSAGE = 'Divisor no válido';
export type FiscalVersion = 1 | 2;

/** The value when it is a safe integer of at least 0. */
export function checkedAmount(value: number | bigint): number {
  const number = typeof value === 'bigint' ? Number(value) : value;
  if (!Number.isSafeInteger(number) || number < 0 || (typeof value === 'bigint' && BigInt(number) !== value)) {
    throw new DomainError(AMOUNT_OUT_OF_RANGE_MESSAGE);
  }
  return number;
}

/**
 * Quotient and remainder of a x b / c for safe integers a, b and a positive c. A double holds the
 * product exactly while it is a safe integer (a larger product never rounds down to one), and
 * then % and the division of the exact multiple are exact too; larger products go through BigInt.
 */
function divideProduct(a: number, b: number, c: number): { quotient: number; remainder: number } {
  const product = a * b;
  if (product <= Number.MAX_SAFE_INTEGER) {
    const remainder = product % c;
    return { quotient: (product - remainder) / c, remainder };
  }
  const exact = BigInt(a) * BigInt(b);
  const divisor = BigInt(c);
  return { quotient: checkedAmount(exact / divisor), remainder: Number(exact % divisor) };
}

/** a x b / c rounded half up, exact. */
export function mulDivHalfUp(a: number, b: number, c: number): number {
  for (const value of [a, b, c]) checkedAmount(value);
  if (c === 0) throw new DomainError(INVALID_DIVISOR_MESSAGE);
  const { quotient, remainder } = divideProduct(a, b, c);
  // Up when the remainder is at least half the divisor.
  return checkedAmount(remainder >= c - remainder ? quotient + 1 : quotient);
}

interface PricedLines {
  lines: OrderLine[];
  amounts: number[];
  gross: number;
  applied: number;
  shares: number[];
  units: number;
}

/** Splits the applied discount over the lines in proportion to their amounts; leftovers by largest remainder. */
function proRataShares(amounts: readonly number[], gross: number, applied: number): number[] {
  if (gross === 0) return amounts.map(() => 0);
  const divisions = amounts.map((amount) => divideProduct(applied, amount, gross));
  const shares = divisions.map((division) => division.quotient);
  let leftover = applied - shares.reduce((sum, share) => sum + share, 0);
  if (leftover === 0) return shares;
  const order = amounts
    .map((_, i) => i)
    .sort((a, b) => divisions[b]!.remainder - divisions[a]!.remainder || a - b);
  for (const i of order) {
    if (leftover === 0) break;
    shares[i]! += 1;
    leftover -= 1;
  }
  return shares;
}

function priceLines(lineInputs: readonly unknown[], discountInput: unknown): PricedLines {
  const discount: Discount = parseRecord(discountSchema, discountInput);
  const lines = lineInputs.map((line) => parseRecord(orderLineSchema, line));
  // A line's amount is at most 10^8 x 9999 and the gross is checked on every step, so every sum is exact.
  let gross = 0;
  const amounts = lines.map((line) => {
    const amount = line.product.priceCents * line.quantity;
    gross += amount;
    // Totals beyond the money limit could never be stored; refuse them here with the amount message.
    if (gross > MAX_CENTS) throw new DomainError(AMOUNT_OUT_OF_RANGE_MESSAGE);
    return amount;
  });
  const requested =
    discount.kind === 'fixed'
      ? discount.amountCents
      : discount.kind === 'percent'
        ? mulDivHalfUp(gross, discount.basisPoints, MAX_BASIS_POINTS)
        : 0;
  const applied = Math.min(requested, gross);
  const units = checkedAmount(lines.reduce((sum, line) => sum + line.quantity, 0));
  return { lines, amounts, gross, applied, shares: proRataShares(amounts, gross, applied), units };
}

/** Older closed formula: the tax contained in each line's total, rounded half up. */
function fiscalVersion1(priced: PricedLines): Totals {
  const lines = priced.lines.map((line, i): TotalsLine => {
    const grossCents = priced.amounts[i]!;
    const discountCents = priced.shares[i]!;
    const totalCents = grossCents - discountCents;
    const { tax } = line.product;
    const taxCents =
      tax.kind === 'exempt' ? 0 : mulDivHalfUp(totalCents, tax.basisPoints, MAX_BASIS_POINTS + tax.basisPoints);
    return { productId: line.product.id, grossCents, discountCents, subtotalCents: totalCents - taxCents, taxCents, totalCents };
  });
  const totalCents = priced.gross - priced.applied;
  // No line's tax exceeds its total, so the sum stays within the gross.
  const taxCents = lines.reduce((sum, line) => sum + line.taxCents, 0);
  return {
    grossCents: priced.gross,
    discountCents: priced.applied,
    subtotalCents: totalCents - taxCents,
    taxCents,
    totalCents,
    units: priced.units,
    lines,
  };
}

const LOCAL_CATEGORY_PREFIX = 'local:';
const EXEMPT_CATEGORY = `${LOCAL_CATEGORY_PREFIX}exempt`;

/** Lines of one included rate share one engine category and so one rule. */
const categoryOf = (tax: ProductTax): string =>
  tax.kind === 'included' ? `${LOCAL_CATEGORY_PREFIX}${tax.basisPoints}` : EXEMPT_CATEGORY;

function includedRateRule(basisPoints: number): TaxRule {
  return {
    appliesTo: [categoryOf({ kind: 'included', basisPoints })],
    rate: {
      code: `included:${basisPoints}`,
      name: basisPoints === 0 ? 'Tasa cero' : 'Impuesto incluido',
      pct: basisPoints / MAX_BASIS_POINTS,
      inclusive: true,
    },
  };
}

/** Totals through the tax engine, each line carrying its own included rate. */
function fiscalVersion2(priced: PricedLines): Totals {
  const engineLines: (TaxLineInput & { sku: string; name: string })[] = priced.lines.map((line, i) => ({
    id: i,
    sku: line.product.sku,
    name: line.product.name,
    price: line.product.priceCents,
    qty: line.quantity,
    taxCategory: categoryOf(line.product.tax),
    discountCents: priced.shares[i]!,
  }));
  const includedRates = new Set<number>();
  for (const { product } of priced.lines) if (product.tax.kind === 'included') includedRates.add(product.tax.basisPoints);
  const rules = [...includedRates].map(includedRateRule);
  const calculation = calculateTaxes(engineLines, rules, 'taxInclusive', { isBusiness: false, taxExempt: false }, { roundingMode: 'perLine' });
  const refs = priced.lines.map((line, i) => ({ productId: line.product.id, remoteId: i, discountCents: priced.shares[i]! }));
  // The engine's amounts stay within the checked gross and its rates within 0..1, so they need no parsing.
  return totalsFromQuoteAmounts(calculation, refs, priced.units);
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
