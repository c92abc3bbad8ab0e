import {
  MAX_CENTS,
  orderSchema,
  parseRecord,
  paymentSchema,
  PUBLIC_CUSTOMER_ID,
  type Order,
  type Payment,
  type PaymentPart,
} from '../../domain';
import { apiError } from '../../service/apiError';
import type { OfflineScope } from '../../service/offlineScope';
import { OutboxConflictError, type Outbox, type OutboxOperation } from '../../service/outbox';
import { createOrderRequestSchema, serviceOrderSchema, type CreditPaymentReceipt } from '../../service/records';
import { CARD_PAYMENT_METHODS, cardIntentPayloadSchema } from './cardTerminals';
import { canonicalJson, canonicalSha256 } from '../core/canonicalJson';
import {
  documentIdOf,
  isRecord,
  preparedTerminalOrderSchema,
  type CheckoutConfirmation,
  type CheckoutPreview,
  type CheckoutResult,
  type CheckoutResultOptions,
  type PreparedTerminalOrder,
} from '../core/gatewayRecords';
import { HANDOFF_CACHE_PREFIX, isCancelledStatus, saleKey, TERMINAL_CHECKOUT_CACHE_PREFIX, type GatewayContext } from '../core/gatewayContext';
import { orderOperationLock } from '../core/orderLock';
import { assertOpenRemoteShift } from '../register/remoteShift';

export const AMOUNTS_MISMATCH_MESSAGE = 'Los importes del pago deben corresponder al total confirmado.';
export const CREDIT_NEEDS_CUSTOMER_MESSAGE = 'Selecciona un cliente para la venta a crédito.';
export const CASH_SHORT_MESSAGE = 'El efectivo recibido no cubre el importe asignado.';
export const CARD_CONFIRMATION_MESSAGE =
  'Confirma la aprobación real de la terminal y captura su referencia. Una simulación no autoriza el pago.';
export const TRANSFER_CONFIRMATION_MESSAGE =
  'Verifica la transferencia recibida y captura la referencia exacta antes de confirmarla.';
export const PAYMENT_STATE_UNVERIFIED_MESSAGE =
  'No se pudo verificar el saldo confirmado del pedido. Consulta su detalle antes de volver a cobrar.';
export const ORVIX_LINKED_ELSEWHERE_MESSAGE = 'La reserva de Orvix está vinculada a otro pedido. Consulta Ventas.';
export const ORVIX_SALE_CHANGED_MESSAGE =
  'La venta vinculada a Orvix cambió de cliente, importe o estado. Consulta Ventas antes de cobrar.';
export const CONFIRM_REAL_SALE_MESSAGE = 'Confirma expresamente esta venta real antes de registrarla.';
export const HANDOFF_IN_PROGRESS_MESSAGE = 'Este pedido se está enviando a caja. Comprueba su entrega antes de cobrar.';
export const TOTAL_CHANGED_MESSAGE =
  'La orden o sus impuestos cambiaron. Revisa y confirma de nuevo el total del servidor.';
export const NO_TERMINAL_INTENT_MESSAGE = 'No hay una intención de terminal de esta orden en la sesión actual.';
export const SESSION_CHANGED_BEFORE_SALE_MESSAGE = 'La sesión cambió antes de enviar la venta.';
export const SALE_UNCONFIRMED_MESSAGE = 'No se pudo confirmar la venta.';
export const CONFIRM_PREPARATION_MESSAGE = 'Confirma la preparación de esta venta real.';
export const TERMINAL_TOTAL_CHANGED_MESSAGE = 'La orden cambió. Confirma otra vez sus importes antes de enviar a terminal.';
export const NO_CARD_AMOUNT_MESSAGE = 'Esta orden no tiene un importe de tarjeta para la terminal.';
export const PAYMENT_CHANGED_MESSAGE =
  'La forma de pago cambió después de preparar la terminal. Consulta el pedido original antes de continuar.';
export const SESSION_CHANGED_BEFORE_PREPARATION_MESSAGE = 'La sesión cambió antes de preparar el pedido.';
export const PREPARED_TOTAL_DIFFERS_MESSAGE =
  'El pedido tiene un total diferente al confirmado. No envíes otro cobro a la terminal.';
