// The hand-over's side of the connected service: whether a destination can receive the hand-over, and
// the signed envelopes, each answered with the service's report on the remote job.
import { QuolvaneApiError, nativeServiceTransport, serviceClient, type ServiceClient, type ServiceTransport } from '../service';
import { MigrationError } from './migrationErrors';
import {
  migrationEligibilityReplySchema,
  migrationJobReplySchema,
  type MigrationAction,
  type MigrationEligibility,
  type MigrationEnvelope,
  type MigrationRemoteJob,
  type MigrationTarget,
} from './records';
import { sameMigrationTarget } from './sameMigrationTarget';

export const STATUS_FAILED_MESSAGE = 'No se pudo consultar el estado de la migración.';
export const INCOMPATIBLE_REPORT_MESSAGE = 'La respuesta de migración no es compatible.';

/** Status and cancel go to the service's own paths, outside the session; the other actions go with the session. */
export const DIRECT_MIGRATION_PATHS: ReadonlyMap<MigrationAction | string, string> = new Map([
  ['status', '/api/zelto/migration/status'],
  ['cancel', '/api/zelto/migration/cancel'],
]);

const DIRECT_HEADERS = Object.freeze({ 'Content-Type': 'application/json', Accept: 'application/json' });

export interface MigrationRemoteClient {
  eligibility(target: MigrationTarget): Promise<MigrationEligibility>;
  request(envelope: MigrationEnvelope): Promise<MigrationRemoteJob>;
}

export type MigrationServiceCalls = Pick<ServiceClient, 'zeltoMigrationRequest' | 'zeltoMigrationEligibility'>;

/** The `code` text of the body's `error` object, when there is one. */
function errorCode(body: unknown): string | null {
  if (typeof body !== 'object' || body === null) return null;
  const error = (body as Record<string, unknown>).error;
  if (typeof error !== 'object' || error === null) return null;
  const code = (error as Record<string, unknown>).code;
  return typeof code === 'string' ? code : null;
}

async function directRequest(transport: ServiceTransport, path: string, envelope: MigrationEnvelope): Promise<MigrationRemoteJob> {
  const response = await transport({ path, method: 'POST', headers: { ...DIRECT_HEADERS }, body: envelope });
  if (response.status < 200 || response.status > 299) {
    throw new QuolvaneApiError(STATUS_FAILED_MESSAGE, response.status, errorCode(response.body));
  }
  const checked = migrationJobReplySchema.safeParse(response.body);
  if (!checked.success) throw new QuolvaneApiError(INCOMPATIBLE_REPORT_MESSAGE, 502, 'INVALID_RESPONSE');
  return checked.data.data;
}

export function migrationRemoteClient(
  client: MigrationServiceCalls = serviceClient,
  transport: ServiceTransport = nativeServiceTransport,
): MigrationRemoteClient {
  return {
    async eligibility(target) {
      const reply = await client.zeltoMigrationEligibility(target, migrationEligibilityReplySchema);
      if (!sameMigrationTarget(reply.data, target)) throw new MigrationError('MIGRATION_TARGET_CHANGED');
      return reply.data;
    },
    async request(envelope) {
      const direct = DIRECT_MIGRATION_PATHS.get(envelope.action);
      if (direct !== undefined) return directRequest(transport, direct, envelope);
      const reply = await client.zeltoMigrationRequest(envelope, migrationJobReplySchema);
      return reply.data;
    },
  };
}

let pageRemoteClient: MigrationRemoteClient | undefined;

/** The page's one remote client, over the page's service client; made on first use. */
export function pageMigrationRemoteClient(): MigrationRemoteClient {
  pageRemoteClient ??= migrationRemoteClient();
  return pageRemoteClient;
}
