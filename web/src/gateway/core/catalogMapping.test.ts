import { describe, expect, it } from 'vitest';
import { CENTS_MESSAGE, RecordValidationError } from '../../domain';
import { productPhotoSource as workspacePhotoSource } from '../../workspace';
import {
  classificationIndex,
  mapServiceCustomer,
  mapServiceProduct,
  normalizeTaxCode,
  PRODUCT_SCOPE_MISMATCH_MESSAGE,
  productPhotoSource,
  UNCLASSIFIED_CATEGORY,
} from './catalogMapping';

const CATEGORIES = [
  {
    id: 1,
    documentId: 'cat-bebidas',
    name: 'Bebidas',
    subcategories: [
      { id: 11, documentId: 'sub-calientes', name: 'Calientes' },
      { id: 12, name: '  ' },
      { documentId: 'sub-sin-id', name: 'Sin id' },
    ],
  },
  { id: 2, subcategories: [{ id: 21, documentId: 'sub-varios', name: 'Varios' }, { id: 11, name: 'Repetida' }] },
  'not a category',
  { name: 'Sin subcategorías' },
];
const context = { tenantId: 'tenant-1', branchId: 'branch-centro', classifications: classificationIndex(CATEGORIES) };

function serviceProduct(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: 41,
    documentId: 'prod-americano',
    name: 'Café americano',
    sku: 'CAF-001',
    price: 38.5,
    stock: 120,
    isService: false,
    kind: 'product',
    trackStock: true,
    isGlobal: false,
    branchDocumentId: 'branch-centro',
    ...overrides,
  };
}

describe('classificationIndex', () => {
  it('indexes the subcategories with a numeric id, with their category, first one kept', () => {
    expect([...classificationIndex(CATEGORIES)]).toEqual([
      [11, { category: 'Bebidas', subcategory: 'Calientes', categoryDocumentId: 'cat-bebidas', subcategoryDocumentId: 'sub-calientes' }],
      [12, { category: 'Bebidas', subcategory: '', categoryDocumentId: 'cat-bebidas' }],
      [21, { category: UNCLASSIFIED_CATEGORY, subcategory: 'Varios', subcategoryDocumentId: 'sub-varios' }],
    ]);
  });
});

describe('normalizeTaxCode', () => {
  it.each([
    [' IVA16 ', 'iva16'],
    ['EXEMPT', 'exempt'],
    ['   ', ''],
    [null, ''],
    [undefined, ''],
  ])('turns %j into %j', (code, normalized) => {
    expect(normalizeTaxCode(code)).toBe(normalized);
  });
});

