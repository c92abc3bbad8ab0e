import { assertCents, CENTS_MESSAGE, DomainError } from '../../domain';

export const INVALID_REMOTE_AMOUNT_MESSAGE = 'El importe remoto no es válido.';

/** Decimals written for a number whose shortest text has an exponent. */
const EXPONENT_FREE_DECIMALS = 12;
const CENTS_PER_PESO = 100;
const ROUND_UP_DIGIT = 5;
/** The third decimal decides the rounding; the first two are the cents. */
const ROUNDING_DIGIT_INDEX = 2;

/**
 * A service amount in pesos as whole cents, from its decimal text: the first two decimals, plus one
 * when the third is 5 or more (later decimals ignored), so 1.005 gives 101 and 1.0049 gives 100.
 */
export function decimalToCents(amount: number): number {
  if (typeof amount !== 'number' || !Number.isFinite(amount) || amount < 0) throw new Error(INVALID_REMOTE_AMOUNT_MESSAGE);
  let text = String(amount);
  if (/e/i.test(text)) text = amount.toFixed(EXPONENT_FREE_DECIMALS);
  const match = /^(\d+)(?:\.(\d*))?$/.exec(text);
  // Still written with an exponent (1e21 and above): far beyond any amount in cents.
  if (!match) throw new DomainError(CENTS_MESSAGE);
  const decimals = (match[2] ?? '').padEnd(ROUNDING_DIGIT_INDEX + 1, '0');
  const roundUp = Number(decimals[ROUNDING_DIGIT_INDEX]) >= ROUND_UP_DIGIT ? 1 : 0;
  return assertCents(Number(match[1]) * CENTS_PER_PESO + Number(decimals.slice(0, ROUNDING_DIGIT_INDEX)) + roundUp);
}
