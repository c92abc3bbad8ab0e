import { z } from 'zod';
import {
  documentIdSchema as terminalDocumentIdSchema,
  MAX_HANDOFF_TOTAL_CENTS,
  MAX_LINE_QUANTITY,
  orvixOrderDetailsSchema,
  uuidSchema,
} from '../../domain';
import { onceValid } from './envelopes';

export const ORVIX_ORDER_STATE_MESSAGE = 'El pedido de Orvix tiene un estado incompatible.';
export const ORVIX_DUPLICATE_PRODUCT_MESSAGE = 'No repitas productos.';
export const ORVIX_READ_IDENTIFIER_MESSAGE = 'Elige un único identificador del pedido.';

const MAX_ORVIX_ORDER_LINES = 100;
const MAX_ORVIX_NOTE_LENGTH = 1_000;
const MAX_ORVIX_QUOTE_HASH_LENGTH = 200;
const MAX_ORVIX_ACTOR_ID_LENGTH = 128;
const MAX_ORVIX_LIST_PAGE = 10_000;
const MAX_ORVIX_PAGE_SIZE = 100;
const FOLIO_PATTERN = /^K-[A-Z0-9-]{1,30}$/;

/** UTC date and time ending in "Z"; seconds and their fractions may be left out. */
const withSeconds = z.iso.datetime();
const withoutSeconds = z.iso.datetime({ precision: -1 });
const utcDateTimeSchema = z.stringFormat(
  'datetime',
  (value) => withSeconds.safeParse(value).success || withoutSeconds.safeParse(value).success,
);

export const orvixFolioSchema = z.string().regex(FOLIO_PATTERN);

const orvixOrderStatusSchema = z.enum(['pending', 'claimed', 'completed']);
export type OrvixOrderStatus = z.output<typeof orvixOrderStatusSchema>;

const fulfillmentSchema = orvixOrderDetailsSchema.shape.fulfillment;
const quoteHashSchema = z.string().min(1).max(MAX_ORVIX_QUOTE_HASH_LENGTH);
const quoteTotalCentsSchema = z.int().min(0).max(MAX_HANDOFF_TOTAL_CENTS);

const orvixOrderLineShape = {
  productDocumentId: terminalDocumentIdSchema,
  quantity: z.int().min(1).max(MAX_LINE_QUANTITY),
};
export const orvixOrderLineSchema = z.object(orvixOrderLineShape);
export type OrvixOrderLine = z.output<typeof orvixOrderLineSchema>;
const LINE_MEMBERS = Object.keys(orvixOrderLineShape) as (keyof OrvixOrderLine)[];

function productsAreDistinct(lines: readonly OrvixOrderLine[]): boolean {
  return new Set(lines.map((line) => line.productDocumentId)).size === lines.length;
}

// User ids arrive as numbers too; the claim keeps them as text.
const actorIdSchema = z.union([
  z.string().min(1).max(MAX_ORVIX_ACTOR_ID_LENGTH),
  z.int().min(1).transform(String),
]);

const orvixOrderFieldsSchema = z.object({
  documentId: terminalDocumentIdSchema,
  folio: orvixFolioSchema,
  localOrderId: uuidSchema,
  status: orvixOrderStatusSchema,
  branchDocumentId: terminalDocumentIdSchema,
  sourceRegisterDocumentId: terminalDocumentIdSchema,
  fulfillment: fulfillmentSchema,
  note: z.string().max(MAX_ORVIX_NOTE_LENGTH),
  lines: z.array(orvixOrderLineSchema).min(1).max(MAX_ORVIX_ORDER_LINES),
  quote: z.object({ totalCents: quoteTotalCentsSchema, quoteHash: quoteHashSchema }),
  createdAt: utcDateTimeSchema,
  claim: z
    .object({ claimId: uuidSchema, actorId: actorIdSchema, registerDocumentId: terminalDocumentIdSchema })
    .nullable(),
  // The sale made from it.
  orderDocumentId: terminalDocumentIdSchema.nullable(),
});
type OrvixOrderFields = z.output<typeof orvixOrderFieldsSchema>;