export const PREPARATION_UNCONFIRMED_MESSAGE = 'No se pudo confirmar el pedido pendiente.';
export const OTHER_TERMINAL_ORDER_MESSAGE = 'La terminal corresponde a otro pedido.';
export const TERMINAL_CONFIRMATION_REQUIRED_MESSAGE =
  'El cobro de terminal todavía no tiene una confirmación guardada y verificada. Consulta su estado sin volver a enviarlo.';
export const TERMINAL_PAYMENT_UNVERIFIED_MESSAGE =
  'El servidor no confirma el pago esperado de esta terminal. Revisa el pedido y sus abonos antes de continuar.';

const CENTS_PER_PESO = 100;
const COMPLETED_STATUS = 'completed';
const PENDING_STATUS = 'pending';
const APPROVED_STATUS = 'approved';
const STORE_CREDIT_METHOD = 'store_credit';

/** One payment of a sale as the service takes it; the amount in pesos. */
export interface ServicePayment {
  method: 'cash' | 'card' | 'transfer' | 'store_credit';
  amount: number;
  transactionId?: string;
  confirmed?: true;
  attachmentId?: number;
}

interface PaymentEntry {
  method: PaymentPart['method'];
  amountCents: number;
  receivedCents?: number | undefined;
  reference?: string | undefined;
  attachmentId?: number | undefined;
}

function paymentEntries(payment: Payment, totalCents: number): PaymentEntry[] {
  switch (payment.method) {
    case 'cash':
      return [{ method: 'cash', amountCents: totalCents, receivedCents: payment.receivedCents }];
    case 'card':
      return [{ method: 'card', amountCents: totalCents }];
    case 'transfer':
      return [{ method: 'transfer', amountCents: totalCents, reference: payment.reference, attachmentId: payment.attachmentId }];
    default:
      return (payment.parts ?? []).map((part) => ({ ...part }));
  }
}

function entryCents(order: Order, payment: Payment, totalCents: number): PaymentEntry[] {
  const entries = paymentEntries(payment, totalCents).filter((entry) => entry.amountCents !== 0);
  const sum = entries.reduce((total, entry) => total + entry.amountCents, 0);
  if (sum > totalCents || (payment.method === 'mixed' && sum !== totalCents)) throw new Error(AMOUNTS_MISMATCH_MESSAGE);
  if (payment.method === 'credit' && sum < totalCents) entries.push({ method: 'credit', amountCents: totalCents - sum });
  if (order.customer.id === PUBLIC_CUSTOMER_ID && entries.some((entry) => entry.method === 'credit')) {
    throw new Error(CREDIT_NEEDS_CUSTOMER_MESSAGE);
  }
  return entries;
}

/** The payments of a sale as the service takes them, each one checked against what the operator confirmed. */
export function realPayments(
  order: Order,
  payment: Payment,
  totalCents: number,
  confirmation: Partial<CheckoutConfirmation>,
  terminal: boolean,
): ServicePayment[] {
  return entryCents(order, payment, totalCents).map((entry) => {
    if (!Number.isSafeInteger(entry.amountCents) || entry.amountCents < 1 || entry.amountCents > MAX_CENTS) {
      throw new Error(AMOUNTS_MISMATCH_MESSAGE);
    }
    const amount = entry.amountCents / CENTS_PER_PESO;
    switch (entry.method) {
      case 'cash':
        if ((entry.receivedCents ?? entry.amountCents) < entry.amountCents) throw new Error(CASH_SHORT_MESSAGE);
        return { method: 'cash', amount };
      case 'card': {
        if (terminal) return { method: 'card', amount };
        const reference = confirmation.cardReference?.trim() ?? '';
        if (confirmation.cardConfirmed !== true || reference === '') {
          throw apiError('CARD_CONFIRMATION_REQUIRED', CARD_CONFIRMATION_MESSAGE);
        }
        return { method: 'card', amount, transactionId: reference, confirmed: true };
      }
      case 'transfer': {
        const reference = entry.reference?.trim() ?? '';
        if (confirmation.transferConfirmed !== true || reference === '') {
          throw apiError('TRANSFER_CONFIRMATION_REQUIRED', TRANSFER_CONFIRMATION_MESSAGE);
        }
        const transfer: ServicePayment = { method: 'transfer', amount, transactionId: reference, confirmed: true };
        if (entry.attachmentId !== undefined) transfer.attachmentId = entry.attachmentId;
        return transfer;
      }
      case 'credit':
        return { method: STORE_CREDIT_METHOD, amount };
    }
  });
}

