import { describe, expect, it } from 'vitest';
import { LOGO_DIMENSIONS_MESSAGE } from './logoRaster';
import { hex, options } from './testing';
import { CLOSING_LINES, MAKER_WEB_DOMAIN, SLOGAN, ThermalTicketBuilder, TICKET_TOO_LARGE_MESSAGE } from './thermalTicketBuilder';
import type { TicketOptionsInput } from './ticketOptions';

const BARE: TicketOptionsInput = { setPrintArea: false, selectCodePage: false, feedLines: 0, cutPaper: false };
const BARE_PREAMBLE = '1B 40 1B 4D 00 1B 61 00';

function build(overrides: TicketOptionsInput, fill: (builder: ThermalTicketBuilder) => void = () => {}) {
  const builder = new ThermalTicketBuilder(options(overrides));
  fill(builder);
  return builder.finish();
}

/** The bytes a fill adds, found by comparing with the same ticket left empty. */
function bodyBytes(fill: (builder: ThermalTicketBuilder) => void, overrides: TicketOptionsInput = {}): string {
  const empty = build({ ...BARE, ...overrides }).data;
  const filled = build({ ...BARE, ...overrides }, fill).data;
  const preamble = BARE_PREAMBLE.split(' ').length;
  return hex(filled.subarray(preamble, filled.length - (empty.length - preamble)));
}

describe('fixed commands around the body', () => {
  it.each<[string, TicketOptionsInput, string]>([
    ['80 mm defaults', {}, '1B 40 1D 57 40 02 1B 74 13 1B 4D 00 1B 61 00'],
    ['58 mm paper', { paperWidth: '58' }, '1B 40 1D 57 80 01 1B 74 13 1B 4D 00 1B 61 00'],
    ['cp850', { codePage: 'cp850' }, '1B 40 1D 57 40 02 1B 74 02 1B 4D 00 1B 61 00'],
    ['table 16 with cp858', { codePageIndex: 16 }, '1B 40 1D 57 40 02 1B 74 10 1B 4D 00 1B 61 00'],
    ['ascii sends no table', { codePage: 'ascii', codePageIndex: 16 }, '1B 40 1D 57 40 02 1B 4D 00 1B 61 00'],
    ['no print area', { setPrintArea: false }, '1B 40 1B 74 13 1B 4D 00 1B 61 00'],
    ['no table selection', { selectCodePage: false }, '1B 40 1D 57 40 02 1B 4D 00 1B 61 00'],
    ['printable 1000 mm', { paperWidthMm: 1000, printableWidthMm: 1000 }, '1B 40 1D 57 40 1F 1B 74 13 1B 4D 00 1B 61 00'],
    ['printable 57.9 mm', { paperWidthMm: 60, printableWidthMm: 57.9 }, '1B 40 1D 57 CF 01 1B 74 13 1B 4D 00 1B 61 00'],
  ])('%s start with %s', (_, overrides, expected) => {
    const { data } = build(overrides);
    expect(hex(data.subarray(0, expected.split(' ').length))).toBe(expected);
  });

  it.each<[string, TicketOptionsInput, string]>([
    ['defaults feed 3 and cut fully', {}, '0A 0A 0A 0A 1D 56 00'],
    ['partial cut', { cutMode: 'partial', feedLines: 1 }, '0A 0A 1D 56 01'],
    ['ten feeds without a cut', { feedLines: 10, cutPaper: false }, '0A '.repeat(11).trim()],
  ])('%s: the stream ends %s', (_, overrides, expected) => {
    const { data } = build(overrides);
    expect(hex(data.subarray(data.length - expected.split(' ').length))).toBe(expected);
  });

  it('with no feed and no cut ends right after the web-domain line', () => {
    const { data, preview } = build({ feedLines: 0, cutPaper: false });
    const lastLine = preview.trimEnd().split('\n').at(-1)!;
    expect(lastLine.trim()).toBe(MAKER_WEB_DOMAIN);
    expect(hex(data.subarray(data.length - lastLine.length - 1))).toBe(hex(new TextEncoder().encode(`${lastLine}\n`)));
  });
});

