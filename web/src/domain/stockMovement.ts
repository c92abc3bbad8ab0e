import { z } from 'zod';
import { MAX_STOCK } from './product';
import { nonEmptyTextSchema } from './values';

const stockLevelSchema = z.int().min(-MAX_STOCK).max(MAX_STOCK);

/** A confirmed manual stock change, as recorded by the service. */
export const stockMovementSchema = z.object({
  requestId: nonEmptyTextSchema,
  productDocumentId: nonEmptyTextSchema,
  tenantDocumentId: nonEmptyTextSchema,
  branchDocumentId: nonEmptyTextSchema,
  actorId: nonEmptyTextSchema,
  source: z.literal('manual'),
  quantityBefore: stockLevelSchema,
  quantityAfter: stockLevelSchema,
  delta: stockLevelSchema,
  reason: z.string(),
  createdAt: z.string(),
  unitCostCents: z.int().optional(),
});
export type StockMovement = z.output<typeof stockMovementSchema>;
