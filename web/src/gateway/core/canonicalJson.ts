const SHA256_HEX_DIGITS = 2;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const prototype: unknown = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

/**
 * The value with a stable member order: lists keep their order, objects drop members that hold no
 * value (null is kept) and sort the rest by name, recursively; every other value is kept.
 */
export function canonicalJson(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(canonicalJson);
  if (!isPlainObject(value)) return value;
  const names = Object.keys(value)
    .filter((name) => value[name] !== undefined)
    .sort((left, right) => left.localeCompare(right));
  const result: Record<string, unknown> = {};
  // Defined, not assigned: an own "__proto__" member must stay a member, not become the prototype.
  for (const name of names) {
    Object.defineProperty(result, name, { value: canonicalJson(value[name]), enumerable: true, writable: true, configurable: true });
  }
  return result;
}

/** SHA-256 of the canonical value's compact JSON text (UTF-8), as 64 lower-case hexadecimal digits. */
export async function canonicalSha256(value: unknown): Promise<string> {
  const text = JSON.stringify(canonicalJson(value));
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(SHA256_HEX_DIGITS, '0')).join('');
}
