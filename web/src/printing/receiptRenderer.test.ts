// The drawn PDF receipt, read back with qpdf and poppler: a valid file with its metadata, fonts, texts,
// pages and pictures.
import { describe, expect, it } from 'vitest';
import { parseRecord, workspaceSettingsSchema } from '../domain';
import { pdfFolder } from './pdfTesting';
import { remissionDataFromSale } from './receiptDocument';
import {
  INVALID_DOCUMENT_AMOUNTS_MESSAGE,
  generateRemissionPDF,
  type RemissionData,
  type RemissionItem,
  type RemissionOrderStatus,
} from './receiptRenderer';
import { saleRecord, useMexicoCityTime } from './testing';

useMexicoCityTime();
const writePdf = pdfFolder();
const settings = parseRecord(workspaceSettingsSchema, {});

function item(name: string, overrides: Partial<RemissionItem> = {}): RemissionItem {
  return {
    name,
    sku: 'SKU-1',
    qty: 1,
    unitPriceCents: 11600,
    unitPriceKnown: true,
    discountCents: 0,
    lineSubtotalCents: 10000,
    lineTaxCents: 1600,
    lineTotalCents: 11600,
    ...overrides,
  };
}

/** A receipt of one line, paid in part, for the public customer. */
function remission(overrides: Partial<RemissionData> = {}): RemissionData {
  return {
    orderNumber: 'V-000042',
    orderStatus: 'pending',
    documentTitle: 'Remisión',
    footerPrimary: 'Gracias por su compra',
    createdAtISO: '2025-03-01T17:05:00.000Z',
    createdAtDisplay: '1 mar 2025, 11:05',
    subtotalCents: 10000,
    discountCents: 0,
    taxCents: 1600,
    totalCents: 11600,
    taxHistoryKnown: true,
    taxSummary: [{ name: 'IVA', rate: 0.16, amount: 1600, inclusive: true }],
    items: [item('Café americano')],
    payments: [
      { method: 'cash', amountCents: 5000, createdAtISO: '2025-03-01T17:05:00.000Z', createdAtDisplay: '1 mar 2025, 11:05' },
      {
        method: 'store_credit',
        amountCents: 6600,
        createdAtISO: '2025-03-01T17:05:00.000Z',
        createdAtDisplay: '1 mar 2025, 11:05',
      },
    ],
    business: { name: 'Café del Norte', branchName: 'Centro', addressLine1: 'Av. Juárez 12, Monterrey' },
    ...overrides,
  };
}

const render = async (data: RemissionData) => writePdf(await generateRemissionPDF(data));

