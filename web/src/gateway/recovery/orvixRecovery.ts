import { parseRecord, uuidSchema } from '../../domain';
import type { OperationKind, Release } from '../../shell';
import type { OrvixRecoveryRecord } from '../../workspace';
import { offlineScopeKey, type OfflineScope } from '../../service/offlineScope';
import { OutboxConflictError, type OutboxOperation } from '../../service/outbox';
import { matchesSubmittedOrder, serviceOrderSchema, type CreditPaymentReceipt } from '../../service/records';
import { cardIntentPayloadSchema, type CardIntentPayload } from '../checkout/cardTerminals';
import { canonicalSha256 } from '../core/canonicalJson';
import { checkoutResult } from '../checkout/checkout';
import { storedHandoffSchema } from '../handoff/counterHandoff';
import {
  isRecord,
  notChargedEvidenceSchema,
  preparedTerminalOrderSchema,
  terminalRecoveryReplySchema,
  type CheckoutResult,
  type NotChargedEvidence,
  type OrvixRecoveryProof,
} from '../core/gatewayRecords';
import {
  HANDOFF_CACHE_PREFIX,
  isCancelledStatus,
  saleKey,
  TERMINAL_CHECKOUT_CACHE_PREFIX,
  TERMINAL_RESPONSE_CACHE_PREFIX,
  type GatewayContext,
} from '../core/gatewayContext';
import { orderOperationLock } from '../core/orderLock';

export type PaymentReceipt = CreditPaymentReceipt;

export const KEPT_FOR_REVIEW_MESSAGE = 'Este pedido se conserva para revisión. No se puede volver a cobrar ni modificar.';
export const REVIEW_RECORD_MISSING_MESSAGE = 'No se confirmó el expediente de revisión del pedido.';
export const PREPARATION_OTHER_SCOPE_MESSAGE = 'La preparación guardada pertenece a otro pedido o ámbito.';
export const HANDOFF_OTHER_SCOPE_MESSAGE = 'La entrega a caja guardada pertenece a otro pedido o ámbito.';
export const STORED_HANDOFF_MISMATCH_MESSAGE = 'La entrega guardada no corresponde a este pedido.';
export const HANDOFF_LINK_UNCONFIRMED_MESSAGE = 'Quolvane no confirmó la entrega a caja y su pedido vinculado.';
export const INTENT_OTHER_SCOPE_MESSAGE = 'La intención de terminal pertenece a otro ámbito.';
export const PROOF_MISMATCH_MESSAGE = 'Las pruebas del pedido no coinciden. Conserva la revisión pendiente.';
export const ORDER_IDENTITY_UNCONFIRMED_MESSAGE = 'Quolvane no confirmó la identidad y el importe del pedido.';
export const RECEIPT_OTHER_SCOPE_MESSAGE = 'La evidencia de pago pertenece a otro pedido o ámbito.';
export const ATTEMPT_CHANGED_MESSAGE = 'El intento cambió durante la consulta. Comprueba de nuevo el pedido.';
export const NOTHING_TO_KEEP_MESSAGE = 'No se pudo identificar el pedido para conservar su revisión.';
export const PREPARED_ORDER_UNKNOWN_MESSAGE = 'No se pudo identificar el pedido preparado.';
export const INTENT_NOT_FOUND_MESSAGE = 'No se encontró la intención original de terminal.';
export const EVIDENCE_MISMATCH_MESSAGE = 'La evidencia no corresponde al intento, ámbito e importe originales.';
export const BANK_IDENTITY_CHANGED_MESSAGE = 'La identidad bancaria cambió. Conserva el pedido para revisión.';
export const CANCELLATION_UNCONFIRMED_MESSAGE = 'No se confirmó la cancelación del pedido.';
export const PAYMENT_EVIDENCE_MESSAGE = 'Hay evidencia de un pago registrado. Conserva el pedido para revisión.';
export const NO_FINAL_ANSWER_MESSAGE = 'No hay confirmación final del intento bancario. Conserva el pedido para revisión.';
export const ATTEMPT_CHANGED_BEFORE_CANCEL_MESSAGE = 'El intento cambió antes de cancelar. Comprueba su estado de nuevo.';
export const CANCELLED_IDENTITY_UNCONFIRMED_MESSAGE = 'No se confirmó la identidad del pedido cancelado.';
export const CANCELLATION_UNCONFIRMED_KEEP_MESSAGE = 'No se confirmó la cancelación del pedido. Conserva su revisión.';

