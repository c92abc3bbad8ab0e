import { z } from 'zod';
import { nonEmptyTextSchema, orderSchema, totalsSchema } from '../../domain';
import { orvixOrderSchema, orvixSubmitRequestSchema } from '../../service/records';

/** An order handed to the counter: what was submitted, the confirmed preview and, once known, the answer. */
export const orvixHandoffRecordSchema = z.object({
  /** Canonical SHA-256 of the order's identity, scope, lines, fulfillment and note. */
  fingerprint: nonEmptyTextSchema,
  order: orderSchema,
  payload: orvixSubmitRequestSchema,
  preview: z.object({ signature: nonEmptyTextSchema, scopeKey: nonEmptyTextSchema, totals: totalsSchema }),
  response: orvixOrderSchema.optional(),
});
export type OrvixHandoffRecord = z.output<typeof orvixHandoffRecordSchema>;
