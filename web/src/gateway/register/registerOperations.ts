// The register's side of the live gateway: catalogue and customer reads mapped into workspace records,
// quotes sent at most once per order, balance payments answered from their journal when repeated, order
// cancellation, and the shift calls that pass straight to the service.
import { z } from 'zod';
import { orderSchema, parseRecord, paymentPartSchema, type Customer, type Order, type PaymentPart, type Product, type Totals } from '../../domain';
import { isCardPaymentMethod } from '../../workspace';
import { QuolvaneApiError, apiError } from '../../service/apiError';
import { type OfflineScope } from '../../service/offlineScope';
import { OutboxConflictError, type OutboxOperation } from '../../service/outbox';
import type { CreditPaymentReceipt } from '../../service/records';
import type { ServiceClient } from '../../service/serviceClient';
import { totalsFromQuoteAmounts } from '../../domain/taxQuote';
import { canonicalSha256 } from '../core/canonicalJson';
import { classificationIndex, mapServiceCustomer, mapServiceProduct, normalizeTaxCode } from '../core/catalogMapping';
import type { CheckoutConfirmation, CheckoutResult, PreparedLine } from '../core/gatewayRecords';
import { documentIdOf } from '../core/gatewayRecords';
import type { GatewayContext } from '../core/gatewayContext';
import { relationDocumentId } from './cashSessionRecords';
import { assertOpenRemoteShift } from './remoteShift';
import { isDefiniteRefusal } from '../handoff/counterHandoff';

export const DOWNLOAD_SCOPE_CHANGED_MESSAGE = 'La sesión cambió durante la descarga.';
export const PRODUCT_SCOPE_CHANGED_MESSAGE = 'La sesión cambió durante la consulta del producto.';
export const OTHER_PRODUCT_MESSAGE = 'El detalle recibido no corresponde al producto solicitado.';
export const READ_SCOPE_CHANGED_MESSAGE = 'La sesión cambió durante la consulta.';
export const OTHER_CUSTOMER_MESSAGE = 'El servidor devolvió otro cliente.';
export const INVALID_VALIDITY_MESSAGE = 'La vigencia de cotización no es válida.';
export const QUOTE_SCOPE_CHANGED_MESSAGE = 'La sesión cambió antes de crear la cotización.';
export const QUOTE_SEND_SCOPE_CHANGED_MESSAGE = 'La sesión cambió antes de enviar la cotización.';
export const QUOTE_UNCERTAIN_MESSAGE =
  'La creación de esta cotización tiene un resultado incierto. Búscala en el historial y vincula el documento existente antes de repetir.';
export const QUOTE_CLAIM_MESSAGE = 'Creación de cotización enviada; pendiente de respuesta o conciliación.';
export const NO_UNCERTAIN_QUOTE_MESSAGE = 'No hay una creación incierta de esta orden para conciliar.';
export const LINK_SCOPE_CHANGED_MESSAGE = 'La sesión cambió antes de vincular la cotización.';
export const QUOTE_MISMATCH_MESSAGE =
  'La cotización seleccionada no coincide con la sucursal, cliente, productos e importes de esta preparación.';
export const QUOTE_ACTIVE_MESSAGE = 'La cotización ya tiene actividad comercial. Ábrela desde el historial sin volver a crearla.';
export const QUOTE_DELIVERY_MESSAGE =
  'Selecciona el canal y destinatario para enviar la cotización. El estado enviada requiere una entrega real.';
export const CONFIRM_BALANCE_MESSAGE = 'Confirma el abono real antes de guardarlo.';
export const CREDIT_WITH_CREDIT_MESSAGE = 'No puedes liquidar una deuda con otro crédito.';
export const CASH_SHORT_MESSAGE = 'El efectivo no cubre el abono.';
export const CONFIRM_CARD_MESSAGE = 'Confirma la terminal y captura su referencia.';
export const CONFIRM_TRANSFER_MESSAGE = 'Confirma la transferencia y su referencia.';
export const BALANCE_KEY_REUSED_MESSAGE = 'La clave del abono ya conserva otro pedido o importe.';
export const RECEIPT_UNVERIFIED_MESSAGE =
  'El recibo no confirma el pedido, importe y forma de pago solicitados. Revisa el historial antes de volver a cobrar.';
