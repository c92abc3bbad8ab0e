import { z } from 'zod';
import { dateTimeSchema, nonEmptyTextSchema } from './values';

/**
 * What is left of a settled record once it has been compacted: enough to recognise its key again
 * (so a finished operation is never redone) and to say how and when it ended.
 */
export const settledTombstoneSchema = z.object({
  /** A sale's idempotency key, or the id of an order the counter completed. */
  key: nonEmptyTextSchema,
  status: z.enum(['paid', 'cancelled', 'completed']),
  /** The service's document when there is one, else the local record's id. */
  documentId: nonEmptyTextSchema,
  settledAt: dateTimeSchema,
  /** A sale's own id: its print-once records are named by it, and go once this tombstone goes. */
  saleId: nonEmptyTextSchema.optional(),
});
export type SettledTombstone = z.output<typeof settledTombstoneSchema>;
