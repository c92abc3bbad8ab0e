import iconv from 'iconv-lite';
import { describe, expect, it } from 'vitest';
import { encodeTicketText } from './codePages';
import { hex } from './testing';

const UPPER_BYTES = Array.from({ length: 128 }, (_, index) => 0x80 + index);
const NO_BREAK_SPACE_BYTE = 0xff;

describe('encodeTicketText against an independent encoder', () => {
  it.each(['cp858', 'cp850'] as const)('maps every character of the upper half of %s to its byte', (codePage) => {
    const characters = UPPER_BYTES.map((byte) => iconv.decode(Buffer.from([byte]), codePage));
    expect(characters.map((character) => hex(iconv.encode(character, codePage)))).toEqual(UPPER_BYTES.map((b) => hex([b])));
    // Unicode spaces print as a plain space, so the no-break space never reaches the table.
    const expected = UPPER_BYTES.map((byte) => hex([byte === NO_BREAK_SPACE_BYTE ? 0x20 : byte]));
    expect(characters.map((character) => hex(encodeTicketText(character, codePage)))).toEqual(expected);
  });

  it.each(['cp858', 'cp850'] as const)('agrees with the reference on mixed Spanish text in %s', (codePage) => {
    const text = 'Ñandú, café y crème brûlée: ¿cuánto? ¡$1,234.56! «Señor» Ø µ ß ¼ °';
    expect(hex(encodeTicketText(text, codePage))).toBe(hex(iconv.encode(text, codePage)));
  });
});

describe('encodeTicketText', () => {
  it.each([
    ['cp858', 'Año €5', '41 A4 6F 20 D5 35'],
    ['cp850', 'Año €5', '41 A4 6F 20 3F 35'],
    ['ascii', 'Año €5', '41 6E 6F 20 3F 35'],
    ['ascii', 'áéíóú ÁÉÍÓÚ üÜ ñÑ', '61 65 69 6F 75 20 41 45 49 4F 55 20 75 55 20 6E 4E'],
    ['ascii', 'ß Æ ¿', '3F 20 3F 20 3F'],
    ['cp858', 'ı', '3F'],
    ['cp850', 'ı', 'D5'],
    // One code point outside the Basic Multilingual Plane is one unknown character.
    ['cp858', 'a😀b', '61 3F 62'],
    // A decomposed accent is composed before it is looked up.
    ['cp858', 'e\u0301', '82'],
    ['cp858', 'a\tb\rc\u0085d\u202fe\u00a0f', '61 20 62 20 63 20 64 20 65 20 66'],
    ['cp858', 'a\nb', '61 0A 62'],
  ] as const)('%s encodes %j as %s', (codePage, text, expected) => {
    expect(hex(encodeTicketText(text, codePage))).toBe(expected);
  });
});
