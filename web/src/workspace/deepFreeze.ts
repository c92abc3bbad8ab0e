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