export const BALANCE_SCOPE_CHANGED_MESSAGE = 'La sesión cambió antes de registrar el abono.';
export const CONFIRM_CANCEL_MESSAGE = 'Confirma la cancelación de la venta.';

export const QUOTE_KEY_PREFIX = 'zelto-quote:';
export const QUOTE_CACHE_PREFIX = 'quote:';
export const BALANCE_CACHE_PREFIX = 'credit-payment:';
const DEFAULT_CURRENCY = 'MXN';
const NOON_UTC = 'T12:00:00.000Z';

type RegisterGateway = GatewayContext<ServiceClient>;

// ---- Reads ----

function mappingContext(scope: OfflineScope, categories: readonly unknown[]) {
  return { tenantId: scope.tenantId, branchId: scope.branchId, classifications: classificationIndex(categories) };
}

export async function allProducts(gateway: RegisterGateway): Promise<Product[]> {
  const scope = gateway.offlineScope();
  const [products, categories] = await Promise.all([gateway.client.allProducts(), gateway.client.categories()]);
  gateway.assertScope(scope, DOWNLOAD_SCOPE_CHANGED_MESSAGE);
  const context = mappingContext(scope, categories.data);
  return products.map((product) => mapServiceProduct(product, context));
}

export async function product(gateway: RegisterGateway, id: string): Promise<Product> {
  const scope = gateway.offlineScope();
  const [detail, categories] = await Promise.all([gateway.client.product(id), gateway.client.categories()]);
  gateway.assertScope(scope, PRODUCT_SCOPE_CHANGED_MESSAGE);
  if (detail.data.documentId !== id) throw new OutboxConflictError(OTHER_PRODUCT_MESSAGE);
  return mapServiceProduct(detail.data, mappingContext(scope, categories.data));
}

function assertReadScope(gateway: RegisterGateway, scope: OfflineScope): void {
  try {
    gateway.assertScope(scope, READ_SCOPE_CHANGED_MESSAGE);
  } catch {
    throw apiError('SCOPE_CHANGED', READ_SCOPE_CHANGED_MESSAGE);
  }
}

export async function customers(gateway: RegisterGateway, text = ''): Promise<Customer[]> {
  const scope = gateway.offlineScope();
  let listed;
  try {
    listed = await gateway.client.customersWithCredit(text);
  } catch (failure) {
    if (!(failure instanceof QuolvaneApiError && failure.status === 403)) throw failure;
    assertReadScope(gateway, scope);
    listed = await gateway.client.customers(text);
  }
  assertReadScope(gateway, scope);
  return listed.data.map((customer) => mapServiceCustomer(customer, scope.tenantId));
}

export async function customer(gateway: RegisterGateway, id: string): Promise<Customer> {
  const scope = gateway.offlineScope();
  const detail = await gateway.client.customerCredit(id);
  assertReadScope(gateway, scope);
  if (detail.data.documentId !== id) throw apiError('CUSTOMER_MISMATCH', OTHER_CUSTOMER_MESSAGE);
  return mapServiceCustomer(detail.data, scope.tenantId);
}

// ---- Quotes ----

/** A prepared line as a quote line of the service. */
export function quoteLine(line: PreparedLine): Record<string, unknown> {
  const gross = line.price * line.qty;
  return {
    name: line.name,
    sku: line.sku,
    qty: line.qty,
    unit_price_cents: line.price,
    discount_percent: line.price === 0 || line.qty === 0 ? 0 : (line.discountCents * 100) / gross,
    discounted_unit_price_cents: line.qty === 0 ? 0 : Math.floor((gross - line.discountCents) / line.qty),
    discount_cents: line.discountCents,
    tax_category_code: line.taxCategory,
    ...(line.productDocumentId === undefined ? {} : { productDocumentId: line.productDocumentId }),
  };
}

/** The order's quote key in the scope: the outbox key of its creation. */
export async function quoteKey(scope: OfflineScope, orderId: string): Promise<string> {
  return QUOTE_KEY_PREFIX + (await canonicalSha256({ scope, orderId }));
}

function validityDate(value: string | undefined): string | null {
  if (value === undefined || value === null || value === '') return null;
  const real = /^\d{4}-\d{2}-\d{2}$/.test(value) && new Date(value + NOON_UTC).toISOString().slice(0, 10) === value;
  if (!real) throw new QuolvaneApiError(INVALID_VALIDITY_MESSAGE, 400);
  return value;
}

