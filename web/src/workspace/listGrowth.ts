/**
 * How many entries were put before and after `before` to make `after`, when that is all that
 * changed (entries compared by reference); null otherwise.
 */
export function grownAtEnds(before: readonly unknown[], after: readonly unknown[]): { front: number; back: number } | null {
  if (after === before) return { front: 0, back: 0 };
  if (after.length < before.length) return null;
  if (before.length === 0) return { front: after.length, back: 0 };
  const spare = after.length - before.length;
  let front = 0;
  while (front <= spare && after[front] !== before[0]) front += 1;
  if (front > spare) return null;
  for (let index = 1; index < before.length; index += 1) if (after[front + index] !== before[index]) return null;
  return { front, back: spare - front };
}