const COMPLETED_STATUS = 'completed';
const APPROVED_STATUS = 'approved';
const NOT_CHARGED_STATUS = 'not_charged';
const CHECK_ACTION = 'check';

export async function listOrvixRecoveries(gateway: GatewayContext, scope: OfflineScope, kind?: OperationKind): Promise<OrvixRecoveryRecord[]> {
  const records = await gateway.recoveryStore(scope, kind).list();
  await gateway.retain(scope, records);
  return records;
}

export async function assertOrvixRecoveryNotArchived(
  gateway: GatewayContext,
  scope: OfflineScope,
  orderId: string,
  kind?: OperationKind,
): Promise<void> {
  const records = await listOrvixRecoveries(gateway, scope, kind);
  if (records.some((record) => record.localOrderId === orderId)) throw new OutboxConflictError(KEPT_FOR_REVIEW_MESSAGE);
}

export async function acquireOrvixRecoveryTransition(gateway: GatewayContext, orderId: string, kind?: OperationKind): Promise<Release> {
  const scope = gateway.offlineScope();
  const release = orderOperationLock(scope, orderId);
  try {
    const records = await listOrvixRecoveries(gateway, scope, kind);
    if (!records.some((record) => record.localOrderId === orderId)) throw new OutboxConflictError(REVIEW_RECORD_MISSING_MESSAGE);
    return release;
  } catch (failure) {
    release();
    throw failure;
  }
}

