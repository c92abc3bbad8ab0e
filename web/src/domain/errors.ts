import type { z } from 'zod';
// The Spanish messages alone: this module is part of the start screens, which load no schema library.
import spanishLocale from 'zod/v4/locales/es.js';

/** A refusal of a domain rule; the message is the sentence shown to the user. */
export class DomainError extends Error {
  override name = 'DomainError';
}

export interface ValidationIssue {
  /** Dotted path of the failing value, empty for the record itself. */
  path: string;
  message: string;
}

/** A record that failed its schema; lists every failing path. */
export class RecordValidationError extends Error {
  override name = 'RecordValidationError';
  readonly issues: readonly ValidationIssue[];

  constructor(issues: readonly ValidationIssue[]) {
    super(issues[0]?.message ?? 'Los datos no son válidos.');
    this.issues = issues;
  }
}

// Library messages in the users' language; our own record messages take precedence.
const spanishMessages = spanishLocale().localeError;

/** Parses a value with a record schema: the checked, defaulted record or a RecordValidationError. */
export function parseRecord<S extends z.ZodType>(schema: S, value: unknown): z.output<S> {
  // Parsing with an error map is several times slower even when nothing fails, and records are
  // parsed on every total; the messages are only needed for a value that fails, so it is parsed again.
  const result = schema.safeParse(value);
  if (result.success) return result.data;
  const failure = schema.safeParse(value, { error: spanishMessages });
  const issues = failure.success ? result.error.issues : failure.error.issues;
  throw new RecordValidationError(issues.map((issue) => ({ path: issue.path.map(String).join('.'), message: issue.message })));
}
