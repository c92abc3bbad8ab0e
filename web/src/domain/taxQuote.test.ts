import { describe, expect, it } from 'vitest';
import { RecordValidationError } from './errors';
import { TAX_QUOTE_MESSAGES, reconcileStoredTotals, totalsFromTaxQuote } from './taxQuote';
import type { Totals } from './totalsRecord';

const IVA = { code: 'IVA', name: 'IVA', rate: 0.16 };
const HASH = 'a'.repeat(64);

function quote(overrides: Record<string, unknown> = {}) {
  return {
    version: 2,
    pricingMode: 'taxInclusive',
    roundingMode: 'perLine',
    subtotal: 10086,
    taxTotal: 1614,
    total: 11700,
    lines: [
      { id: 11, net: 10000, tax: 1600, gross: 11600, taxLines: [{ ...IVA, amount: 1600 }] },
      { id: 12, net: 86, tax: 14, gross: 100, taxLines: [{ ...IVA, amount: 14 }] },
    ],
    taxSummary: [{ ...IVA, amount: 1614 }],
    ...overrides,
  };
}

const REFS = [
  { productId: 'p1', remoteId: 11, discountCents: 400 },
  { productId: 'p2', remoteId: 12, discountCents: 0 },
];

describe('totalsFromTaxQuote', () => {
  it('turns a consistent quote into totals with a fiscal summary', () => {
    const totals = totalsFromTaxQuote({ ...quote({ quoteHash: undefined }), context: { quoteHash: HASH, zoneCode: 'MX' } }, REFS, 2);
    expect(totals).toEqual({
      grossCents: 12100,
      discountCents: 400,
      subtotalCents: 10086,
      taxCents: 1614,
      totalCents: 11700,
      units: 2,
      fiscal: { quoteHash: HASH, version: 2, pricingMode: 'taxInclusive', roundingMode: 'perLine', zoneCode: 'MX', taxSummary: [{ ...IVA, amount: 1614 }] },
      lines: [
        { productId: 'p1', grossCents: 12000, discountCents: 400, subtotalCents: 10000, taxCents: 1600, totalCents: 11600, taxLines: [{ ...IVA, amount: 1600 }] },
        { productId: 'p2', grossCents: 100, discountCents: 0, subtotalCents: 86, taxCents: 14, totalCents: 100, taxLines: [{ ...IVA, amount: 14 }] },
      ],
    });
  });

  it('accepts a version 2 line with an empty tax line list and a quote without a version', () => {
    const zeroRated = quote({
      subtotal: 100,
      taxTotal: 0,
      total: 100,
      lines: [{ id: 1, net: 100, tax: 0, gross: 100, taxLines: [] }],
      taxSummary: [],
    });
    expect(totalsFromTaxQuote(zeroRated, [{ productId: 'p', remoteId: 1, discountCents: 0 }], 1).lines[0]!.taxLines).toEqual([]);
    const legacy = { ...quote(), version: undefined, lines: quote().lines.map(({ taxLines: _, ...rest }) => rest) };
    expect(totalsFromTaxQuote(legacy, REFS, 2).fiscal).toBeUndefined();
  });

  const lineA = quote().lines[0]!;
  it.each([
    ['differing quote hashes', quote({ quoteHash: HASH, context: { quoteHash: 'b'.repeat(64) } }), TAX_QUOTE_MESSAGES.quoteHash],
    ['a missing line', quote({ lines: [lineA] }), TAX_QUOTE_MESSAGES.lineCount],
    ['subtotal not the sum of nets', quote({ subtotal: 10087, total: 11701 }), TAX_QUOTE_MESSAGES.breakdown],
    ['subtotal plus tax not the total', quote({ total: 11701 }), TAX_QUOTE_MESSAGES.breakdown],
    ['a summary that misses the tax total', quote({ taxSummary: [{ ...IVA, amount: 1600 }] }), TAX_QUOTE_MESSAGES.summary],
    ['a line id of another product', quote({ lines: [{ ...lineA, id: 99 }, quote().lines[1]] }), TAX_QUOTE_MESSAGES.lineIdentity],
    [
      'tax lines not adding up to the tax',
      quote({ lines: [{ ...lineA, taxLines: [{ ...IVA, amount: 1599 }] }, quote().lines[1]] }),
      TAX_QUOTE_MESSAGES.lineTaxes,
    ],
    [
      'a fiscal line without tax lines',
      quote({ lines: [{ id: 11, net: 10000, tax: 1600, gross: 11600 }, quote().lines[1]] }),
      TAX_QUOTE_MESSAGES.lineTaxes,
    ],
    [
      'net plus tax not the gross',
      quote({
        subtotal: 10086,
        taxTotal: 1614,
        total: 11700,
        lines: [{ ...lineA, gross: 11601 }, { ...quote().lines[1], gross: 99 }],
      }),
      TAX_QUOTE_MESSAGES.lineTaxes,
    ],
  ])('refuses %s', (_, input, message) => {
    expect(() => totalsFromTaxQuote(input, REFS, 2)).toThrow(message);
  });

  it('refuses a quote without amounts or with a version 2 that names no mode', () => {
    expect(() => totalsFromTaxQuote({ lines: [] }, [], 0)).toThrow(RecordValidationError);
    expect(() => totalsFromTaxQuote(quote({ pricingMode: undefined }), REFS, 2)).toThrow(RecordValidationError);
  });
});

describe('reconcileStoredTotals', () => {
  const local: Totals = totalsFromTaxQuote(quote(), REFS, 2);
  const stored = { version: 2, pricingMode: 'taxInclusive', roundingMode: 'perLine', lines: quote().lines, taxSummary: quote().taxSummary };

  it('leaves totals alone unless the snapshot is version 2', () => {
    expect(reconcileStoredTotals({ version: 1 }, local)).toBe(local);
    expect(reconcileStoredTotals(null, local)).toBe(local);
  });

  it('re-derives totals with amounts defaulted from the lines', () => {
    const withoutHash = { ...local, fiscal: undefined };
    expect(reconcileStoredTotals({ ...stored, quoteHash: HASH }, withoutHash)).toEqual({
      ...local,
      fiscal: { ...local.fiscal, quoteHash: HASH },
    });
  });

  it('refuses a stored snapshot with other amounts or fewer lines', () => {
    const cheaper = { ...stored, lines: [quote().lines[0], { id: 12, net: 85, tax: 14, gross: 99, taxLines: [{ ...IVA, amount: 14 }] }] };
    expect(() => reconcileStoredTotals(cheaper, local)).toThrow(TAX_QUOTE_MESSAGES.storedDiffers);
    expect(() => reconcileStoredTotals({ ...stored, lines: [quote().lines[0]] }, local)).toThrow(TAX_QUOTE_MESSAGES.lineCount);
  });
});
