import { describe, expect, it } from 'vitest';
import { INVALID_TICKET_WIDTH_MESSAGE, normalizeTicketText, wrapTicketText } from './ticketText';

describe('wrapTicketText', () => {
  const word60 = 'x'.repeat(60);
  it.each([
    ['a word longer than the line is cut hard', word60, 48, ['x'.repeat(48), 'x'.repeat(12)]],
    // The only space is at 10, below a third of 48: a hard cut, not a break there.
    ['an early space does not break the line', `${'a'.repeat(10)} ${'b'.repeat(50)}`, 48, [`${'a'.repeat(10)} ${'b'.repeat(37)}`, 'b'.repeat(13)]],
    ['a late space breaks the line', `${'a'.repeat(20)} ${'b'.repeat(30)}`, 48, ['a'.repeat(20), 'b'.repeat(30)]],
    ['a space right after the width still breaks there', `${'a'.repeat(8)} bb`, 8, ['a'.repeat(8), 'bb']],
    ['spaces at the break are dropped', 'uno dos    tres cuatro', 8, ['uno dos', 'tres', 'cuatro']],
    ['line feeds split pieces and blank pieces stay', 'uno\n\n  dos  ', 8, ['uno', '', 'dos']],
    ['an empty text is one empty line', '', 8, ['']],
    ['widths count code points', 'ñ'.repeat(9) + '😀', 8, ['ñ'.repeat(8), 'ñ😀']],
    ['controls print as spaces', 'Café\tcon\rleche', 32, ['Café con leche']],
  ])('%s', (_, text, width, expected) => {
    expect(wrapTicketText(text, width)).toEqual(expected);
  });

  it.each([7, 513, 8.5, Number.NaN])('refuses a width of %d', (width) => {
    expect(() => wrapTicketText('a', width)).toThrow(INVALID_TICKET_WIDTH_MESSAGE);
  });
});

describe('normalizeTicketText', () => {
  it('composes, keeps line feeds and turns controls and Unicode spaces into plain spaces', () => {
    expect(normalizeTicketText('n\u0303\n\u0000\u007f\u009f\u00a0\u2007\u202f\u3000')).toBe(`ñ\n${' '.repeat(7)}`);
  });
});
