import { z } from 'zod';
import { centsSchema, dateTimeSchema, nonEmptyTextSchema, uuidSchema } from '../domain';

/** A terminal order kept for staff review after an uncertain step; no other members are accepted. */
export const orvixRecoveryRecordSchema = z.strictObject({
  id: uuidSchema,
  localOrderId: uuidSchema,
  remoteOrderDocumentId: nonEmptyTextSchema,
  orderNumber: nonEmptyTextSchema,
  totalCents: centsSchema,
  outcome: z.enum(['canceledPos', 'pendingReview']),
  remoteStatus: nonEmptyTextSchema,
  paymentReviewRequired: z.literal(true),
  paymentState: z.enum(['noneRecorded', 'recorded', 'unknown']),
  recordedPaymentCents: centsSchema,
  paymentDocumentIds: z.array(z.string()),
  terminalIntentKeys: z.array(z.string()),
  createdAt: dateTimeSchema,
  observedAt: dateTimeSchema,
});
export type OrvixRecoveryRecord = z.output<typeof orvixRecoveryRecordSchema>;
