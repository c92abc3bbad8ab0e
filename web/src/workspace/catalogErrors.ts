import { DomainError } from '../domain';

/** A catalogue refusal that screens and the service layer tell apart by code and status. */
export class CatalogError extends DomainError {
  override name = 'CatalogError';
  readonly code: string;
  readonly status: number | undefined;

  constructor(message: string, code: string, status?: number) {
    super(message);
    this.code = code;
    this.status = status;
  }
}

export const CATALOG_WRITE_UNCERTAIN = 'CATALOG_WRITE_UNCERTAIN';

const RETRYABLE_CLIENT_STATUSES = new Set([408, 425, 429]);
const UNCERTAIN_CODES = new Set(['SCOPE_CHANGED', CATALOG_WRITE_UNCERTAIN]);

/** The service answered and said no: the write certainly did not happen. */
export function isDefiniteRefusal(error: unknown): boolean {
  if (typeof error !== 'object' || error === null) return false;
  const { status, code } = error as { status?: unknown; code?: unknown };
  if (typeof status !== 'number' || status < 400 || status > 499 || RETRYABLE_CLIENT_STATUSES.has(status)) return false;
  return !(typeof code === 'string' && UNCERTAIN_CODES.has(code));
}
