import { z } from 'zod';
import { serviceDocumentIdSchema } from '../deviceContext';
import { anyObjectSchema } from './envelopes';

/** A product as the service keeps it; prices in pesos. */
export const serviceProductSchema = z.looseObject({
  id: z.int().min(1).optional(),
  documentId: serviceDocumentIdSchema,
  name: z.string().min(1),
  sku: z.string(),
  price: z.number().min(0),
  stock: z.int(),
  gtin: z.string().optional(),
  barcodeText: z.string().optional(),
  description: z.string().optional(),
  cost: z.number().min(0).optional(),
  categoryId: z.int().optional(),
  subcategoryId: z.int().optional(),
  subcategoryDocumentId: z.string().optional(),
  taxCategoryCode: z.string().optional(),
  imageUrl: z.string().optional(),
  imageIds: z.array(z.int()).optional(),
  images: z.array(z.looseObject({ id: z.int(), url: z.string().optional() })).optional(),
  isService: z.boolean(),
  kind: z.enum(['product', 'service']),
  trackStock: z.boolean(),
  isGlobal: z.boolean(),
  branchDocumentId: z.string().optional(),
  serviceMeta: anyObjectSchema.optional(),
});
export type ServiceProduct = z.output<typeof serviceProductSchema>;