const centsOf = (payments: readonly ServicePayment[]) =>
  payments.reduce((sum, entry) => sum + Math.round(entry.amount * CENTS_PER_PESO), 0);

export function checkoutResult(input: unknown, key: string, options: CheckoutResultOptions = {}): CheckoutResult {
  const order = parseRecord(serviceOrderSchema, input);
  const paid = order.paid ?? order.paid_cents;
  const remaining = order.remaining ?? order.remaining_cents;
  const settledCancel = options.canceledRecovery === true && isCancelledStatus(order.order_status) && !remaining;
  if (!settledCancel && (paid === undefined || remaining === undefined || paid + remaining !== order.total)) {
    throw apiError('PAYMENT_STATE_UNVERIFIED', PAYMENT_STATE_UNVERIFIED_MESSAGE);
  }
  const remainingCents = remaining ?? 0;
  return {
    documentId: order.documentId,
    orderNumber: order.order_number,
    totalCents: order.total,
    paidCents: paid ?? 0,
    remainingCents,
    status: order.order_status ?? (remainingCents > 0 ? PENDING_STATUS : COMPLETED_STATUS),
    idempotencyKey: key,
    raw: order,
  };
}

export async function readCheckoutResult(
  gateway: GatewayContext,
  order: Order,
  scope: OfflineScope,
  preview: CheckoutPreview,
  documentId: string,
  key: string,
): Promise<CheckoutResult> {
  const claimed = await gateway.orvixCheckoutState(order, scope);
  if (claimed?.orderDocumentId && claimed.orderDocumentId !== documentId) {
    throw new OutboxConflictError(ORVIX_LINKED_ELSEWHERE_MESSAGE);
  }
  const result = checkoutResult((await gateway.client.order(documentId)).data, key);
  gateway.assertScope(scope);
  if (claimed) {
    const unchanged =
      result.documentId === documentId &&
      result.totalCents === preview.totals.totalCents &&
      (documentIdOf(result.raw.customer) ?? undefined) === order.customer.remoteId &&
      !isCancelledStatus(result.status);
    if (!unchanged) throw new OutboxConflictError(ORVIX_SALE_CHANGED_MESSAGE);
  }
  return result;
}

/** The sale's request, canonical so that a repeat finds the same outbox payload. */
async function saleRequest(
  gateway: GatewayContext,
  order: Order,
  scope: OfflineScope,
  preview: CheckoutPreview,
  payments: readonly ServicePayment[],
  payment: Payment,
  confirmation: CheckoutConfirmation,
  key: string,
): Promise<Record<string, unknown>> {
  const request: Record<string, unknown> = {
    ...gateway.orvixCheckoutMetadata(order, scope),
    lines: preview.lines,
    expectedTotalCents: preview.totals.totalCents,
    expectedQuoteHash: preview.totals.fiscal?.quoteHash,
    customer: order.customer.remoteId ? { documentId: order.customer.remoteId } : undefined,
    payments,
    allowOutOfStock: order.allowOutOfStock || confirmation.allowOutOfStock === true,
    notes: await gateway.serviceNotes(order),
    date: order.saleDate || undefined,
    cod: payment.method === 'cod' ? true : undefined,
    idempotencyKey: key,
    discountApprovalId: confirmation.discountApprovalId,
  };
  return canonicalJson(request) as Record<string, unknown>;
}

function samePreview(fresh: CheckoutPreview, confirmed: CheckoutPreview | undefined): boolean {
  return (
    confirmed !== undefined &&
    fresh.signature === confirmed.signature &&
    fresh.scopeKey === confirmed.scopeKey &&
    fresh.totals.totalCents === confirmed.totals.totalCents &&
    fresh.totals.taxCents === confirmed.totals.taxCents &&
    fresh.totals.fiscal?.quoteHash === confirmed.totals.fiscal?.quoteHash
  );
}

