import { z } from 'zod';
import { orderScopeSchema } from './order';
import { centsSchema, dateTimeSchema, uuidSchema } from './values';

export const shiftMovementSchema = z.object({
  id: uuidSchema,
  kind: z.enum(['in', 'out']),
  amountCents: centsSchema,
  reason: z.string().trim().min(3).max(120),
  createdAt: dateTimeSchema,
});
export type ShiftMovement = z.output<typeof shiftMovementSchema>;

export const shiftSchema = z.object({
  id: uuidSchema,
  remoteId: z.string().optional(),
  scope: orderScopeSchema,
  openedAt: dateTimeSchema,
  openingCents: centsSchema,
  movements: z.array(shiftMovementSchema),
  closedAt: dateTimeSchema.nullable(),
  countedCents: centsSchema.nullable(),
});
export type Shift = z.output<typeof shiftSchema>;
