// Product writes of catalogue administrators: deletion, saving, and one tax treatment for a selection.
import { z } from 'zod';
import { parseRecord } from '../../domain';
import { isBatchConfirmed, productSelectionSchema, taxBatchResultSchema } from '../../workspace';
import { apiError } from '../apiError';
import { serviceDocumentIdSchema } from '../deviceContext';
import { ServiceEndpoints, servicePathWithId, servicePathWithQuery } from '../endpoints';
import { anyObjectSchema, itemEnvelope, serviceProductSchema } from '../records';
import type { ServiceCallClient } from './common';
import { requireCatalogAdministrator } from './catalog';

export const TAX_BATCH_UNCERTAIN_MESSAGE =
  'No se confirmó toda la selección. Actualiza Inventario antes de volver a aplicar el tratamiento.';

export const productInputSchema = z.looseObject({
  name: z.string().trim().min(1),
  price: z.number().gt(0),
  sku: z.string().trim(),
  subcategoryDocumentId: serviceDocumentIdSchema,
  taxCategoryCode: z.string(),
});

const branchPath = (client: ServiceCallClient, path: string) => servicePathWithQuery(path, { branch: client.requireScope(false).branchId });

export async function deleteProduct(client: ServiceCallClient, id: string) {
  requireCatalogAdministrator(client);
  return client.request(branchPath(client, servicePathWithId(ServiceEndpoints.products, id)), anyObjectSchema, 'DELETE');
}

export async function saveProduct(client: ServiceCallClient, input: unknown, id?: string) {
  const body = parseRecord(productInputSchema, input);
  const path = id === undefined ? ServiceEndpoints.products : servicePathWithId(ServiceEndpoints.products, id);
  return client.request(branchPath(client, path), itemEnvelope(serviceProductSchema), id === undefined ? 'POST' : 'PUT', body);
}

/** Gives the selection one tax category; a reply that does not account for every product is not a confirmation. */
export async function assignProductTaxBatch(client: ServiceCallClient, productIds: unknown, taxCategoryId: string) {
  const ids = parseRecord(productSelectionSchema, productIds);
  const body = { productDocumentIds: ids, taxCategoryDocumentId: parseRecord(serviceDocumentIdSchema, taxCategoryId) };
  const reply = await client.request(branchPath(client, ServiceEndpoints.productTaxBatch), itemEnvelope(anyObjectSchema), 'POST', body);
  const result = taxBatchResultSchema.safeParse(reply.data);
  if (!result.success || !isBatchConfirmed(result.data, ids, taxCategoryId)) {
    throw apiError('PRODUCT_TAX_BATCH_UNCERTAIN', TAX_BATCH_UNCERTAIN_MESSAGE);
  }
  return result.data;
}
