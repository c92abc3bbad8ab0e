import { z } from 'zod';
import {
  centsSchema,
  DomainError,
  MAX_LINE_QUANTITY,
  MAX_PRODUCT_PRICE_CENTS,
  parseRecord,
  productSchema,
  productTaxSchema,
  type Product,
} from '../domain';
import { QUANTITY_TEXT } from './orderLines';

export const QUICK_NAME_TEXT = 'Escribe el nombre del artículo';
export const QUICK_PRICE_TEXT = 'El precio debe ser mayor que cero';
export const QUICK_SEPARATE_TEXT = 'El artículo rápido debe permanecer separado del catálogo.';
export const QUICK_IMAGE = '/brand/zelto-isotype.svg';

export const quickItemInputSchema = z.object({
  name: z.string().trim().min(1, QUICK_NAME_TEXT).max(160, QUICK_NAME_TEXT),
  priceCents: z.int(QUICK_PRICE_TEXT).min(1, QUICK_PRICE_TEXT).max(MAX_PRODUCT_PRICE_CENTS),
  quantity: z.int(QUANTITY_TEXT).min(1, QUANTITY_TEXT).max(MAX_LINE_QUANTITY, QUANTITY_TEXT),
  sku: z.string().trim().max(100).default(''),
  costCents: centsSchema.default(0),
  tax: productTaxSchema.default(() => ({ kind: 'included' as const, basisPoints: 0 })),
});
export type QuickItemInput = z.input<typeof quickItemInputSchema>;

/** The part of a live session's scope a quick product records as its owner. */
export const quickLineScopeSchema = z.object({ tenantId: z.string().min(1), branchId: z.string().min(1) });
export type QuickLineScope = z.output<typeof quickLineScopeSchema>;

export interface QuickLine {
  quantity: number;
  product: Product;
}

const QUICK_ID = /^quick-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** A negative id from 6 random bytes (never 0), so quick lines never collide with the service's ids. */
function randomQuickLineId(): number {
  const bytes = crypto.getRandomValues(new Uint8Array(6));
  const value = bytes.reduce((total, byte) => total * 256 + byte, 0);
  return -Math.max(1, value);
}

/** An ad-hoc line typed by the operator; its product only ever lives in the order. */
export function createQuickLine(input: unknown, scope?: QuickLineScope): QuickLine {
  const item = parseRecord(quickItemInputSchema, input);
  const product = parseRecord(productSchema, {
    id: `quick-${crypto.randomUUID()}`,
    quickLineId: randomQuickLineId(),
    name: item.name,
    sku: item.sku,
    priceCents: item.priceCents,
    costCents: item.costCents,
    tax: item.tax,
    barcode: '',
    category: '',
    subcategory: '',
    image: QUICK_IMAGE,
    kind: 'product',
    stock: 0,
    trackInventory: false,
    taxCategoryCode: 'standard',
    ...(scope ? { remoteTenantId: scope.tenantId, remoteBranchId: scope.branchId } : {}),
  });
  return { quantity: item.quantity, product };
}

export function isQuickProduct(product: Pick<Product, 'quickLineId'>): boolean {
  return product.quickLineId !== undefined;
}

/** A quick product must still look like one before it is sold: no catalogue identity, no stock. */
export function assertQuickProduct(product: Product): void {
  const separate =
    QUICK_ID.test(product.id) &&
    Number.isSafeInteger(product.quickLineId) &&
    (product.quickLineId ?? 0) < 0 &&
    product.remoteId === undefined &&
    product.remoteNumericId === undefined &&
    product.trackInventory === false &&
    product.stock === 0 &&
    product.kind === 'product' &&
    product.category === '' &&
    product.subcategory === '' &&
    product.categoryDocumentId === undefined &&
    product.subcategoryDocumentId === undefined;
  if (!separate) throw new DomainError(QUICK_SEPARATE_TEXT);
}
