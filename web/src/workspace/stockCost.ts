import { rational } from '../domain';

/**
 * Weighted-average unit cost after an entry of `delta` units at `unitCostCents` onto `before` units
 * at `costCents`, rounded half up. Negative stock holds no cost, so it counts as zero units.
 * The products exceed 2^53, hence BigInt throughout.
 */
export function weightedAverageCostCents(before: number, costCents: number, delta: number, unitCostCents: number): number {
  const held = BigInt(Math.max(0, before));
  const units = held + BigInt(delta);
  if (units <= 0n) throw new RangeError('weighted average over no units');
  const average = rational(held * BigInt(costCents) + BigInt(delta) * BigInt(unitCostCents), units);
  if (average.n < 0n) throw new RangeError('negative average cost');
  return Number((2n * average.n + average.d) / (2n * average.d));
}
