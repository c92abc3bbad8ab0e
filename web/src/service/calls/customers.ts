// Customers: the register's customer list, credit accounts, statements and payments on account.
import { z } from 'zod';
import { parseRecord } from '../../domain';
import type { OperationKind } from '../../shell';
import { apiError } from '../apiError';
import { serviceDocumentIdSchema } from '../deviceContext';
import { ServiceEndpoints, servicePathWithId, servicePathWithQuery } from '../endpoints';
import {
  anyObjectSchema,
  commercialCustomerDetailSchema,
  commercialCustomerPageSchema,
  customerAccountPaymentReplySchema,
  customerAccountPaymentSchema,
  customerAccountReceiptReplySchema,
  customerQuotePageSchema,
  customerStatementSchema,
  itemEnvelope,
  listEnvelope,
  serviceCustomerSchema,
} from '../records';
import { CRM_CUSTOMERS_PATH, LIST_PAGE_SIZE, branchOf, pageNumberSchema, type ServiceCallClient } from './common';

export const OTHER_CUSTOMER_DETAIL_MESSAGE = 'El detalle corresponde a otro cliente.';
export const OTHER_CUSTOMER_STATEMENT_MESSAGE = 'El estado de cuenta corresponde a otro cliente.';

const RESPONSIBLES_PATH = '/api/crm/chat/users';
export const IDEMPOTENCY_KEY_HEADER = 'Idempotency-Key';
export const COMMERCIAL_PAGE_SIZE = 30;
/** Orders and quotes shown on a customer's page at a time. */
export const CUSTOMER_DETAIL_PAGE_SIZE = 10;
const STATEMENT_FORMAT = 'json';

const crmCustomerPath = (id: string, suffix?: string) => servicePathWithId(CRM_CUSTOMERS_PATH, id, suffix);

const fullNameFields = { firstName: z.string().trim().min(1), lastName: z.string().trim().min(1) };

export const newCustomerSchema = z.object(fullNameFields);

/** A customer record as the CRM saves it; other members travel along. */
export const customerRecordSchema = z.looseObject({ ...fullNameFields, creditLimit: z.number().min(0).optional() });

export const responsiblesSchema = z.looseObject({
  users: z.array(z.looseObject({ id: z.union([z.string(), z.int().min(1)]), name: z.string(), branchName: z.string() })),
  canAssignOthers: z.boolean(),
});
export type Responsibles = z.output<typeof responsiblesSchema>;

export async function customers(client: ServiceCallClient, text?: string, kind?: OperationKind) {
  return client.request(servicePathWithQuery(ServiceEndpoints.customers, { q: text }), listEnvelope(serviceCustomerSchema), 'GET', undefined, false, kind);
}

export async function createCustomer(client: ServiceCallClient, input: unknown) {
  const body = { ...parseRecord(newCustomerSchema, input), branch: branchOf(client) };
  return client.request(ServiceEndpoints.customers, itemEnvelope(serviceCustomerSchema), 'POST', body);
}

export async function customerCredit(client: ServiceCallClient, id: string) {
  return client.request(crmCustomerPath(id), itemEnvelope(serviceCustomerSchema));
}

export async function customersWithCredit(client: ServiceCallClient, text?: string, page = 1) {
  const query = { q: text, page: parseRecord(pageNumberSchema, page), pageSize: LIST_PAGE_SIZE, branch: branchOf(client) };
  return client.request(servicePathWithQuery(CRM_CUSTOMERS_PATH, query), listEnvelope(serviceCustomerSchema));
}

export async function commercialCustomers(client: ServiceCallClient, text?: string, page = 1) {
  const query = { q: text, page: parseRecord(pageNumberSchema, page), pageSize: COMMERCIAL_PAGE_SIZE, branch: branchOf(client) };
  return client.request(servicePathWithQuery(CRM_CUSTOMERS_PATH, query), commercialCustomerPageSchema);
}

export async function customerCommercialDetail(client: ServiceCallClient, id: string, page = 1) {
  const query = { branch: branchOf(client), ordersPage: parseRecord(pageNumberSchema, page), ordersPageSize: CUSTOMER_DETAIL_PAGE_SIZE };
  const reply = await client.request(servicePathWithQuery(crmCustomerPath(id), query), itemEnvelope(commercialCustomerDetailSchema));
  if (reply.data.documentId !== id) throw apiError('CUSTOMER_MISMATCH', OTHER_CUSTOMER_DETAIL_MESSAGE);
  return reply;
}

export async function customerQuotes(client: ServiceCallClient, id: string, page = 1) {
  const query = { branch: branchOf(client), page: parseRecord(pageNumberSchema, page), pageSize: CUSTOMER_DETAIL_PAGE_SIZE };
  return client.request(servicePathWithQuery(crmCustomerPath(id, 'quotes'), query), customerQuotePageSchema);
}

/** The customer's account statement; asked for as JSON unless `raw`. */
export async function customerStatement(client: ServiceCallClient, id: string, raw = false) {
  const query = { branch: branchOf(client), format: raw ? undefined : STATEMENT_FORMAT };
  const reply = await client.request(servicePathWithQuery(crmCustomerPath(id, 'statement'), query), customerStatementSchema);
  if (reply.data.customer.documentId !== id) throw apiError('CUSTOMER_MISMATCH', OTHER_CUSTOMER_STATEMENT_MESSAGE);
  return reply;
}

export async function customerAccountPayment(client: ServiceCallClient, id: string, body: unknown) {
  const path = servicePathWithQuery(crmCustomerPath(id, 'credit-payments'), { branch: branchOf(client) });
  return client.request(path, customerAccountPaymentReplySchema, 'POST', parseRecord(customerAccountPaymentSchema, body));
}

/**
 * The receipt of the payment sent under `key`, or null when the service has none. Sent once, with the
 * key as a header: the scoped request adds no header of its own and repeats a GET after a refresh.
 */
export async function customerAccountReceipt(client: ServiceCallClient, id: string, key: string) {
  const idempotencyKey = parseRecord(serviceDocumentIdSchema, key);
  const path = servicePathWithQuery(crmCustomerPath(id, 'credit-payments'), { branch: branchOf(client) });
  return client.track(() => {
    client.requireScope(false);
    const headers = { ...client.headers(), [IDEMPOTENCY_KEY_HEADER]: idempotencyKey };
    return client.raw(path, customerAccountReceiptReplySchema, 'GET', undefined, headers);
  });
}

/** Creates a customer record, or replaces the one with `id`. */
export async function saveCustomerRecord(client: ServiceCallClient, input: unknown, id?: string) {
  const body = parseRecord(customerRecordSchema, input);
  if (id === undefined) return client.request(CRM_CUSTOMERS_PATH, anyObjectSchema, 'POST', body);
  return client.request(crmCustomerPath(id), anyObjectSchema, 'PUT', body);
}

export async function responsibles(client: ServiceCallClient) {
  return client.request(RESPONSIBLES_PATH, responsiblesSchema);
}
