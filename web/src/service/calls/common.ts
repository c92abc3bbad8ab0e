// What the call families share: the service's path prefixes, the scope's members put in queries and the
// argument rules that recur.
import { z } from 'zod';
import type { ServiceClient } from '../serviceClient';

/** The point-of-sale API of the service. */
export const POS_API = '/api/mobile/pos';
export const CRM_CUSTOMERS_PATH = '/api/crm/customers';
export const SALES_QUOTES_PATH = '/api/sales/quotes';

/** Most lists are read 100 records a page. */
export const LIST_PAGE_SIZE = 100;

export const pageNumberSchema = z.int().min(1);
/** A calendar date, YYYY-MM-DD. */
export const calendarDaySchema = z.iso.date();

/**
 * The scope's branch for a query. Absent without a scope: the request that follows refuses it before
 * anything is sent.
 */
export function branchOf(client: ServiceClient): string | undefined {
  return client.store.getState().scope?.branchId;
}
