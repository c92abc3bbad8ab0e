import { type ExactLine, type ExactTax, type TaxPlan, checkedRounding, exactLineTaxes, taxPlan } from './exactTaxes';
import { distributeLargestRemainder } from './largestRemainder';
import { roundPerOrder } from './perOrderRounding';
import { halfUpOf, mul, rational, rationalFromNumber } from './rational';
import { applicableRules, checkLineRules } from './taxRules';
import type { PricingMode, TaxLine } from './totalsRecord';
import {
  TAX_MESSAGES,
  TaxCalculationError,
  type TaxCalculation,
  type TaxCalculationLine,
  type TaxCustomer,
  type TaxLineInput,
  type TaxOptions,
  type TaxRule,
  centsFieldMessage,
} from './taxTypes';

const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);

function checkedCentsField(value: number, field: string): bigint {
  if (!Number.isSafeInteger(value) || value < 0) throw new TaxCalculationError(centsFieldMessage(field));
  return BigInt(value);
}

/** The amount a line is taxed on: price x quantity rounded half up, less its capped discount. */
function lineBase(line: TaxLineInput): bigint {
  if (!Number.isFinite(line.qty) || line.qty <= 0 || !Number.isSafeInteger(line.price) || line.price < 0) {
    throw new TaxCalculationError(TAX_MESSAGES.priceAndQuantity);
  }
  const quantity = rationalFromNumber(line.qty);
  if (!quantity) throw new TaxCalculationError(TAX_MESSAGES.invalidNumber);
  const amount = checkedRounding(halfUpOf(mul(rational(BigInt(line.price)), quantity)));
  const requested = checkedCentsField(line.discountCents ?? 0, 'el descuento');
  const discount = requested < amount ? requested : amount;
  const base = amount - discount;
  return checkedCentsField(Number(base), 'el importe del producto');
}

/** Identity of a tax across lines: the same rate document (or code), rate, inclusion and zone. */
function taxKey(tax: Pick<TaxLine, 'code' | 'rateDocumentId' | 'rate' | 'inclusive' | 'compound' | 'zoneCode'>): string {
  return JSON.stringify([tax.rateDocumentId ?? tax.code, tax.rate, tax.inclusive, tax.compound, tax.zoneCode ?? '']);
}

function taxLineOf(tax: ExactTax): TaxLine {
  const { rule } = tax;
  const line: TaxLine = {
    code: rule.rate.code,
    name: rule.rate.name,
    rate: rule.rate.pct,
    amount: Number(tax.amount),
    base: Number(tax.reportedBase),
    inclusive: tax.included,
    compound: rule.rate.compound === true,
    zoneCode: rule.zoneCode ?? '',
  };
  if (rule.documentId !== undefined) line.ruleDocumentId = rule.documentId;
  if (rule.rate.documentId !== undefined) line.rateDocumentId = rule.rate.documentId;
  return line;
}

function roundPerLine(lines: readonly ExactLine[]): void {
  for (const line of lines) {
    const included = line.taxes.filter((tax) => tax.included);
    const netRounded = halfUpOf(line.exactNet);
    const target = line.base > netRounded ? line.base - netRounded : 0n;
    const amounts = distributeLargestRemainder(included.map((tax) => tax.exact), target);
    included.forEach((tax, i) => (tax.amount = amounts[i]!));
    for (const tax of line.taxes) if (!tax.included) tax.amount = checkedRounding(halfUpOf(tax.exact));
  }
}

/** Tax lines of the same tax merged, in the order each tax first appears. */
function summarise(lines: readonly ExactLine[], resultLines: readonly TaxCalculationLine[], keyOf: (tax: ExactTax) => string): TaxLine[] {
  const merged = new Map<string, TaxLine>();
  lines.forEach((line, index) => {
    const taxLines = resultLines[index]!.taxLines;
    line.taxes.forEach((tax, position) => {
      const taxLine = taxLines[position]!;
      const key = keyOf(tax);
      const first = merged.get(key);
      if (first) {
        first.amount += taxLine.amount;
        first.base = (first.base ?? 0) + (taxLine.base ?? 0);
      } else {
        merged.set(key, { ...taxLine });
      }
    });
  });
  return [...merged.values()];
}

function checkedOrderAmount(value: bigint): number {
  if (value > MAX_SAFE) throw new TaxCalculationError(TAX_MESSAGES.orderLimit);
  return Number(value);
}

/** Nets, taxes and gross amounts of priced lines under the given tax rules, rounded exactly. */
export function calculateTaxes(
  lines: readonly TaxLineInput[],
  rules: readonly TaxRule[],
  pricingMode: PricingMode,
  customer: TaxCustomer,
  options: TaxOptions = {},
): TaxCalculation {
  const now = (options.now ?? new Date()).getTime();
  const roundingMode = options.roundingMode ?? 'perLine';
  const taxInclusive = pricingMode === 'taxInclusive';
  // Customer and time are the same for every line, so lines of one category share their rules and plan.
  const plans = { goods: new Map<string, TaxPlan>(), shipping: new Map<string, TaxPlan>() };
  const planOf = (input: TaxLineInput): TaxPlan => {
    const shipping = input.isShipping ?? options.shipping ?? false;
    const known = shipping ? plans.shipping : plans.goods;
    let plan = known.get(input.taxCategory);
    if (!plan) {
      const lineRules = applicableRules(rules, input.taxCategory, customer, now, shipping);
      plan = taxPlan(lineRules, checkLineRules(lineRules), taxInclusive);
      known.set(input.taxCategory, plan);
    }
    return plan;
  };
  // Inclusion depends only on the rule and the pricing mode, so every tax of one rule has one key.
  const taxKeys = new Map<TaxRule, string>();
  const keyOf = (tax: ExactTax): string => {
    let key = taxKeys.get(tax.rule);
    if (key === undefined) {
      key = taxKey(taxLineOf(tax));
      taxKeys.set(tax.rule, key);
    }
    return key;
  };
  const exactLines = lines.map((input, index) => {
    const base = lineBase(input);
    const plan = planOf(input);
    if (customer.taxExempt) return { base, exactNet: rational(base), taxes: [] };
    return exactLineTaxes(index, base, plan);
  });
  if (roundingMode === 'perOrder') {
    roundPerOrder(exactLines, keyOf);
  } else {
    roundPerLine(exactLines);
  }

  let subtotal = 0n;
  let taxTotal = 0n;
  const resultLines = exactLines.map((line, index): TaxCalculationLine => {
    const included = line.taxes.reduce((sum, tax) => (tax.included ? sum + tax.amount : sum), 0n);
    const tax = line.taxes.reduce((sum, each) => sum + each.amount, 0n);
    const net = line.base - included;
    subtotal += net;
    taxTotal += tax;
    return {
      id: lines[index]!.id,
      net: checkedOrderAmount(net),
      tax: checkedOrderAmount(tax),
      gross: checkedOrderAmount(net + tax),
      taxLines: line.taxes.map(taxLineOf),
    };
  });
  const total = checkedOrderAmount(subtotal + taxTotal);
  return {
    version: 2,
    pricingMode,
    roundingMode,
    lines: resultLines,
    subtotal: Number(subtotal),
    taxTotal: Number(taxTotal),
    total,
    taxSummary: summarise(exactLines, resultLines, keyOf),
  };
}
