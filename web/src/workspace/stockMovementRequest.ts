import { z } from 'zod';
import { uuidSchema } from '../domain';

export const MAX_MOVEMENT_QUANTITY = 1_000_000_000;
export const MAX_MOVEMENT_UNIT_COST_CENTS = 1_000_000_000;
export const UNIT_COST_ONLY_FOR_ENTRIES_MESSAGE = 'El costo unitario sólo se registra en entradas.';

export const stockMovementRequestSchema = z
  .object({
    requestId: uuidSchema,
    productDocumentId: z.string().min(1).max(128),
    kind: z.enum(['in', 'out']),
    quantity: z.int().min(1).max(MAX_MOVEMENT_QUANTITY),
    reason: z.string().trim().min(3).max(500),
    unitCostCents: z.int().min(0).max(MAX_MOVEMENT_UNIT_COST_CENTS).optional(),
  })
  .refine((request) => request.kind === 'in' || request.unitCostCents === undefined, {
    message: UNIT_COST_ONLY_FOR_ENTRIES_MESSAGE,
    path: ['unitCostCents'],
  });
export type StockMovementRequest = z.output<typeof stockMovementRequestSchema>;
export type StockMovementRequestInput = z.input<typeof stockMovementRequestSchema>;
