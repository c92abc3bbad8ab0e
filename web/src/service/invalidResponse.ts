import { apiError, type QuolvaneApiError } from './apiError';
import { ServiceEndpoints } from './endpoints';

const INVALID_RESPONSE_OPENING = 'Quolvane devolvió datos incompatibles (';
const INVALID_RESPONSE_CLOSING =
  '). No se pudo confirmar el resultado; consulta el registro antes de repetir la operación.';
export const UNKNOWN_ENDPOINT_LABEL = 'servicio de Quolvane';
export const WHOLE_REPLY_LABEL = 'respuesta';
export const LIST_INDEX_LABEL = '[]';
export const OTHER_MEMBER_LABEL = '[campo]';

/** Most field paths named in one message. */
export const MAX_REPORTED_FIELDS = 5;

// Only plain member names are shown; anything else the service sent could be long or misleading text.
const PLAIN_MEMBER = /^[A-Za-z_][A-Za-z0-9_]{0,63}$/;

// Longest first, so a nested endpoint wins over the one it lies under.
const ENDPOINTS_LONGEST_FIRST = Object.values(ServiceEndpoints).sort((a, b) => b.length - a.length);

/** A validation issue's location in the reply body. */
export interface ResponseIssue {
  readonly path: readonly PropertyKey[];
}

/** The catalogue endpoint a path belongs to, "…" marking a path below it. */
export function serviceEndpointLabel(path: string): string {
  const query = path.indexOf('?');
  const bare = query < 0 ? path : path.slice(0, query);
  for (const endpoint of ENDPOINTS_LONGEST_FIRST) {
    if (bare === endpoint) return endpoint;
    if (bare.startsWith(`${endpoint}/`)) return `${endpoint}/…`;
  }
  return UNKNOWN_ENDPOINT_LABEL;
}

function fieldLabel(path: readonly PropertyKey[]): string {
  if (path.length === 0) return WHOLE_REPLY_LABEL;
  return path
    .map((element) => {
      if (typeof element === 'number') return LIST_INDEX_LABEL;
      return typeof element === 'string' && PLAIN_MEMBER.test(element) ? element : OTHER_MEMBER_LABEL;
    })
    .join('.');
}

/**
 * A reply that failed its schema. The request may have taken effect, so the message asks the user to
 * check the records before repeating it.
 */
export function invalidResponseError(method: string, path: string, issues: readonly ResponseIssue[]): QuolvaneApiError {
  const fields = [...new Set(issues.map((issue) => fieldLabel(issue.path)))].slice(0, MAX_REPORTED_FIELDS).join(', ');
  return apiError(
    'INVALID_RESPONSE',
    `${INVALID_RESPONSE_OPENING}${method} ${serviceEndpointLabel(path)}: ${fields}${INVALID_RESPONSE_CLOSING}`,
  );
}