export interface CreatedQuote {
  documentId: string;
  number: string;
  raw: Record<string, unknown>;
  totals: Totals;
}

export async function createQuote(gateway: RegisterGateway, input: Order, validUntil?: string): Promise<CreatedQuote> {
  const order = parseRecord(orderSchema, input);
  const scope = gateway.assertOrder(order);
  const lines = gateway.preparedLines(order);
  const validity = validityDate(validUntil);
  const notes = await gateway.serviceNotes(order);
  gateway.assertScope(scope, QUOTE_SCOPE_CHANGED_MESSAGE);
  const preview = await gateway.preview(order);
  const request = {
    expectedTotalCents: preview.totals.totalCents,
    ...(preview.totals.fiscal?.quoteHash ? { expectedQuoteHash: preview.totals.fiscal.quoteHash } : {}),
    currency_code: gateway.client.store.getState().context?.tenant.currencyCode ?? DEFAULT_CURRENCY,
    quote_status: 'draft',
    ...(order.customer.remoteId ? { customer: { documentId: order.customer.remoteId } } : {}),
    lines: lines.map(quoteLine),
  };
  const key = await quoteKey(scope, order.id);
  const outbox = await gateway.journal(scope);
  const payload = {
    request,
    signature: await canonicalSha256(gateway.signatureInput(order, lines)),
    validUntil: validity,
    notes,
    localOrderId: order.id,
  };
  const operation = await outbox.enqueue('CREATE_QUOTE', payload, key);
  const cached = (await outbox.view()).cached(QUOTE_CACHE_PREFIX + order.id);
  let documentId = documentIdOf(cached) ?? documentIdOf(operation.result);
  if (documentId === null) {
    if (operation.status !== 'pending' && operation.status !== 'failed') throw apiError('QUOTE_CREATE_UNCERTAIN', QUOTE_UNCERTAIN_MESSAGE);
    gateway.assertScope(scope, QUOTE_SEND_SCOPE_CHANGED_MESSAGE);
    await outbox.claimNonIdempotent(key, QUOTE_CLAIM_MESSAGE, true);
    let created;
    try {
      created = await gateway.client.createQuote(request);
    } catch (failure) {
      if (isDefiniteRefusal(failure)) await outbox.recordFailure(key, (failure as Error).message);
      throw failure;
    }
    documentId = created.data.documentId;
    await outbox.resolve(key, { documentId });
    await outbox.cache(QUOTE_CACHE_PREFIX + order.id, { documentId });
  }
  let quote = (await gateway.client.quoteDetail(documentId)).data;
  if (validity !== null || notes !== '') {
    await gateway.client.updateFullQuote(documentId, { ...quote, ...(validity === null ? {} : { valid_until: validity }), notes });
    quote = (await gateway.client.quoteDetail(documentId)).data;
  }
  const number = typeof quote.quote_number === 'string' && quote.quote_number !== '' ? quote.quote_number : documentId;
  return { documentId, number, raw: quote, totals: quoteTotals(quote, order, lines, preview.totals) };
}

const snapshotSchema = z.looseObject({
  version: z.literal(2),
  subtotal_cents: z.int(),
  tax_cents: z.int(),
  total_cents: z.int(),
  lines: z.array(z.looseObject({ id: z.union([z.number(), z.string()]), net: z.int(), tax: z.int(), gross: z.int() })),
  taxSummary: z.array(z.any()).default([]),
});

/** The quote's stored tax breakdown, checked against the order, when it has one; else the preview's. */
function quoteTotals(quote: Record<string, unknown>, order: Order, lines: readonly PreparedLine[], previewTotals: Totals): Totals {
  const snapshot = snapshotSchema.safeParse(quote.tax_snapshot);
  if (!snapshot.success) return previewTotals;
  const { data } = snapshot;
  const refs = lines.map((line, index) => ({ productId: order.lines[index]!.product.id, remoteId: line.id, discountCents: line.discountCents }));
  const units = order.lines.reduce((sum, line) => sum + line.quantity, 0);
  return totalsFromQuoteAmounts(
    {
      ...data,
      subtotal: data.subtotal_cents,
      taxTotal: data.tax_cents,
      total: data.total_cents,
      lines: data.lines.map((line) => ({ ...line, id: Number(line.id) })),
      taxSummary: data.taxSummary,
    },
    refs,
    units,
  );
}

