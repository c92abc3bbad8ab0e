// What this froze, whole, so that it is never walked again: the window's engine answers
// Object.isFrozen for an array by looking at every element, and every saved change freezes a
// snapshot that shares its long lists (sales, tombstones, the catalogue) with the one before.
const frozenWhole = new WeakSet<object>();

/** Freezes a plain JSON-like value and everything inside it; returns the same value. */
export function deepFreeze<T>(value: T): T {
  if (typeof value !== 'object' || value === null || frozenWhole.has(value)) return value;
  if (!Object.isFrozen(value)) {
    for (const member of Object.values(value)) deepFreeze(member);
    Object.freeze(value);
  }
  frozenWhole.add(value);
  return value;
}

/** Whether deepFreeze froze this value and everything inside it. */
export function isFrozenWhole(value: object): boolean {
  return frozenWhole.has(value);
}

/**
 * Freezes a list whose entries are frozen whole already but for the first `front` and the last
 * `back`: only those are walked, so freezing a long list with one entry added costs that entry.
 */
export function deepFreezeEnds<T>(list: readonly T[], front: number, back: number): void {
  if (frozenWhole.has(list)) return;
  for (let index = 0; index < front; index += 1) deepFreeze(list[index]);
  for (let index = list.length - back; index < list.length; index += 1) deepFreeze(list[index]);
  Object.freeze(list);
  frozenWhole.add(list);
}
