import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { derivePinDigest, digestsEqual, isPin, newPinSalt, PIN_ITERATIONS } from './pinDerivation';

// Python's own PBKDF2 is the reference: the same PIN text, salt, iteration count and length.
const PYTHON_PBKDF2 = `
import hashlib, json, sys
cases = json.load(sys.stdin)
print(json.dumps([hashlib.pbkdf2_hmac('sha256', pin.encode('utf-8'), bytes.fromhex(salt), ${PIN_ITERATIONS}, 32).hex() for pin, salt in cases]))
`;

const CASES: [string, string][] = [
  ['123456', '00000000000000000000000000000000'],
  ['000000000000', 'ffffffffffffffffffffffffffffffff'],
  ['987654321', '0123456789abcdef0fedcba987654321'],
  ['4242424242', newPinSalt()],
  ['999999', newPinSalt()],
];

// Each case is a full-strength derivation on both sides: the limit only guards against a hang, never the machine's load.
describe('PIN digests', { timeout: 60_000 }, () => {
  it('equal the digests of Python hashlib.pbkdf2_hmac', async () => {
    const expected = JSON.parse(execFileSync('python3', ['-c', PYTHON_PBKDF2], { input: JSON.stringify(CASES) }).toString()) as string[];
    const digests = await Promise.all(CASES.map(([pin, salt]) => derivePinDigest(pin, salt)));
    expect(digests).toEqual(expected);
    for (const digest of digests) expect(digest).toMatch(/^[0-9a-f]{64}$/);
  });

  it('draw a new 16-byte salt for every profile', () => {
    const salts = new Set(Array.from({ length: 20 }, () => newPinSalt()));
    expect(salts.size).toBe(20);
    for (const salt of salts) expect(salt).toMatch(/^[0-9a-f]{32}$/);
  });

  it.each([
    ['ab12', 'ab12', true],
    ['ab12', 'ab13', false],
    ['xb12', 'ab12', false],
    ['ab12', 'ab1', false],
    ['ab1', 'ab12', false],
    ['', '', true],
    ['', 'a', false],
    ['a', '', false],
  ])('compare %j with %j as %s', (a, b, equal) => {
    expect(digestsEqual(a, b)).toBe(equal);
  });

  it.each([
    ['123456', true],
    ['123456789012', true],
    ['12345', false],
    ['1234567890123', false],
    ['12345a', false],
    [' 123456', false],
    ['123456\n', false],
    ['１２３４５６', false],
    ['١٢٣٤٥٦', false],
    ['', false],
  ])('take %j as a PIN: %s', (pin, valid) => {
    expect(isPin(pin)).toBe(valid);
  });
});
