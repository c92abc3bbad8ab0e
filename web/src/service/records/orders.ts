import { z } from 'zod';
import { MAX_ORDER_LINES, uuidSchema } from '../../domain';
import { serviceDocumentIdSchema } from '../deviceContext';
import { anyObjectSchema, centsAmountSchema, onceValid, positiveWholeAmountSchema, wholeAmountSchema } from './envelopes';

export const TRANSFER_ATTACHMENT_MESSAGE = 'El comprobante corresponde a una transferencia';

export const MAX_ORDER_NOTES_LENGTH = 4_000;
export const MIN_IDEMPOTENCY_KEY_LENGTH = 8;
export const MAX_IDEMPOTENCY_KEY_LENGTH = 200;
export const MAX_PAYMENT_REFERENCE_LENGTH = 200;
const QUOTE_HASH_PATTERN = /^[0-9a-f]{64}$/;

const idempotencyKeySchema = z.string().min(MIN_IDEMPOTENCY_KEY_LENGTH).max(MAX_IDEMPOTENCY_KEY_LENGTH);

/** An order as the service returns it. */
export const serviceOrderSchema = z.looseObject({
  documentId: serviceDocumentIdSchema,
  order_number: z.string().min(1),
  total: centsAmountSchema,
  subtotal: centsAmountSchema.optional(),
  tax: centsAmountSchema.optional(),
  paid: centsAmountSchema.optional(),
  remaining: centsAmountSchema.optional(),
  paid_cents: centsAmountSchema.optional(),
  remaining_cents: centsAmountSchema.optional(),
  order_status: z.string().optional(),
  // Set on orders that came from the offline edition's hand-over.
  zelto_migration_origin: z.string().nullable().optional(),
  order_items: z.array(anyObjectSchema).optional(),
  customer: anyObjectSchema.nullable().optional(),
});
export type ServiceOrder = z.output<typeof serviceOrderSchema>;

/** A quote as lists show it. */
export const serviceQuoteSchema = z.looseObject({
  documentId: serviceDocumentIdSchema,
  quote_number: z.string().optional(),
  quote_status: z.string().optional(),
});
export type ServiceQuote = z.output<typeof serviceQuoteSchema>;

/** Only a transfer carries a proof of payment. */
function attachmentFitsMethod(payment: { method: string; attachmentId?: number | undefined }): boolean {
  return payment.attachmentId === undefined || payment.method === 'transfer';
}

const TRANSFER_ATTACHMENT_RULE = {
  message: TRANSFER_ATTACHMENT_MESSAGE,
  path: ['attachmentId'],
  when: onceValid('method', 'attachmentId'),
};

export const orderLineRequestSchema = z.object({
  id: z.int(),
  sku: z.string(),
  name: z.string().min(1),
  price: wholeAmountSchema,
  qty: z.int().min(1),
  taxCategory: z.string().min(1),
  discountCents: wholeAmountSchema.optional(),
  costCents: wholeAmountSchema.optional(),
});
export type OrderLineRequest = z.output<typeof orderLineRequestSchema>;

/** A payment sent with a sale; the amount in pesos. */
export const orderPaymentRequestSchema = z
  .object({
    amount: z.number().min(0),
    method: z.enum(['cash', 'card', 'debit', 'debit_card', 'credit_card', 'transfer', 'store_credit']),
    transactionId: z.string().optional(),
    confirmed: z.boolean().optional(),
    attachmentId: z.int().min(1).optional(),
  })
  .refine(attachmentFitsMethod, TRANSFER_ATTACHMENT_RULE);
export type OrderPaymentRequest = z.output<typeof orderPaymentRequestSchema>;

/** The body of a sale. */
export const createOrderRequestSchema = z.object({
  // The terminal's own order id, when a paired terminal sells.
  orvixDeviceOrderId: uuidSchema.optional(),
  // The claimed terminal order a register charges.
  orvixHandoff: z
    .object({ documentId: serviceDocumentIdSchema, claimId: uuidSchema, registerDocumentId: serviceDocumentIdSchema })
    .optional(),
  expectedQuoteHash: z.string().regex(QUOTE_HASH_PATTERN).optional(),
  expectedTotalCents: wholeAmountSchema.optional(),
  lines: z.array(orderLineRequestSchema).min(1).max(MAX_ORDER_LINES),
  customer: z.object({ documentId: serviceDocumentIdSchema }).optional(),
  payments: z.array(orderPaymentRequestSchema).optional(),
  allowOutOfStock: z.boolean().optional(),
  notes: z.string().max(MAX_ORDER_NOTES_LENGTH).optional(),
  cod: z.boolean().optional(),
  country: z.enum(['MX', 'CO']).optional(),
  date: z.string().optional(),
  idempotencyKey: idempotencyKeySchema,
  discountApprovalId: serviceDocumentIdSchema.optional(),
});
export type CreateOrderRequest = z.output<typeof createOrderRequestSchema>;

/** A payment on an order already made. */
export const creditPaymentRequestSchema = z
  .object({
    amountCents: positiveWholeAmountSchema,
    method: z.enum(['cash', 'card', 'debit_card', 'credit_card', 'transfer']),
    reference: z.string().max(MAX_PAYMENT_REFERENCE_LENGTH).optional(),
    idempotencyKey: idempotencyKeySchema,
    confirmed: z.boolean(),
    attachmentId: z.int().min(1).optional(),
  })
  .refine(attachmentFitsMethod, TRANSFER_ATTACHMENT_RULE);
export type CreditPaymentRequest = z.output<typeof creditPaymentRequestSchema>;

export const creditPaymentReceiptSchema = z.looseObject({
  payment: z.looseObject({
    documentId: serviceDocumentIdSchema,
    transactionId: z.string(),
    amount: wholeAmountSchema,
    method: z.string(),
    status: z.string(),
    purpose: z.string(),
    createdAt: z.string(),
  }),
  order: z.looseObject({
    documentId: serviceDocumentIdSchema,
    orderNumber: z.string(),
    total: wholeAmountSchema,
    paid: wholeAmountSchema,
    remaining: wholeAmountSchema,
  }),
  customer: anyObjectSchema.nullable(),
  branch: z.looseObject({ documentId: serviceDocumentIdSchema }),
  tenant: z.looseObject({ tenantId: serviceDocumentIdSchema }),
});
export type CreditPaymentReceipt = z.output<typeof creditPaymentReceiptSchema>;
