import { describe, expect, it } from 'vitest';
import { cashControlSchema } from './cashControl';
import { RecordValidationError, parseRecord } from './errors';
import { newOrder, orderLineSchema, orderSchema } from './order';
import { paymentSchema, paymentRecordSchema } from './payment';
import { orvixPresentationSchema, orvixBannerListSchema } from './presentation';
import { productSchema } from './product';
import { saleSchema } from './sale';
import { workspaceSettingsSchema } from './settings';
import { CLASSIFICATIONS_MESSAGE, DEMO_EXCLUSIONS_MESSAGE, DUPLICATE_OPERATIONS_MESSAGE, workspaceSnapshotSchema } from './snapshot';

const snapshotSchemaMessages = { demoExclusions: DEMO_EXCLUSIONS_MESSAGE, classifications: CLASSIFICATIONS_MESSAGE, duplicates: DUPLICATE_OPERATIONS_MESSAGE };
import { SCOPE, line, order, product, sale, snapshot, testUuid } from './testData';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

function failure(schema: Parameters<typeof parseRecord>[0], value: unknown): string[] {
  try {
    parseRecord(schema, value);
  } catch (error) {
    expect(error).toBeInstanceOf(RecordValidationError);
    return (error as RecordValidationError).issues.map((issue) => issue.message);
  }
  throw new Error('the record parsed');
}

describe('product records', () => {
  it.each([
    ['/images/latte.webp', true],
    ['https://cdn.example/latte.jpg', true],
    [PNG, true],
    ['//cdn.example/latte.jpg', false],
    ['http://cdn.example/latte.jpg', false],
    ['latte.webp', false],
    ['data:image/gif;base64,R0lGOD==', false],
    ['data:image/webp;base64,UklGRgAAAABXRUI=', false],
  ])('image %s accepted: %s', (image, accepted) => {
    const result = productSchema.safeParse(product({ image }));
    expect(result.success).toBe(accepted);
    if (!accepted) expect(failure(productSchema, product({ image }))).toContain('Imagen no válida');
  });

  it('refuses a WebP of 11 bytes even when it starts with RIFF, and accepts 12', () => {
    const webp = (bytes: string) => `data:image/webp;base64,${btoa(bytes)}`;
    expect(productSchema.safeParse(product({ image: webp('RIFF\0\0\0\0WEB') })).success).toBe(false);
    expect(productSchema.safeParse(product({ image: webp('RIFF\0\0\0\0WEBP') })).success).toBe(true);
  });

  it('fills defaults and drops unknown keys', () => {
    const parsed = productSchema.parse({ ...product({ id: 'x' }), unknown: 1 });
    expect(parsed).toMatchObject({ description: '', images: [], imageIds: [], subcategory: '', kind: 'product', trackInventory: true, isGlobal: false, costCents: 0 });
    expect(parsed).not.toHaveProperty('unknown');
  });

  it.each([
    ['price above 10^8', { priceCents: 100_000_001 }],
    ['stock beyond a billion', { stock: 1_000_000_001 }],
    ['positive quick line id', { quickLineId: 1 }],
    ['GTIN of 21 digits', { legacyNumericGTIN: '1'.repeat(21) }],
    ['included tax above 100 %', { tax: { kind: 'included', basisPoints: 10001 } }],
    ['image url over http', { images: [{ id: 1, url: 'http://x.example/a.png' }] }],
    ['101 images', { imageIds: Array.from({ length: 101 }, (_, i) => i + 1) }],
    ['negative measurement', { unitWeightKg: -1 }],
    ['fractional pack units', { packUnits: 1.5 }],
  ])('refuses %s', (_, overrides) => {
    expect(productSchema.safeParse(product(overrides as never)).success).toBe(false);
  });
});