describe('generateRemissionPDF', { timeout: 60_000 }, () => {
  it('writes a valid US Letter PDF with its metadata, the three standard fonts and every section', async () => {
    const pdf = await render(remission());
    expect(pdf.run('qpdf', '--check', pdf.path)).toContain('No syntax or stream encoding errors found');
    const info = pdf.info();
    expect(info['Page size']).toBe('612 x 792 pts (letter)');
    expect(info).toMatchObject({
      Title: 'Remisión · V-000042',
      Subject: 'Recibo / Receipt',
      Author: 'Café del Norte',
      Creator: 'Quolvane - quolvane.example',
      Producer: 'Quolvane - quolvane.example',
      Pages: '1',
    });
    expect(pdf.fonts().sort()).toEqual(['Helvetica', 'Helvetica-Bold', 'Helvetica-Oblique']);

    const text = pdf.flatText();
    for (const expected of [
      'Recibo',
      'Receipt',
      'Folio: V-000042',
      'No.: V-000042',
      'Café del Norte',
      'Sucursal: Centro',
      'Branch: Centro',
      'Av. Juárez 12, Monterrey',
      '1 mar 2025, 11:05',
      'Pendiente Pending',
      'Cliente',
      'Customer',
      'Cliente General',
      'General customer',
      'Producto',
      'Product',
      'SKU',
      'Cant.',
      'Qty.',
      'Precio',
      'Price',
      'Importe',
      'Amount',
      'Impuestos: $16.00',
      'Base sin impuestos',
      'Net subtotal',
      'Taxes',
      'Total',
      '$116.00',
      'Abonado',
      'Paid',
      '$50.00',
      'Saldo pendiente',
      'Balance due',
      '$66.00',
      'Desglose de impuestos',
      'IVA · 16% incluido',
      'Historial de abonos',
      'Payment history',
      'Efectivo',
      'Cash',
      'Gracias por su compra',
      'Thank you for your purchase',
      'Este documento es comprobante de recibo.',
      'This document is a receipt.',
      'Emitida desde Quolvane - quolvane.example',
      'Issued from Quolvane - quolvane.example',
      'V-000042 - 1 / 1',
    ]) {
      expect(text, expected).toContain(expected);
    }
    // A sale on account is owed, not paid: it is neither counted nor listed.
    expect(text).not.toContain('store_credit');
  });

  it.each<[RemissionOrderStatus, string | null]>([
    ['pending', 'Pendiente Pending'],
    ['canceled', 'Cancelada Canceled'],
    ['refunded', 'Reembolsada Refunded'],
    ['cod_pending', 'Pendiente (contra entrega) Pending (cash on delivery)'],
    ['completed', null],
  ])('shows the badge of a %s order', async (orderStatus, badge) => {
    const text = (await render(remission({ orderStatus }))).flatText();
    if (badge) expect(text).toContain(badge);
    else expect(text).not.toMatch(/Pendiente|Cancelada|Reembolsada/);
  });

  it.each([
    ['Remisión', 'Recibo / Receipt', ['Recibo', 'Receipt', 'Historial de abonos']],
    ['recibo', 'Recibo / Receipt', ['Recibo', 'Receipt']],
    ['Estado de cuenta', 'Estado de cuenta / Account statement', ['Estado de cuenta', 'Account statement', 'Abonado']],
    ['Cotización', 'Cotización / Quote', ['Cotización', 'Quote', 'Vigencia: 15 mar 2025', 'Valid until: 15 mar 2025']],
    ['Demostración', 'Demostración', ['Demostración', 'Historial de abonos']],
  ])('names a document titled %s by its kind', async (documentTitle, subject, texts) => {
    const pdf = await render(remission({ documentTitle, validUntilDisplay: '15 mar 2025' }));
    expect(pdf.info().Subject).toBe(subject);
    const text = pdf.flatText();
    for (const expected of texts) expect(text).toContain(expected);
    // A quote has nothing paid yet: no balance rows and no payment history.
    const quote = documentTitle === 'Cotización';
    expect(text.includes('Historial de abonos')).toBe(!quote);
    expect(text.includes('Saldo pendiente')).toBe(!quote);
    expect(text.includes('Vigencia')).toBe(quote);
  });

  it.each([
    ['a tax summary', { taxHistoryKnown: true }, ['Desglose de impuestos', 'IVA · 16% incluido']],
    ['no taxes', { taxHistoryKnown: true, taxSummary: [] }, ['Sin impuestos aplicados en este documento']],
    [
      'no fiscal history',
      { taxHistoryKnown: false, taxSummary: undefined },
      ['Desglose fiscal histórico no disponible. Se muestran los importes guardados del documento.'],
    ],
    [
      'amounts that do not add up',
      { totalCents: 11700 },
      [
        'Subtotal registrado',
        'Impuestos registrados',
        'Total registrado',
        'Los importes históricos no concilian entre sí. Se conservan los valores registrados; revisa el documento de origen antes de usar su desglose.',
      ],
    ],
    [
      'a discount',
      { discountCents: 1200 },
      ['Descuento aplicado (incluido)', 'Discount applied', '$12.00', 'Base sin impuestos'],
    ],
    [
      'a compound tax and a transfer',
      {
        taxSummary: [{ name: 'IEPS', rate: 0.265, amount: 1600, compound: true }],
        transfer: { clabe: '012180001234567891', reference: 'REF-77', bankName: 'Banco Uno', accountHolder: 'Café del Norte' },
      },
      ['IEPS · 26.5% acumulado', 'Transferencia bancaria', 'Bank transfer', 'CLABE', '012180001234567891', 'REF-77', 'Banco Uno', 'Account holder', '$116.00'],
    ],
  ] as const)('writes the tax and totals texts of %s', async (_case, overrides, texts) => {
    const text = (await render(remission(overrides as Partial<RemissionData>))).flatText();
    for (const expected of texts) expect(text).toContain(expected);
  });

  it('draws only the fonts’ repertoire: emoji and Chinese left out, typographic marks made plain, line breaks and tabs as spaces', async () => {
    const name = 'Té “verde” 🍵 绿茶 ‘especial’ — grande… • x';
    const pdf = await render(
      remission({
        items: [item(name, { sku: 'TÉ\tVERDE\u200B-1' })],
        customer: { name: 'Ana\nLópez', email: 'ana@example.com', phone: '81 1234 5678' },
        footerPrimary: 'Gracias por\tsu preferencia',
      }),
    );
    const text = pdf.flatText();
    for (const expected of ['"verde"', "'especial' -", 'grande... * x', 'TÉ VERDE-1', 'Ana', 'López', 'ana@example.com · 81 1234 5678']) {
      expect(text).toContain(expected);
    }
    expect(text).toContain('Gracias por su preferencia');
    expect(text).toContain('Thank you for your preference');
    expect(text).not.toMatch(/[“”‘’🍵绿茶—…•]/u);
  });

  it('continues a long table on new pages, each with the table header and the footer', async () => {
    const items = Array.from({ length: 60 }, (_, index) => item(`Producto número ${index + 1}`, { sku: `SKU-${index + 1}` }));
    const pdf = await render(remission({ items, subtotalCents: 600000, taxCents: 96000, totalCents: 696000 }));
    const pages = Number(pdf.info().Pages);
    expect(pages).toBeGreaterThanOrEqual(3);
    for (let page = 1; page <= pages; page += 1) {
      const text = pdf.flatText(page);
      expect(text).toContain(`V-000042 - ${page} / ${pages}`);
      expect(text).toContain('Emitida desde Quolvane - quolvane.example');
      if (text.includes('SKU-')) expect(text).toMatch(/Producto SKU Cant\. Precio Importe Product SKU Qty\. Price Amount/);
    }
    const all = pdf.flatText();
    for (let index = 1; index <= 60; index += 1) expect(all).toContain(` SKU-${index} `);
    // No row is drawn into the footer: the lowest item text stays above its rule.
    const lowest = Math.max(...itemBottoms(pdf.run('pdftotext', '-bbox', pdf.path, '-')));
    expect(792 - lowest).toBeGreaterThan(202);
  });

  it('refuses stored amounts that are not whole cents of zero or more', async () => {
    for (const amounts of [{ totalCents: -1 }, { taxCents: 0.5 }, { subtotalCents: Number.NaN }]) {
      await expect(generateRemissionPDF(remission(amounts))).rejects.toThrow(INVALID_DOCUMENT_AMOUNTS_MESSAGE);
    }
  });

  it('draws a local sale with the white embedded logo, compact, in the default colours', async () => {
    const sale = saleRecord({ mode: 'local', idempotencyKey: 'local:00000000-0000-4000-8000-000000000101' });
    const pdf = await render(remissionDataFromSale(sale, settings));
    expect(pdf.images().filter((image) => image.type === 'image')).toEqual([{ type: 'image', width: 768, height: 188 }]);
    const contents = pdf.uncompressed();
    const drawn = (pattern: RegExp) => pattern.test(contents);
    expect(drawn(/0\.10588\d* 0\.0901\d* 0\.5215\d* rg/), 'the highlight #1B1785').toBe(true);
    expect(drawn(/0\.6941\d* 0\.1686\d* 0\.9568\d* rg/), 'the accent #B12BF4').toBe(true);
    // Compact: at most 80 points wide, so 80 × 19.58 with its top at 748 on the left margin.
    expect(drawn(/1 0 0 1 40 728\.41\d* cm\s+1 0 0 1 0 0 cm\s+80 0 0 19\.58\d* 0 0 cm/), 'the logo').toBe(true);
    const text = pdf.flatText();
    expect(text).toContain('Comprobante local');
    expect(text).toContain('Venta local');
    expect(text).toContain('María González');
  });

  it('leaves out a logo it cannot embed', async () => {
    const pdf = await render(remission({ business: { name: 'Café', logoBytes: new Uint8Array([1, 2, 3]) } }));
    expect(pdf.images()).toEqual([]);
    expect(pdf.flatText()).toContain('Café');
  });

  it('wraps a long item name within its column and keeps every word', async () => {
    const name = 'Pan de elote con nuez y cajeta de la casa, rebanada grande';
    const pdf = await render(remission({ items: [item(name)] }));
    const words = pdf.flatText().split(' ');
    for (const word of name.split(' ')) expect(words).toContain(word);
  });
});

/** Lower edges (from the top of the page) of the item rows' SKUs in `pdftotext -bbox` output. */
function itemBottoms(bbox: string): number[] {
  return [...bbox.matchAll(/yMax="([\d.]+)"[^>]*>SKU-\d+</g)].map((match) => Number(match[1]));
}
