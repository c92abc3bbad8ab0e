import { describe, expect, it } from 'vitest';
import { CENTS_MESSAGE, MAX_CENTS } from '../../domain';
import { decimalToCents, INVALID_REMOTE_AMOUNT_MESSAGE } from './decimalToCents';

describe('decimalToCents', () => {
  it.each([
    [19.99, 1999],
    [1.005, 101],
    [1.0049, 100],
    [0.1 + 0.2, 30],
    [38, 3800],
    [0, 0],
    [-0, 0],
    [0.004, 0],
    [0.005, 1],
    [1e-7, 0],
    [5e-7, 0],
    [123.4, 12340],
    [MAX_CENTS / 100, MAX_CENTS],
  ])('turns %s pesos into %s cents', (amount, cents) => {
    expect(decimalToCents(amount)).toBe(cents);
  });

  it.each([
    [-0.01, INVALID_REMOTE_AMOUNT_MESSAGE],
    [Number.NaN, INVALID_REMOTE_AMOUNT_MESSAGE],
    [Number.POSITIVE_INFINITY, INVALID_REMOTE_AMOUNT_MESSAGE],
    [Number.NEGATIVE_INFINITY, INVALID_REMOTE_AMOUNT_MESSAGE],
    [1e21, CENTS_MESSAGE],
    [1e20, CENTS_MESSAGE],
    [MAX_CENTS / 100 + 0.01, CENTS_MESSAGE],
    [MAX_CENTS / 100 + 0.005, CENTS_MESSAGE],
  ])('refuses %s', (amount, message) => {
    expect(() => decimalToCents(amount)).toThrow(message);
  });
});
