// A card charge as the journal keeps it: its entry, the markers written beside it, and the state its
// caller sees.
import { OutboxConflictError, type OutboxOperation, type OutboxView } from '../../service/outbox';
import type { CardPaymentBase, CardPaymentState } from './cardIntentTypes';
import { cardIntentPayloadSchema, type CardIntentPayload } from './cardTerminals';
import { isRecord } from '../core/gatewayRecords';
import { TERMINAL_RESPONSE_CACHE_PREFIX } from '../core/gatewayContext';

export { TERMINAL_RESPONSE_CACHE_PREFIX };
export const TERMINAL_CANCEL_CACHE_PREFIX = 'terminal-cancel:';
export const TERMINAL_RECOVERY_CACHE_PREFIX = 'terminal-recovery:';

export const OTHER_REGISTER_INTENT_MESSAGE = 'La intención pertenece a otra caja.';
export const MIXED_AMOUNTS_MESSAGE = 'El pedido tiene intenciones con importes distintos. Revisa su historial.';
export const AWAITING_CONFIRMATION_MESSAGE = 'Esperando confirmación del pago en Quolvane.';

export const APPROVED_STATUS = 'approved';
export const DECLINED_STATUS = 'declined';
/** The response marker's status when the reply gave none or the request failed. */
export const UNKNOWN_REPLY_STATUS = 'unknown';

/** A journalled charge with its payload read. */
export interface CardIntentEntry {
  operation: OutboxOperation;
  payload: CardIntentPayload;
}

/** What the "terminal-response:" marker keeps of a charge's reply. */
export interface TerminalResponseMarker {
  status: string;
  transactionId: string | null;
  providerIntentId: string | null;
}

/**
 * The newest charge of an order (of the amount, when given), by attempt. Without an amount the
 * order's charges must all be valid, of this scope and of one amount.
 */
export function latestIntent(journal: OutboxView, scopeKey: string, orderId: string, amountCents?: number): CardIntentEntry | null {
  const intents = journal.operationsOfOrder(orderId).filter((operation) => operation.kind === 'CARD_INTENT');
  if (amountCents === undefined) {
    const amounts = new Set<number>();
    for (const operation of intents) {
      const { localOrderId } = operation.payload;
      if (typeof localOrderId === 'string' && localOrderId !== orderId) continue;
      const parsed = cardIntentPayloadSchema.safeParse(operation.payload);
      if (!parsed.success || parsed.data.scopeKey !== scopeKey) throw new OutboxConflictError(OTHER_REGISTER_INTENT_MESSAGE);
      amounts.add(parsed.data.cardAmountCents);
    }
    if (amounts.size > 1) throw new OutboxConflictError(MIXED_AMOUNTS_MESSAGE);
  }
  let newest: CardIntentEntry | null = null;
  for (const operation of intents) {
    // Only the order's own charges are read: the journal keeps every order's.
    if (operation.payload.localOrderId !== orderId) continue;
    const parsed = cardIntentPayloadSchema.safeParse(operation.payload);
    if (!parsed.success || parsed.data.localOrderId !== orderId) continue;
    if (amountCents !== undefined && parsed.data.cardAmountCents !== amountCents) continue;
    if (!newest || parsed.data.attempt > newest.payload.attempt) newest = { operation, payload: parsed.data };
  }
  return newest;
}

/** The entry of the key as it now stands in the journal. */
export function intentEntry(journal: OutboxView, key: string): CardIntentEntry | null {
  const operation = journal.operation(key);
  const parsed = cardIntentPayloadSchema.safeParse(operation?.payload);
  return operation?.kind === 'CARD_INTENT' && parsed.success ? { operation, payload: parsed.data } : null;
}

export function paymentBase(payload: CardIntentPayload): CardPaymentBase {
  return {
    localOrderId: payload.localOrderId,
    previewSignature: payload.previewSignature,
    scopeKey: payload.scopeKey,
    totalCents: payload.totalCents,
    existingOrderDocumentId: payload.existingOrderDocumentId,
    orderNumber: payload.orderNumber,
    amountCents: payload.cardAmountCents,
  };
}

/** The caller's view of a journalled charge. */
export function intentState({ operation, payload }: CardIntentEntry): CardPaymentState {
  const base = { ...paymentBase(payload), terminalIntentKey: operation.idempotencyKey };
  const result = isRecord(operation.result) ? operation.result : {};
  if (result.status === APPROVED_STATUS && typeof result.transactionId === 'string') {
    return { ...base, status: 'approved', transactionId: result.transactionId };
  }
  const status = result.status === DECLINED_STATUS ? 'declined' : operation.status === 'conflict' ? 'uncertain' : 'pending';
  const message =
    operation.lastError !== '' ? operation.lastError : typeof result.message === 'string' ? result.message : AWAITING_CONFIRMATION_MESSAGE;
  return { ...base, status, message, ...(operation.status === 'pending' ? { unsent: true as const } : {}) };
}
