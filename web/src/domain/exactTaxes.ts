import { type Rational, ONE, ZERO, add, div, halfUpOf, mul, rational } from './rational';
import { TAX_MESSAGES, TaxCalculationError, type TaxRule } from './taxTypes';

const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);

/** A rounded amount must stay a safe integer. */
export function checkedRounding(value: bigint): bigint {
  if (value < 0n || value > MAX_SAFE) throw new TaxCalculationError(TAX_MESSAGES.amountLimit);
  return value;
}

export interface ExactTax {
  line: number;
  rule: TaxRule;
  included: boolean;
  exact: Rational;
  reportedBase: bigint;
  /** The rounded amount, set by the rounding step. */
  amount: bigint;
}

export interface ExactLine {
  base: bigint;
  exactNet: Rational;
  taxes: ExactTax[];
}

/** One tax of a plan: what every line under the same rules shares. */
interface PlannedTax {
  rule: TaxRule;
  included: boolean;
  /** The tax as a multiple of the line's exact net. */
  coefficient: Rational;
  /** For a compound tax, its base as a multiple of the exact net. */
  baseFactor?: Rational;
}

/** The taxes of every line under the same ordered rules, worked out once for all of them. */
export interface TaxPlan {
  taxes: readonly PlannedTax[];
  /** A line's exact net is its base divided by this. */
  netDivisor: Rational;
}

/** The plan of rules that are already ordered and checked, with their exact rates. */
export function taxPlan(rules: readonly TaxRule[], rates: readonly Rational[], taxInclusive: boolean): TaxPlan {
  let running = ZERO;
  let includedSum = ZERO;
  let before = ZERO;
  const taxes = rules.map((rule, i): PlannedTax => {
    const compound = rule.rate.compound === true;
    const coefficient = compound ? mul(rates[i]!, add(ONE, running)) : rates[i]!;
    running = add(running, coefficient);
    const included = taxInclusive || rule.rate.inclusive === true;
    if (included) includedSum = add(includedSum, coefficient);
    const planned: PlannedTax = { rule, included, coefficient };
    if (compound) planned.baseFactor = add(ONE, before);
    before = add(before, coefficient);
    return planned;
  });
  return { taxes, netDivisor: add(ONE, includedSum) };
}

/** Exact net and taxes of one line under a plan. */
export function exactLineTaxes(line: number, base: bigint, plan: TaxPlan): ExactLine {
  const exactNet = div(rational(base), plan.netDivisor);
  const taxes = plan.taxes.map(
    (tax): ExactTax => ({
      line,
      rule: tax.rule,
      included: tax.included,
      exact: mul(exactNet, tax.coefficient),
      reportedBase: checkedRounding(halfUpOf(tax.baseFactor ? mul(exactNet, tax.baseFactor) : exactNet)),
      amount: 0n,
    }),
  );
  return { base, exactNet, taxes };
}
