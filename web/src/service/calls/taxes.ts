// Taxes: the service's quote of an order's taxes and the tenant's fiscal configuration.
import { z } from 'zod';
import { MAX_ORDER_LINES, parseRecord } from '../../domain';
import { serviceDocumentIdSchema } from '../deviceContext';
import { ServiceEndpoints, servicePathWithQuery } from '../endpoints';
import {
  anyObjectSchema,
  fiscalRatePageSchema,
  fiscalRulePageSchema,
  fiscalSettingsSchema,
  listEnvelope,
  wholeAmountSchema,
} from '../records';
import { pageNumberSchema, type ServiceCallClient } from './common';

const TAX_API = '/api/mobile/tax';
const TAX_CATEGORIES_PATH = `${TAX_API}/categories`;
const FISCAL_SETTINGS_PATH = `${TAX_API}/tenant-tax-settings/current`;
const FISCAL_RULES_PATH = `${TAX_API}/rules`;
const FISCAL_RATES_PATH = `${TAX_API}/rates`;
export const FISCAL_PAGE_SIZE = 200;

/** The lines to quote as the order prepared them, and its customer when it has one at the service. */
export const taxQuoteRequestSchema = z.object({
  lines: z.array(anyObjectSchema).min(1).max(MAX_ORDER_LINES),
  customer: z.object({ documentId: serviceDocumentIdSchema }).optional(),
});

/** The amounts of a tax quote; the order's checks read its lines and summary. */
export const taxQuoteReplySchema = z.looseObject({
  subtotal: wholeAmountSchema,
  taxTotal: wholeAmountSchema,
  total: wholeAmountSchema,
  lines: z.array(anyObjectSchema),
  taxSummary: z.array(anyObjectSchema),
});
export type TaxQuoteReply = z.output<typeof taxQuoteReplySchema>;

export const taxCategorySchema = z.looseObject({ documentId: serviceDocumentIdSchema, code: z.string(), name: z.string() });
export type TaxCategory = z.output<typeof taxCategorySchema>;

/** Quotes the taxes of the lines; a read, though sent by POST. */
export async function taxQuote(client: ServiceCallClient, lines: unknown, customer?: unknown) {
  const body = parseRecord(taxQuoteRequestSchema, { lines, customer });
  return client.request(ServiceEndpoints.tax, taxQuoteReplySchema, 'POST', body, true);
}

export async function taxCategories(client: ServiceCallClient) {
  return client.request(TAX_CATEGORIES_PATH, listEnvelope(taxCategorySchema));
}

export async function fiscalSettings(client: ServiceCallClient) {
  return client.request(FISCAL_SETTINGS_PATH, fiscalSettingsSchema);
}

export async function fiscalRules(client: ServiceCallClient, zone?: string, page = 1) {
  const query = { zone, page: parseRecord(pageNumberSchema, page), pageSize: FISCAL_PAGE_SIZE };
  return client.request(servicePathWithQuery(FISCAL_RULES_PATH, query), fiscalRulePageSchema);
}

export async function fiscalRates(client: ServiceCallClient, page = 1) {
  const query = { page: parseRecord(pageNumberSchema, page), pageSize: FISCAL_PAGE_SIZE };
  return client.request(servicePathWithQuery(FISCAL_RATES_PATH, query), fiscalRatePageSchema);
}
