// A sale receipt as a PDF: the check of a received PDF, the cleaning of its names, what the page draws for a
// demonstration or local sale and the document it hands to the delivery.
import { describe, expect, it, vi } from 'vitest';
import { parseRecord, saleSchema, workspaceSettingsSchema, type Sale } from '../domain';
import { encodeBase64 } from '../domain/base64';
import type { ReceiptDeliveryContext } from './deliveryContext';
import { defaultReceiptColors, embeddedLogoDataUrl } from './embeddedLogos';
import { imageDataUrlBytes } from './imageDataUrl';
import { pdfFolder } from './pdfTesting';
import {
  INCONSISTENT_AMOUNTS_MESSAGE,
  INVALID_PDF_MESSAGE,
  LINE_MISMATCH_MESSAGE,
  LIVE_SALE_PDF_MESSAGE,
  NOT_A_PDF_MESSAGE,
  buildReceiptDocument,
  checkPdfBase64,
  cleanDocumentFileName,
  cleanDocumentTitle,
  remissionDataFromSale,
} from './receiptDocument';
import { saleRecord, useMexicoCityTime } from './testing';

useMexicoCityTime();
const writePdf = pdfFolder();
const settings = parseRecord(workspaceSettingsSchema, {});
const ascii = (text: string) => encodeBase64(new TextEncoder().encode(text));
const PDF = ascii('%PDF-1.4\n%%EOF\n');

function localSale(overrides: Record<string, unknown> = {}): Sale {
  return saleRecord({ mode: 'local', idempotencyKey: 'local:00000000-0000-4000-8000-000000000101', ...overrides });
}

/** The sale with its stored totals changed by `change`. */
function withTotals(change: (totals: Sale['totals']) => void): Sale {
  const sale = structuredClone(saleRecord());
  change(sale.totals);
  return parseRecord(saleSchema, sale);
}

function context(overrides: Partial<ReceiptDeliveryContext> = {}): ReceiptDeliveryContext {
  return { actorId: 'u1', settings, assertCurrentScope: () => undefined, ...overrides };
}

