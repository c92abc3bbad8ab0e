import { z } from 'zod';
import { orderSchema, parseRecord, PUBLIC_CUSTOMER_ID, type Order } from '../../domain';
import { markTap, type OperationKind, type Release } from '../../shell';
import { QuolvaneApiError } from '../../service/apiError';
import type { OfflineScope } from '../../service/offlineScope';
import { OutboxConflictError, type OutboxView } from '../../service/outbox';
import { matchesSubmittedOrder, orvixSubmitRequestSchema, type OrvixOrder, type OrvixSubmitRequest } from '../../service/records';
import { canonicalSha256 } from '../core/canonicalJson';
import type { CheckoutPreview } from '../core/gatewayRecords';
import { orvixHandoffRecordSchema, type OrvixHandoffRecord } from './handoffRecord';
import { HANDOFF_CACHE_PREFIX, saleKey, TERMINAL_CHECKOUT_CACHE_PREFIX, type GatewayContext } from '../core/gatewayContext';
import { orderOperationLock } from '../core/orderLock';

export const HANDOFF_INVALID_MESSAGE = 'El pedido de Orvix no es válido para entregar a caja.';
export const HANDOFF_CHANGED_MESSAGE = 'El pedido cambió después de enviarse a caja. Conserva su identidad original.';
export const HANDOFF_UNCONFIRMED_MESSAGE = 'No se pudo confirmar si el pedido llegó a caja.';
export const HANDOFF_NEEDS_PREVIEW_MESSAGE = 'Actualiza el importe del pedido antes de enviarlo a caja.';
export const HANDOFF_AMOUNT_CHANGED_MESSAGE = 'El importe del pedido cambió. Actualízalo antes de enviarlo a caja.';
export const HANDOFF_OTHER_ORDER_MESSAGE = 'Quolvane devolvió un pedido distinto. No se emitió el ticket.';
export const HANDOFF_SCOPE_CHANGED_MESSAGE = 'La cuenta o caja cambió.';
export const JOURNAL_SCOPE_CHANGED_MESSAGE = 'La cuenta, sucursal o caja cambió.';
export const CHECKOUT_PREPARED_MESSAGE =
  'Este pedido tiene una preparación de cobro. Consulta su estado antes de cambiarlo o iniciar otro pedido.';
export const FOLIO_UNCONFIRMED_MESSAGE = 'El pedido pendiente no tiene confirmación de ese folio.';
export const REGISTER_CHANGED_MESSAGE = 'La caja cambió.';

/** The counter takes at most this many lines; a longer order is refused before anything is kept. */
export const MAX_COUNTER_LINES = 100;

// Statuses that say "try again later" rather than refusing the request itself.
const RETRYABLE_CLIENT_STATUSES: ReadonlySet<number> = new Set([408, 425, 429]);
const SCOPE_CHANGED_CODE = 'SCOPE_CHANGED';

/** The service answered and refused: the request certainly did not take effect. */
export function isDefiniteRefusal(failure: unknown): boolean {
  return (
    failure instanceof QuolvaneApiError &&
    failure.status >= 400 &&
    failure.status < 500 &&
    !RETRYABLE_CLIENT_STATUSES.has(failure.status) &&
    failure.code !== SCOPE_CHANGED_CODE
  );
}

/** A stored hand-off; `refused` marks a request the service refused and does not hold. */
export const storedHandoffSchema = orvixHandoffRecordSchema.extend({ refused: z.literal(true).optional() });
export type StoredHandoff = z.output<typeof storedHandoffSchema>;

/** The hand-off record of the order, when one exists and still holds the order. */
export function activeHandoff(journal: Pick<OutboxView, 'cached'>, orderId: string): OrvixHandoffRecord | null {
  const cached = journal.cached(HANDOFF_CACHE_PREFIX + orderId);
  if (cached === undefined) return null;
  const { refused, ...record } = parseRecord(storedHandoffSchema, cached);
  return refused ? null : record;
}

/**
 * Refuses when the journal holds a checkout preparation, a sale, a card intent or (unless allowed) a
 * hand-off; `kind` is whom its reads run for.
 */
export async function journalCheck(
  gateway: GatewayContext,
  scope: OfflineScope,
  orderId: string,
  handoffAllowed: boolean,
  kind?: OperationKind,
): Promise<OutboxView> {
  await gateway.assertOrvixRecoveryNotArchived(orderId, scope, kind);
  gateway.assertScope(scope, JOURNAL_SCOPE_CHANGED_MESSAGE);
  const journal = await (await gateway.journal(scope, kind)).view(kind);
  const key = await saleKey(scope, orderId);
  const prepared =
    journal.cached(TERMINAL_CHECKOUT_CACHE_PREFIX + orderId) !== undefined ||
    journal.operation(key)?.kind === 'CREATE_SALE' ||
    hasCardIntent(journal, orderId) ||
    (!handoffAllowed && activeHandoff(journal, orderId) !== null);
  if (prepared) throw new OutboxConflictError(CHECKOUT_PREPARED_MESSAGE);
  return journal;
}

