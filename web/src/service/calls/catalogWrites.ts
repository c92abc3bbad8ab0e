// Category and subcategory writes, each journaled before it is sent so that a write whose outcome is
// unknown is never repeated blindly; and the reads that settle such a write afterwards.
import { z } from 'zod';
import { parseRecord } from '../../domain';
import { isDefiniteRefusal } from '../../workspace';
import { QuolvaneApiError, apiError } from '../apiError';
import { ServiceEndpoints, servicePathWithId, servicePathWithQuery } from '../endpoints';
import { itemEnvelope } from '../records';
import {
  CatalogWriteJournal,
  catalogDeleteReplySchema,
  catalogReadReplySchema,
  catalogRecordMatches,
  catalogRecordSchema,
  catalogWriteDeviceId,
  catalogWriteOwnerSchema,
  type CatalogAction,
  type CatalogRecord,
  type CatalogResource,
  type CatalogWriteIntent,
  type CatalogWriteOwner,
} from '../writeJournals';
import type { ServiceCallClient } from './common';
import { CLASSIFICATION_PAGE_SIZE, MAX_CATALOG_PAGES, catalogCategories, catalogSubcategories, requireCatalogAdministrator } from './catalog';

export const CATALOG_WRITE_UNCONFIRMED_MESSAGE = 'No se confirmó la clasificación guardada.';
export const CATALOG_CHANGE_UNCONFIRMED_MESSAGE =
  'No se pudo confirmar el cambio. Revisa la solicitud pendiente en Ajustes; no se repetirá automáticamente.';
export const PARENT_CHANGE_MESSAGE = 'Una categoría no puede cambiar de padre.';
export const RECORD_UNCONFIRMED_MESSAGE = 'No se confirmó el registro consultado.';
export const PENDING_WRITE_CHANGED_MESSAGE = 'La solicitud pendiente cambió. Actualiza la revisión.';
export const CHOOSE_RECORD_MESSAGE = 'Elige explícitamente la clasificación encontrada.';
export const CANDIDATES_OUT_OF_RANGE_MESSAGE = 'La consulta pendiente supera el rango disponible. Revisa el catálogo en Quolvane.';
export const WRITE_TOOK_EFFECT_MESSAGE = 'La lectura muestra que el cambio sí se aplicó; confírmalo en lugar de descartarlo.';

const MAX_DESCRIPTION_LENGTH = 255;
// A category is moved by naming another parent; only subcategories have one.
const PARENT_MEMBERS = ['categoryDocumentId', 'category', 'parent', 'parentDocumentId'];

const PATHS: Record<CatalogResource, string> = {
  categories: ServiceEndpoints.categories,
  subcategories: ServiceEndpoints.subcategories,
};

const recordReplySchema = itemEnvelope(catalogRecordSchema);
const nameSchema = z.string().trim().min(1);
const descriptionSchema = z.string().trim().max(MAX_DESCRIPTION_LENGTH);

/** The journal of the signed-in administrator on this installation, and its owner. */
async function catalogJournal(client: ServiceCallClient): Promise<{ journal: CatalogWriteJournal; owner: CatalogWriteOwner }> {
  const epoch = client.epoch;
  const scope = requireCatalogAdministrator(client);
  const deviceId = await catalogWriteDeviceId(client.catalogStorage);
  client.assertEpoch(epoch);
  const user = client.store.getState().context?.user;
  const owner = {
    tenantId: scope.tenantId,
    tenantDocumentId: scope.tenantDocumentId,
    branchId: scope.branchId,
    userId: String(user?.id ?? ''),
    deviceId,
  };
  return { journal: new CatalogWriteJournal(client.catalogStorage, owner), owner: parseRecord(catalogWriteOwnerSchema, owner) };
}

/**
 * One journaled write: begun in the journal, sent once, confirmed by its reply. A definite refusal (or a
 * failure before sending) finishes the intent; anything else leaves it uncertain until reconciled.
 */
