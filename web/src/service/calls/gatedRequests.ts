// Requests whose paths the page may only send within a fixed family; each family checks its path here.
import type { z } from 'zod';
import { QuolvaneApiError } from '../apiError';
import type { ServiceClient } from '../serviceClient';

export const CONFIGURATION_ROUTE_MESSAGE = 'Esta ruta no pertenece a la configuración POS autorizada.';

/** Escaped dots, slashes and backslashes would let a path that passed its gate name another one. */
const ESCAPED_SEPARATORS = ['%2e', '%2f', '%5c'];

const CONFIGURATION_PATHS: ReadonlySet<string> = new Set([
  '/api/mobile/tax/management/treatments',
  '/api/tenant/terminal-assignments',
  '/api/tenant/clip-settings',
  '/api/tenant/mercado-pago-point-settings',
  '/api/tenant/branding/logo',
  '/api/tenant/branding/preview',
]);
const TAX_MANAGEMENT_PATH =
  /^\/api\/mobile\/tax\/management(?:\/(?:settings|categories|zones|rates|rules)(?:\/[A-Za-z0-9_-]{1,200})?)?$/;

/** The part of a path before its query. */
function withoutQuery(path: string): string {
  const query = path.indexOf('?');
  return query < 0 ? path : path.slice(0, query);
}

function hasEscapedSeparator(path: string): boolean {
  const lower = path.toLowerCase();
  return ESCAPED_SEPARATORS.some((escape) => lower.includes(escape));
}

function isConfigurationPath(path: unknown): path is string {
  if (typeof path !== 'string' || hasEscapedSeparator(path)) return false;
  const route = withoutQuery(path);
  return CONFIGURATION_PATHS.has(route) || TAX_MANAGEMENT_PATH.test(route);
}

/** A request of the point of sale's configuration: taxes, terminals, card providers and branding. */
export async function posConfigurationRequest<S extends z.ZodType>(
  client: ServiceClient,
  path: string,
  schema: S,
  method = 'GET',
  body?: unknown,
): Promise<z.output<S>> {
  if (!isConfigurationPath(path)) throw new QuolvaneApiError(CONFIGURATION_ROUTE_MESSAGE, 400);
  return client.request(path, schema, method, body);
}
