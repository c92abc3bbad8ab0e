// The register's hand-over of offline data: the migration requests, which must name exactly the session's
// company, branch and register, and the records the service imported, read and claimed per register.
import { z } from 'zod';
import { parseRecord } from '../../domain';
import { QuolvaneApiError, apiError } from '../apiError';
import { servicePathWithId, servicePathWithQuery } from '../endpoints';
import type { ServiceScope } from '../sessionState';
import { pageNumberSchema, type ServiceCallClient } from './common';

export const MIGRATION_TARGET_MESSAGE = 'El destino de la migración no coincide con la empresa, sucursal y caja seleccionadas.';
export const ELIGIBILITY_TARGET_MESSAGE = 'El destino ya no corresponde a esta sesión.';
export const IMPORTED_RECORDS_REGISTER_MESSAGE = 'Selecciona una caja para consultar la información importada.';
export const CLAIM_REGISTER_MESSAGE = 'Selecciona la caja del registro importado.';
export const ARCHIVE_REGISTER_MESSAGE = 'Selecciona la caja del respaldo original.';

const HAND_OVER_API = '/api/mobile/zelto';
export const HAND_OVER_PATHS = Object.freeze({
  migrations: `${HAND_OVER_API}/migrations`,
  eligibility: `${HAND_OVER_API}/migration-eligibility`,
  importedRecords: `${HAND_OVER_API}/imported-records`,
});
export const IMPORTED_RECORDS_PAGE_SIZE = 50;

const targetText = z.string().min(1);
const targetMembers = { tenantDocumentId: targetText, branchDocumentId: targetText, registerDocumentId: targetText };
/** A migration request names its target among its other members. */
const migrationEnvelopeSchema = z.looseObject(targetMembers);
/** An eligibility question is the target and nothing else. */
const eligibilityTargetSchema = z.strictObject(targetMembers);

/** Whether the target is the session's tenant document, branch and register. */
function namesScope(target: z.output<typeof migrationEnvelopeSchema>, scope: ServiceScope): boolean {
  return (
    target.tenantDocumentId === scope.tenantDocumentId &&
    target.branchDocumentId === scope.branchId &&
    target.registerDocumentId === scope.registerId
  );
}

/** Sends `body` to `path` as it is, once it is known to name the session's destination. */
function migrationCall<S extends z.ZodType>(
  client: ServiceCallClient,
  path: string,
  shape: z.ZodType<z.output<typeof migrationEnvelopeSchema>>,
  message: string,
  body: unknown,
  schema: S,
): Promise<z.output<S>> {
  return client.track(async () => {
    const scope = client.requireScope(false);
    const target = shape.safeParse(body);
    if (!target.success || !namesScope(target.data, scope)) throw apiError('MIGRATION_SCOPE_CHANGED', message);
    return client.raw(path, schema, 'POST', body);
  });
}

export function zeltoMigrationRequest<S extends z.ZodType>(client: ServiceCallClient, envelope: unknown, schema: S) {
  return migrationCall(client, HAND_OVER_PATHS.migrations, migrationEnvelopeSchema, MIGRATION_TARGET_MESSAGE, envelope, schema);
}

export function zeltoMigrationEligibility<S extends z.ZodType>(client: ServiceCallClient, target: unknown, schema: S) {
  return migrationCall(client, HAND_OVER_PATHS.eligibility, eligibilityTargetSchema, ELIGIBILITY_TARGET_MESSAGE, target, schema);
}

/**
 * The session's branch and the selected register; without a register the call is refused with `message`
 * (a write's own checks follow when it is sent).
 */
function registerScope(client: ServiceCallClient, message: string) {
  const scope = client.requireScope(false);
  const registerId = client.store.getState().registerId;
  if (!registerId) throw new QuolvaneApiError(message, 400);
  return { branchId: scope.branchId, registerId };
}

export async function importedZeltoRecords<S extends z.ZodType>(client: ServiceCallClient, schema: S, type?: string, page = 1) {
  const { branchId, registerId } = registerScope(client, IMPORTED_RECORDS_REGISTER_MESSAGE);
  const query = {
    branch: branchId,
    register: registerId,
    page: parseRecord(pageNumberSchema, page),
    pageSize: IMPORTED_RECORDS_PAGE_SIZE,
    type: type === '' ? undefined : type,
  };
  return client.request(servicePathWithQuery(HAND_OVER_PATHS.importedRecords, query), schema);
}

export async function claimImportedZeltoRecord<S extends z.ZodType>(client: ServiceCallClient, id: string, schema: S) {
  const { branchId, registerId } = registerScope(client, CLAIM_REGISTER_MESSAGE);
  const path = servicePathWithId(HAND_OVER_PATHS.importedRecords, id, 'claim');
  return client.request(path, schema, 'POST', { branchDocumentId: branchId, registerDocumentId: registerId });
}

export async function importedZeltoArchive<S extends z.ZodType>(client: ServiceCallClient, id: string, schema: S) {
  const { branchId, registerId } = registerScope(client, ARCHIVE_REGISTER_MESSAGE);
  const path = servicePathWithId(HAND_OVER_PATHS.importedRecords, id, 'archive');
  return client.request(servicePathWithQuery(path, { branch: branchId, register: registerId }), schema);
}