const failureMessage = (failure: unknown, fallback: string) =>
  failure instanceof Error && failure.message ? failure.message : fallback;

/** Records a failed send on its operation; the send's own error is the one reported. */
async function recordSendFailure(outbox: Outbox, key: string, failure: unknown, fallback: string): Promise<never> {
  try {
    await outbox.recordFailure(key, failureMessage(failure, fallback));
  } catch {
    // The journal keeps the operation as it was; the caller still learns why the send stopped.
  }
  throw failure;
}

async function cachedPrepared(outbox: Outbox, orderId: string): Promise<PreparedTerminalOrder | null> {
  const cached = (await outbox.view()).cached(TERMINAL_CHECKOUT_CACHE_PREFIX + orderId);
  return cached === undefined ? null : parseRecord(preparedTerminalOrderSchema, cached);
}

async function hasHandoff(outbox: Outbox, orderId: string): Promise<boolean> {
  return (await outbox.view()).cached(HANDOFF_CACHE_PREFIX + orderId) !== undefined;
}

interface CheckedSale {
  order: Order;
  payment: Payment;
  scope: OfflineScope;
  outbox: Outbox;
}

/** The checks both ways into a sale share: the order, its review state, its scope and a hand-off in flight. */
async function checkSale(gateway: GatewayContext, input: Order, paymentInput: Payment): Promise<CheckedSale> {
  const order = parseRecord(orderSchema, input);
  const scope = gateway.assertOrder(order);
  await gateway.assertOrvixRecoveryNotArchived(order.id, scope);
  gateway.assertScope(scope);
  const payment = parseRecord(paymentSchema, paymentInput);
  const outbox = await gateway.journal(scope);
  if ((await hasHandoff(outbox, order.id)) && !order.orvix?.remoteHandoff?.claimId) {
    throw new OutboxConflictError(HANDOFF_IN_PROGRESS_MESSAGE);
  }
  return { order, payment, scope, outbox };
}

async function withOrderLock<T>(gateway: GatewayContext, orderId: string, work: () => Promise<T>): Promise<T> {
  const release = orderOperationLock(gateway.offlineScope(), orderId);
  try {
    return await work();
  } finally {
    release();
  }
}

export function createCheckout(
  gateway: GatewayContext,
  order: Order,
  payment: Payment,
  confirmation: CheckoutConfirmation,
): Promise<CheckoutResult> {
  if (confirmation.operatorConfirmed !== true) {
    return Promise.reject(apiError('REAL_PAYMENT_CONFIRMATION_REQUIRED', CONFIRM_REAL_SALE_MESSAGE));
  }
  return withOrderLock(gateway, order.id, () => runCheckout(gateway, order, payment, confirmation));
}

async function runCheckout(
  gateway: GatewayContext,
  input: Order,
  paymentInput: Payment,
  confirmation: CheckoutConfirmation,
): Promise<CheckoutResult> {
  const { order, payment, scope, outbox } = await checkSale(gateway, input, paymentInput);
  const preview = await gateway.preview(order);
  if (!samePreview(preview, confirmation.preview)) throw apiError('TOTAL_CHANGED', TOTAL_CHANGED_MESSAGE);
  if (await cachedPrepared(outbox, order.id)) return completeTerminalCheckout(gateway, order, payment, confirmation);
  if (confirmation.existingOrderDocumentId || confirmation.terminalIntentKey) {
    throw new OutboxConflictError(NO_TERMINAL_INTENT_MESSAGE);
  }
  const key = await saleKey(scope, order.id);
  const payments = realPayments(order, payment, preview.totals.totalCents, confirmation, false);
  const request = await saleRequest(gateway, order, scope, preview, payments, payment, confirmation, key);
  const recovered = await gateway.recoverOrvixCheckout(order, scope, preview, request, key);
  if (recovered) return recovered;
  const operation = await outbox.enqueue('CREATE_SALE', request, key);
  if (operation.status === 'synced' && operation.result !== null) return checkoutResult(operation.result, key);
  try {
    gateway.assertScope(scope, SESSION_CHANGED_BEFORE_SALE_MESSAGE);
    await assertOpenRemoteShift(gateway.client, confirmation.expectedSessionId);
    gateway.assertScope(scope, SESSION_CHANGED_BEFORE_SALE_MESSAGE);
    const created = await gateway.client.createOrder(parseRecord(createOrderRequestSchema, request));
    const result = await gateway.readCheckoutResult(order, scope, preview, created.data.documentId, key);
    await outbox.resolve(key, result.raw);
    return result;
  } catch (failure) {
    return recordSendFailure(outbox, key, failure, SALE_UNCONFIRMED_MESSAGE);
  }
}

