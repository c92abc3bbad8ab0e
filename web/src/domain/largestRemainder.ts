import { type Rational, compare, floorOf, fractionOf } from './rational';
import { TAX_MESSAGES, TaxCalculationError } from './taxTypes';

/** Share indexes by fractional part, largest first; equal fractions keep the lower index first. */
export function orderByFractionDescending(exact: readonly Rational[]): number[] {
  const fractions = exact.map(fractionOf);
  return exact.map((_, i) => i).sort((a, b) => compare(fractions[b]!, fractions[a]!) || a - b);
}

/** Whole amounts for exact shares that add up to the target, leftovers going to the largest fractions. */
export function distributeLargestRemainder(exact: readonly Rational[], target: bigint): bigint[] {
  const amounts = exact.map(floorOf);
  const rest = target - amounts.reduce((sum, amount) => sum + amount, 0n);
  if (rest === 0n) return amounts;
  if (exact.length === 0) throw new TaxCalculationError(TAX_MESSAGES.remainderCompound);
  const order = orderByFractionDescending(exact);
  return rest > 0n ? giveRest(amounts, order, rest) : takeBackRest(amounts, order.reverse(), -rest);
}

/** Whole passes of one centavo per share, then the last partial pass in order. */
function giveRest(amounts: bigint[], order: readonly number[], rest: bigint): bigint[] {
  const count = BigInt(order.length);
  const everyShare = rest / count;
  const partial = Number(rest % count);
  order.forEach((i, position) => {
    amounts[i]! += everyShare + (position < partial ? 1n : 0n);
  });
  return amounts;
}

/** Takes centavos back in the given order, each share giving up at most what it holds. */
function takeBackRest(amounts: bigint[], order: readonly number[], rest: bigint): bigint[] {
  let left = rest;
  while (left > 0n) {
    const holders = order.filter((i) => amounts[i]! > 0n);
    if (holders.length === 0) throw new TaxCalculationError(TAX_MESSAGES.remainderCompound);
    const count = BigInt(holders.length);
    const smallest = holders.reduce((min, i) => (amounts[i]! < min ? amounts[i]! : min), amounts[holders[0]!]!);
    const wholePass = left / count < smallest ? left / count : smallest;
    if (wholePass > 0n) {
      for (const i of holders) amounts[i]! -= wholePass;
      left -= wholePass * count;
      continue;
    }
    for (const i of holders.slice(0, Number(left))) amounts[i]! -= 1n;
    left = 0n;
  }
  return amounts;
}