export async function catalogWrite<T>(
  client: ServiceCallClient,
  resource: CatalogResource,
  action: CatalogAction,
  payload: unknown,
  documentId: string | undefined,
  send: () => Promise<T>,
): Promise<T> {
  return client.track(async () => {
    const epoch = client.epoch;
    const { journal, owner } = await catalogJournal(client);
    const intent = await journal.begin(resource, action, payload, documentId);
    let sent = false;
    let reply: T;
    try {
      client.assertEpoch(epoch);
      requireCatalogAdministrator(client);
      sent = true;
      reply = await send();
      if (!confirmsWrite(intent, reply, owner)) throw apiError('CATALOG_WRITE_UNCERTAIN', CATALOG_WRITE_UNCONFIRMED_MESSAGE);
    } catch (failure) {
      if (!sent || isDefiniteRefusal(failure)) {
        await journal.finish(intent.id);
        throw failure;
      }
      await journal.uncertain(intent.id).catch(() => undefined);
      throw apiError('CATALOG_WRITE_UNCERTAIN', CATALOG_CHANGE_UNCONFIRMED_MESSAGE);
    }
    await journal.finish(intent.id);
    client.assertEpoch(epoch);
    return reply;
  });
}

function confirmsWrite(intent: CatalogWriteIntent, reply: unknown, owner: CatalogWriteOwner): boolean {
  const data = typeof reply === 'object' && reply !== null ? (reply as { data?: unknown }).data : undefined;
  if (intent.action === 'delete') {
    const deleted = catalogDeleteReplySchema.safeParse(reply);
    return deleted.success && deleted.data.data.documentId === intent.documentId;
  }
  return catalogRecordMatches(intent, data, owner);
}

const branchQuery = (client: ServiceCallClient) => ({ branch: client.requireScope(false).branchId });
const recordPath = (client: ServiceCallClient, resource: CatalogResource, id: string) =>
  servicePathWithQuery(servicePathWithId(PATHS[resource], id), branchQuery(client));

export function createCategory(client: ServiceCallClient, name: string, isGlobal = false, description = '') {
  const payload = { name: parseRecord(nameSchema, name), is_global: isGlobal, description: parseRecord(descriptionSchema, description) };
  return catalogWrite(client, 'categories', 'create', payload, undefined, () =>
    client.request(PATHS.categories, recordReplySchema, 'POST', { ...payload, branchDocumentId: branchQuery(client).branch }),
  );
}

export function createSubcategory(client: ServiceCallClient, name: string, categoryId: string, isGlobal = false, description = '') {
  const payload = {
    name: parseRecord(nameSchema, name),
    categoryDocumentId: categoryId,
    is_global: isGlobal,
    description: parseRecord(descriptionSchema, description),
  };
  return catalogWrite(client, 'subcategories', 'create', payload, undefined, () =>
    client.request(PATHS.subcategories, recordReplySchema, 'POST', { ...payload, branchDocumentId: branchQuery(client).branch }),
  );
}

function update(client: ServiceCallClient, resource: CatalogResource, id: string, payload: unknown) {
  return catalogWrite(client, resource, 'update', payload, id, () =>
    client.request(recordPath(client, resource, id), recordReplySchema, 'PUT', {
      ...(payload as Record<string, unknown>),
      branchDocumentId: branchQuery(client).branch,
    }),
  );
}

export async function updateCategory(client: ServiceCallClient, id: string, payload: unknown) {
  const named = typeof payload === 'object' && payload !== null && PARENT_MEMBERS.some((member) => Object.hasOwn(payload, member));
  if (named) throw new QuolvaneApiError(PARENT_CHANGE_MESSAGE, 400);
  return update(client, 'categories', id, payload);
}

export function updateSubcategory(client: ServiceCallClient, id: string, payload: unknown) {
  return update(client, 'subcategories', id, payload);
}

function remove(client: ServiceCallClient, resource: CatalogResource, id: string) {
  return catalogWrite(client, resource, 'delete', {}, id, () =>
    client.request(recordPath(client, resource, id), catalogDeleteReplySchema, 'DELETE'),
  );
}

export const deleteCategory = (client: ServiceCallClient, id: string) => remove(client, 'categories', id);
export const deleteSubcategory = (client: ServiceCallClient, id: string) => remove(client, 'subcategories', id);

