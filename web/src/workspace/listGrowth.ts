import { deepFreeze, deepFreezeEnds, isFrozenWhole } from './deepFreeze';

export interface ListGrowth {
  front: number;
  back: number;
}

// Answers about lists that can no longer change (frozen whole), by the later list: a saved change is
// asked about by the workspace and again by its store, and each answer walks the whole list. Freezing
// learns how a list was made from an earlier one (entries added at its ends, and those a pass took
// out). Only the latest step of a line of lists is kept: an entry holds its earlier list, which would
// otherwise hold the one before it, and so every list ever saved.
const knownEdits = new WeakMap<readonly unknown[], { before: readonly unknown[]; edit: ListEdit }>();

/**
 * How many entries were put before and after `before` to make `after`, when that is all that
 * changed (entries compared by reference); null otherwise.
 */
export function grownAtEnds(before: readonly unknown[], after: readonly unknown[]): ListGrowth | null {
  if (after === before) return { front: 0, back: 0 };
  const known = knownEdits.get(after);
  if (known?.before === before && known.edit.removed.length === 0) return { front: known.edit.front, back: known.edit.back };
  if (after.length < before.length) return null;
  if (before.length === 0) return { front: after.length, back: 0 };
  const spare = after.length - before.length;
  let front = 0;
  while (front <= spare && after[front] !== before[0]) front += 1;
  if (front > spare) return null;
  for (let index = 1; index < before.length; index += 1) if (after[front + index] !== before[index]) return null;
  return { front, back: spare - front };
}

/**
 * What freezing learnt `after` was made of: an earlier list frozen whole, the entries a pass took out
 * of it and those added at its ends.
 */
export function knownOrigin(after: readonly unknown[]): { before: readonly unknown[]; edit: ListEdit } | undefined {
  return knownEdits.get(after);
}

/**
 * Freezes `after`, which `grownAtEnds` found to be `before` with `grown` entries added at its ends:
 * when `before` is frozen whole, only the added entries are walked. The answer is kept for the
 * next one to ask about the same two lists.
 */
export function freezeGrown(before: readonly unknown[], after: readonly unknown[], grown: ListGrowth): void {
  freezeEdited(before, after, { ...grown, removed: [] });
}

/**
 * How `after` was made from `before`: the entries at `removed` (indexes into `before`, ascending)
 * taken out, and `front` and `back` entries put before and after what is left.
 */
export interface ListEdit extends ListGrowth {
  removed: readonly number[];
}

// Lists a pass over history made by taking entries out of a longer one: those who save or freeze
// the shorter list learn what went without comparing every entry. As with growth, only the latest
// step of a line of lists is kept.
const knownRemovals = new WeakMap<readonly unknown[], { before: readonly unknown[]; removed: readonly number[] }>();

/** Remembers that `after` is `before` without the entries at `removed` (ascending). */
export function rememberRemoval(before: readonly unknown[], after: readonly unknown[], removed: readonly number[]): void {
  knownRemovals.delete(before);
  knownRemovals.set(after, { before, removed });
}

/**
 * How `after` was made from `before` when it only lost entries a pass took out and gained entries at
 * its ends; null when that is not known (the caller compares them itself). A list that only grew
 * is found as `grownAtEnds` finds it.
 */
export function editedAtEnds(before: readonly unknown[], after: readonly unknown[]): ListEdit | null {
  const removal = knownRemovals.get(after);
  if (!removal) {
    const grown = grownAtEnds(before, after);
    return grown && { ...grown, removed: [] };
  }
  const grown = grownAtEnds(before, removal.before);
  if (grown === null) return null;
  // Entries added to `before` and taken out again are no longer added.
  const middle = removal.before.length - grown.back;
  let front = grown.front;
  let back = grown.back;
  const removed: number[] = [];
  for (const index of removal.removed) {
    if (index < grown.front) front -= 1;
    else if (index >= middle) back -= 1;
    else removed.push(index - grown.front);
  }
  return { front, back, removed };
}

/**
 * Freezes `after`, made from `before` by `edit`: when `before` is frozen whole, only the entries
 * added are walked. The edit is kept for the next one to ask about the same two lists.
 */
export function freezeEdited(before: readonly unknown[], after: readonly unknown[], edit: ListEdit): void {
  if (after === before) return;
  if (!isFrozenWhole(before)) {
    deepFreeze(after);
    return;
  }
  deepFreezeEnds(after, edit.front, edit.back);
  knownEdits.delete(before);
  knownEdits.set(after, { before, edit: { ...edit } });
}
