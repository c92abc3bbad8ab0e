import { SERVICE_ORIGIN } from './serviceOrigin';

export const INVALID_SERVICE_PATH_MESSAGE = 'La ruta del servicio no es válida.';
export const FOREIGN_SERVICE_MESSAGE = 'El servicio no pertenece a Quolvane.';

const SERVICE_PREFIX = '/api/';
const ENCODED_SEPARATORS = ['%2f', '%5c', '%2e'];
// Control characters and spaces would be dropped or encoded by the URL
// parser and change what the service sees; they are refused outright.
const C0_C1_DEL_OR_SPACE = /[\u0000-\u0020\u007f-\u009f]/;

/** A path or query the service refused to take; the message is for the user. */
export class ServicePathError extends Error {
  override name = 'ServicePathError';
}

/** Whether the part of `path` before its first "?" has a segment that is exactly "." or "..". */
export function hasDotSegment(path: string): boolean {
  const end = path.indexOf('?');
  const beforeQuery = end < 0 ? path : path.slice(0, end);
  return beforeQuery.split('/').some((segment) => segment === '.' || segment === '..');
}

/** Whether the path holds a percent-escaped dot, slash or backslash, in either case. */
export function hasEncodedSeparator(path: string): boolean {
  const lower = path.toLowerCase();
  return ENCODED_SEPARATORS.some((separator) => lower.includes(separator));
}

function followsPathRule(path: string): boolean {
  if (!path.startsWith(SERVICE_PREFIX)) return false;
  if (path.includes('\\') || path.includes('#')) return false;
  if (hasEncodedSeparator(path)) return false;
  if (C0_C1_DEL_OR_SPACE.test(path)) return false;
  return !hasDotSegment(path);
}

/**
 * Checks a service path ("/api/…" with an optional query) and returns its path and query in the URL
 * standard's normal form, to be sent on the service origin. The native relay applies the same rule.
 */
export function validateServicePath(path: string, origin: string = SERVICE_ORIGIN): string {
  if (!followsPathRule(path)) throw new ServicePathError(INVALID_SERVICE_PATH_MESSAGE);
  let url: URL;
  try {
    url = new URL(origin + path);
  } catch {
    throw new ServicePathError(INVALID_SERVICE_PATH_MESSAGE);
  }
  if (url.protocol !== 'https:' || url.origin !== origin || !url.pathname.startsWith(SERVICE_PREFIX)) {
    throw new ServicePathError(FOREIGN_SERVICE_MESSAGE);
  }
  // The href keeps an empty query ("?"), which the search property drops.
  return url.href.slice(url.origin.length);
}
