export const DEFAULT_API_ERROR_MESSAGE = 'No se pudo completar la operación en Quolvane.';

/** Longest message taken from a reply body, in code points. */
export const MAX_API_ERROR_MESSAGE_LENGTH = 500;

const PROVIDER_INTENT_ID = /^[A-Za-z0-9_-]{1,200}$/;

/** The status of every code the page raises itself; the service's own codes keep the reply's status. */
export const API_ERROR_STATUS = Object.freeze({
  SCOPE_CHANGED: 409,
  INVALID_RESPONSE: 502,
  REAL_OPERATIONS_DISABLED: 403,
  ORVIX_RESPONSE_MISMATCH: 502,
  POS_UNAVAILABLE: 403,
  SCOPE_MISMATCH: 409,
  MIGRATION_SCOPE_CHANGED: 409,
  CATALOG_WRITE_UNCERTAIN: 503,
  PRODUCT_TAX_BATCH_UNCERTAIN: 503,
  CUSTOMER_MISMATCH: 409,
  PRODUCT_SCOPE_MISMATCH: 409,
  CUSTOMER_SCOPE_MISMATCH: 409,
  SERVICE_STAFF_FORBIDDEN: 403,
  TERMINAL_ORDER_CHANGED: 409,
  TOTAL_CHANGED: 409,
  REAL_PAYMENT_CONFIRMATION_REQUIRED: 409,
  CARD_CONFIRMATION_REQUIRED: 409,
  TRANSFER_CONFIRMATION_REQUIRED: 409,
  TERMINAL_CONFIRMATION_REQUIRED: 409,
  TERMINAL_PAYMENT_UNVERIFIED: 409,
  PAYMENT_STATE_UNVERIFIED: 502,
  QUOTE_CREATE_UNCERTAIN: 409,
  REMOTE_SHIFT_NOT_OPEN: 409,
  REMOTE_SHIFT_CHANGED: 409,
  INVALID_CASH_SESSION: 502,
  INVALID_CASH_POLICY: 502,
  INVALID_CASH_SUMMARY: 502,
  CASH_SCOPE_MISMATCH: 409,
  CASH_SESSION_CHANGED: 409,
  CASH_RECONCILIATION_REQUIRED: 409,
  CASH_KEY_REUSED: 409,
  SHIFT_ALREADY_OPEN: 409,
  APPROVAL_NOT_REQUIRED: 409,
  CUSTOMER_APPROVAL_PENDING: 202,
} as const);

export type ApiErrorCode = keyof typeof API_ERROR_STATUS;

export interface ApiErrorExtras {
  issuanceUncertain?: boolean;
  providerIntentId?: string;
}

/** A failed service call as the page reports it; the message is for the user. */
export class QuolvaneApiError extends Error {
  override name = 'QuolvaneApiError';
  readonly status: number;
  readonly code: string | null;
  // Declared only: absent members stay absent, not present as undefined.
  declare readonly issuanceUncertain?: boolean;
  declare readonly providerIntentId?: string;

  constructor(message: string, status: number, code: string | null = null, extras: ApiErrorExtras = {}) {
    super(message);
    this.status = status;
    this.code = code;
    if (extras.issuanceUncertain !== undefined) this.issuanceUncertain = extras.issuanceUncertain;
    if (extras.providerIntentId !== undefined) this.providerIntentId = extras.providerIntentId;
  }
}

/** An error the page raises with one of its own codes, at the code's status. */
export function apiError(code: ApiErrorCode, message: string): QuolvaneApiError {
  return new QuolvaneApiError(message, API_ERROR_STATUS[code], code);
}

const asObject = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

// Cut on code points so that a long message never ends in half a surrogate pair.
const cutMessage = (message: string): string => Array.from(message).slice(0, MAX_API_ERROR_MESSAGE_LENGTH).join('');

/** The error a reply outside 2xx becomes; any body, also none at all, gives one. */
export function apiErrorFromBody(body: unknown, status: number): QuolvaneApiError {
  const record = asObject(body);
  const inner = record.error;
  const innerRecord = asObject(inner);
  const message = text(inner) ?? text(innerRecord.message) ?? text(record.message) ?? DEFAULT_API_ERROR_MESSAGE;
  const code = text(record.code) ?? text(innerRecord.code) ?? null;
  const extras: ApiErrorExtras = {};
  if (typeof record.issuanceUncertain === 'boolean') extras.issuanceUncertain = record.issuanceUncertain;
  const intent = text(record.providerIntentId);
  if (intent !== undefined && PROVIDER_INTENT_ID.test(intent)) extras.providerIntentId = intent;
  return new QuolvaneApiError(cutMessage(message), status, code, extras);
}
