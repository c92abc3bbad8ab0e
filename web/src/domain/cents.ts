import { DomainError } from './errors';
import { MAX_CENTS } from './values';

export const CENTS_MESSAGE = 'El importe debe expresarse en centavos enteros y estar dentro del límite permitido';

/** The value as cents: a safe integer from 0 (or 1) to 10^12. */
export function assertCents(value: unknown, allowZero = true): number {
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < (allowZero ? 0 : 1) || value > MAX_CENTS) {
    throw new DomainError(CENTS_MESSAGE);
  }
  return value;
}

/** Sums cents, checking every element and every running sum against the limit. */
export function sumCents(values: Iterable<number>): number {
  let sum = 0;
  for (const value of values) sum = assertCents(sum + assertCents(value));
  return sum;
}