/** One record as the service keeps it in any branch: {data, missing}. */
export async function catalogRecord(client: ServiceCallClient, resource: CatalogResource, id: string) {
  requireCatalogAdministrator(client);
  const path = servicePathWithQuery(servicePathWithId(PATHS[resource], id), { branch: 'all' });
  const reply = await client.request(path, catalogReadReplySchema);
  if (reply.data && reply.data.documentId !== id) throw apiError('INVALID_RESPONSE', RECORD_UNCONFIRMED_MESSAGE);
  return reply;
}

export async function pendingCatalogWrites(client: ServiceCallClient): Promise<CatalogWriteIntent[]> {
  return (await catalogJournal(client)).journal.pending();
}

async function findIntent(client: ServiceCallClient, intentId: string) {
  const { journal, owner } = await catalogJournal(client);
  const intent = (await journal.pending()).find((candidate) => candidate.id === intentId);
  if (!intent) throw new QuolvaneApiError(PENDING_WRITE_CHANGED_MESSAGE, 409);
  return { journal, owner, intent };
}

const pageCountSchema = z.object({ pagination: z.object({ pageCount: z.number() }) });

/** The records that an uncertain creation may have made, read page by page under one session. */
export async function catalogWriteCandidates(client: ServiceCallClient, intentId: string): Promise<CatalogRecord[]> {
  const { owner, intent } = await findIntent(client, intentId);
  if (intent.action !== 'create') throw new QuolvaneApiError(PENDING_WRITE_CHANGED_MESSAGE, 409);
  const epoch = client.epoch;
  const found: CatalogRecord[] = [];
  for (let page = 1; page <= MAX_CATALOG_PAGES; page += 1) {
    client.assertEpoch(epoch);
    const reply =
      intent.resource === 'categories'
        ? await catalogCategories(client, page)
        : await catalogSubcategories(client, intent.payload.categoryDocumentId ?? '', page);
    client.assertEpoch(epoch);
    found.push(...reply.data.filter((record) => catalogRecordMatches(intent, record, owner)));
    const counted = pageCountSchema.safeParse(reply.meta);
    if (reply.data.length < CLASSIFICATION_PAGE_SIZE || (counted.success && page >= counted.data.pagination.pageCount)) return found;
  }
  throw new QuolvaneApiError(CANDIDATES_OUT_OF_RANGE_MESSAGE, 413);
}

/** Reads what the uncertain write left at the service; a confirmed intent is finished. */
export async function reconcileCatalogWrite(client: ServiceCallClient, intentId: string, chosenId?: string) {
  const { journal, owner, intent } = await findIntent(client, intentId);
  const outcome = await readOutcome(client, intent, owner, chosenId);
  if (outcome.confirmed) await journal.finish(intent.id);
  return outcome;
}

async function readOutcome(client: ServiceCallClient, intent: CatalogWriteIntent, owner: CatalogWriteOwner, chosenId?: string) {
  if (intent.action === 'create' && !chosenId) throw new QuolvaneApiError(CHOOSE_RECORD_MESSAGE, 400);
  const { data, missing } = await catalogRecord(client, intent.resource, intent.documentId ?? (chosenId as string));
  const confirmed = intent.action === 'delete' ? missing : data !== null && catalogRecordMatches(intent, data, owner);
  return { confirmed, data, missing };
}

/**
 * Drops an uncertain intent once a fresh read shows its write did not take effect: no matching record
 * for a creation, the record unchanged for an update, still there for a deletion.
 */
export async function discardCatalogWrite(client: ServiceCallClient, intentId: string): Promise<void> {
  const { journal, owner, intent } = await findIntent(client, intentId);
  const tookEffect =
    intent.action === 'create'
      ? (await catalogWriteCandidates(client, intentId)).length > 0
      : (await readOutcome(client, intent, owner)).confirmed;
  if (tookEffect) throw new QuolvaneApiError(WRITE_TOOK_EFFECT_MESSAGE, 409);
  await journal.finish(intent.id);
}
