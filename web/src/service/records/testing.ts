// Helpers shared by the wire records' tests.
import type { z } from 'zod';

/** Each failure of a value as "dotted.path: message"; empty when the value passes. */
export function failures(schema: z.ZodType, value: unknown): string[] {
  const result = schema.safeParse(value);
  return result.success ? [] : result.error.issues.map((issue) => `${issue.path.join('.')}: ${issue.message}`);
}

/** Only the failure messages, for rules that carry their own. */
export function messages(schema: z.ZodType, value: unknown): string[] {
  const result = schema.safeParse(value);
  return result.success ? [] : result.error.issues.map((issue) => issue.message);
}