describe('checkPdfBase64', { timeout: 60_000 }, () => {
  const lines = PDF.match(/.{1,8}/g)!;
  it.each([
    ['plain base64', PDF, PDF],
    ['a data-URL prefix and CR LF line breaks', `data:application/pdf;base64,${lines.join('\r\n')}`, PDF],
    ['bare LF and CR line breaks', `${lines.join('\n')}\r`, PDF],
  ])('accepts %s and answers the bare base64', (_case, text, expected) => {
    expect(checkPdfBase64(text)).toBe(expected);
  });

  it.each([
    ['empty text', '', INVALID_PDF_MESSAGE],
    ['a prefix alone', 'data:application/pdf;base64,\r\n', INVALID_PDF_MESSAGE],
    ['characters outside base64', `${PDF.slice(0, -4)}*A==`, INVALID_PDF_MESSAGE],
    ['a length that is not a multiple of 4', PDF.slice(0, -1), INVALID_PDF_MESSAGE],
    ['padding inside the text', `JV==${PDF}`, INVALID_PDF_MESSAGE],
    ['URL-safe base64', ascii('%PDF-1.4 ~~~>>>???').replace(/\+/g, '-').replace(/\//g, '_'), INVALID_PDF_MESSAGE],
    ['more than 30,000,000 characters', 'A'.repeat(30_000_004), INVALID_PDF_MESSAGE],
    ['bytes that are not a PDF', ascii('PK\u0003\u0004 archive'), NOT_A_PDF_MESSAGE],
    ['another data URL', `data:image/png;base64,${PDF}`, INVALID_PDF_MESSAGE],
    ['base64 that does not encode back the same (one "=")', 'JVBERi1=', NOT_A_PDF_MESSAGE],
    ['base64 that does not encode back the same (two "=")', `${ascii('%PDF-1.7\n')}AB==`, NOT_A_PDF_MESSAGE],
  ])('refuses %s', (_case, text, message) => {
    expect(() => checkPdfBase64(text)).toThrow(message);
  });

  it('accepts the largest document the service sends', () => {
    const largest = ascii('%PDF-1.7\n') + 'A'.repeat(30_000_000 - 12);
    expect(checkPdfBase64(largest)).toHaveLength(30_000_000);
  });
});

describe('document names', () => {
  it.each([
    ['Recibo: V-000001/2025\\copia.pdf', 'Recibo- V-000001-2025-copia.pdf'],
    ['  a*b?c"d<e>f|g.pdf  ', 'a-b-c-d-e-f-g.pdf'],
    ['línea\u0000\u001F\u007F.pdf', 'línea---.pdf'],
    ['\t\n', '--'],
    ['   ', ''],
  ])('cleans the file name %j', (name, expected) => {
    expect(cleanDocumentFileName(name)).toBe(expected);
  });

  it('keeps at most 140 characters of a file name, never half an emoji', () => {
    const name = `${'a'.repeat(139)}😀😀.pdf`;
    expect(cleanDocumentFileName(name)).toBe(`${'a'.repeat(139)}😀`);
  });

  it.each([
    ['Recibo\u0085 V-1\n', 'Recibo  V-1'],
    ['\u0000 Recibo\tV-1 \u009F', 'Recibo V-1'],
    ['Recibo: V/1', 'Recibo: V/1'],
  ])('cleans the title %j', (title, expected) => {
    expect(cleanDocumentTitle(title)).toBe(expected);
  });
});

describe('remissionDataFromSale', () => {
  it('maps a demonstration sale: numbers, texts, lines from the stored totals, payments and fiscal summary', () => {
    const sale = saleRecord();
    const data = remissionDataFromSale(sale, settings);
    expect(data).toMatchObject({
      orderNumber: '17',
      orderStatus: 'completed',
      documentTitle: 'Demostración',
      footerPrimary: 'Gracias por tu compra',
      footerSecondary: 'DEMOSTRACIÓN - SIN VALIDEZ FISCAL. Sin cargos bancarios.',
      createdAtISO: '2025-03-01T17:05:00.000Z',
      subtotalCents: sale.totals.subtotalCents,
      discountCents: sale.totals.discountCents,
      taxCents: sale.totals.taxCents,
      totalCents: sale.totals.totalCents,
      taxInclusive: true,
      taxHistoryKnown: true,
      business: { name: 'Quolvane Zelto', branchName: 'Centro' },
      customer: { name: 'María González', email: '', phone: '' },
      payments: [{ method: 'cash', amountCents: sale.totals.totalCents, createdAtISO: '2025-03-01T17:05:00.000Z' }],
    });
    expect(data.createdAtDisplay).toMatch(/1 mar 2025.*11:05/);
    expect(data.taxSummary).toEqual(
      sale.totals.fiscal!.taxSummary.map((tax) => expect.objectContaining({ name: tax.name || tax.code, rate: tax.rate, amount: tax.amount })),
    );
    expect(data.items).toEqual(
      sale.order.lines.map((line, index) => ({
        name: line.product.name,
        sku: line.product.sku,
        qty: line.quantity,
        unitPriceCents: line.product.priceCents,
        unitPriceKnown: true,
        discountCents: sale.totals.lines[index]!.discountCents,
        lineSubtotalCents: sale.totals.lines[index]!.subtotalCents,
        lineTaxCents: sale.totals.lines[index]!.taxCents,
        lineTotalCents: sale.totals.lines[index]!.totalCents,
      })),
    );
    expect(data.colors).toBeUndefined();
    expect(data.business.logoBytes).toBeUndefined();
  });

  it('shows the larger of the base and the product price, and a payment reference', () => {
    const sale = structuredClone(saleRecord());
    sale.order.lines[0]!.basePriceCents = 5900;
    sale.order.lines[2]!.basePriceCents = 100;
    sale.payments = [
      { id: '00000000-0000-4000-8000-000000000301', idempotencyKey: 'k1', method: 'transfer', amountCents: 100, receivedCents: 100, reference: 'SPEI-77', createdAt: '2025-03-01T18:00:00.000Z', shiftId: sale.shiftId },
    ];
    const data = remissionDataFromSale(parseRecord(saleSchema, sale), settings);
    expect(data.items.map((item) => item.unitPriceCents)).toEqual([5900, 25000, 3500]);
    expect(data.payments).toEqual([expect.objectContaining({ method: 'transfer', amountCents: 100, transactionId: 'SPEI-77' })]);
  });

  it.each([
    ['paid', 'completed'],
    ['cancelled', 'canceled'],
    ['cod', 'cod_pending'],
    ['pending', 'pending'],
    ['credit', 'pending'],
  ])('gives a %s sale the status %s', (status, expected) => {
    expect(remissionDataFromSale(saleRecord({ status }), settings).orderStatus).toBe(expected);
  });

  it('dates the receipt by the order’s sale date when it parses, and writes the ISO text when the zone is unknown', () => {
    const dated = structuredClone(saleRecord());
    dated.order.saleDate = '2025-02-28T10:00:00Z';
    expect(remissionDataFromSale(parseRecord(saleSchema, dated), settings).createdAtISO).toBe('2025-02-28T10:00:00.000Z');
    dated.order.saleDate = 'ayer';
    expect(remissionDataFromSale(parseRecord(saleSchema, dated), settings).createdAtISO).toBe('2025-03-01T17:05:00.000Z');
    const unknownZone = { ...settings, timezone: 'Marte/Base' };
    expect(remissionDataFromSale(saleRecord(), unknownZone).createdAtDisplay).toBe('2025-03-01T17:05:00.000Z');
  });

  it('gives a sale without fiscal data no tax summary, and says its history is unknown', () => {
    const data = remissionDataFromSale(saleRecord({}, false), settings);
    expect(data.taxHistoryKnown).toBe(false);
    expect(data.taxSummary).toBeUndefined();
    expect(data.taxInclusive).toBeUndefined();
  });

  it('draws a local sale with the white embedded logo, compact, and the default colours', () => {
    const data = remissionDataFromSale(localSale(), settings);
    expect(data).toMatchObject({ documentTitle: 'Comprobante local', footerSecondary: 'Venta local', colors: defaultReceiptColors });
    expect(data.business.compactLogo).toBe(true);
    expect(data.business.logoBytes).toEqual(imageDataUrlBytes(embeddedLogoDataUrl('white')));
  });

  it('takes the settings’ PNG or JPEG logo for a demonstration sale, and no other picture', () => {
    const ink = embeddedLogoDataUrl('ink');
    const withLogo = (logo: string) => ({ ...settings, receipt: { ...settings.receipt, logo } });
    expect(remissionDataFromSale(saleRecord(), withLogo(ink)).business.logoBytes).toEqual(imageDataUrlBytes(ink));
    const webp = `data:image/webp;base64,${ascii('RIFF\u0000\u0000\u0000\u0000WEBPVP8 ')}`;
    expect(remissionDataFromSale(saleRecord(), withLogo(webp)).business.logoBytes).toBeUndefined();
  });

  it('refuses a live sale and settings that are not workspace settings', () => {
    const live = saleRecord({ mode: 'live', idempotencyKey: 'live:00000000-0000-4000-8000-000000000101' });
    expect(() => remissionDataFromSale(live, settings)).toThrow(LIVE_SALE_PDF_MESSAGE);
    expect(() => remissionDataFromSale(saleRecord(), { receipt: { businessName: 7 } })).toThrow();
  });

  it.each<[string, (totals: Sale['totals']) => void, string]>([
    ['a total that is not the sum of its lines', (totals) => (totals.totalCents += 1), INCONSISTENT_AMOUNTS_MESSAGE],
    ['a subtotal that is not the sum of its lines', (totals) => (totals.subtotalCents -= 1), INCONSISTENT_AMOUNTS_MESSAGE],
    ['taxes that are not the sum of their lines', (totals) => (totals.taxCents += 1), INCONSISTENT_AMOUNTS_MESSAGE],
    [
      'subtotal plus taxes other than the total',
      (totals) => {
        totals.subtotalCents += 1;
        totals.lines[0]!.subtotalCents += 1;
      },
      INCONSISTENT_AMOUNTS_MESSAGE,
    ],
    ['a line missing', (totals) => totals.lines.pop(), INCONSISTENT_AMOUNTS_MESSAGE],
    [
      'lines in another order',
      (totals) => {
        totals.lines.reverse();
      },
      LINE_MISMATCH_MESSAGE,
    ],
    [
      'a line whose subtotal and tax do not make its total',
      (totals) => {
        totals.lines[0]!.taxCents -= 1;
        totals.lines[1]!.taxCents += 1;
      },
      LINE_MISMATCH_MESSAGE,
    ],
  ])('refuses stored totals with %s', (_case, change, message) => {
    expect(() => remissionDataFromSale(withTotals(change), settings)).toThrow(message);
  });
});

describe('buildReceiptDocument for a sale the page draws', { timeout: 60_000 }, () => {
  it.each([
    ['demo', saleRecord(), { fileName: 'demostracion_17.pdf', title: 'Demostración 17', source: 'demo' }],
    ['local', localSale(), { fileName: 'recibo_local_17.pdf', title: 'Comprobante local 17', source: 'local' }],
  ] as const)('gives a %s sale a checked PDF with its names', async (_mode, sale, expected) => {
    const assertCurrentScope = vi.fn();
    const document = await buildReceiptDocument(sale, context({ assertCurrentScope }));
    expect(document).toMatchObject(expected);
    // Checked before and after each step that waits.
    expect(assertCurrentScope).toHaveBeenCalledTimes(4);
    const pdf = writePdf(document.base64, document.fileName);
    expect(pdf.run('qpdf', '--check', pdf.path)).toContain('No syntax or stream encoding errors found');
    expect(pdf.info().Title).toBe(`${expected.title.split(' ').slice(0, -1).join(' ')} · 17`);
  });

  it('stops with the context’s error when the workspace changes while the receipt is drawn', async () => {
    let calls = 0;
    const changed = new Error('El espacio o la caja cambió. Abre el comprobante desde su venta.');
    const assertCurrentScope = () => {
      calls += 1;
      if (calls === 3) throw changed;
    };
    await expect(buildReceiptDocument(saleRecord(), context({ assertCurrentScope }))).rejects.toBe(changed);
  });

  it('refuses a record that is not a sale before anything else', async () => {
    const assertCurrentScope = vi.fn();
    await expect(buildReceiptDocument({ id: 'x' }, context({ assertCurrentScope }))).rejects.toThrow();
    expect(assertCurrentScope).toHaveBeenCalledTimes(1);
  });
});