describe('mapServiceProduct', () => {
  it('builds the whole catalogue record', () => {
    const product = mapServiceProduct(
      serviceProduct({
        subcategoryId: 11,
        taxCategoryCode: ' IVA16 ',
        description: 'Taza de 12 oz',
        cost: 12.345,
        gtin: '7501234567890',
        quenta: true,
        min_stock: 5,
        unit_weight_kg: 0.35,
        pack_units: null,
        unitLengthCm: 9,
        imageIds: [7],
        images: [{ id: 7, url: 'https://cdn.example.com/americano.webp' }],
      }),
      context,
    );
    expect(product).toEqual({
      minStock: 5,
      unitWeightKg: 0.35,
      packUnits: null,
      unitLengthCm: 9,
      id: 'prod-americano',
      remoteId: 'prod-americano',
      remoteNumericId: 41,
      remoteTenantId: 'tenant-1',
      remoteBranchId: 'branch-centro',
      categoryDocumentId: 'cat-bebidas',
      subcategoryDocumentId: 'sub-calientes',
      taxCategoryCode: 'iva16',
      isGlobal: false,
      quenta: true,
      name: 'Café americano',
      description: 'Taza de 12 oz',
      images: [{ id: 7, url: 'https://cdn.example.com/americano.webp' }],
      imageIds: [7],
      sku: 'CAF-001',
      barcode: '7501234567890',
      legacyNumericGTIN: '7501234567890',
      category: 'Bebidas',
      subcategory: 'Calientes',
      kind: 'product',
      trackInventory: true,
      costCents: 1235,
      image: 'https://cdn.example.com/americano.webp',
      priceCents: 3850,
      stock: 120,
      tax: { kind: 'included', basisPoints: 0 },
    });
  });

  it.each<[string, Record<string, unknown>, boolean]>([
    ['a global product of another branch', { isGlobal: true, branchDocumentId: 'branch-norte' }, true],
    ['a product of this branch', {}, true],
    ['a product that names no branch', { branchDocumentId: undefined }, true],
    ['a branch product of another branch', { branchDocumentId: 'branch-norte' }, false],
  ])('applies the branch rule to %s', (_name, changes, accepted) => {
    const map = () => mapServiceProduct(serviceProduct(changes), context);
    if (accepted) expect(map().id).toBe('prod-americano');
    else expect(map).toThrow(expect.objectContaining({ status: 409, code: 'PRODUCT_SCOPE_MISMATCH', message: PRODUCT_SCOPE_MISMATCH_MESSAGE }));
  });

  it.each<[string, Record<string, unknown>, { images: unknown[]; image: string }]>([
    [
      'ids of both lists once, above 0, with their secure addresses',
      {
        imageIds: [3, 1, 0, -2, 3],
        images: [{ id: 1, url: 'https://cdn.example.com/1.png' }, { id: 5, url: 'http://cdn.example.com/5.png' }, { id: 3 }],
        imageUrl: 'https://cdn.example.com/main.png',
      },
      { images: [{ id: 3 }, { id: 1, url: 'https://cdn.example.com/1.png' }, { id: 5 }], image: 'https://cdn.example.com/main.png' },
    ],
    ['a secure image address without images', { imageUrl: 'https://cdn.example.com/main.png' }, { images: [], image: 'https://cdn.example.com/main.png' }],
    ['an insecure one', { imageUrl: 'http://cdn.example.com/main.png' }, { images: [], image: '/images/product-placeholder.svg' }],
    ['a site path from the service', { imageUrl: '/uploads/main.png' }, { images: [], image: '/images/product-placeholder.svg' }],
  ])('takes the pictures: %s', (_name, changes, expected) => {
    const { images, image } = mapServiceProduct(serviceProduct(changes), context);
    expect({ images, image }).toEqual(expected);
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['trimmed barcode text first', { barcodeText: ' 750-ABC ', gtin: '0123' }, { barcode: '750-ABC', legacyNumericGTIN: undefined }],
    ['the numeric code without barcode text', { barcodeText: '  ', gtin: '0123' }, { barcode: '0123', legacyNumericGTIN: '0123' }],
    ['a code that is not numeric', { gtin: 'ABC-1' }, { barcode: 'ABC-1', legacyNumericGTIN: undefined }],
    ['a code of more than 20 digits', { gtin: '1'.repeat(21) }, { barcode: '1'.repeat(21), legacyNumericGTIN: undefined }],
    ['no code', {}, { barcode: '', legacyNumericGTIN: undefined }],
    ['an exempt treatment', { taxCategoryCode: ' Exempt ' }, { tax: { kind: 'exempt' }, taxCategoryCode: 'exempt' }],
    ['no treatment', { taxCategoryCode: ' ' }, { tax: { kind: 'included', basisPoints: 0 }, taxCategoryCode: undefined }],
    ['no classification', { subcategoryId: 99 }, { category: UNCLASSIFIED_CATEGORY, subcategory: '', categoryDocumentId: undefined }],
    ['the product subcategory id first', { subcategoryId: 11, subcategoryDocumentId: 'sub-propia' }, { subcategoryDocumentId: 'sub-propia' }],
    ['a flag that is not a boolean', { quenta: 'yes' }, { quenta: undefined }],
    ['stock not tracked', { trackStock: false }, { trackInventory: false }],
  ])('maps %s', (_name, changes, expected) => {
    const mapped = mapServiceProduct(serviceProduct(changes), context) as Record<string, unknown>;
    for (const [member, value] of Object.entries(expected)) {
      if (value === undefined) expect(mapped).not.toHaveProperty(member);
      else expect(mapped[member]).toEqual(value);
    }
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    [
      'camel-case members',
      { durationMinutes: 45, requiresStaff: true, commissionPercent: 12.5, notesTemplate: 'Traer identificación' },
      { durationMinutes: 45, requiresStaff: true, commissionPercent: 12.5, notesTemplate: 'Traer identificación' },
    ],
    [
      'snake-case members',
      { duration_minutes: 30, requires_staff: true, commission_percent: 5, notes_template: 'Nota' },
      { durationMinutes: 30, requiresStaff: true, commissionPercent: 5, notesTemplate: 'Nota' },
    ],
    ['no members', {}, { durationMinutes: null, requiresStaff: false, commissionPercent: null, notesTemplate: '' }],
  ])('reads a service with %s, never stock-tracked', (_name, serviceMeta, expected) => {
    const product = mapServiceProduct(serviceProduct({ kind: 'service', isService: true, serviceMeta }), context);
    expect(product).toMatchObject({ kind: 'service', trackInventory: false, serviceMeta: expected });
  });

  it('refuses amounts beyond the limits and invalid products', () => {
    expect(mapServiceProduct(serviceProduct({ price: 1_000_000, cost: 10_000_000_000 }), context)).toMatchObject({
      priceCents: 100_000_000,
      costCents: 1_000_000_000_000,
    });
    expect(() => mapServiceProduct(serviceProduct({ cost: 10_000_000_000.01 }), context)).toThrow(CENTS_MESSAGE);
    expect(() => mapServiceProduct(serviceProduct({ price: 1e21 }), context)).toThrow(CENTS_MESSAGE);
    expect(() => mapServiceProduct(serviceProduct({ price: 1_000_000.01 }), context)).toThrow(RecordValidationError);
    expect(() => mapServiceProduct(serviceProduct({ price: -1 }), context)).toThrow(RecordValidationError);
    expect(() => mapServiceProduct(serviceProduct({ kind: 'bundle' }), context)).toThrow(RecordValidationError);
  });
});