async function quoteOperation(gateway: RegisterGateway, orderId: string): Promise<{ scope: OfflineScope; operation: OutboxOperation | undefined }> {
  const scope = gateway.offlineScope();
  const key = await quoteKey(scope, orderId);
  const operation = (await (await gateway.journal(scope)).view()).operation(key);
  return { scope, operation: operation?.kind === 'CREATE_QUOTE' ? operation : undefined };
}

export async function quoteCreationUncertain(gateway: RegisterGateway, orderId: string): Promise<boolean> {
  const { operation } = await quoteOperation(gateway, orderId);
  return operation?.status === 'conflict' && documentIdOf(operation.result) === null;
}

/** A quote line in the form both sides can be compared in. */
function normalLine(line: Record<string, unknown>) {
  const unit = Number(line.unit_price_cents);
  const qty = Number(line.qty);
  const discount =
    typeof line.discount_cents === 'number' ? line.discount_cents : Math.round((unit * qty * Number(line.discount_percent ?? 0)) / 100);
  return [line.name, line.sku, qty, unit, unit * qty - discount, normalizeTaxCode(String(line.tax_category_code ?? ''))];
}

export async function linkCreatedQuote(gateway: RegisterGateway, orderId: string, documentId: string) {
  const { scope, operation } = await quoteOperation(gateway, orderId);
  if (operation?.status !== 'conflict') throw new OutboxConflictError(NO_UNCERTAIN_QUOTE_MESSAGE);
  const quote = (await gateway.client.quoteDetail(documentId)).data;
  gateway.assertScope(scope, LINK_SCOPE_CHANGED_MESSAGE);
  const request = (operation.payload.request ?? {}) as Record<string, unknown>;
  const requestLines = Array.isArray(request.lines) ? (request.lines as Record<string, unknown>[]) : [];
  const same =
    relationDocumentId(quote.branch) === scope.branchId &&
    quote.currency_code === request.currency_code &&
    (relationDocumentId(quote.customer) ?? null) === (relationDocumentId(request.customer) ?? null) &&
    JSON.stringify(quote.lines.map(normalLine)) === JSON.stringify(requestLines.map(normalLine));
  if (!same) throw new OutboxConflictError(QUOTE_MISMATCH_MESSAGE);
  if (quote.quote_status !== 'draft') throw new OutboxConflictError(QUOTE_ACTIVE_MESSAGE);
  const outbox = await gateway.journal(scope);
  await outbox.resolve(operation.idempotencyKey, { documentId });
  await outbox.cache(QUOTE_CACHE_PREFIX + orderId, { documentId });
  return quote;
}

export interface QuoteDelivery {
  channel: string;
  recipient: string;
}

export async function setQuoteStatus(gateway: RegisterGateway, id: string, status: string, delivery?: QuoteDelivery) {
  const client = gateway.client;
  if (status === 'accepted') {
    const accepted = await client.acceptQuote(id);
    const order = await client.order(accepted.order.documentId);
    const quote = (await client.quoteDetail(id)).data;
    return { quote, order: gateway.checkoutResult(order.data, QUOTE_CACHE_PREFIX + id) };
  }
  if (status === 'rejected') {
    await client.rejectQuote(id);
    return { quote: (await client.quoteDetail(id)).data, order: null };
  }
  if (!delivery?.channel.trim() || !delivery.recipient.trim()) throw new QuolvaneApiError(QUOTE_DELIVERY_MESSAGE, 400);
  await client.sendDocument('quote', id, delivery);
  return { quote: (await client.quoteDetail(id)).data, order: null };
}

export async function convertQuote(gateway: RegisterGateway, id: string): Promise<CheckoutResult> {
  const converted = await gateway.client.convertQuote(id);
  const order = await gateway.client.order(converted.data.documentId);
  return gateway.checkoutResult(order.data, QUOTE_CACHE_PREFIX + id);
}

// ---- Balance payments ----

/** What the operator confirmed for one part, and the key the service de-duplicates it by. */
export interface BalancePaymentConfirmation extends Partial<CheckoutConfirmation> {
  idempotencyKey: string;
}

