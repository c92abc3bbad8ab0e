// Quotes: drafts kept by the service until they are accepted, rejected or converted into a sale.
import { z } from 'zod';
import { parseRecord } from '../../domain';
import { serviceDocumentIdSchema } from '../deviceContext';
import { ServiceEndpoints, servicePathWithId, servicePathWithQuery } from '../endpoints';
import {
  anyObjectSchema,
  documentFileSchema,
  itemEnvelope,
  listEnvelope,
  referenceSchema,
  serviceQuoteSchema,
  wholeAmountSchema,
} from '../records';
import { LIST_PAGE_SIZE, SALES_QUOTES_PATH, branchOf, calendarDaySchema, type ServiceCallClient } from './common';

const QUOTE_SETTINGS_PATH = '/api/tenant/quote-settings';
export const MAX_QUOTE_VALIDITY_DAYS = 365;
const QUOTE_HASH_PATTERN = /^[0-9a-f]{64}$/;

const salesQuotePath = (id: string, suffix?: string) => servicePathWithId(SALES_QUOTES_PATH, id, suffix);
const posQuotePath = (id: string, suffix?: string) => servicePathWithId(ServiceEndpoints.quotes, id, suffix);

/** A quote line as the service takes it; members the page adds (discounts, product id) travel along. */
export const quoteLineSchema = z.looseObject({
  name: z.string(),
  sku: z.string(),
  qty: z.int().min(1),
  unit_price_cents: wholeAmountSchema,
  tax_category_code: z.string(),
});

const quoteLinesSchema = z.array(quoteLineSchema).min(1);

export const createQuoteBodySchema = z.looseObject({
  expectedQuoteHash: z.string().regex(QUOTE_HASH_PATTERN).optional(),
  lines: quoteLinesSchema,
});

export const updateQuoteBodySchema = z.looseObject({ title: z.string().trim().min(1), lines: quoteLinesSchema });

export const createdQuoteReplySchema = itemEnvelope(
  z.looseObject({ documentId: serviceDocumentIdSchema, quote_number: z.string(), quote_status: z.string() }),
);

export const quoteDetailReplySchema = itemEnvelope(
  z.looseObject({ documentId: serviceDocumentIdSchema, title: z.string().nullish(), lines: z.array(anyObjectSchema) }),
);

/** An accepted quote and the order made from it. */
export const acceptedQuoteReplySchema = z.looseObject({ data: referenceSchema, order: referenceSchema });

export const quoteSettingsSchema = z.looseObject({
  settings: z.looseObject({ default_validity_days: z.int().min(1).max(MAX_QUOTE_VALIDITY_DAYS) }),
});
export type QuoteSettings = z.output<typeof quoteSettingsSchema>;

/** Members of a quote list filter: each one is put into the query as it is. */
export const quoteFilterSchema = z.record(z.string(), z.union([z.string(), z.number(), z.boolean()]).optional());

export async function createQuote(client: ServiceCallClient, body: unknown) {
  return client.request(ServiceEndpoints.quotes, createdQuoteReplySchema, 'POST', parseRecord(createQuoteBodySchema, body));
}

export async function quoteDetail(client: ServiceCallClient, id: string) {
  return client.request(salesQuotePath(id), quoteDetailReplySchema);
}

export async function updateFullQuote(client: ServiceCallClient, id: string, body: unknown) {
  return client.request(salesQuotePath(id), itemEnvelope(referenceSchema), 'PUT', parseRecord(updateQuoteBodySchema, body));
}

export async function acceptQuote(client: ServiceCallClient, id: string) {
  return client.request(salesQuotePath(id, 'accept'), acceptedQuoteReplySchema, 'POST');
}

export async function rejectQuote(client: ServiceCallClient, id: string) {
  return client.request(salesQuotePath(id, 'reject'), itemEnvelope(referenceSchema), 'POST');
}

export async function dailyQuotes(client: ServiceCallClient, day: string) {
  const query = { day: parseRecord(calendarDaySchema, day), branch: branchOf(client), pageSize: LIST_PAGE_SIZE };
  return client.request(servicePathWithQuery(SALES_QUOTES_PATH, query), listEnvelope(serviceQuoteSchema));
}

/** Quotes by the filter's members, always of the scope's branch. */
export async function listQuotes(client: ServiceCallClient, filter: unknown = {}) {
  const query = { ...parseRecord(quoteFilterSchema, filter), branch: branchOf(client) };
  return client.request(servicePathWithQuery(SALES_QUOTES_PATH, query), listEnvelope(serviceQuoteSchema));
}

export async function convertQuote(client: ServiceCallClient, id: string) {
  const path = servicePathWithQuery(posQuotePath(id, 'convert'), { branch: branchOf(client) });
  return client.request(path, itemEnvelope(referenceSchema), 'POST');
}

export async function deleteQuote(client: ServiceCallClient, id: string) {
  return client.request(posQuotePath(id), anyObjectSchema, 'DELETE');
}

export async function quoteDocument(client: ServiceCallClient, id: string) {
  return client.request(posQuotePath(id, 'pdf'), documentFileSchema);
}

export async function quoteSettings(client: ServiceCallClient) {
  return client.request(QUOTE_SETTINGS_PATH, quoteSettingsSchema);
}