/** Everything the journal and the service say about one terminal order, or null when nothing names a service order. */
export async function orvixRecoveryProof(
  gateway: GatewayContext,
  scope: OfflineScope,
  orderId: string,
  kind?: OperationKind,
): Promise<OrvixRecoveryProof | null> {
  parseRecord(uuidSchema, orderId);
  const scopeKey = offlineScopeKey(scope);
  const journal = await (await gateway.journal(scope, kind)).view(kind);
  const checkoutKey = await saleKey(scope, orderId);
  const cached = journal.cached(TERMINAL_CHECKOUT_CACHE_PREFIX + orderId);
  const cachedHandoff = journal.cached(HANDOFF_CACHE_PREFIX + orderId);
  const sale = journal.operation(checkoutKey);
  const operations = journal.ordered([
    ...(sale?.kind === 'CREATE_SALE' ? [sale] : []),
    ...journal
      .operationsOfOrder(orderId)
      .filter((operation) => operation.kind === 'CARD_INTENT' && operation.payload.localOrderId === orderId),
  ]);
  if (cached === undefined && cachedHandoff === undefined && operations.length === 0) return null;

  const documentIds = new Set<string>();
  const totals = new Set<number>();
  const orderNumbers = new Set<string>();
  const terminalIntentKeys: string[] = [];
  let chargeSent = false;
  let approvedAmountCents = 0;
  let handoffLink: { documentId: string; orderDocumentId: string | null } | null = null;

  if (cached !== undefined) {
    const prepared = parseRecord(preparedTerminalOrderSchema, cached);
    if (prepared.preview.scopeKey !== scopeKey || prepared.idempotencyKey !== checkoutKey) {
      throw new OutboxConflictError(PREPARATION_OTHER_SCOPE_MESSAGE);
    }
    totals.add(prepared.preview.totals.totalCents);
    if (prepared.documentId) documentIds.add(prepared.documentId);
  }

  if (cachedHandoff !== undefined) {
    const record = parseRecord(storedHandoffSchema, cachedHandoff);
    const { order, payload, preview, response } = record;
    const ours =
      order.id === orderId &&
      order.scope.branchId === scope.branchId &&
      order.scope.registerId === scope.registerId &&
      payload.localOrderId === orderId &&
      payload.registerDocumentId === scope.registerId &&
      preview.scopeKey === scopeKey &&
      preview.totals.totalCents === payload.expectedTotalCents;
    if (!ours) throw new OutboxConflictError(HANDOFF_OTHER_SCOPE_MESSAGE);
    if (response && (response.branchDocumentId !== scope.branchId || !matchesSubmittedOrder(response, payload))) {
      throw new OutboxConflictError(STORED_HANDOFF_MISMATCH_MESSAGE);
    }
    // A refused hand-off never reached the counter: the rest of the journal speaks for the order.
    if (!record.refused) {
      const terminal = (await gateway.client.orvixRead({ localOrderId: orderId }, scope.registerId, kind)).data;
      gateway.assertScope(scope);
      if (!terminal) return null;
      const agrees =
        terminal.branchDocumentId === scope.branchId &&
        matchesSubmittedOrder(terminal, payload) &&
        (!response ||
          (response.documentId === terminal.documentId &&
            (response.orderDocumentId === null || response.orderDocumentId === terminal.orderDocumentId)));
      if (!agrees) throw new OutboxConflictError(HANDOFF_LINK_UNCONFIRMED_MESSAGE);
      totals.add(payload.expectedTotalCents);
      if (terminal.orderDocumentId) documentIds.add(terminal.orderDocumentId);
      handoffLink = { documentId: terminal.documentId, orderDocumentId: terminal.orderDocumentId };
    }
  }

  for (const operation of operations) {
    if (operation.kind === 'CARD_INTENT') {
      const intent = parseRecord(cardIntentPayloadSchema, operation.payload);
      if (intent.scopeKey !== scopeKey) throw new OutboxConflictError(INTENT_OTHER_SCOPE_MESSAGE);
      documentIds.add(intent.existingOrderDocumentId);
      totals.add(intent.totalCents);
      orderNumbers.add(intent.orderNumber);
      terminalIntentKeys.push(operation.idempotencyKey);
      // Only a claimed charge was ever let out: a pending one never reached the provider.
      if (operation.status !== 'pending') chargeSent = true;
      if (isRecord(operation.result) && operation.result.status === APPROVED_STATUS) {
        approvedAmountCents = Math.max(approvedAmountCents, intent.cardAmountCents);
      }
    } else {
      const expected = operation.payload.expectedTotalCents;
      if (typeof expected === 'number') totals.add(expected);
      if (operation.status === 'synced' && operation.result !== null) {
        const sale = parseRecord(serviceOrderSchema, operation.result);
        documentIds.add(sale.documentId);
        totals.add(sale.total);
        orderNumbers.add(sale.order_number);
      }
    }
  }

  if (documentIds.size > 1 || totals.size !== 1 || orderNumbers.size > 1) throw new OutboxConflictError(PROOF_MISMATCH_MESSAGE);
  const [documentId] = documentIds;
  if (documentId === undefined) return null;
  const fingerprint = await canonicalSha256({
    cached: cached ?? null,
    cachedHandoff: cachedHandoff ?? null,
    handoffLink,
    operations,
  });
  const proof: OrvixRecoveryProof = {
    checkoutKey,
    documentId,
    totalCents: [...totals][0]!,
    terminalIntentKeys,
    chargeSent,
    approvedAmountCents,
    handoffOnly: handoffLink !== null && cached === undefined && operations.length === 0,
    fingerprint,
  };
  const [orderNumber] = orderNumbers;
  if (orderNumber !== undefined) proof.orderNumber = orderNumber;
  return proof;
}

export async function readOrvixRecoveryOrder(
  gateway: GatewayContext,
  scope: OfflineScope,
  proof: OrvixRecoveryProof,
  kind?: OperationKind,
): Promise<{ order: CheckoutResult; receipts: PaymentReceipt[] }> {
  const raw = (await gateway.client.order(proof.documentId, kind)).data;
  // A paired terminal may not read the payments of an order it only handed to the counter.
  const receipts =
    gateway.client.isOrvixDevice && proof.handoffOnly ? [] : (await gateway.client.creditPayments(proof.documentId, kind)).data;
  gateway.assertScope(scope);
  const order = checkoutResult(raw, proof.checkoutKey, { canceledRecovery: true });
  const sameOrder =
    order.documentId === proof.documentId &&
    order.totalCents === proof.totalCents &&
    (proof.orderNumber === undefined || order.orderNumber === proof.orderNumber);
  if (!sameOrder) throw new OutboxConflictError(ORDER_IDENTITY_UNCONFIRMED_MESSAGE);
  const ours = (receipt: PaymentReceipt) =>
    receipt.order.documentId === proof.documentId &&
    receipt.order.total === proof.totalCents &&
    receipt.branch.documentId === scope.branchId &&
    receipt.tenant.tenantId === scope.tenantId;
  if (!receipts.every(ours)) throw new OutboxConflictError(RECEIPT_OTHER_SCOPE_MESSAGE);
  return { order, receipts };
}

