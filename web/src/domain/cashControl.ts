import { z } from 'zod';
import { cashActorSchema } from './actor';
import { centsSchema, dateTimeSchema, nonEmptyTextSchema, signedCentsSchema } from './values';

export const CLOSE_DIFFERENCE_MESSAGE = 'La diferencia de caja no coincide con los importes del cierre';
export const PENDING_CLOSE_MISSING_MESSAGE = 'El cierre pendiente no tiene un conteo asociado';
export const CLOSED_COUNT_MISSING_MESSAGE = 'El turno cerrado no conserva su conteo';
export const STRAY_PENDING_CLOSE_MESSAGE = 'El turno conserva una solicitud de cierre fuera de revisión';
export const DUPLICATE_CASH_AUDIT_MESSAGE = 'La auditoría de caja contiene operaciones duplicadas';

export const cashThresholdsSchema = z.object({
  warningDifferenceCents: centsSchema.default(1000),
  noteRequiredDifferenceCents: centsSchema.default(3000),
  approvalRequiredDifferenceCents: centsSchema.default(10000),
  extraordinaryWithdrawCents: centsSchema.default(10000),
});
export type CashThresholds = z.output<typeof cashThresholdsSchema>;

export const denominationCountSchema = z.object({
  denominationCents: centsSchema.min(1),
  quantity: z.int().min(0).max(1_000_000),
});

export const cashSummarySchema = z.object({
  expectedCents: signedCentsSchema,
  salesCents: centsSchema.default(0),
  refundsCents: centsSchema.default(0),
  taxCents: centsSchema.default(0),
  discountCents: centsSchema.default(0),
  cashCents: centsSchema.default(0),
  debitCardCents: centsSchema.default(0),
  creditCardCents: centsSchema.default(0),
  transferCents: centsSchema.default(0),
  storeCreditCents: centsSchema.default(0),
  onAccountCents: signedCentsSchema.default(0),
  ordersCount: z.int().min(0).default(0),
  mixedOrdersCount: z.int().min(0).default(0),
});
export type CashSummary = z.output<typeof cashSummarySchema>;

const reasonSchema = z.string().trim().min(3).max(500);

export const bankDepositSchema = z.object({
  amountCents: centsSchema.min(1),
  date: z.iso.date(),
  reference: z.string().trim().max(120),
  note: z.string().trim().max(500),
});

export const cashCloseRecordSchema = z
  .object({
    countedCents: centsSchema,
    differenceCents: signedCentsSchema,
    summary: cashSummarySchema,
    note: z.string().trim().max(500),
    requestedAt: dateTimeSchema,
    requestedBy: cashActorSchema,
    bankDeposit: bankDepositSchema.nullable().default(null),
  })
  .refine((record) => record.differenceCents === record.countedCents - record.summary.expectedCents, {
    message: CLOSE_DIFFERENCE_MESSAGE,
    path: ['differenceCents'],
  });
export type CashCloseRecord = z.output<typeof cashCloseRecordSchema>;

export const cashEventSchema = z.object({
  id: nonEmptyTextSchema,
  type: z.enum([
    'session_opened',
    'opening_cash_captured',
    'movement_created',
    'movement_blocked',
    'denominations_recorded',
    'close_requested',
    'close_request_rejected',
    'close_approved',
    'session_closed',
    'session_reopened',
    'close_adjusted',
    'close_invalidated',
    'thresholds_updated',
  ]),
  actor: cashActorSchema,
  createdAt: dateTimeSchema,
  note: z.string().max(500),
  metadata: z.record(z.string(), z.union([z.string(), z.number(), z.boolean(), z.null()])),
});
export type CashEvent = z.output<typeof cashEventSchema>;

function allDistinct(values: readonly string[]): boolean {
  return new Set(values).size === values.length;
}

export const cashControlSchema = z
  .object({
    shiftId: nonEmptyTextSchema,
    status: z.enum(['open', 'pending_review', 'closed', 'invalidated']).default('open'),
    denominations: z.array(denominationCountSchema).default(() => []),
    openingCaptured: z.boolean().default(true),
    openingCentsOverride: centsSchema.nullable().default(null),
    pendingClose: cashCloseRecordSchema.nullable().default(null),
    closed: cashCloseRecordSchema.nullable().default(null),
    closedBy: cashActorSchema.nullable().default(null),
    approvalStatus: z.enum(['none', 'pending', 'approved', 'rejected']).default('none'),
    thresholds: cashThresholdsSchema.prefault({}),
    events: z.array(cashEventSchema).default(() => []),
    processedCommandIds: z.array(z.string()).default(() => []),
  })
  .superRefine((control, ctx) => {
    if (control.status === 'pending_review' && control.pendingClose === null) {
      ctx.addIssue({ code: 'custom', message: PENDING_CLOSE_MISSING_MESSAGE, path: ['pendingClose'] });
    }
    if ((control.status === 'closed' || control.status === 'invalidated') && control.closed === null) {
      ctx.addIssue({ code: 'custom', message: CLOSED_COUNT_MISSING_MESSAGE, path: ['closed'] });
    }
    if (control.status !== 'pending_review' && control.pendingClose !== null) {
      ctx.addIssue({ code: 'custom', message: STRAY_PENDING_CLOSE_MESSAGE, path: ['pendingClose'] });
    }
    if (!allDistinct(control.processedCommandIds) || !allDistinct(control.events.map((event) => event.id))) {
      ctx.addIssue({ code: 'custom', message: DUPLICATE_CASH_AUDIT_MESSAGE, path: ['events'] });
    }
  });
export type CashControl = z.output<typeof cashControlSchema>;