export function prepareTerminalOrder(
  gateway: GatewayContext,
  order: Order,
  payment: Payment,
  confirmation: CheckoutConfirmation,
): Promise<CheckoutResult> {
  if (confirmation.operatorConfirmed !== true) return Promise.reject(new Error(CONFIRM_PREPARATION_MESSAGE));
  return withOrderLock(gateway, order.id, async () => (await prepareTerminal(gateway, order, payment, confirmation)).result);
}

interface TerminalPreparation {
  result: CheckoutResult;
  prepared: PreparedTerminalOrder;
  payments: ServicePayment[];
  scope: OfflineScope;
  outbox: Outbox;
  order: Order;
}

async function prepareTerminal(
  gateway: GatewayContext,
  input: Order,
  paymentInput: Payment,
  confirmation: CheckoutConfirmation,
): Promise<TerminalPreparation> {
  const { order, payment, scope, outbox } = await checkSale(gateway, input, paymentInput);
  const preview = await gateway.preview(order);
  if (!samePreview(preview, confirmation.preview)) throw apiError('TOTAL_CHANGED', TERMINAL_TOTAL_CHANGED_MESSAGE);
  const payments = realPayments(order, payment, preview.totals.totalCents, confirmation, true);
  const cardAmountCents = centsOf(payments.filter((entry) => entry.method === 'card'));
  if (cardAmountCents === 0) throw new Error(NO_CARD_AMOUNT_MESSAGE);
  const paymentFingerprint = await canonicalSha256({ method: payment.method, payments });
  const stored = await cachedPrepared(outbox, order.id);
  if (stored && stored.paymentFingerprint !== paymentFingerprint) throw new OutboxConflictError(PAYMENT_CHANGED_MESSAGE);
  const key = await saleKey(scope, order.id);
  const others = payments.filter((entry) => entry.method !== 'card');
  const request = await saleRequest(gateway, order, scope, preview, others, payment, confirmation, key);
  const cacheKey = TERMINAL_CHECKOUT_CACHE_PREFIX + order.id;
  const base: PreparedTerminalOrder = {
    preview: stored?.preview ?? { ...preview, lines: [...preview.lines] },
    paymentFingerprint,
    cardAmountCents,
    idempotencyKey: key,
  };
  const keep = async (documentId: string) => {
    const prepared = { ...base, documentId };
    await outbox.cache(cacheKey, prepared);
    return prepared;
  };

  const recovered =
    (await gateway.recoverOrvixCheckout(order, scope, preview, request, key)) ??
    (stored?.documentId ? await gateway.readCheckoutResult(order, scope, preview, stored.documentId, key) : null);
  if (recovered) {
    return { result: recovered, prepared: await keep(recovered.documentId), payments, scope, outbox, order };
  }

  if (!stored) await gateway.cacheOrderEntry(scope, cacheKey, base);
  const operation = await outbox.enqueue('CREATE_SALE', request, key);
  try {
    let documentId = operation.status === 'synced' ? documentIdOf(operation.result) : null;
    if (documentId === null) {
      await assertOpenRemoteShift(gateway.client, confirmation.expectedSessionId);
      gateway.assertScope(scope, SESSION_CHANGED_BEFORE_PREPARATION_MESSAGE);
      const created = await gateway.client.createOrder(parseRecord(createOrderRequestSchema, request));
      documentId = created.data.documentId;
      // Kept before any check: whatever follows, the journal names the order the service made.
      await keep(documentId);
    }
    const result = await gateway.readCheckoutResult(order, scope, preview, documentId, key);
    if (result.totalCents !== preview.totals.totalCents) throw apiError('TOTAL_CHANGED', PREPARED_TOTAL_DIFFERS_MESSAGE);
    await outbox.resolve(key, result.raw);
    return { result, prepared: await keep(documentId), payments, scope, outbox, order };
  } catch (failure) {
    return recordSendFailure(outbox, key, failure, PREPARATION_UNCONFIRMED_MESSAGE);
  }
}