describe('body commands', () => {
  it.each<[string, (builder: ThermalTicketBuilder) => void, string]>([
    ['bold on', (b) => b.bold(true), '1B 45 01'],
    ['bold off', (b) => b.bold(false), '1B 45 00'],
    ['text line', (b) => b.line('Año'), '41 A4 6F 0A'],
    ['empty line', (b) => b.line(), '0A'],
    ['line kept as given', (b) => b.append('  a', 'b'), '20 20 61 0A 62 0A'],
    [
      'logo of 8 x 1 dots',
      (b) => b.logo({ width: 8, height: 1, data: Uint8Array.of(0xaa) }),
      '1B 61 01 1D 76 30 00 01 00 01 00 AA 0A 1B 61 00',
    ],
    [
      'logo of 9 x 2 dots uses two bytes a row',
      (b) => b.logo({ width: 9, height: 2, data: Uint8Array.of(1, 2, 3, 4) }),
      '1B 61 01 1D 76 30 00 02 00 02 00 01 02 03 04 0A 1B 61 00',
    ],
  ])('%s', (_, fill, expected) => {
    expect(bodyBytes(fill)).toBe(expected);
  });

  it('states the largest logo size in the raster header', () => {
    const data = new Uint8Array(48 * 192);
    expect(bodyBytes((b) => b.logo({ width: 384, height: 192, data })).slice(0, 32)).toBe('1B 61 01 1D 76 30 00 30 00 C0 00');
  });

  it.each([
    ['data one row short', { width: 8, height: 2, data: Uint8Array.of(1) }],
    ['too wide', { width: 385, height: 1, data: new Uint8Array(49) }],
    ['too tall', { width: 8, height: 193, data: new Uint8Array(193) }],
  ])('refuses a logo %s', (_, raster) => {
    expect(() => new ThermalTicketBuilder(options()).logo(raster)).toThrow(LOGO_DIMENSIONS_MESSAGE);
  });
});

describe('layout helpers', () => {
  function preview(columns: number, fill: (builder: ThermalTicketBuilder) => void): string[] {
    const builder = new ThermalTicketBuilder(options({ columns }));
    fill(builder);
    const lines = builder.finish().preview.split('\n');
    const tail = new ThermalTicketBuilder(options({ columns })).finish().preview.split('\n');
    return lines.slice(0, lines.length - tail.length);
  }

  it.each<[string, number, (builder: ThermalTicketBuilder) => void, string[]]>([
    ['row flush right', 32, (b) => b.row('Total', '$1,234.56'), [`Total${' '.repeat(18)}$1,234.56`]],
    ['row with a value too wide', 32, (b) => b.row('Total', 'x'.repeat(30)), ['Total', 'x'.repeat(30)]],
    [
      'row with a long label',
      16,
      (b) => b.row('Capuchino grande de avena', '$9.00'),
      ['Capuchino', 'grande de', `avena${' '.repeat(6)}$9.00`],
    ],
    ['row value with a line feed', 20, (b) => b.row('Ref', 'a\nb'), [`Ref${' '.repeat(14)}a b`]],
    ['centre', 10, (b) => b.center('abc'), ['   abc']],
    ['centre of a full line', 8, (b) => b.center('abcdefgh'), ['abcdefgh']],
    ['divider', 8, (b) => b.divider(), ['--------']],
    ['header', 20, (b) => b.header('PRUEBA'), ['   QUOLVANE ZELTO', '   Quolvane Zelto', '       PRUEBA', '-'.repeat(20)]],
    ['bold leaves no trace', 8, (b) => b.bold(true).line('a').bold(false), ['a']],
  ])('%s', (_, columns, fill, expected) => {
    expect(preview(columns, fill)).toEqual(expected);
  });
});

describe('finish', () => {
  it.each<[string, boolean, Parameters<ThermalTicketBuilder['finish']>, string, boolean]>([
    ['pending demonstration', true, ['demo', true], CLOSING_LINES.pendingDemonstration, true],
    ['pending live', false, ['live', true], CLOSING_LINES.pending, true],
    ['demonstration sale', true, ['demo'], CLOSING_LINES.demonstration, true],
    ['local sale', false, ['local'], CLOSING_LINES.local, true],
    ['live sale', false, ['live'], CLOSING_LINES.live, true],
    ['test ticket', true, [], CLOSING_LINES.demonstration, false],
  ])('%s closes with its line', (_, demonstration, args, closing, slogan) => {
    const ticket = new ThermalTicketBuilder(options({ footer: 'Gracias' }), demonstration).finish(...args);
    const lines = ticket.preview.split('\n').map((line) => line.trim());
    expect(lines).toEqual(['-'.repeat(48), closing, 'Gracias', ...(slogan ? [SLOGAN] : []), MAKER_WEB_DOMAIN, '']);
    expect(ticket.encoding).toBe('cp858');
    expect(ticket.columns).toBe(48);
  });

  it('accepts a body of exactly 65,500 bytes and refuses one byte more', () => {
    const emptyBody = build(BARE).data.length - BARE_PREAMBLE.split(' ').length;
    const fillTo = (bytes: number) => (b: ThermalTicketBuilder) => {
      let left = bytes - emptyBody;
      while (left > 0) {
        const line = Math.min(left, 48) - 1;
        b.append('x'.repeat(line));
        left -= line + 1;
      }
    };
    const largest = build(BARE, fillTo(65_500));
    expect(largest.data.length).toBe(65_500 + BARE_PREAMBLE.split(' ').length);
    expect(() => build(BARE, fillTo(65_501))).toThrow(TICKET_TOO_LARGE_MESSAGE);
  });
});
