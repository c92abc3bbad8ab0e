// The canonical hash against an independent reference: Python's json.dumps with sorted keys and
// compact separators, hashed with hashlib. The two agree wherever the canonical rule is defined, with
// three differences kept out of the table: Python sorts names by code point (the page compares them
// by locale, so names differing only in case order apart), writes floats with an integral value as
// "1.0" or "1e+20" (JavaScript has one number type and writes 1 and 100000000000000000000: the
// reference uses Python integers there, and 0 for -0, which JavaScript writes as 0), and writes small
// exponents as "1e-07" (JavaScript: "1e-7").
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { canonicalJson, canonicalSha256 } from './canonicalJson';

const PYTHON_HASHES = `
import ast, hashlib, json, sys
for source in json.loads(sys.stdin.read()):
    text = json.dumps(ast.literal_eval(source), sort_keys=True, separators=(',', ':'), ensure_ascii=False)
    print(hashlib.sha256(text.encode('utf-8')).hexdigest())
`;

function pythonHashes(sources: readonly string[]): string[] {
  return execFileSync('python3', ['-c', PYTHON_HASHES], { input: JSON.stringify(sources), encoding: 'utf8' }).trim().split('\n');
}

// Each value as the page holds it, and the same value written as a Python literal.
const CASES: [name: string, value: unknown, python: string][] = [
  ['scalars', [true, false, null, 'texto', 0, 7, -12], "[True, False, None, 'texto', 0, 7, -12]"],
  ['decimal and large numbers', [0.1, 19.99, 1e21, 1e300, -2.5, 2 ** 53], '[0.1, 19.99, 1e21, 1e300, -2.5, 9007199254740992]'],
  ['integral numbers written as integers', [1e20, 100, -0], '[100000000000000000000, 100, 0]'],
  ['empty object and list', { items: [], meta: {} }, "{'items': [], 'meta': {}}"],
  [
    'nested objects sorted at every depth',
    { scope: { registerId: 'r1', branchId: 'b1' }, lines: [{ quantity: 2, productDocumentId: 'p1' }], note: '' },
    "{'note': '', 'lines': [{'productDocumentId': 'p1', 'quantity': 2}], 'scope': {'branchId': 'b1', 'registerId': 'r1'}}",
  ],
  ['absent members left out, null kept', { note: undefined, customer: null, total: 5 }, "{'customer': None, 'total': 5}"],
  ['unicode written as itself', { name: 'Café ñandú 🍩 ✓' }, "{'name': 'Café ñandú 🍩 ✓'}"],
  [
    'string escapes',
    ['comillas " y \\ barra', 'línea\nnueva\ttab\r\b\f', '\u0001\u001f\u007f', '/ \u2028 \u2029'],
    "['comillas \" y \\\\ barra', 'línea\\nnueva\\ttab\\r\\b\\f', '\\x01\\x1f\\x7f', '/ \\u2028 \\u2029']",
  ],
  ['an own "__proto__" member', JSON.parse('{"total":1,"__proto__":{"x":1}}'), "{'__proto__': {'x': 1}, 'total': 1}"],
];

describe('canonicalSha256', () => {
  it('matches the independent reference over a table of values', async () => {
    const expected = pythonHashes(CASES.map(([, , python]) => python));
    const actual = await Promise.all(CASES.map(([, value]) => canonicalSha256(value)));
    expect(CASES.map(([name], index) => [name, actual[index]])).toEqual(CASES.map(([name], index) => [name, expected[index]]));
  });

  it('ignores member order and absent members, but not null', async () => {
    const left = await canonicalSha256({ b: 1, a: undefined, c: [2, { z: 1, y: 2 }] });
    expect(left).toMatch(/^[0-9a-f]{64}$/);
    expect(await canonicalSha256({ c: [2, { y: 2, z: 1 }], b: 1 })).toBe(left);
    expect(await canonicalSha256({ b: 1, a: null, c: [2, { z: 1, y: 2 }] })).not.toBe(left);
    expect(await canonicalSha256({ b: 1, c: [{ z: 1, y: 2 }, 2] })).not.toBe(left);
    expect(left).toBe(pythonHashes(["{'b': 1, 'c': [2, {'y': 2, 'z': 1}]}"])[0]);
  });
});

describe('canonicalJson', () => {
  it('returns a new value with sorted members and leaves its input as it was', () => {
    const input = { note: 'x', amount: undefined, lines: [{ quantity: 1, id: 'p' }] };
    const canonical = canonicalJson(input) as Record<string, unknown>;
    expect(JSON.stringify(canonical)).toBe('{"lines":[{"id":"p","quantity":1}],"note":"x"}');
    expect(Object.keys(input)).toEqual(['note', 'amount', 'lines']);
    expect(Object.keys(input.lines[0]!)).toEqual(['quantity', 'id']);
  });

  it('keeps an own "__proto__" member as a member and the prototype untouched', () => {
    const canonical = canonicalJson(JSON.parse('{"__proto__":{"polluted":true}}')) as Record<string, unknown>;
    expect(Object.keys(canonical)).toEqual(['__proto__']);
    expect(Object.getPrototypeOf(canonical)).toBe(Object.prototype);
    expect((canonical as { polluted?: unknown }).polluted).toBeUndefined();
  });
});