describe('order records', () => {
  it('makes a new order for the public customer', () => {
    const created = newOrder(7, SCOPE);
    expect(created).toMatchObject({ number: 7, scope: SCOPE, customer: { id: 'public', name: 'Público general' }, lines: [], discount: { kind: 'none' }, printReceipt: true, note: '', quoteMode: false, allowOutOfStock: false, sourceQuoteId: null, discountReason: '' });
    expect(newOrder(8, SCOPE).id).not.toBe(created.id);
  });

  it.each([
    ['201 lines', { lines: Array.from({ length: 201 }, (_, i) => ({ product: product({ id: `p-${i}` }), quantity: 1 })) }],
    ['quantity 0', { lines: [{ ...line(100), quantity: 0 }] }],
    ['quantity 10000', { lines: [{ ...line(100), quantity: 10000 }] }],
    ['note of 2001 characters', { note: 'x'.repeat(2001) }],
    ['two lines of one product', { lines: [{ product: product({ id: 'same' }), quantity: 1 }, { product: product({ id: 'same' }), quantity: 2 }] }],
    ['date-time with an offset', { createdAt: '2025-03-01T12:00:00-06:00' }],
    ['handoff total above 10^9', { orvix: { fulfillment: 'none', note: '', remoteHandoff: { documentId: 'd', folio: 'f', requestedTotalCents: 1e9 + 1 } } }],
  ])('refuses %s', (_, overrides) => {
    expect(orderSchema.safeParse(order(overrides)).success).toBe(false);
  });

  it('accepts 200 lines and the largest quantity', () => {
    const lines = Array.from({ length: 200 }, (_, i) => ({ product: product({ id: `p-${i}` }), quantity: 9999 }));
    expect(orderSchema.safeParse(order({ lines })).success).toBe(true);
  });
});

describe('presentation records', () => {
  const base = { title: '  Bienvenida  ', subtitle: '', askFulfillment: true };

  it('trims texts and defaults the receipt copies to 1', () => {
    expect(orvixPresentationSchema.parse({ ...base, extra: true })).toEqual({ title: 'Bienvenida', subtitle: '', askFulfillment: true, receiptCopies: 1 });
  });

  it.each([
    ['3 receipt copies', { ...base, receiptCopies: 3 }],
    ['a blank title', { ...base, title: '   ' }],
    ['a subtitle of 181 characters', { ...base, subtitle: 'x'.repeat(181) }],
  ])('refuses %s', (_, value) => {
    expect(orvixPresentationSchema.safeParse(value).success).toBe(false);
  });

  it('refuses banners that repeat an id or are not prepared images', () => {
    const id = testUuid();
    const banner = { id, image: 'data:image/jpeg;base64,/9j/', description: 'Promo' };
    expect(failure(orvixBannerListSchema, [banner])).toContain('El banner debe ser una imagen local preparada de hasta 250 KB.');
    expect(failure(orvixBannerListSchema, [banner, banner])).toContain('Los banners deben tener identidades distintas.');
  });
});

describe('payment records', () => {
  it.each([
    [{ method: 'card' }, 'Confirma el registro del pago'],
    [{ method: 'card', operatorConfirmed: true, extra: 1 }, null],
    [{ method: 'transfer', operatorConfirmed: true, reference: 'ab' }, null],
    [{ method: 'transfer', operatorConfirmed: true, reference: 'a'.repeat(65) }, null],
    [{ method: 'mixed', simulationAcknowledged: true, parts: [{ method: 'cash', amountCents: 1 }] }, null],
    [{ method: 'mixed', simulationAcknowledged: true, parts: Array.from({ length: 11 }, () => ({ method: 'cash', amountCents: 1 })) }, null],
    [{ method: 'credit', parts: [] }, null],
    [{ method: 'cod', simulationAcknowledged: true, parts: [{ method: 'cash', amountCents: 1, attachmentId: 2 }] }, 'El comprobante corresponde a una transferencia'],
  ])('refuses %j', (payment, message) => {
    const messages = failure(paymentSchema, payment);
    if (message) expect(messages).toContain(message);
  });

  it('accepts transfer references of 3 and 64 characters, trimmed', () => {
    for (const reference of ['abc', ` ${'a'.repeat(64)} `]) {
      expect(paymentSchema.parse({ method: 'transfer', simulationAcknowledged: true, reference })).toMatchObject({ reference: reference.trim() });
    }
  });

  it('refuses an attachment on a payment record other than a transfer', () => {
    const record = { id: testUuid(), idempotencyKey: 'k', method: 'card', amountCents: 1, receivedCents: 1, reference: '', createdAt: '2025-01-01T00:00:00Z', shiftId: null, attachmentId: 1 };
    expect(failure(paymentRecordSchema, record)).toContain('El comprobante corresponde a una transferencia');
  });
});

