import { z } from 'zod';
import { isPortableImageDataUrl } from './imageDataUrl';
import { basisPointsSchema, centsSchema, nonEmptyTextSchema, positiveIntSchema } from './values';

export const MAX_PRODUCT_PRICE_CENTS = 100_000_000;
export const MAX_STOCK = 1_000_000_000;
export const MAX_PRODUCT_IMAGES = 100;
export const INVALID_IMAGE_MESSAGE = 'Imagen no válida';

export const productTaxSchema = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('included'), basisPoints: basisPointsSchema }),
  z.object({ kind: z.literal('exempt') }),
]);
export type ProductTax = z.output<typeof productTaxSchema>;

const measurementSchema = z.number().min(0).nullable().optional();
const countSchema = z.int().min(0).nullable().optional();

/** Optional logistics of a product; null means "left empty" at the service. */
export const productLogisticsShape = {
  minStock: countSchema,
  reorderPoint: countSchema,
  unitLengthCm: measurementSchema,
  unitWidthCm: measurementSchema,
  unitHeightCm: measurementSchema,
  unitWeightKg: measurementSchema,
  unitVolumeM3: measurementSchema,
  packLengthCm: measurementSchema,
  packWidthCm: measurementSchema,
  packHeightCm: measurementSchema,
  packWeightKg: measurementSchema,
  packUnits: countSchema,
};

function isProductImage(text: string): boolean {
  if (text.startsWith('/')) return !text.startsWith('//');
  return text.startsWith('https://') || isPortableImageDataUrl(text);
}

const httpsUrlSchema = z.url().refine((text) => text.startsWith('https://'));

const serviceMetaSchema = z.object({
  durationMinutes: positiveIntSchema.nullable().optional(),
  requiresStaff: z.boolean().default(false),
  commissionPercent: z.number().min(0).max(100).nullable().optional(),
  notesTemplate: z.string().default(''),
});

export const productSchema = z.object({
  ...productLogisticsShape,
  id: nonEmptyTextSchema,
  remoteId: nonEmptyTextSchema.optional(),
  remoteNumericId: positiveIntSchema.optional(),
  quickLineId: z.int().max(-1).optional(),
  taxCategoryCode: nonEmptyTextSchema.optional(),
  remoteTenantId: nonEmptyTextSchema.optional(),
  remoteBranchId: nonEmptyTextSchema.optional(),
  categoryDocumentId: nonEmptyTextSchema.optional(),
  subcategoryDocumentId: nonEmptyTextSchema.optional(),
  name: nonEmptyTextSchema,
  description: z.string().default(''),
  images: z
    .array(z.object({ id: positiveIntSchema, url: httpsUrlSchema.optional() }))
    .max(MAX_PRODUCT_IMAGES)
    .default(() => []),
  imageIds: z.array(positiveIntSchema).max(MAX_PRODUCT_IMAGES).default(() => []),
  serviceMeta: serviceMetaSchema.optional(),
  quenta: z.boolean().optional(),
  sku: z.string(),
  barcode: z.string(),
  legacyNumericGTIN: z.string().regex(/^\d{1,20}$/).optional(),
  category: z.string(),
  subcategory: z.string().max(100).default(''),
  kind: z.enum(['product', 'service']).default('product'),
  trackInventory: z.boolean().default(true),
  isGlobal: z.boolean().default(false),
  costCents: centsSchema.default(0),
  image: z.string().refine(isProductImage, INVALID_IMAGE_MESSAGE),
  priceCents: centsSchema.max(MAX_PRODUCT_PRICE_CENTS),
  stock: z.int().min(-MAX_STOCK).max(MAX_STOCK),
  tax: productTaxSchema,
});
export type Product = z.output<typeof productSchema>;
export type ProductInput = z.input<typeof productSchema>;
