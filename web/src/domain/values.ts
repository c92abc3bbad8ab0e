import { z } from 'zod';

/** Upper bound of every amount of money, in centavos. */
export const MAX_CENTS = 1_000_000_000_000;
export const MAX_BASIS_POINTS = 10_000;

export const centsSchema = z.int().min(0).max(MAX_CENTS);
export const signedCentsSchema = z.int().min(-MAX_CENTS).max(MAX_CENTS);
export const basisPointsSchema = z.int().min(0).max(MAX_BASIS_POINTS);
/** UTC date-time ending in "Z"; fractional seconds allowed, offsets refused. */
export const dateTimeSchema = z.iso.datetime();
export const uuidSchema = z.uuid();
export const documentIdSchema = z.string().regex(/^[A-Za-z0-9_-]{1,128}$/);
export const positiveIntSchema = z.int().min(1);
export const nonEmptyTextSchema = z.string().min(1);