/** A pending order is untouched; a claimed one has its claim; a completed one also has its sale. */
function stateIsConsistent(order: OrvixOrderFields): boolean {
  if (!productsAreDistinct(order.lines)) return false;
  if (order.status === 'pending') return order.claim === null && order.orderDocumentId === null;
  if (order.claim === null) return false;
  return order.status === 'claimed' || order.orderDocumentId !== null;
}

/** A terminal order as the service keeps it. */
export const orvixOrderSchema = orvixOrderFieldsSchema.refine(stateIsConsistent, {
  message: ORVIX_ORDER_STATE_MESSAGE,
  when: onceValid('lines', 'status', 'claim', 'orderDocumentId'),
});
export type OrvixOrder = z.output<typeof orvixOrderSchema>;

/** The body that sends a terminal order to the counter. */
export const orvixSubmitRequestSchema = z
  .strictObject({
    registerDocumentId: terminalDocumentIdSchema,
    localOrderId: uuidSchema,
    fulfillment: fulfillmentSchema,
    note: z.string().trim().max(MAX_ORVIX_NOTE_LENGTH),
    lines: z.array(z.strictObject(orvixOrderLineShape)).min(1).max(MAX_ORVIX_ORDER_LINES),
    expectedTotalCents: quoteTotalCentsSchema,
    expectedQuoteHash: quoteHashSchema,
  })
  .refine((request) => productsAreDistinct(request.lines), {
    message: ORVIX_DUPLICATE_PRODUCT_MESSAGE,
    path: ['lines'],
    when: onceValid('lines'),
  });
export type OrvixSubmitRequest = z.output<typeof orvixSubmitRequestSchema>;

const READ_IDENTIFIERS = ['documentId', 'localOrderId', 'folio'] as const;

export const orvixReadRequestSchema = z
  .strictObject({
    documentId: terminalDocumentIdSchema.optional(),
    localOrderId: uuidSchema.optional(),
    folio: orvixFolioSchema.optional(),
  })
  .refine((request) => READ_IDENTIFIERS.filter((key) => request[key] !== undefined).length === 1, {
    message: ORVIX_READ_IDENTIFIER_MESSAGE,
    when: onceValid(...READ_IDENTIFIERS),
  });
export type OrvixReadRequest = z.output<typeof orvixReadRequestSchema>;

export const orvixListRequestSchema = z.strictObject({
  page: z.int().min(1).max(MAX_ORVIX_LIST_PAGE).default(1),
  status: orvixOrderStatusSchema.optional(),
});
export type OrvixListRequest = z.output<typeof orvixListRequestSchema>;

export const orvixSubmitReplySchema = z.object({ data: orvixOrderSchema, deduplicated: z.boolean() });

export const orvixReadReplySchema = z.object({
  data: orvixOrderSchema.nullable(),
  missing: z.boolean().optional(),
  deduplicated: z.boolean().optional(),
});

export const orvixClaimReplySchema = z.object({ data: orvixOrderSchema, deduplicated: z.boolean().optional() });

export const orvixListReplySchema = z.object({
  data: z.array(orvixOrderSchema).max(MAX_ORVIX_PAGE_SIZE),
  pagination: z.object({
    page: z.int().min(1),
    pageSize: z.int().min(1).max(MAX_ORVIX_PAGE_SIZE),
    total: z.int().min(0),
  }),
});

function byProduct(lines: readonly OrvixOrderLine[]): OrvixOrderLine[] {
  return [...lines].sort((left, right) => left.productDocumentId.localeCompare(right.productDocumentId));
}

function sameLines(left: readonly OrvixOrderLine[], right: readonly OrvixOrderLine[]): boolean {
  if (left.length !== right.length) return false;
  const sortedRight = byProduct(right);
  return byProduct(left).every((line, index) => LINE_MEMBERS.every((member) => line[member] === sortedRight[index]?.[member]));
}

/** Whether the service's order is the one this request submitted, whatever the order of its lines. */
export function matchesSubmittedOrder(order: OrvixOrder, request: OrvixSubmitRequest): boolean {
  return (
    order.localOrderId === request.localOrderId &&
    order.sourceRegisterDocumentId === request.registerDocumentId &&
    order.fulfillment === request.fulfillment &&
    order.note === request.note &&
    sameLines(order.lines, request.lines) &&
    order.quote.totalCents === request.expectedTotalCents &&
    order.quote.quoteHash === request.expectedQuoteHash
  );
}
