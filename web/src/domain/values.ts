import { z } from 'zod';

/** Upper bound of every amount of money, in centavos. */
export const MAX_CENTS = 1_000_000_000_000;
export const MAX_BASIS_POINTS = 10_000;

export const centsSchema = z.int().min(0).max(MAX_CENTS);
export const signedCentsSchema = z.int().min(-MAX_CENTS).max(MAX_CENTS);
export const basisPointsSchema = z.int().min(0).max(MAX_BASIS_POINTS);
/** UTC date-time ending in "Z"; fractional seconds allowed, offsets refused. */
export const dateTimeSchema = z.iso.datetime();
// Hyphenated, version 1 to 8, RFC variant, either case; or the nil or max UUID. Zod's own UUID check
// refuses the max UUID in capitals.
const UUID_PATTERN =
  /^(?:[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}|0{8}-0{4}-0{4}-0{4}-0{12}|f{8}-f{4}-f{4}-f{4}-f{12})$/i;
export const uuidSchema = z.stringFormat('uuid', UUID_PATTERN);
export const documentIdSchema = z.string().regex(/^[A-Za-z0-9_-]{1,128}$/);
export const positiveIntSchema = z.int().min(1);
export const nonEmptyTextSchema = z.string().min(1);

// A plain object's own entries; anything else is left for the map schema to refuse.
function ownEntries(input: unknown): unknown {
  if (typeof input !== 'object' || input === null || Array.isArray(input) || input instanceof Map) return input;
  return new Map(Object.entries(input));
}

/**
 * A record keyed by outside ids. Every key stays an own property of the result, "__proto__"
 * included: a plain record schema assigns keys one by one and would turn that one into the
 * result's prototype, losing its entry.
 */
export function idRecordSchema<V extends z.ZodType>(value: V) {
  return z.preprocess(ownEntries, z.map(z.string(), value)).transform((entries) => {
    const record: Record<string, z.output<V>> = {};
    for (const [key, item] of entries) {
      Object.defineProperty(record, key, { value: item, enumerable: true, writable: true, configurable: true });
    }
    return record;
  });
}
