// Catalogue reads: products, their classification, and the whole catalogue page by page.
import { z } from 'zod';
import { parseRecord } from '../../domain';
import { QuolvaneApiError } from '../apiError';
import { serviceDocumentIdSchema } from '../deviceContext';
import { ServiceEndpoints, servicePathWithId, servicePathWithQuery } from '../endpoints';
import { anyObjectSchema, itemEnvelope, listEnvelope, serviceProductSchema, type ServiceProduct } from '../records';
import type { OperationKind } from '../../shell';
import type { ServiceScope } from '../sessionState';
import { catalogRecordSchema } from '../writeJournals';
import { LIST_PAGE_SIZE, branchOf, pageNumberSchema, type ServiceCallClient } from './common';

export const CATALOG_TOO_LARGE_MESSAGE = 'El catálogo supera el límite de descarga. Usa búsqueda paginada.';
export const CATALOG_ADMINISTRATOR_MESSAGE = 'Se requiere un administrador para gestionar el catálogo.';

export const MAX_PRODUCTS_PAGE_SIZE = 200;
/** Pages `allProducts` reads at most; a larger catalogue is searched page by page instead. */
export const MAX_CATALOG_PAGES = 1_000;
export const CLASSIFICATION_PAGE_SIZE = 200;
const CATALOG_TOO_LARGE_STATUS = 413;
/** Lists of classifications come without the products under them. */
const WITHOUT_PRODUCTS = 0;

const CATALOG_ADMINISTRATOR_ROLES: readonly string[] = ['admin', 'administrador', 'owner', 'propietario'];

const productsPageSchema = listEnvelope(serviceProductSchema);
// Only a page count that is a number ends the read early.
const pageCountSchema = z.object({ pagination: z.object({ pageCount: z.number() }) });

/** Fails unless the signed-in user administers the catalogue; the scope otherwise. */
export function requireCatalogAdministrator(client: ServiceCallClient): ServiceScope {
  const scope = client.requireScope(false);
  const role = client.store.getState().context?.user.role.trim().toLowerCase() ?? '';
  if (!CATALOG_ADMINISTRATOR_ROLES.includes(role)) throw new QuolvaneApiError(CATALOG_ADMINISTRATOR_MESSAGE, 403);
  return scope;
}

export async function products(client: ServiceCallClient, text?: string, page = 1, pageSize = LIST_PAGE_SIZE, kind?: OperationKind) {
  const query = {
    q: text,
    page: parseRecord(pageNumberSchema, page),
    pageSize: parseRecord(pageNumberSchema.max(MAX_PRODUCTS_PAGE_SIZE), pageSize),
    branch: branchOf(client),
  };
  return client.request(servicePathWithQuery(ServiceEndpoints.products, query), productsPageSchema, 'GET', undefined, false, kind);
}

/**
 * Every product of the branch, 100 a page, until a page is short or the reply's page count is reached.
 * All pages belong to the session that read the first; each is asked for as work of `kind`.
 */
export async function allProducts(client: ServiceCallClient, kind?: OperationKind): Promise<ServiceProduct[]> {
  const epoch = client.epoch;
  const found: ServiceProduct[] = [];
  for (let page = 1; page <= MAX_CATALOG_PAGES; page += 1) {
    // Each page is asked for under the first page's session; the request checks its own reply.
    client.assertEpoch(epoch);
    const reply = await products(client, undefined, page, LIST_PAGE_SIZE, kind);
    found.push(...reply.data);
    const counted = pageCountSchema.safeParse(reply.meta);
    if (reply.data.length < LIST_PAGE_SIZE || (counted.success && page >= counted.data.pagination.pageCount)) return found;
  }
  throw new QuolvaneApiError(CATALOG_TOO_LARGE_MESSAGE, CATALOG_TOO_LARGE_STATUS);
}

export async function product(client: ServiceCallClient, id: string) {
  const path = servicePathWithQuery(servicePathWithId(ServiceEndpoints.products, id), { branch: branchOf(client) });
  return client.request(path, itemEnvelope(serviceProductSchema));
}

export async function categories(client: ServiceCallClient, kind?: OperationKind) {
  const query = { includeProducts: WITHOUT_PRODUCTS, branch: branchOf(client) };
  return client.request(servicePathWithQuery(ServiceEndpoints.categories, query), listEnvelope(anyObjectSchema), 'GET', undefined, false, kind);
}

export async function catalogCategories(client: ServiceCallClient, page = 1) {
  const { branchId } = requireCatalogAdministrator(client);
  const query = {
    branch: branchId,
    includeProducts: WITHOUT_PRODUCTS,
    page: parseRecord(pageNumberSchema, page),
    pageSize: CLASSIFICATION_PAGE_SIZE,
  };
  return client.request(servicePathWithQuery(ServiceEndpoints.categories, query), listEnvelope(catalogRecordSchema));
}

export async function catalogSubcategories(client: ServiceCallClient, categoryId: string, page = 1) {
  const { branchId } = requireCatalogAdministrator(client);
  const query = {
    branch: branchId,
    categoryDocumentId: parseRecord(serviceDocumentIdSchema, categoryId),
    page: parseRecord(pageNumberSchema, page),
    pageSize: CLASSIFICATION_PAGE_SIZE,
  };
  return client.request(servicePathWithQuery(ServiceEndpoints.subcategories, query), listEnvelope(catalogRecordSchema));
}
