import { z } from 'zod';
import { bankDepositSchema, cashThresholdsSchema, centsSchema, denominationCountSchema, signedCentsSchema } from '../domain';

const reasonSchema = z.string().trim().min(3).max(500);
const base = { id: z.string().min(1).max(128), shiftId: z.string().min(1) };

/** A change of a shift's cash control; its id makes it apply at most once. */
export const cashCommandSchema = z.discriminatedUnion('type', [
  z.object({ ...base, type: z.literal('opening'), amountCents: centsSchema }),
  z.object({
    ...base,
    type: z.literal('movement'),
    movementType: z.enum(['deposit', 'withdraw', 'adjust']),
    amountCents: centsSchema.min(1),
    reason: z.string().trim().max(500),
    reference: z.string().trim().max(120),
  }),
  z.object({ ...base, type: z.literal('denominations'), items: z.array(denominationCountSchema).min(1).max(50) }),
  z.object({
    ...base,
    type: z.literal('close'),
    countedCents: centsSchema,
    note: z.string().trim().max(500),
    bankDeposit: bankDepositSchema.nullable().optional(),
  }),
  z.object({ ...base, type: z.literal('decide'), decision: z.enum(['approve', 'reject']), reason: reasonSchema }),
  z.object({ ...base, type: z.literal('reopen'), reason: reasonSchema }),
  z.object({
    ...base,
    type: z.literal('adjust'),
    countedCents: centsSchema,
    expectedCents: signedCentsSchema,
    reason: reasonSchema,
  }),
  z.object({ ...base, type: z.literal('invalidate'), reason: reasonSchema }),
  z.object({ ...base, type: z.literal('thresholds'), thresholds: cashThresholdsSchema }),
]);
export type CashCommand = z.output<typeof cashCommandSchema>;
export type CashCommandInput = z.input<typeof cashCommandSchema>;
