// Receipt text against the real Helvetica metrics: cleaning to the fonts' repertoire, wrapping, cutting and
// shrinking into a width.
import { PDFDocument, StandardFonts, type PDFFont } from 'pdf-lib';
import { beforeAll, describe, expect, it } from 'vitest';
import { cleanPdfText, cutPdfText, fittedSize, limitPdfLines, pdfLines, wrapPdfCharacters, wrapPdfText } from './pdfText';

let font: PDFFont;
beforeAll(async () => {
  font = await (await PDFDocument.create()).embedFont(StandardFonts.Helvetica);
});
const width = (text: string, size = 10) => font.widthOfTextAtSize(text, size);

describe('cleanPdfText', () => {
  it.each([
    ['“Café” ‘de olla’', '"Café" \'de olla\''],
    ['Pan – dulce — grande…', 'Pan - dulce - grande...'],
    ['• uno\u00A0dos', '* uno dos'],
    ['a\u200Bb\u200Fc\u202Ad\u2066e\uFEFF', 'abcde'],
    ['Té 🍵 绿茶 ok', 'Té   ok'],
    ['ﬁno ①', 'fino 1'],
    ['ñ ü ß ¿¡ €', 'ñ ü ß ¿¡ '],
    ['uno\tdos\r\ntres\u0007', 'uno\tdos\r\ntres'],
  ])('cleans %j', (text, expected) => {
    expect(cleanPdfText(text)).toBe(expected);
  });

  it('splits lines at every kind of line break and turns tabs into spaces', () => {
    expect(pdfLines('uno\tdos\r\ntres\rcuatro\ncinco')).toEqual(['uno dos', 'tres', 'cuatro', 'cinco']);
  });
});

describe('fitting text into a width', () => {
  it('wraps at spaces within the width and breaks a word wider than it', () => {
    const lines = wrapPdfText('Pan de elote con nuez Supercalifragilisticoespialidoso\nfin', font, 10, 60);
    expect(lines.every((line) => width(line) <= 60)).toBe(true);
    expect(lines.join(' ').replace(/ /g, '')).toBe('PandeeloteconnuezSupercalifragilisticoespialidosofin');
    expect(lines.at(-1)).toBe('fin');
  });

  it('wraps a reference by characters', () => {
    const lines = wrapPdfCharacters('REF-0123456789-ABCDEFGHIJ', font, 10, 40);
    expect(lines.length).toBeGreaterThan(1);
    expect(lines.join('')).toBe('REF-0123456789-ABCDEFGHIJ');
    expect(lines.every((line) => width(line) <= 40)).toBe(true);
  });

  it('cuts a text that does not fit with the mark, and leaves one that fits', () => {
    expect(cutPdfText('SKU-1', font, 10, 100)).toBe('SKU-1');
    const cut = cutPdfText('SKU-MUY-LARGO-0123456789', font, 10, 60);
    expect(cut.endsWith('…')).toBe(true);
    expect(width(cut)).toBeLessThanOrEqual(60);
  });

  it('keeps at most the given lines, the last ending in "..." when text was left out', () => {
    expect(limitPdfLines('Gracias por su compra', font, 9, 156, 2)).toEqual(['Gracias por su compra']);
    const long = 'Gracias por su preferencia, vuelva pronto a nuestra sucursal del centro de la ciudad';
    const lines = limitPdfLines(long, font, 9, 156, 2);
    expect(lines).toHaveLength(2);
    expect(lines[1]!.endsWith('...')).toBe(true);
    expect(lines.every((line) => width(line, 9) <= 156)).toBe(true);
  });

  it('shrinks by half points until the text fits, never below 6 points', () => {
    expect(fittedSize('$1,234.50', font, 11, 100)).toBe(11);
    const size = fittedSize('$123,456,789.00', font, 11, 60);
    expect(size % 0.5).toBe(0);
    expect(width('$123,456,789.00', size)).toBeLessThanOrEqual(60);
    expect(width('$123,456,789.00', size + 0.5)).toBeGreaterThan(60);
    expect(fittedSize('$123,456,789,012,345.00', font, 11, 10)).toBe(6);
  });
});