describe('sale records', () => {
  const terminalOrder = () => order({ orvix: { fulfillment: 'takeaway', note: '' } });
  const terminalSale = (payment: unknown) =>
    sale({ mode: 'live', idempotencyKey: 'live:x', order: terminalOrder(), remoteDocumentId: 'doc-1', shiftId: null, payment });

  it('lets a terminal order paid by card at the service go without a shift', () => {
    expect(saleSchema.parse(terminalSale({ method: 'card', operatorConfirmed: true }))).toMatchObject({ status: 'paid', payments: [], cancelledAt: null, cancellationReason: '' });
  });

  it.each([
    ['paid by cash', terminalSale({ method: 'cash', receivedCents: 10000 }), 'La venta requiere un turno o un recibo canónico de Orvix.'],
    ['a demo sale', { ...terminalSale({ method: 'card', operatorConfirmed: true }), mode: 'demo' }, 'La venta requiere un turno o un recibo canónico de Orvix.'],
    [
      'a record without the shift',
      sale({
        payments: [{ id: testUuid(), idempotencyKey: 'k', method: 'cash', amountCents: 1, receivedCents: 1, reference: '', createdAt: '2025-01-01T00:00:00Z', shiftId: null }],
      }),
      'El pago requiere el turno de la venta.',
    ],
  ])('refuses %s', (_, value, message) => {
    expect(failure(saleSchema, value)).toContain(message);
  });

  it('refuses an idempotency key without a mode prefix', () => {
    expect(saleSchema.safeParse(sale({ idempotencyKey: 'x:1' })).success).toBe(false);
  });
});

describe('settings', () => {
  it('fills every default from {}', () => {
    expect(workspaceSettingsSchema.parse({})).toEqual({
      allowOutOfStock: false,
      quoteValidityDays: 15,
      currency: 'MXN',
      locale: 'es-MX',
      timezone: 'America/Mexico_City',
      discounts: {
        enabled: false,
        requireReason: true,
        requestExpiresMinutes: 15,
        maxDiscountBasisPoints: 5000,
        roleAutoApprovalBasisPoints: { admin: 5000, supervisor: 5000, contador: 1000, ventas: 500, staff: 0 },
      },
      cash: { warningDifferenceCents: 1000, noteRequiredDifferenceCents: 3000, approvalRequiredDifferenceCents: 10000, extraordinaryWithdrawCents: 10000 },
      payments: { cash: true, card: true, transfer: true, credit: true, cod: true, cardProvider: 'manual', transferInstructions: '' },
      receipt: { paperWidth: '80', businessName: 'Quolvane Zelto', logo: '', footer: 'Gracias por tu compra', autoPrint: false },
    });
  });

  it('fills a partial group and does not share default objects between parses', () => {
    const first = workspaceSettingsSchema.parse({ discounts: { enabled: true } });
    expect(first.discounts).toMatchObject({ enabled: true, requireReason: true });
    first.discounts.roleAutoApprovalBasisPoints.staff = 9;
    expect(workspaceSettingsSchema.parse({}).discounts.roleAutoApprovalBasisPoints.staff).toBe(0);
  });

  it.each([
    [{ receipt: { logo: 'https://example.com/logo.png' } }, 'Usa un logo PNG, JPEG o WebP local de hasta 2 MB'],
    [{ quoteValidityDays: 366 }, null],
    [{ currency: 'USD' }, null],
    [{ discounts: { requestExpiresMinutes: 1 } }, null],
  ])('refuses %j', (value, message) => {
    const messages = failure(workspaceSettingsSchema, value);
    if (message) expect(messages).toContain(message);
  });

  it('accepts a portable logo', () => {
    expect(workspaceSettingsSchema.parse({ receipt: { logo: PNG } }).receipt.logo).toBe(PNG);
  });
});

describe('cash controls', () => {
  const actor = { id: 'u1', name: 'Ana', role: 'ventas' };
  const record = { countedCents: 900, differenceCents: -100, summary: { expectedCents: 1000 }, note: '', requestedAt: '2025-01-01T00:00:00Z', requestedBy: actor };

  it('fills defaults for a new control', () => {
    expect(cashControlSchema.parse({ shiftId: 's1' })).toMatchObject({ status: 'open', openingCaptured: true, approvalStatus: 'none', thresholds: { warningDifferenceCents: 1000 } });
  });

  it.each([
    [{ shiftId: 's1', status: 'pending_review' }, 'El cierre pendiente no tiene un conteo asociado'],
    [{ shiftId: 's1', status: 'closed' }, 'El turno cerrado no conserva su conteo'],
    [{ shiftId: 's1', pendingClose: record }, 'El turno conserva una solicitud de cierre fuera de revisión'],
    [{ shiftId: 's1', processedCommandIds: ['a', 'a'] }, 'La auditoría de caja contiene operaciones duplicadas'],
    [{ shiftId: 's1', status: 'closed', closed: { ...record, differenceCents: 100 } }, 'La diferencia de caja no coincide con los importes del cierre'],
  ])('refuses %j', (value, message) => {
    expect(failure(cashControlSchema, value)).toContain(message);
  });
});

