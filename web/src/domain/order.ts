import { z } from 'zod';
import { customerSchema, publicCustomer } from './customer';
import { parseRecord } from './errors';
import { productSchema } from './product';
import { totalsSchema } from './totalsRecord';
import { basisPointsSchema, centsSchema, dateTimeSchema, nonEmptyTextSchema, uuidSchema } from './values';

export const MAX_ORDER_LINES = 200;
export const MAX_LINE_QUANTITY = 9999;
export const MAX_HANDOFF_TOTAL_CENTS = 1_000_000_000;
export const DUPLICATE_LINE_MESSAGE = 'La orden repite un producto en dos líneas.';

export const orderScopeSchema = z.object({
  branchId: z.string(),
  branchName: z.string(),
  registerId: z.string(),
  registerName: z.string(),
});
export type OrderScope = z.output<typeof orderScopeSchema>;

export const discountSchema = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('none') }),
  z.object({ kind: z.literal('percent'), basisPoints: basisPointsSchema }),
  z.object({ kind: z.literal('fixed'), amountCents: centsSchema }),
]);
export type Discount = z.output<typeof discountSchema>;

export const orderLineSchema = z.object({
  product: productSchema,
  quantity: z.int().min(1).max(MAX_LINE_QUANTITY),
  basePriceCents: centsSchema.optional(),
  responsibleId: z.string().max(120).default(''),
  responsibleName: z.string().max(160).default(''),
  scheduledAt: z.string().default(''),
});
export type OrderLine = z.output<typeof orderLineSchema>;
export type OrderLineInput = z.input<typeof orderLineSchema>;

export const remoteHandoffSchema = z.object({
  documentId: nonEmptyTextSchema,
  folio: nonEmptyTextSchema,
  claimId: uuidSchema.optional(),
  requestedTotalCents: centsSchema.max(MAX_HANDOFF_TOTAL_CENTS).optional(),
  status: z.enum(['pending', 'claimed', 'completed']).optional(),
});
export type RemoteHandoff = z.output<typeof remoteHandoffSchema>;

export const orvixOrderDetailsSchema = z.object({
  fulfillment: z.enum(['none', 'takeaway', 'dine-in']),
  note: z.string().max(1000),
  submittedAt: dateTimeSchema.optional(),
  receiptTotals: totalsSchema.optional(),
  remoteHandoff: remoteHandoffSchema.optional(),
});
export type OrvixOrderDetails = z.output<typeof orvixOrderDetailsSchema>;

export const orderSchema = z
  .object({
    id: uuidSchema,
    number: z.int().min(1),
    createdAt: dateTimeSchema,
    scope: orderScopeSchema,
    customer: customerSchema,
    lines: z.array(orderLineSchema).max(MAX_ORDER_LINES),
    discount: discountSchema,
    printReceipt: z.boolean(),
    note: z.string().max(2000).default(''),
    saleDate: z.string().default(''),
    quoteMode: z.boolean().default(false),
    allowOutOfStock: z.boolean().default(false),
    sourceQuoteId: uuidSchema.nullable().default(null),
    discountReason: z.string().max(500).default(''),
    orvix: orvixOrderDetailsSchema.optional(),
  })
  // Lines are keyed by product: tickets, stock and quantity changes find a line by its product id.
  .refine(
    (order) => new Set(order.lines.map((line) => line.product.id)).size === order.lines.length,
    { message: DUPLICATE_LINE_MESSAGE, path: ['lines'] },
  );
export type Order = z.output<typeof orderSchema>;

/** An empty order for the public customer. */
export function newOrder(number: number, scope: OrderScope): Order {
  return parseRecord(orderSchema, {
    id: crypto.randomUUID(),
    number,
    createdAt: new Date().toISOString(),
    scope,
    customer: publicCustomer,
    lines: [],
    discount: { kind: 'none' },
    printReceipt: true,
  });
}
