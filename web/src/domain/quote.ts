import { z } from 'zod';
import { orderSchema } from './order';
import { totalsSchema } from './totalsRecord';
import { dateTimeSchema, uuidSchema } from './values';

export const quoteSchema = z.object({
  id: uuidSchema,
  number: z.int().min(1),
  order: orderSchema,
  totals: totalsSchema,
  remoteId: z.string().optional(),
  createdAt: dateTimeSchema,
  /** Local calendar date. */
  validUntil: z.string().regex(/^\d{4}-\d{2}-\d{2}$/),
  status: z.enum(['draft', 'sent', 'accepted', 'rejected', 'converted']),
  convertedSaleId: uuidSchema.nullable().default(null),
});
export type Quote = z.output<typeof quoteSchema>;