function hasCardIntent(journal: OutboxView, orderId: string): boolean {
  return journal
    .operationsOfOrder(orderId)
    .some((operation) => operation.kind === 'CARD_INTENT' && operation.payload.localOrderId === orderId);
}

/** Runs work under the order lock; work keeps the release on success, the lock is freed on failure. */
async function underLock<T>(scope: OfflineScope, orderId: string, work: (release: Release) => Promise<T>): Promise<T> {
  const release = orderOperationLock(scope, orderId);
  try {
    return await work(release);
  } catch (failure) {
    release();
    throw failure;
  }
}

export async function acquireOrvixOrderMutation(gateway: GatewayContext, orderId: string, kind?: OperationKind): Promise<Release> {
  markTap('gateway');
  const scope = gateway.offlineScope();
  return underLock(scope, orderId, async (release) => {
    await journalCheck(gateway, scope, orderId, false, kind);
    markTap('checked');
    return release;
  });
}

export async function assertOrvixOrderMutable(gateway: GatewayContext, orderId: string): Promise<void> {
  (await acquireOrvixOrderMutation(gateway, orderId))();
}

export async function acquireOrvixCounterImport(gateway: GatewayContext, orderId: string, documentId: string): Promise<Release> {
  const scope = gateway.offlineScope();
  return underLock(scope, orderId, async (release) => {
    const state = await journalCheck(gateway, scope, orderId, true);
    const record = activeHandoff(state, orderId);
    if (record && record.response?.documentId !== documentId) throw new OutboxConflictError(FOLIO_UNCONFIRMED_MESSAGE);
    gateway.assertScope(scope, HANDOFF_SCOPE_CHANGED_MESSAGE);
    return release;
  });
}

/**
 * True when the journal holds the order's card preparation and nothing after it: no card intent (so no
 * charge can have been sent) and no hand-off to the counter. The order was prepared and never charged.
 */
export async function hasOrvixPreparationOnly(gateway: GatewayContext, orderId: string): Promise<boolean> {
  const scope = gateway.offlineScope();
  const journal = await (await gateway.journal(scope)).view();
  const key = await saleKey(scope, orderId);
  gateway.assertScope(scope, REGISTER_CHANGED_MESSAGE);
  const prepared =
    journal.cached(TERMINAL_CHECKOUT_CACHE_PREFIX + orderId) !== undefined || journal.operation(key)?.kind === 'CREATE_SALE';
  return prepared && !hasCardIntent(journal, orderId) && activeHandoff(journal, orderId) === null;
}

export async function hasOrvixCounterSubmission(gateway: GatewayContext, orderId: string): Promise<boolean> {
  const scope = gateway.offlineScope();
  const journal = await (await gateway.journal(scope)).view();
  gateway.assertScope(scope, REGISTER_CHANGED_MESSAGE);
  return activeHandoff(journal, orderId) !== null;
}

function counterDetails(order: Order): NonNullable<Order['orvix']> {
  const details = order.orvix;
  const valid =
    details !== undefined &&
    order.customer.id === PUBLIC_CUSTOMER_ID &&
    order.discount.kind === 'none' &&
    !order.quoteMode &&
    order.lines.length <= MAX_COUNTER_LINES;
  if (!valid) throw new Error(HANDOFF_INVALID_MESSAGE);
  return details;
}

function counterLines(order: Order): OrvixSubmitRequest['lines'] {
  return order.lines.map((line) => {
    if (!line.product.remoteId) throw new Error(HANDOFF_INVALID_MESSAGE);
    return { productDocumentId: line.product.remoteId, quantity: line.quantity };
  });
}

/** Reads the terminal order by the local order; null only when the service says it has none. */
async function readSubmitted(gateway: GatewayContext, scope: OfflineScope, orderId: string): Promise<OrvixOrder | null> {
  gateway.assertScope(scope, HANDOFF_SCOPE_CHANGED_MESSAGE);
  const reply = await gateway.client.orvixRead({ localOrderId: orderId }, scope.registerId);
  gateway.assertScope(scope, HANDOFF_SCOPE_CHANGED_MESSAGE);
  if (reply.data) return reply.data;
  if (reply.missing !== true) throw new OutboxConflictError(HANDOFF_UNCONFIRMED_MESSAGE);
  return null;
}

/** Hands a terminal order to the counter once: the request is journaled before it is sent and read before it is repeated. */
export async function submitOrvixToCounter(
  gateway: GatewayContext,
  input: Order,
  confirmed: CheckoutPreview | null | undefined,
): Promise<Order> {
  const order = parseRecord(orderSchema, input);
  const scope = gateway.offlineScope();
  const release = orderOperationLock(scope, order.id);
  try {
    return await submit(gateway, scope, order, confirmed);
  } finally {
    release();
  }
}

