import { z } from 'zod';
import { actorSchema } from './actor';
import { dateTimeSchema, uuidSchema } from './values';

export const discountApprovalSchema = z.object({
  id: uuidSchema,
  orderId: uuidSchema,
  fingerprint: z.string(),
  remoteId: z.string().optional(),
  requestedBy: actorSchema,
  requestedAt: dateTimeSchema,
  expiresAt: dateTimeSchema,
  reason: z.string().trim().min(3).max(500),
  status: z.enum(['pending', 'approved', 'rejected']),
  decidedBy: actorSchema.nullable().default(null),
  decidedAt: dateTimeSchema.nullable().default(null),
  decisionReason: z.string().max(500).default(''),
});
export type DiscountApproval = z.output<typeof discountApprovalSchema>;
