// Requests whose paths the page may only send within a fixed family; each family checks its path, and
// some the user's role, here, before anything is sent.
import type { z } from 'zod';
import { QuolvaneApiError } from '../apiError';
import { hasDotSegment, hasEncodedSeparator } from '../servicePath';
import type { OperationKind } from '../../shell';
import { POS_API, type ServiceCallClient } from './common';

export const CONFIGURATION_ROUTE_MESSAGE = 'Esta ruta no pertenece a la configuración POS autorizada.';
export const SUPPORT_ROUTE_MESSAGE = 'Ruta de soporte inválida.';
export const ADMINISTRATION_ROUTE_MESSAGE = 'La operación administrativa no está permitida.';
export const ADMINISTRATION_ROLE_MESSAGE = 'Solo administración puede configurar sucursales, cajas y operadores.';
export const INVOICE_ROUTE_MESSAGE = 'La ruta de facturación no es válida.';
export const INVOICE_ROLE_MESSAGE = 'Tu rol no permite consultar o emitir facturas.';

const SUPPORT_PREFIX = '/api/support';
const TEAM_PREFIX = '/api/mobile/team/';
const PREVIEW_SUFFIX = '/preview';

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
const SUPPORT_PATH = /^\/(?:overview|contact|help-center|tickets|upload)(?:$|[/?])/;
const INVOICE_PATH = /^\/api\/accounting\/invoicing(?:\/(?:[A-Za-z0-9_-]|%[0-9A-Fa-f]{2}){1,600})?$/;
const ID = '[A-Za-z0-9_-]+';

/** The administration routes and the methods each admits. */
const ADMINISTRATION_ROUTES: readonly { pattern: RegExp; methods: readonly string[] }[] = [
  { pattern: /^\/api\/branches$/, methods: ['GET', 'POST'] },
  { pattern: new RegExp(`^/api/branches/${ID}$`), methods: ['PUT'] },
  { pattern: new RegExp(`^${POS_API}/registers$`), methods: ['GET', 'POST'] },
  { pattern: /^\/api\/mobile\/team$/, methods: ['GET'] },
  { pattern: /^\/api\/mobile\/team\/invite$/, methods: ['POST'] },
  { pattern: new RegExp(`^/api/mobile/team/members/${ID}$`), methods: ['PATCH'] },
];

const ADMINISTRATION_ROLES: readonly string[] = ['admin', 'administrador'];
const INVOICE_ROLES: readonly string[] = ['admin', 'administrador', 'supervisor', 'contador', 'ventas'];

/** The part of a path before its query. */
function withoutQuery(path: string): string {
  const query = path.indexOf('?');
  return query < 0 ? path : path.slice(0, query);
}

/** A path no gate admits: escaped separators or dot segments could make it name another route. */
function isEvasive(path: unknown): boolean {
  return typeof path !== 'string' || hasEncodedSeparator(path) || hasDotSegment(path);
}

function isConfigurationPath(path: unknown): path is string {
  if (isEvasive(path)) return false;
  const route = withoutQuery(path as string);
  return CONFIGURATION_PATHS.has(route) || TAX_MANAGEMENT_PATH.test(route);
}

function signedInRole(client: ServiceCallClient): string {
  return client.store.getState().context?.user.role ?? '';
}

/** A request of the point of sale's configuration: taxes, terminals, card providers and branding. */
export async function posConfigurationRequest<S extends z.ZodType>(
  client: ServiceCallClient,
  path: string,
  schema: S,
  method = 'GET',
  body?: unknown,
  kind?: OperationKind,
): Promise<z.output<S>> {
  if (!isConfigurationPath(path)) throw new QuolvaneApiError(CONFIGURATION_ROUTE_MESSAGE, 400);
  return client.request(path, schema, method, body, false, kind);
}

/** A request of the help desk, under the support API; it changes nothing the register keeps. */
export async function supportRequest<S extends z.ZodType>(
  client: ServiceCallClient,
  path: string,
  schema: S,
  method = 'GET',
  body?: unknown,
): Promise<z.output<S>> {
  if (isEvasive(path) || !SUPPORT_PATH.test(path)) throw new QuolvaneApiError(SUPPORT_ROUTE_MESSAGE, 400);
  return client.request(SUPPORT_PREFIX + path, schema, method, body, true);
}

/** Branches, registers and operators, for administrators only; team writes stay within the point of sale. */
export async function posAdministrationRequest<S extends z.ZodType>(
  client: ServiceCallClient,
  path: string,
  schema: S,
  method = 'GET',
  body?: unknown,
): Promise<z.output<S>> {
  const route = typeof path === 'string' ? withoutQuery(path) : '';
  const admitted =
    !isEvasive(path) && ADMINISTRATION_ROUTES.some((entry) => entry.pattern.test(route) && entry.methods.includes(method));
  if (!admitted) throw new QuolvaneApiError(ADMINISTRATION_ROUTE_MESSAGE, 400);
  if (!ADMINISTRATION_ROLES.includes(signedInRole(client).trim().toLowerCase())) {
    throw new QuolvaneApiError(ADMINISTRATION_ROLE_MESSAGE, 403);
  }
  const teamWrite = method !== 'GET' && route.startsWith(TEAM_PREFIX);
  const sent = teamWrite ? { ...(typeof body === 'object' && body !== null ? body : {}), posOperatorsOnly: true } : body;
  return client.request(path, schema, method, sent);
}

/** Invoicing, for the roles that issue or look up invoices; a preview is only a read. */
export async function posInvoiceRequest<S extends z.ZodType>(
  client: ServiceCallClient,
  path: string,
  schema: S,
  method = 'GET',
  body?: unknown,
): Promise<z.output<S>> {
  const route = typeof path === 'string' ? withoutQuery(path) : '';
  if (isEvasive(path) || !INVOICE_PATH.test(route)) throw new QuolvaneApiError(INVOICE_ROUTE_MESSAGE, 400);
  if (!INVOICE_ROLES.includes(signedInRole(client).toLowerCase())) throw new QuolvaneApiError(INVOICE_ROLE_MESSAGE, 403);
  return client.request(path, schema, method, body, route.endsWith(PREVIEW_SUFFIX));
}
