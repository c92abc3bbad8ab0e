import { z } from 'zod';
import { serviceDocumentIdSchema } from '../deviceContext';
import { serviceCustomerFieldsSchema, serviceCustomerSchema, withCustomerName } from './customers';
import { MAX_DOCUMENT_BASE64_LENGTH } from './documents';
import {
  dateTextSchema,
  itemEnvelope,
  onceValid,
  pageEnvelope,
  positiveWholeAmountSchema,
  wholeAmountSchema,
} from './envelopes';
import { MAX_PAYMENT_REFERENCE_LENGTH } from './orders';

export const UNVERIFIED_STATEMENT_MESSAGE = 'No se pudo verificar el estado de cuenta.';
export const TRANSFER_REFERENCE_MESSAGE = 'Confirma la transferencia y captura su referencia.';
export const RECEIPT_DISTRIBUTION_MESSAGE = 'El comprobante no coincide con la distribución del abono.';

export const MIN_TRANSFER_REFERENCE_LENGTH = 3;
const CURRENCY_CODE_LENGTH = 3;
/** Orders in these states owe nothing and never appear on a statement. */
const SETTLED_ORDER_STATUSES: readonly string[] = ['canceled', 'refunded'];

export const servicePaginationSchema = z.object({
  page: z.int().min(1),
  pageSize: z.int().min(1),
  pageCount: z.int().min(0),
  total: z.int().min(0),
});
export type ServicePagination = z.output<typeof servicePaginationSchema>;

export const commercialCustomerPageSchema = pageEnvelope(serviceCustomerSchema, servicePaginationSchema);
export type CommercialCustomerPage = z.output<typeof commercialCustomerPageSchema>;

export const customerOrderSummarySchema = z.object({
  documentId: serviceDocumentIdSchema,
  order_number: z.string(),
  order_status: z.string(),
  total: wholeAmountSchema,
  createdAt: z.string(),
});
export type CustomerOrderSummary = z.output<typeof customerOrderSummarySchema>;

export const commercialCustomerDetailSchema = withCustomerName(
  serviceCustomerFieldsSchema.extend({
    orders: z.array(customerOrderSummarySchema),
    ordersMeta: servicePaginationSchema,
  }),
);
export type CommercialCustomerDetail = z.output<typeof commercialCustomerDetailSchema>;

export const customerQuotePageSchema = pageEnvelope(
  z.looseObject({
    documentId: serviceDocumentIdSchema,
    quote_number: z.string(),
    title: z.string().optional(),
    quote_status: z.string(),
    total_cents: wholeAmountSchema,
    currency_code: z.string(),
    createdAt: z.string(),
    converted_order: z.looseObject({ documentId: serviceDocumentIdSchema }).nullable().optional(),
  }),
  servicePaginationSchema,
);
export type CustomerQuotePage = z.output<typeof customerQuotePageSchema>;

const statementDataFieldsSchema = z.object({
  generatedAt: dateTextSchema,
  currency: z.string().length(CURRENCY_CODE_LENGTH),
  locale: z.string(),
  timezone: z.string(),
  business: z.object({ name: z.string(), branchName: z.string() }),
  customer: z.object({
    documentId: serviceDocumentIdSchema,
    name: z.string(),
    reference: z.string().nullable().optional(),
  }),
  orders: z.array(
    z.object({
      documentId: serviceDocumentIdSchema,
      orderNumber: z.string(),
      date: z.string(),
      status: z.string(),
      totalCents: wholeAmountSchema,
      paidCents: wholeAmountSchema,
      // A statement lists only orders that still owe something.
      remainingCents: positiveWholeAmountSchema,
    }),
  ),
  summary: z.object({
    orderCount: z.int().min(0),
    orderOutstandingCents: wholeAmountSchema,
    accountBalanceCents: wholeAmountSchema,
    totalDebtCents: wholeAmountSchema,
  }),
});
type StatementData = z.output<typeof statementDataFieldsSchema>;