function serviceCustomer(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return { id: 8, documentId: 'cust-1', name: 'Lucía Pérez', credit_balance: 1500, ...overrides };
}

describe('mapServiceCustomer', () => {
  it('builds the whole customer record with its defaults', () => {
    expect(mapServiceCustomer(serviceCustomer({ email: null, phone: '555 010 2030' }), 'tenant-1')).toEqual({
      id: 'cust-1',
      remoteId: 'cust-1',
      remoteTenantId: 'tenant-1',
      name: 'Lucía Pérez',
      email: '',
      phone: '555 010 2030',
      whatsapp: '',
      address: '',
      creditEnabled: false,
      creditLimitCents: 0,
      creditBalanceCents: 1500,
      tax_customer_type: 'consumer',
      tax_exempt: false,
    });
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['first and last name', { name: undefined, firstName: 'Ana', lastName: 'Ruiz' }, { name: 'Ana Ruiz' }],
    ['an address text', { address: 'Av. Juárez 10' }, { address: 'Av. Juárez 10' }],
    ['an address record', { address: { street: 'Calle 5 #20', city: 'Puebla' } }, { address: 'Calle 5 #20' }],
    ['an address record without street', { address: { city: 'Puebla' } }, { address: '' }],
    ['a credit limit', { credit_limit: 50_000 }, { creditEnabled: true, creditLimitCents: 50_000 }],
    ['the tax profile', { tax_customer_type: 'business', tax_exempt: true }, { tax_customer_type: 'business', tax_exempt: true }],
  ])('maps %s', (_name, changes, expected) => {
    expect(mapServiceCustomer(serviceCustomer(changes), 'tenant-1')).toMatchObject(expected);
  });

  it('reads a balance in the customer\'s favour as nothing owed, so one such customer does not stop the list', () => {
    expect(mapServiceCustomer(serviceCustomer({ credit_balance: -100 }), 't').creditBalanceCents).toBe(0);
  });

  it('refuses amounts outside cents and customers without a name', () => {
    expect(() => mapServiceCustomer(serviceCustomer({ credit_limit: 1_000_000_000_001 }), 't')).toThrow(CENTS_MESSAGE);
    expect(() => mapServiceCustomer(serviceCustomer({ credit_balance: 1_000_000_000_001 }), 't')).toThrow(CENTS_MESSAGE);
    expect(() => mapServiceCustomer(serviceCustomer({ name: undefined, firstName: ' ', lastName: '' }), 't')).toThrow(RecordValidationError);
    expect(() => mapServiceCustomer(serviceCustomer({ email: 'no-es-correo' }), 't')).toThrow(RecordValidationError);
  });
});

describe('productPhotoSource', () => {
  it('is the workspace helper', () => {
    expect(productPhotoSource).toBe(workspacePhotoSource);
  });
});
