/** Exact rational arithmetic on BigInt; values are always reduced with a positive denominator. */
export interface Rational {
  readonly n: bigint;
  readonly d: bigint;
}

function gcd(a: bigint, b: bigint): bigint {
  let x = a < 0n ? -a : a;
  let y = b;
  while (y !== 0n) {
    const rest = x % y;
    x = y;
    y = rest;
  }
  return x;
}

export function rational(n: bigint, d = 1n): Rational {
  if (d === 0n) throw new RangeError('zero denominator');
  const top = d < 0n ? -n : n;
  const bottom = d < 0n ? -d : d;
  const g = gcd(top, bottom);
  return g === 1n ? { n: top, d: bottom } : { n: top / g, d: bottom / g };
}

export const ZERO: Rational = rational(0n);
export const ONE: Rational = rational(1n);

export const add = (a: Rational, b: Rational): Rational => rational(a.n * b.d + b.n * a.d, a.d * b.d);
export const sub = (a: Rational, b: Rational): Rational => rational(a.n * b.d - b.n * a.d, a.d * b.d);
export const mul = (a: Rational, b: Rational): Rational => rational(a.n * b.n, a.d * b.d);
export const div = (a: Rational, b: Rational): Rational => rational(a.n * b.d, a.d * b.n);
export const compare = (a: Rational, b: Rational): number => {
  const left = a.n * b.d;
  const right = b.n * a.d;
  return left < right ? -1 : left > right ? 1 : 0;
};

/** Floor of a non-negative rational. */
export const floorOf = (x: Rational): bigint => x.n / x.d;
/** Half-up rounding of a non-negative rational. */
export const halfUpOf = (x: Rational): bigint => (2n * x.n + x.d) / (2n * x.d);
/** The part of a non-negative rational above its floor. */
export const fractionOf = (x: Rational): Rational => rational(x.n % x.d, x.d);

/**
 * Reads a non-negative finite number exactly as its shortest decimal text, so 0.16 is 16/100 and
 * not the nearest binary fraction. Returns null for any other number.
 */
export function rationalFromNumber(value: number): Rational | null {
  // Whole quantities are the common case; their text has no fraction or exponent.
  if (Number.isSafeInteger(value) && value >= 0) return { n: BigInt(value), d: 1n };
  if (!Number.isFinite(value) || value < 0) return null;
  const match = /^(\d+)(?:\.(\d+))?(?:e([+-]?\d+))?$/.exec(String(value).toLowerCase());
  if (!match) return null;
  const [, whole = '', fraction = '', exponentText = '0'] = match;
  const exponent = Number(exponentText) - fraction.length;
  const digits = BigInt(whole + fraction);
  return exponent >= 0 ? rational(digits * 10n ** BigInt(exponent)) : rational(digits, 10n ** BigInt(-exponent));
}