// Every amount here is a non-negative safe integer, so a sum stays exact up to any value it could equal:
// once it passes 2^53 - 1 it can equal none of them.
const sumOf = (amounts: readonly number[]): number => amounts.reduce((total, amount) => total + amount, 0);

function distinct(ids: readonly string[]): boolean {
  return new Set(ids).size === ids.length;
}

function statementAddsUp({ orders, summary }: StatementData): boolean {
  return (
    orders.length === summary.orderCount &&
    distinct(orders.map((order) => order.documentId)) &&
    orders.every((order) => !SETTLED_ORDER_STATUSES.includes(order.status)) &&
    orders.every((order) => order.paidCents + order.remainingCents === order.totalCents) &&
    sumOf(orders.map((order) => order.remainingCents)) === summary.orderOutstandingCents &&
    summary.orderOutstandingCents + summary.accountBalanceCents === summary.totalDebtCents
  );
}

export const customerStatementSchema = z.object({
  data: statementDataFieldsSchema.refine(statementAddsUp, {
    message: UNVERIFIED_STATEMENT_MESSAGE,
    when: onceValid('orders', 'summary'),
  }),
  fileName: z.string().optional(),
  base64: z.string().max(MAX_DOCUMENT_BASE64_LENGTH).optional(),
});
export type CustomerStatement = z.output<typeof customerStatementSchema>;

/** A payment on a customer's account; checked before it is sent. */
export const customerAccountPaymentSchema = z
  .object({
    amountCents: positiveWholeAmountSchema,
    method: z.enum(['cash', 'transfer']),
    reference: z.string().trim().max(MAX_PAYMENT_REFERENCE_LENGTH).default(''),
    confirmed: z.literal(true),
    idempotencyKey: serviceDocumentIdSchema,
  })
  .refine((payment) => payment.method !== 'transfer' || payment.reference.length >= MIN_TRANSFER_REFERENCE_LENGTH, {
    message: TRANSFER_REFERENCE_MESSAGE,
    path: ['reference'],
    when: onceValid('method', 'reference'),
  });
export type CustomerAccountPayment = z.output<typeof customerAccountPaymentSchema>;
export type CustomerAccountPaymentInput = z.input<typeof customerAccountPaymentSchema>;

const receiptFieldsSchema = z.object({
  documentId: serviceDocumentIdSchema,
  createdAt: dateTextSchema,
  customerDocumentId: serviceDocumentIdSchema,
  branchDocumentId: serviceDocumentIdSchema,
  amountCents: positiveWholeAmountSchema,
  method: z.string(),
  reference: z.string().nullable(),
  appliedOrders: z.array(
    z.object({ documentId: serviceDocumentIdSchema, orderNumber: z.string(), amountCents: positiveWholeAmountSchema }),
  ),
  standaloneAmountCents: wholeAmountSchema,
  customerBalanceCents: wholeAmountSchema,
});
type ReceiptFields = z.output<typeof receiptFieldsSchema>;

/** The payment is spread over distinct orders, and what no order took stays on the account. */
function distributionAddsUp(receipt: ReceiptFields): boolean {
  const applied = receipt.appliedOrders;
  return (
    distinct(applied.map((order) => order.documentId)) &&
    sumOf(applied.map((order) => order.amountCents)) + receipt.standaloneAmountCents === receipt.amountCents
  );
}

export const customerAccountReceiptSchema = receiptFieldsSchema.refine(distributionAddsUp, {
  message: RECEIPT_DISTRIBUTION_MESSAGE,
  when: onceValid('appliedOrders', 'standaloneAmountCents', 'amountCents'),
});
export type CustomerAccountReceipt = z.output<typeof customerAccountReceiptSchema>;

/** The reply to a payment on account. */
export const customerAccountPaymentReplySchema = itemEnvelope(
  z.object({ receipt: customerAccountReceiptSchema, deduplicated: z.boolean() }),
);

/** The receipt found by its payment's idempotency key, if any. */
export const customerAccountReceiptReplySchema = itemEnvelope(customerAccountReceiptSchema.nullable());
