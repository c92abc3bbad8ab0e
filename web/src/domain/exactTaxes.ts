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

/** Exact net and taxes of one line whose rules are already ordered and checked. */
export function exactLineTaxes(
  line: number,
  base: bigint,
  rules: readonly TaxRule[],
  rates: readonly Rational[],
  taxInclusive: boolean,
): ExactLine {
  let running = ZERO;
  let includedSum = ZERO;
  const coefficients = rules.map((rule, i) => {
    const coefficient = rule.rate.compound ? mul(rates[i]!, add(ONE, running)) : rates[i]!;
    running = add(running, coefficient);
    if (taxInclusive || rule.rate.inclusive === true) includedSum = add(includedSum, coefficient);
    return coefficient;
  });
  const exactNet = div(rational(base), add(ONE, includedSum));
  let before = ZERO;
  const taxes = rules.map((rule, i): ExactTax => {
    const coefficient = coefficients[i]!;
    const taxedBase = rule.rate.compound ? mul(exactNet, add(ONE, before)) : exactNet;
    before = add(before, coefficient);
    return {
      line,
      rule,
      included: taxInclusive || rule.rate.inclusive === true,
      exact: mul(exactNet, coefficient),
      reportedBase: checkedRounding(halfUpOf(taxedBase)),
      amount: 0n,
    };
  });
  return { base, exactNet, taxes };
}