/** Completed receipts, one per payment document. */
function completedPayments(receipts: readonly PaymentReceipt[]): PaymentReceipt[] {
  const seen = new Map<string, PaymentReceipt>();
  for (const receipt of receipts) {
    if (receipt.payment.status === COMPLETED_STATUS && !seen.has(receipt.payment.documentId)) {
      seen.set(receipt.payment.documentId, receipt);
    }
  }
  return [...seen.values()];
}

/**
 * Keeps the order for review when the service shows it cancelled, when it is already kept, or
 * when asked to keep it; null when nothing is kept. A caller that holds the order lock gives its scope;
 * `kind` is whom its service calls and its reads and writes of the journal and the kept records run for.
 */
export async function preserveOrvixRecovery(
  gateway: GatewayContext,
  orderId: string,
  keep: boolean,
  lockedScope?: OfflineScope,
  kind?: OperationKind,
): Promise<OrvixRecoveryRecord | null> {
  const scope = lockedScope ?? gateway.offlineScope();
  const release = lockedScope ? null : orderOperationLock(scope, orderId);
  try {
    const proof = await gateway.orvixRecoveryProof(scope, orderId, kind);
    if (!proof) return null;
    const { order, receipts } = await gateway.readOrvixRecoveryOrder(scope, proof, kind);
    const cancelled = isCancelledStatus(order.status);
    const store = gateway.recoveryStore(scope, kind);
    const existing = (await store.list()).find((record) => record.localOrderId === orderId);
    if (!cancelled && !keep && !existing) return null;
    const completed = completedPayments(receipts);
    const receiptCents = completed.reduce((sum, receipt) => sum + receipt.payment.amount, 0);
    const recordedPaymentCents = Math.max(order.paidCents, receiptCents, proof.approvedAmountCents);
    const again = await gateway.orvixRecoveryProof(scope, orderId, kind);
    if (!again || again.fingerprint !== proof.fingerprint) throw new OutboxConflictError(ATTEMPT_CHANGED_MESSAGE);
    const now = new Date(gateway.now()).toISOString();
    const saved = await store.save({
      id: crypto.randomUUID(),
      localOrderId: orderId,
      remoteOrderDocumentId: proof.documentId,
      orderNumber: order.orderNumber,
      totalCents: order.totalCents,
      outcome: cancelled ? 'canceledPos' : 'pendingReview',
      remoteStatus: order.status,
      paymentReviewRequired: true,
      paymentState: recordedPaymentCents > 0 ? 'recorded' : proof.chargeSent ? 'unknown' : 'noneRecorded',
      recordedPaymentCents,
      paymentDocumentIds: completed.map((receipt) => receipt.payment.documentId),
      terminalIntentKeys: proof.terminalIntentKeys,
      createdAt: now,
      observedAt: now,
    });
    await gateway.retain(scope, [saved]);
    return saved;
  } finally {
    release?.();
  }
}

export async function archiveOrvixRecoveryForReview(gateway: GatewayContext, orderId: string): Promise<OrvixRecoveryRecord> {
  const record = await preserveOrvixRecovery(gateway, orderId, true);
  if (!record) throw new OutboxConflictError(NOTHING_TO_KEEP_MESSAGE);
  return record;
}

function assertNoPaymentEvidence(proof: OrvixRecoveryProof, order: CheckoutResult, receipts: readonly PaymentReceipt[]): void {
  const paid =
    proof.approvedAmountCents > 0 || order.paidCents > 0 || receipts.some((receipt) => receipt.payment.status === COMPLETED_STATUS);
  if (paid) throw new OutboxConflictError(PAYMENT_EVIDENCE_MESSAGE);
}

function evidenceAgrees(
  evidence: NotChargedEvidence,
  intent: CardIntentPayload,
  proof: OrvixRecoveryProof,
  orderId: string,
  scopeKey: string,
): boolean {
  return (
    evidence.localOrderId === orderId &&
    intent.localOrderId === orderId &&
    evidence.existingOrderDocumentId === proof.documentId &&
    intent.existingOrderDocumentId === proof.documentId &&
    evidence.scopeKey === scopeKey &&
    intent.scopeKey === scopeKey &&
    evidence.totalCents === proof.totalCents &&
    intent.totalCents === proof.totalCents &&
    evidence.amountCents === intent.cardAmountCents &&
    evidence.reference === intent.orderNumber &&
    evidence.provider === intent.provider &&
    (evidence.providerIntentId === null || evidence.providerIntentId.trim() !== '')
  );
}

