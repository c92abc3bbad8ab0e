// Sales, orders and payments on orders.
import { z } from 'zod';
import { parseRecord } from '../../domain';
import type { OperationKind } from '../../shell';
import { QuolvaneApiError } from '../apiError';
import { serviceDocumentIdSchema } from '../deviceContext';
import { ServiceEndpoints, servicePathWithId, servicePathWithQuery } from '../endpoints';
import {
  anyObjectSchema,
  createOrderRequestSchema,
  creditPaymentReceiptSchema,
  creditPaymentRequestSchema,
  dateTextSchema,
  documentFileSchema,
  itemEnvelope,
  listEnvelope,
  onceValid,
  referenceSchema,
  serviceOrderSchema,
  wholeAmountSchema,
} from '../records';
import { LIST_PAGE_SIZE, SALES_QUOTES_PATH, branchOf, calendarDaySchema, pageNumberSchema, type ServiceCallClient } from './common';

export const INVERTED_RANGE_MESSAGE = 'El inicio debe ser anterior al fin.';
export const OVERVIEW_SCOPE_MESSAGE = 'El resumen no corresponde a la sucursal seleccionada.';

const SALES_OVERVIEW_PATH = '/api/mobile/home';
const POS_ORDERS_SEND_PATH = '/api/pos/orders';
export const MAX_REPORT_PAGE = 500;
export const MAX_REPORT_QUERY_LENGTH = 200;
const REPORT_VERSION = 1;

export const REPORT_STATUSES = ['', 'completed', 'pending', 'cod_pending', 'canceled', 'refunded'] as const;
export const REPORT_PAYMENT_METHODS = ['', 'cash', 'debit_card', 'credit_card', 'transfer', 'store_credit'] as const;

/** Which kind of document `sendDocument` sends. */
export type SentDocumentKind = 'quote' | 'order';

const orderPath = (id: string, suffix?: string) => servicePathWithId(ServiceEndpoints.orders, id, suffix);

export const creditPaymentReplySchema = itemEnvelope(z.looseObject({ receipt: creditPaymentReceiptSchema, deduplicated: z.boolean() }));

/** The sales summary of a register session. */
export const sessionSalesSchema = z.looseObject({ data: anyObjectSchema, meta: anyObjectSchema });

const rangeFields = { fromDay: calendarDaySchema, toDay: calendarDaySchema };
// Calendar dates in YYYY-MM-DD order as their text does.
const RANGE_RULE = {
  message: INVERTED_RANGE_MESSAGE,
  path: ['toDay'],
  when: onceValid('fromDay', 'toDay'),
};
const inOrder = (range: { fromDay: string; toDay: string }) => range.fromDay <= range.toDay;

export const dayRangeSchema = z.object({ ...rangeFields }).refine(inOrder, RANGE_RULE);
export type DayRange = z.output<typeof dayRangeSchema>;

export const salesReportFilterSchema = z
  .object({
    ...rangeFields,
    query: z.string().trim().max(MAX_REPORT_QUERY_LENGTH).default(''),
    status: z.enum(REPORT_STATUSES).default(''),
    paymentMethod: z.enum(REPORT_PAYMENT_METHODS).default(''),
  })
  .refine(inOrder, RANGE_RULE);
export type SalesReportFilter = z.output<typeof salesReportFilterSchema>;
export type SalesReportFilterInput = z.input<typeof salesReportFilterSchema>;

const percentChange = z.number().nullable();

export const salesOverviewSchema = z.looseObject({
  data: z.looseObject({
    period: z.looseObject({ key: z.string(), dayKey: z.string(), fromUtc: z.string(), toUtc: z.string() }),
    metrics: z
      .looseObject({
        orders: z.int().min(0),
        paidOrders: z.int().min(0),
        revenueCents: wholeAmountSchema,
        avgTicketCents: wholeAmountSchema,
        taxCents: wholeAmountSchema,
        paymentsCents: wholeAmountSchema,
        receivablesCents: wholeAmountSchema,
      })
      .nullable(),
    trends: z
      .looseObject({ revenuePct: percentChange, ordersPct: percentChange, avgTicketPct: percentChange, receivablesPct: percentChange })
      .nullable(),
    topProducts: z.array(z.looseObject({ name: z.string(), sku: z.string(), qty: z.number().min(0), revenueCents: wholeAmountSchema })),
  }),
  meta: z.looseObject({
    tenantId: z.string(),
    branchDocumentId: z.string(),
    timezone: z.string(),
    locale: z.string(),
    currencyCode: z.string(),
    permissions: z.looseObject({ canViewOperations: z.boolean(), canViewSensitiveData: z.boolean() }),
    sectionErrors: z.array(z.looseObject({ section: z.string(), code: z.string() })),
  }),
});
export type SalesOverview = z.output<typeof salesOverviewSchema>;

const reportCents = wholeAmountSchema.nullable();

