// Checks of request bodies shared by the fake's calls, and the {status, body} of a refusal.
// A terminal's records use shorter document ids than the rest of the service.
const DOCUMENT_ID = /^[A-Za-z0-9_-]{1,128}$/;
const SERVICE_ID = /^[A-Za-z0-9_-]{1,200}$/;
const UUID =
  /^(?:[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}|0{8}-0{4}-0{4}-0{4}-0{12}|f{8}-f{4}-f{4}-f{4}-f{12})$/i;
// The largest amount in cents the service keeps.
export const MAX_AMOUNT_CENTS = 1_000_000_000_000;

export const refusal = (status, error, code) => ({ status, body: code ? { error, code } : { error } });
export const ok = (body) => ({ status: 200, body });

export const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
export const isIntegerIn = (value, low, high) => Number.isInteger(value) && value >= low && value <= high;
export const isTextUpTo = (value, low, high) => typeof value === 'string' && value.length >= low && value.length <= high;
const matches = (pattern) => (value) => typeof value === 'string' && pattern.test(value);
export const isDocumentId = matches(DOCUMENT_ID);
export const isServiceId = matches(SERVICE_ID);
export const isUuid = matches(UUID);
export const isAmount = (value) => isIntegerIn(value, 0, MAX_AMOUNT_CENTS);

/** Whether the body is an object with only the allowed members and every required one. */
export function hasShape(body, required, optional = []) {
  if (!isObject(body)) return false;
  const allowed = new Set([...required, ...optional]);
  return Object.keys(body).every((name) => allowed.has(name)) && required.every((name) => Object.hasOwn(body, name));
}

/** JSON with the members of every object in name order: equal content, equal text. */
export function canonicalJson(value) {
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(',')}]`;
  if (isObject(value)) {
    const members = Object.keys(value)
      .filter((name) => value[name] !== undefined)
      .sort()
      .map((name) => `${JSON.stringify(name)}:${canonicalJson(value[name])}`);
    return `{${members.join(',')}}`;
  }
  return JSON.stringify(value);
}

/** The path's one document id after `prefix/`, and what follows it, or undefined for another path. */
export function pathId(pathname, prefix) {
  if (!pathname.startsWith(`${prefix}/`)) return undefined;
  const [encoded, ...rest] = pathname.slice(prefix.length + 1).split('/');
  let id;
  try {
    id = decodeURIComponent(encoded);
  } catch {
    return undefined;
  }
  return { id, rest: rest.join('/') };
}