/** Cancels a prepared order only on the provider's final "not charged" and no payment evidence, checked twice. */
export async function cancelPreparedOrvixOrder(
  gateway: GatewayContext,
  orderId: string,
  evidenceInput: NotChargedEvidence,
): Promise<OrvixRecoveryRecord> {
  const scope = gateway.offlineScope();
  const release = orderOperationLock(scope, orderId);
  try {
    return await cancelPrepared(gateway, scope, orderId, evidenceInput);
  } finally {
    release();
  }
}

async function cancelPrepared(
  gateway: GatewayContext,
  scope: OfflineScope,
  orderId: string,
  evidenceInput: NotChargedEvidence,
): Promise<OrvixRecoveryRecord> {
  const proof = await gateway.orvixRecoveryProof(scope, orderId);
  if (!proof) throw new OutboxConflictError(PREPARED_ORDER_UNKNOWN_MESSAGE);
  const evidence = parseRecord(notChargedEvidenceSchema, evidenceInput);
  const journal = await (await gateway.journal(scope)).view();
  const found = journal.operation(evidence.terminalIntentKey);
  const operation: OutboxOperation | undefined = found?.kind === 'CARD_INTENT' ? found : undefined;
  if (!operation) throw new OutboxConflictError(INTENT_NOT_FOUND_MESSAGE);
  const intent = parseRecord(cardIntentPayloadSchema, operation.payload);
  gateway.assertScope(scope);
  if (!evidenceAgrees(evidence, intent, proof, orderId, offlineScopeKey(scope))) {
    throw new OutboxConflictError(EVIDENCE_MISMATCH_MESSAGE);
  }
  const answered = journal.cached(TERMINAL_RESPONSE_CACHE_PREFIX + evidence.terminalIntentKey);
  if (isRecord(answered) && typeof answered.providerIntentId === 'string' && answered.providerIntentId !== evidence.providerIntentId) {
    throw new OutboxConflictError(BANK_IDENTITY_CHANGED_MESSAGE);
  }

  const first = await gateway.readOrvixRecoveryOrder(scope, proof);
  if (isCancelledStatus(first.order.status)) {
    const kept = await preserveOrvixRecovery(gateway, orderId, false, scope);
    if (!kept) throw new Error(CANCELLATION_UNCONFIRMED_MESSAGE);
    return kept;
  }
  assertNoPaymentEvidence(proof, first.order, first.receipts);

  const reply = parseRecord(
    terminalRecoveryReplySchema,
    await gateway.client.recoverTerminal({
      action: CHECK_ACTION,
      provider: intent.provider,
      providerIntentId: evidence.providerIntentId,
      orderDocumentId: proof.documentId,
      terminalKey: intent.terminalKey,
      amountCents: intent.cardAmountCents,
      reference: intent.orderNumber,
      expectedUserId: scope.userId,
    }),
  );
  gateway.assertScope(scope);
  const notCharged =
    reply.status === NOT_CHARGED_STATUS &&
    reply.providerIntentId === evidence.providerIntentId &&
    reply.orderDocumentId === proof.documentId &&
    reply.reference === intent.orderNumber &&
    reply.amountCents === intent.cardAmountCents;
  if (!notCharged) throw new OutboxConflictError(NO_FINAL_ANSWER_MESSAGE);

  const second = await gateway.readOrvixRecoveryOrder(scope, proof);
  assertNoPaymentEvidence(proof, second.order, second.receipts);
  const again = await gateway.orvixRecoveryProof(scope, orderId);
  if (!again || again.fingerprint !== proof.fingerprint) throw new OutboxConflictError(ATTEMPT_CHANGED_BEFORE_CANCEL_MESSAGE);

  if (!isCancelledStatus(second.order.status)) {
    const cancelled = await gateway.client.cancelOrder(proof.documentId);
    gateway.assertScope(scope);
    if (cancelled.data.documentId !== proof.documentId) throw new OutboxConflictError(CANCELLED_IDENTITY_UNCONFIRMED_MESSAGE);
  }
  const kept = await preserveOrvixRecovery(gateway, orderId, false, scope);
  if (!kept) throw new Error(CANCELLATION_UNCONFIRMED_KEEP_MESSAGE);
  return kept;
}
