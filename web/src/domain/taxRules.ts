import { type Rational, rational, mul, rationalFromNumber } from './rational';
import { TAX_MESSAGES, TaxCalculationError, type TaxCustomer, type TaxRule } from './taxTypes';

const RATE_SCALE = rational(100_000_000n);

function withinBounds(now: number, from: string | null | undefined, to: string | null | undefined): boolean {
  for (const [bound, isStart] of [
    [from, true],
    [to, false],
  ] as const) {
    if (bound === undefined || bound === null) continue;
    const at = Date.parse(bound);
    if (Number.isNaN(at) || (isStart ? now < at : now > at)) return false;
  }
  return true;
}

function customerMatches(rule: TaxRule, customer: TaxCustomer): boolean {
  const type = rule.customerType;
  return type === undefined || type === 'any' || type === (customer.isBusiness ? 'business' : 'consumer');
}

function sortKey(rule: TaxRule): string {
  return rule.documentId ?? rule.rate.documentId ?? rule.rate.code;
}

const priorityOf = (rule: TaxRule): number => rule.priority ?? 0;

/** The rules that tax a line now, in the order they are charged. */
export function applicableRules(
  rules: readonly TaxRule[],
  taxCategory: string,
  customer: TaxCustomer,
  now: number,
  shipping: boolean,
): TaxRule[] {
  return rules
    .filter(
      (rule) =>
        rule.active !== false &&
        rule.appliesTo.includes(taxCategory) &&
        customerMatches(rule, customer) &&
        withinBounds(now, rule.validFrom, rule.validTo) &&
        withinBounds(now, rule.rate.validFrom, rule.rate.validTo) &&
        (!shipping || rule.appliesToShipping === true),
    )
    .sort((a, b) => priorityOf(a) - priorityOf(b) || sortKey(a).localeCompare(sortKey(b)));
}

/** The rate as an exact fraction; refuses rates outside 0..1 or with more than 8 decimals. */
export function exactRate(pct: number): Rational {
  const exact = Number.isFinite(pct) && pct >= 0 && pct <= 1 ? rationalFromNumber(pct) : null;
  if (!exact || mul(exact, RATE_SCALE).d !== 1n) throw new TaxCalculationError(TAX_MESSAGES.invalidRate);
  return exact;
}

/** Checks the ordered rules of one line and returns their exact rates. */
export function checkLineRules(rules: readonly TaxRule[]): Rational[] {
  const seen = new Set<string>();
  return rules.map((rule, i) => {
    const pct = exactRate(rule.rate.pct);
    const key = JSON.stringify([rule.rate.documentId ?? rule.rate.code, rule.rate.pct, rule.zoneCode ?? '']);
    if (seen.has(key)) throw new TaxCalculationError(TAX_MESSAGES.repeatedTax);
    seen.add(key);
    const previous = rules[i - 1];
    // A compound tax sharing its priority with another would depend on an arbitrary order.
    if (previous && priorityOf(previous) === priorityOf(rule) && (previous.rate.compound || rule.rate.compound)) {
      throw new TaxCalculationError(TAX_MESSAGES.compoundOrder);
    }
    return pct;
  });
}