export const salesReportPageSchema = z.looseObject({
  data: z.array(
    z.looseObject({
      documentId: serviceDocumentIdSchema,
      orderNumber: z.string(),
      date: dateTextSchema,
      status: z.string(),
      customerName: z.string(),
      subtotalCents: reportCents,
      taxCents: reportCents,
      totalCents: reportCents,
      paidCents: reportCents,
      remainingCents: reportCents,
      paymentMethods: z.array(z.string()),
      imported: z.boolean(),
    }),
  ),
  meta: z.looseObject({
    pagination: z.looseObject({
      page: z.int().min(1),
      pageSize: z.int().min(1).max(LIST_PAGE_SIZE),
      pageCount: z.int().min(0),
      total: z.int().min(0),
    }),
    report: z.looseObject({
      version: z.literal(REPORT_VERSION),
      tenantId: z.string(),
      branchDocumentId: z.string(),
      fromDay: z.string(),
      toDay: z.string(),
      status: z.string(),
      paymentMethod: z.string(),
      query: z.string(),
      // The instant the page was taken at; none when the request named none.
      asOf: z.string().nullable(),
      timezone: z.string(),
      currency: z.string(),
      locale: z.string(),
    }),
  }),
});
export type SalesReportPage = z.output<typeof salesReportPageSchema>;

export async function orders(client: ServiceCallClient, status?: string, text?: string, page = 1) {
  const query = { status, q: text, page: parseRecord(pageNumberSchema, page), pageSize: LIST_PAGE_SIZE, branch: branchOf(client) };
  return client.request(servicePathWithQuery(ServiceEndpoints.orders, query), listEnvelope(serviceOrderSchema));
}

export async function order(client: ServiceCallClient, id: string, kind?: OperationKind) {
  return client.request(servicePathWithQuery(orderPath(id), { branch: branchOf(client) }), itemEnvelope(serviceOrderSchema), 'GET', undefined, false, kind);
}

export async function createOrder(client: ServiceCallClient, request: unknown) {
  const body = parseRecord(createOrderRequestSchema, request);
  return client.request(ServiceEndpoints.orders, itemEnvelope(referenceSchema), 'POST', body);
}

export async function cancelOrder(client: ServiceCallClient, id: string) {
  return client.request(orderPath(id), itemEnvelope(referenceSchema), 'PUT', { order_status: 'canceled' });
}

export async function payments(client: ServiceCallClient, orderId: string, page = 1) {
  const query = { orderDocumentId: orderId, page: parseRecord(pageNumberSchema, page), pageSize: LIST_PAGE_SIZE };
  return client.request(servicePathWithQuery(ServiceEndpoints.payments, query), listEnvelope(anyObjectSchema));
}

export async function applyCreditPayment(client: ServiceCallClient, orderId: string, body: unknown) {
  const path = servicePathWithQuery(orderPath(orderId, 'credit-payments'), { branch: branchOf(client) });
  return client.request(path, creditPaymentReplySchema, 'POST', parseRecord(creditPaymentRequestSchema, body));
}

export async function creditPayments(client: ServiceCallClient, orderId: string, kind?: OperationKind) {
  const path = servicePathWithQuery(orderPath(orderId, 'credit-payments'), { branch: branchOf(client) });
  return client.request(path, listEnvelope(creditPaymentReceiptSchema), 'GET', undefined, false, kind);
}

export async function remission(client: ServiceCallClient, id: string) {
  return client.request(orderPath(id, 'remission'), documentFileSchema);
}

export async function sendDocument(client: ServiceCallClient, kind: SentDocumentKind, id: string, body: unknown) {
  const base = kind === 'quote' ? SALES_QUOTES_PATH : POS_ORDERS_SEND_PATH;
  return client.request(servicePathWithId(base, id, 'send'), anyObjectSchema, 'POST', parseRecord(anyObjectSchema, body));
}

export async function sales(client: ServiceCallClient, day: string) {
  const query = { day: parseRecord(calendarDaySchema, day), branch: branchOf(client) };
  return client.request(servicePathWithQuery(ServiceEndpoints.sales, query), itemEnvelope(anyObjectSchema));
}

export async function sessionSales(client: ServiceCallClient, sessionId: string) {
  const query = { session: parseRecord(serviceDocumentIdSchema, sessionId), branch: branchOf(client) };
  return client.request(servicePathWithQuery(ServiceEndpoints.sales, query), sessionSalesSchema);
}

/** The home summary of a range of days; it must be the summary of the scope's tenant and branch. */
export async function salesOverview(client: ServiceCallClient, range: unknown) {
  const { fromDay, toDay } = parseRecord(dayRangeSchema, range);
  const scope = client.store.getState().scope;
  const reply = await client.request(servicePathWithQuery(SALES_OVERVIEW_PATH, { fromDay, toDay }), salesOverviewSchema);
  const { tenantId, branchDocumentId } = reply.meta;
  if (tenantId !== scope?.tenantId || branchDocumentId !== scope.branchId) throw new QuolvaneApiError(OVERVIEW_SCOPE_MESSAGE, 409);
  return reply;
}

/** One page of the orders report; `asOf` keeps later pages on the instant of the first. */
export async function salesReportOrders(client: ServiceCallClient, filter: unknown, page = 1, asOf?: string) {
  const { fromDay, toDay, query, status, paymentMethod } = parseRecord(salesReportFilterSchema, filter);
  const params = {
    // Asks for the orders as report rows.
    report: 1,
    page: parseRecord(pageNumberSchema.max(MAX_REPORT_PAGE), page),
    pageSize: LIST_PAGE_SIZE,
    branch: branchOf(client),
    fromDay,
    toDay,
    q: query,
    status,
    paymentMethod,
    asOf: asOf === undefined ? undefined : parseRecord(z.iso.datetime({ offset: true }), asOf),
  };
  return client.request(servicePathWithQuery(ServiceEndpoints.orders, params), salesReportPageSchema);
}
