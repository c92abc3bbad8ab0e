import { deepFreeze, deepFreezeEnds, isFrozenWhole } from './deepFreeze';

export interface ListGrowth {
  front: number;
  back: number;
}

// Answers about lists that can no longer change (frozen whole), by the later list: a saved change is
// asked about by the workspace and again by its store, and each answer walks the whole list. Only
// the latest step of a line of lists is kept: an entry holds its earlier list, which would otherwise
// hold the one before it, and so every list ever saved.
const knownGrowth = new WeakMap<readonly unknown[], { before: readonly unknown[]; grown: ListGrowth }>();

/**
 * How many entries were put before and after `before` to make `after`, when that is all that
 * changed (entries compared by reference); null otherwise.
 */
export function grownAtEnds(before: readonly unknown[], after: readonly unknown[]): ListGrowth | null {
  if (after === before) return { front: 0, back: 0 };
  const known = knownGrowth.get(after);
  if (known?.before === before) return { ...known.grown };
  if (after.length < before.length) return null;
  if (before.length === 0) return { front: after.length, back: 0 };
  const spare = after.length - before.length;
  let front = 0;
  while (front <= spare && after[front] !== before[0]) front += 1;
  if (front > spare) return null;
  for (let index = 1; index < before.length; index += 1) if (after[front + index] !== before[index]) return null;
  return { front, back: spare - front };
}

/** What `freezeGrown` learnt `after` was made of: an earlier list frozen whole and the entries added at its ends. */
export function knownOrigin(after: readonly unknown[]): { before: readonly unknown[]; grown: ListGrowth } | undefined {
  return knownGrowth.get(after);
}

/**
 * Freezes `after`, which `grownAtEnds` found to be `before` with `grown` entries added at its ends:
 * when `before` is frozen whole, only the added entries are walked. The answer is kept for the
 * next one to ask about the same two lists.
 */
export function freezeGrown(before: readonly unknown[], after: readonly unknown[], grown: ListGrowth): void {
  if (after === before) return;
  if (!isFrozenWhole(before)) {
    deepFreeze(after);
    return;
  }
  deepFreezeEnds(after, grown.front, grown.back);
  knownGrowth.delete(before);
  knownGrowth.set(after, { before, grown: { ...grown } });
}