async function submit(
  gateway: GatewayContext,
  scope: OfflineScope,
  order: Order,
  confirmed: CheckoutPreview | null | undefined,
): Promise<Order> {
  gateway.assertOrder(order);
  const state = await journalCheck(gateway, scope, order.id, true);
  const details = counterDetails(order);
  const lines = counterLines(order);
  const note = details.note.trim();
  const fingerprint = await canonicalSha256({ localOrderId: order.id, scope, lines, fulfillment: details.fulfillment, note });
  const outbox = await gateway.journal(scope);
  const cacheKey = HANDOFF_CACHE_PREFIX + order.id;

  let record = activeHandoff(state, order.id);
  let terminal: OrvixOrder | null = null;
  if (record) {
    if (record.fingerprint !== fingerprint) throw new OutboxConflictError(HANDOFF_CHANGED_MESSAGE);
    terminal = await readSubmitted(gateway, scope, order.id);
  } else {
    if (!confirmed) throw new Error(HANDOFF_NEEDS_PREVIEW_MESSAGE);
    const fresh = await gateway.preview(order);
    const quoteHash = fresh.totals.fiscal?.quoteHash;
    const unchanged =
      quoteHash !== undefined &&
      fresh.signature === confirmed.signature &&
      fresh.scopeKey === confirmed.scopeKey &&
      fresh.totals.totalCents === confirmed.totals.totalCents &&
      quoteHash === confirmed.totals.fiscal?.quoteHash;
    if (!unchanged) throw new OutboxConflictError(HANDOFF_AMOUNT_CHANGED_MESSAGE);
    const payload = parseRecord(orvixSubmitRequestSchema, {
      registerDocumentId: scope.registerId,
      localOrderId: order.id,
      fulfillment: details.fulfillment,
      note,
      lines,
      expectedTotalCents: fresh.totals.totalCents,
      expectedQuoteHash: quoteHash,
    });
    const preview = { signature: fresh.signature, scopeKey: fresh.scopeKey, totals: fresh.totals };
    record = parseRecord(orvixHandoffRecordSchema, { fingerprint, order, preview, payload });
    await gateway.cacheOrderEntry(scope, cacheKey, record);
  }

  terminal ??= await send(gateway, scope, record, cacheKey);
  if (terminal.branchDocumentId !== scope.branchId || !matchesSubmittedOrder(terminal, record.payload)) {
    throw new OutboxConflictError(HANDOFF_OTHER_ORDER_MESSAGE);
  }
  const answered = parseRecord(orvixHandoffRecordSchema, { ...record, response: terminal });
  await outbox.cache(cacheKey, answered);
  const submitted = answered.order;
  return parseRecord(orderSchema, {
    ...submitted,
    orvix: {
      ...submitted.orvix,
      submittedAt: new Date(terminal.createdAt).toISOString(),
      receiptTotals: answered.preview.totals,
      remoteHandoff: {
        documentId: terminal.documentId,
        folio: terminal.folio,
        requestedTotalCents: terminal.quote.totalCents,
        status: terminal.status,
      },
    },
  });
}

async function send(gateway: GatewayContext, scope: OfflineScope, record: OrvixHandoffRecord, cacheKey: string): Promise<OrvixOrder> {
  gateway.assertScope(scope, HANDOFF_SCOPE_CHANGED_MESSAGE);
  try {
    const reply = await gateway.client.orvixSubmit(record.payload);
    gateway.assertScope(scope, HANDOFF_SCOPE_CHANGED_MESSAGE);
    return reply.data;
  } catch (failure) {
    // Any doubt in this check leaves the record holding the order; the send's own error is reported.
    if (isDefiniteRefusal(failure)) await markRefusedWhenMissing(gateway, scope, record, cacheKey).catch(() => undefined);
    throw failure;
  }
}

/**
 * A request the service refused outright and then says it does not hold frees the order: the
 * record is marked refused, so it no longer locks the order.
 */
async function markRefusedWhenMissing(
  gateway: GatewayContext,
  scope: OfflineScope,
  record: OrvixHandoffRecord,
  cacheKey: string,
): Promise<void> {
  gateway.assertScope(scope, HANDOFF_SCOPE_CHANGED_MESSAGE);
  const reply = await gateway.client.orvixRead({ localOrderId: record.payload.localOrderId }, scope.registerId);
  gateway.assertScope(scope, HANDOFF_SCOPE_CHANGED_MESSAGE);
  if (reply.data === null && reply.missing === true) {
    await (await gateway.journal(scope)).cache(cacheKey, parseRecord(storedHandoffSchema, { ...record, refused: true }));
  }
}