function balanceBody(part: PaymentPart, confirmation: BalancePaymentConfirmation) {
  if (confirmation.operatorConfirmed !== true) throw new QuolvaneApiError(CONFIRM_BALANCE_MESSAGE, 400);
  if (part.method === 'credit') throw new QuolvaneApiError(CREDIT_WITH_CREDIT_MESSAGE, 400);
  if (part.method === 'cash' && part.receivedCents !== undefined && part.receivedCents < part.amountCents) {
    throw new QuolvaneApiError(CASH_SHORT_MESSAGE, 400);
  }
  const cardReference = confirmation.cardReference?.trim() ?? '';
  if (part.method === 'card' && (confirmation.cardConfirmed !== true || cardReference === '')) {
    throw new QuolvaneApiError(CONFIRM_CARD_MESSAGE, 400);
  }
  if (part.method === 'transfer' && (confirmation.transferConfirmed !== true || !part.reference?.trim())) {
    throw new QuolvaneApiError(CONFIRM_TRANSFER_MESSAGE, 400);
  }
  const reference = part.method === 'card' ? cardReference : part.reference;
  return {
    amountCents: parseRecord(z.int().min(1), part.amountCents),
    method: part.method,
    confirmed: true,
    idempotencyKey: confirmation.idempotencyKey,
    ...(part.method === 'transfer' && part.attachmentId !== undefined ? { attachmentId: part.attachmentId } : {}),
    ...(reference ? { reference } : {}),
  };
}

const balanceCacheSchema = z.object({ fingerprint: z.string(), receipt: z.unknown().optional() });

function checkedReceipt(receipt: CreditPaymentReceipt, orderId: string, scope: OfflineScope, part: PaymentPart): CreditPaymentReceipt {
  const { payment, order } = receipt;
  const methodMatches = part.method === 'card' ? isCardPaymentMethod(payment.method) : payment.method === part.method;
  const confirmed =
    order.documentId === orderId &&
    receipt.branch.documentId === scope.branchId &&
    receipt.tenant.tenantId === scope.tenantId &&
    payment.amount === part.amountCents &&
    payment.status === 'completed' &&
    methodMatches &&
    order.paid + order.remaining === order.total;
  if (!confirmed) throw apiError('PAYMENT_STATE_UNVERIFIED', RECEIPT_UNVERIFIED_MESSAGE);
  return receipt;
}

/**
 * A payment on an order the service already holds. Its receipt is kept under its idempotency key
 * (matched exactly), so a repeat answers from the journal and sends nothing.
 */
export async function applyPayment(
  gateway: RegisterGateway,
  serviceOrderId: string,
  partInput: PaymentPart,
  confirmation: BalancePaymentConfirmation,
): Promise<CreditPaymentReceipt> {
  const part = parseRecord(paymentPartSchema, partInput);
  const body = balanceBody(part, confirmation);
  const scope = gateway.offlineScope();
  const fingerprint = await canonicalSha256({ scope, id: serviceOrderId, body });
  const outbox = await gateway.journal(scope);
  const name = BALANCE_CACHE_PREFIX + confirmation.idempotencyKey;
  const cached = (await outbox.view()).cached(name);
  const stored = cached === undefined ? undefined : balanceCacheSchema.parse(cached);
  if (stored && stored.fingerprint !== fingerprint) throw new OutboxConflictError(BALANCE_KEY_REUSED_MESSAGE);
  if (stored?.receipt !== undefined) return checkedReceipt(stored.receipt as CreditPaymentReceipt, serviceOrderId, scope, part);
  await outbox.cache(name, { fingerprint });
  await assertOpenRemoteShift(gateway.client, confirmation.expectedSessionId);
  gateway.assertScope(scope, BALANCE_SCOPE_CHANGED_MESSAGE);
  const reply = await gateway.client.applyCreditPayment(serviceOrderId, body);
  const receipt = checkedReceipt(reply.data.receipt, serviceOrderId, scope, part);
  await outbox.cache(name, { fingerprint, receipt });
  return receipt;
}

export async function cancelOrder(gateway: RegisterGateway, id: string, confirmed: boolean) {
  if (!confirmed) throw new QuolvaneApiError(CONFIRM_CANCEL_MESSAGE, 400);
  await gateway.client.cancelOrder(id);
  return (await gateway.client.order(id)).data;
}