function approvedIntent(
  operation: OutboxOperation,
  order: Order,
  prepared: PreparedTerminalOrder,
  documentId: string,
  terminalIntentKey: string | undefined,
): boolean {
  if (operation.kind !== 'CARD_INTENT' || operation.status !== 'synced') return false;
  if (terminalIntentKey !== undefined && operation.idempotencyKey !== terminalIntentKey) return false;
  const payload = cardIntentPayloadSchema.safeParse(operation.payload);
  if (!payload.success) return false;
  const intent = payload.data;
  const result = operation.result;
  return (
    intent.localOrderId === order.id &&
    intent.existingOrderDocumentId === documentId &&
    intent.cardAmountCents === prepared.cardAmountCents &&
    intent.previewSignature === prepared.preview.signature &&
    intent.scopeKey === prepared.preview.scopeKey &&
    isRecord(result) &&
    result.status === APPROVED_STATUS &&
    result.existingOrderDocumentId === documentId &&
    result.amountCents === prepared.cardAmountCents
  );
}

function confirmsCardPayment(
  receipt: CreditPaymentReceipt,
  scope: OfflineScope,
  documentId: string,
  amountCents: number,
  transactionId: string,
): boolean {
  return (
    receipt.order.documentId === documentId &&
    receipt.branch.documentId === scope.branchId &&
    receipt.tenant.tenantId === scope.tenantId &&
    receipt.payment.status === COMPLETED_STATUS &&
    CARD_PAYMENT_METHODS.includes(receipt.payment.method) &&
    receipt.payment.amount === amountCents &&
    receipt.payment.transactionId === transactionId
  );
}

/** Finishes a sale whose card part a terminal charged: only a journaled approval the service confirms completes it. */
async function completeTerminalCheckout(
  gateway: GatewayContext,
  input: Order,
  paymentInput: Payment,
  confirmation: CheckoutConfirmation,
): Promise<CheckoutResult> {
  const preparation = await prepareTerminal(gateway, input, paymentInput, confirmation);
  const { prepared, payments, scope, outbox, order } = preparation;
  const documentId = preparation.result.documentId;
  if (confirmation.existingOrderDocumentId && confirmation.existingOrderDocumentId !== documentId) {
    throw new OutboxConflictError(OTHER_TERMINAL_ORDER_MESSAGE);
  }
  // Only the order's own charges can be approved for it.
  const approved = (await outbox.view()).operationsOfOrder(order.id).filter((operation) =>
    approvedIntent(operation, order, prepared, documentId, confirmation.terminalIntentKey),
  );
  const intent = approved.length === 1 ? approved[0]! : null;
  const transactionId = intent && isRecord(intent.result) ? intent.result.transactionId : undefined;
  if (typeof transactionId !== 'string' || transactionId === '') {
    throw apiError('TERMINAL_CONFIRMATION_REQUIRED', TERMINAL_CONFIRMATION_REQUIRED_MESSAGE);
  }
  const result = await gateway.readCheckoutResult(order, scope, prepared.preview, documentId, prepared.idempotencyKey);
  const receipts = (await gateway.client.creditPayments(documentId)).data;
  gateway.assertScope(scope);
  const paidCents = centsOf(payments.filter((entry) => entry.method !== STORE_CREDIT_METHOD));
  const verified =
    receipts.some((receipt) => confirmsCardPayment(receipt, scope, documentId, prepared.cardAmountCents, transactionId)) &&
    result.totalCents === prepared.preview.totals.totalCents &&
    result.paidCents === paidCents &&
    result.remainingCents === result.totalCents - paidCents;
  if (!verified) throw apiError('TERMINAL_PAYMENT_UNVERIFIED', TERMINAL_PAYMENT_UNVERIFIED_MESSAGE);
  await outbox.resolve(prepared.idempotencyKey, result.raw);
  return result;
}