describe('workspace snapshot', () => {
  it('fills the optional collections, the actor and the settings', () => {
    const parsed = workspaceSnapshotSchema.parse(snapshot());
    expect(parsed).toMatchObject({ catalogOverrides: [], customers: [], inventoryAdjustments: {}, quotes: [], nextQuoteNumber: 1, discountApprovals: [], actor: { role: 'admin' }, cashControls: {}, audit: [], onboarding: {} });
    expect(parsed.settings.receipt.footer).toBe('Gracias por tu compra');
  });

  const category = (id: string, name: string) => ({ id, name, description: '' });
  const sub = (id: string, categoryId: string, name: string) => ({ id, categoryId, name, description: '' });
  const held = order();

  it.each([
    ['live mode with demo exclusions', snapshot({ mode: 'live', catalogDeletedIds: ['x'] }), snapshotSchemaMessages.demoExclusions],
    [
      'subcategories differing only in case and blanks',
      snapshot({ catalogClassifications: { categories: [category('c1', 'Bebidas')], subcategories: [sub('s1', 'c1', 'Frías'), sub('s2', 'c1', ' frías ')] } }),
      snapshotSchemaMessages.classifications,
    ],
    ['categories with one name', snapshot({ catalogClassifications: { categories: [category('c1', 'Bebidas'), category('c2', 'BEBIDAS')], subcategories: [] } }), snapshotSchemaMessages.classifications],
    ['a subcategory of no category', snapshot({ catalogClassifications: { categories: [], subcategories: [sub('s1', 'c9', 'Frías')] } }), snapshotSchemaMessages.classifications],
    ['a held order that was sold', snapshot({ heldOrders: [held], sales: [sale({ order: held })] }), snapshotSchemaMessages.duplicates],
    ['two sales with one key', (() => { const s = sale(); return snapshot({ sales: [s, { ...sale(), idempotencyKey: s.idempotencyKey }] }); })(), snapshotSchemaMessages.duplicates],
  ])('refuses %s', (_, value, message) => {
    expect(failure(workspaceSnapshotSchema, value)).toEqual([message]);
  });

  it('keeps every outside id as an own key, "__proto__" and "constructor" included', () => {
    const stored = JSON.parse(
      JSON.stringify(snapshot()).replace(/}$/, ',"inventoryAdjustments":{"__proto__":-3,"constructor":2,"p-1":1},"onboarding":{"__proto__":["business"]}}'),
    );
    const parsed = parseRecord(workspaceSnapshotSchema, stored);
    expect(Object.entries(parsed.inventoryAdjustments)).toEqual([['__proto__', -3], ['constructor', 2], ['p-1', 1]]);
    expect(Object.getPrototypeOf(parsed.inventoryAdjustments)).toBe(Object.prototype);
    expect(Object.entries(parsed.onboarding)).toEqual([['__proto__', ['business']]]);
    const again = parseRecord(workspaceSnapshotSchema, JSON.parse(JSON.stringify(structuredClone(parsed))));
    expect(again.inventoryAdjustments).toEqual(parsed.inventoryAdjustments);
    expect(() => parseRecord(workspaceSnapshotSchema, { ...stored, inventoryAdjustments: { a: 1.5 } })).toThrow(RecordValidationError);
    expect(() => parseRecord(workspaceSnapshotSchema, { ...stored, inventoryAdjustments: [1] })).toThrow(RecordValidationError);
  });

  it.each([
    ['live mode with no exclusions', snapshot({ mode: 'live', catalogDeletedIds: [] })],
    ['one subcategory name in two categories', snapshot({ catalogClassifications: { categories: [category('c1', 'Bebidas'), category('c2', 'Postres')], subcategories: [sub('s1', 'c1', 'Frías'), sub('s2', 'c2', 'frías')] } })],
  ])('accepts %s', (_, value) => {
    expect(workspaceSnapshotSchema.safeParse(value).success).toBe(true);
  });
});

describe('parseRecord', () => {
  it('lists every failing path with the library messages in Spanish', () => {
    const value = { ...line(100), quantity: 0, product: { ...line(100).product, name: '' } };
    const tooShort = 'Demasiado pequeño: se esperaba que texto tuviera >=1 caracteres';
    expect(() => parseRecord(orderLineSchema, value)).toThrow(
      expect.objectContaining({
        name: 'RecordValidationError',
        message: tooShort,
        issues: [
          { path: 'product.name', message: tooShort },
          { path: 'quantity', message: 'Demasiado pequeño: se esperaba que número fuera >=1' },
        ],
      }),
    );
  });
});
