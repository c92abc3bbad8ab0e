import { z } from 'zod';
import { centsSchema, dateTimeSchema, nonEmptyTextSchema, positiveIntSchema, uuidSchema } from './values';

export const ATTACHMENT_NOT_TRANSFER_MESSAGE = 'El comprobante corresponde a una transferencia';
export const CONFIRM_PAYMENT_MESSAGE = 'Confirma el registro del pago';
export const MAX_PAYMENT_PARTS = 10;

export const paymentPartMethodSchema = z.enum(['cash', 'card', 'transfer', 'credit']);
export const receivedMethodSchema = z.enum(['cash', 'card', 'transfer']);
export type ReceivedMethod = z.output<typeof receivedMethodSchema>;

function attachmentOnlyOnTransfer(value: { method: string; attachmentId?: number | undefined }, ctx: z.RefinementCtx) {
  if (value.attachmentId !== undefined && value.method !== 'transfer') {
    ctx.addIssue({ code: 'custom', message: ATTACHMENT_NOT_TRANSFER_MESSAGE, path: ['attachmentId'] });
  }
}

export const paymentPartSchema = z
  .object({
    method: paymentPartMethodSchema,
    amountCents: centsSchema,
    receivedCents: centsSchema.optional(),
    reference: z.string().trim().max(100).optional(),
    attachmentId: positiveIntSchema.optional(),
  })
  .superRefine(attachmentOnlyOnTransfer);
export type PaymentPart = z.output<typeof paymentPartSchema>;

const confirmationShape = {
  simulationAcknowledged: z.literal(true).optional(),
  operatorConfirmed: z.literal(true).optional(),
};

function requireConfirmation(value: { simulationAcknowledged?: true; operatorConfirmed?: true }, ctx: z.RefinementCtx) {
  if (value.simulationAcknowledged === undefined && value.operatorConfirmed === undefined) {
    ctx.addIssue({ code: 'custom', message: CONFIRM_PAYMENT_MESSAGE });
  }
}

export const paymentSchema = z.discriminatedUnion('method', [
  z.strictObject({ method: z.literal('cash'), receivedCents: centsSchema }),
  z
    .strictObject({ method: z.literal('card'), reference: z.string().trim().max(100).optional(), ...confirmationShape })
    .superRefine(requireConfirmation),
  z
    .strictObject({
      method: z.literal('transfer'),
      ...confirmationShape,
      reference: z.string().trim().min(3).max(64),
      attachmentId: positiveIntSchema.optional(),
    })
    .superRefine(requireConfirmation),
  z.strictObject({
    method: z.literal('mixed'),
    parts: z.array(paymentPartSchema).min(2).max(MAX_PAYMENT_PARTS),
    simulationAcknowledged: z.literal(true),
  }),
  z.strictObject({
    method: z.literal('credit'),
    simulationAcknowledged: z.literal(true),
    parts: z.array(paymentPartSchema).max(MAX_PAYMENT_PARTS).optional(),
  }),
  z.strictObject({
    method: z.literal('cod'),
    simulationAcknowledged: z.literal(true),
    parts: z.array(paymentPartSchema).max(MAX_PAYMENT_PARTS).optional(),
  }),
]);
export type Payment = z.output<typeof paymentSchema>;
export type PaymentMethod = Payment['method'];

export const paymentRecordSchema = z
  .object({
    id: uuidSchema,
    idempotencyKey: nonEmptyTextSchema,
    method: receivedMethodSchema,
    amountCents: centsSchema,
    receivedCents: centsSchema,
    reference: z.string().max(100),
    createdAt: dateTimeSchema,
    shiftId: uuidSchema.nullable(),
    attachmentId: positiveIntSchema.optional(),
  })
  .superRefine(attachmentOnlyOnTransfer);
export type PaymentRecord = z.output<typeof paymentRecordSchema>;

export const paymentMethodLabels: Readonly<Record<PaymentMethod, string>> = Object.freeze({
  cash: 'Efectivo',
  card: 'Tarjeta',
  transfer: 'Transferencia',
  mixed: 'Pago mixto',
  credit: 'Crédito de cliente',
  cod: 'Contra entrega',
});
