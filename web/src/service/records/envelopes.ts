import { z } from 'zod';
import { serviceDocumentIdSchema } from '../deviceContext';

/** The largest integer a double holds exactly. */
export const MAX_WHOLE_AMOUNT = Number.MAX_SAFE_INTEGER;
/** Longest amount the service may send as text; longer digit runs cannot be whole amounts. */
export const MAX_CENTS_TEXT_LENGTH = 16;
const CENTS_TEXT_PATTERN = /^(?:0|[1-9][0-9]*)$/;

export const wholeAmountSchema = z.int().min(0).max(MAX_WHOLE_AMOUNT);
export const positiveWholeAmountSchema = wholeAmountSchema.min(1);

/** An amount in cents the service sends as a number or as its digits. */
export const centsAmountSchema = z.union([
  wholeAmountSchema,
  z.string().max(MAX_CENTS_TEXT_LENGTH).regex(CENTS_TEXT_PATTERN).transform(Number).pipe(wholeAmountSchema),
]);

/** A member the page carries along without reading it. */
export const anyObjectSchema = z.record(z.string(), z.unknown());

/** Text the platform's date parser reads. */
export const dateTextSchema = z.string().refine((value) => !Number.isNaN(Date.parse(value)));

export const referenceSchema = z.looseObject({ documentId: serviceDocumentIdSchema });

export function listEnvelope<T extends z.ZodType>(item: T) {
  return z.looseObject({ data: z.array(item), meta: anyObjectSchema.optional() });
}

export function itemEnvelope<T extends z.ZodType>(item: T) {
  return z.looseObject({ data: item });
}

/** One page of a paged list. */
export function pageEnvelope<T extends z.ZodType, P extends z.ZodType>(item: T, pagination: P) {
  return z.object({ data: z.array(item), meta: z.object({ pagination }) });
}

function blocksRule(issue: z.core.$ZodRawIssue, members: readonly string[]): boolean {
  const path = issue.path ?? [];
  // The record is no object, or one of the members the rule reads failed. An unlisted member does not
  // matter to the rule.
  if (path.length === 0) return issue.code !== 'unrecognized_keys';
  return members.includes(String(path[0]));
}

/**
 * When a record's rule runs: once the members it reads are valid, so its failure is reported beside
 * the failures of other members instead of waiting for them. (Zod still skips it once any member holds a
 * number that is not an integer: it marks that failure as ending the parse.)
 */
export function onceValid(...members: string[]) {
  return (payload: z.core.ParsePayload): boolean => !payload.issues.some((issue) => blocksRule(issue, members));
}
