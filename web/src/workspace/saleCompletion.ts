import {
  allocatePayment,
  currentOrderTotals,
  DomainError,
  MAX_CENTS,
  parseRecord,
  paymentSchema,
  reconcileStoredTotals,
  saleSchema,
  sumCents,
  type Customer,
  type Payment,
  type PaymentRecord,
  type Sale,
  type Totals,
  type WorkspaceSnapshot,
} from '../domain';
import { enforceDiscountPolicy, validApproval } from './discountPolicy';
import { isCardPaymentMethod } from './cardMethods';
import { allowsOutOfStock, catalogProduct, isStockTracked } from './catalogView';
import { PREPARED_SOLD_TEXT } from './heldOrders';
import type { CheckoutConfirmation, CheckoutPreview } from './liveWorkspaceAdapter';
import { orderAfterSale } from './orvixOrder';
import type { QuoteSaleCompletion } from './quoteConversion';
import {
  assertMethodsAvailable,
  auditEntry,
  requiredShift,
  resolvedCustomer,
  saleStatusOf,
  withCustomerCredit,
} from './saleRules';
import { saleByKey } from './saleIndex';
import { compactedOrder } from './settledHistory';
import { adjustmentOf, withAdjustment } from './stockAdjustments';
import type { WorkspaceTransactions } from './transaction';

export const LOCAL_OWN_AMOUNTS_TEXT = 'La venta local calcula sus propios importes.';
export const SALE_KEY_REUSED_TEXT = 'La clave de esta venta ya se utilizó con otro pago';
export const ORDER_CHANGED_TEXT = 'La orden cambió; revisa sus importes antes de cobrar';
export const EMPTY_ORDER_TEXT = 'No puedes cobrar una orden vacía';
export const DUPLICATE_PRODUCTS_TEXT = 'La orden contiene productos duplicados';
export const REUSE_NEEDS_LIVE_TEXT = 'Solo una operación real confirmada puede reutilizar un pedido';
export const INSUFFICIENT_STOCK_PREFIX = 'Stock insuficiente para ';
export const AVAILABLE_INFIX = '. Disponible: ';
export const LOCAL_NO_CONFIRMATION_TEXT = 'La venta local no utiliza una confirmación del servidor.';
export const RECOVER_FROM_COUNTER_TEXT = 'Recupera este pedido desde Pedidos de Orvix para cobrarlo.';
export const QUOTE_BEFORE_CHARGE_TEXT = 'Guarda la cotización y conviértela a pedido antes de cobrar';
export const CONFIRM_FISCAL_TEXT = 'Confirma el importe fiscal y el pago real antes de registrar la venta';
export const SERVICE_RESULT_DIFFERS_TEXT =
  'Quolvane registró un resultado diferente. Consulta el pedido antes de repetir el pago.';
export const RECONNECT_QUOLVANE_SESSION_TEXT = 'Reconecta la sesión de Quolvane';
export const OPEN_SHIFT_TEXT = 'Abre un turno para esta caja antes de cobrar';
export const RECONNECT_REGISTER_TEXT = 'Reconecta la caja real para verificar su turno';
export const CLOSE_IN_REVIEW_TEXT = 'El turno está en revisión de cierre; resuelve el cierre antes de cobrar';
export const PREVIEW_NEEDS_SESSION_TEXT = 'La vista previa fiscal requiere una sesión de Quolvane';
export const SIMULATION_DEMO_ONLY_TEXT = 'El pago simulado solo está disponible en la demostración';

/** The audit action of a completed sale; its receipt names the cashier from it. */
export const SALE_CREATED = 'sale_created';
const ORDER_LABEL = 'Orden #';
const TOTAL_LABEL = '; total ';
const BALANCE_LABEL = '; saldo ';

// With a reused service order the service already accepted the credit, so only the amounts are checked.
const UNLIMITED_CREDIT = { creditEnabled: true, creditBalanceCents: 0, creditLimitCents: MAX_CENTS };

export function saleKeyOf(mode: WorkspaceSnapshot['mode'], orderId: string): string {
  return `${mode}:${orderId}`;
}

const serialised = (payment: Payment) => JSON.stringify(payment);

/** The stored sale under this key when the payment is the same; a different payment is refused. */
function storedSale(snapshot: WorkspaceSnapshot, key: string, payment: Payment): Sale | undefined {
  const existing = saleByKey(snapshot.sales, key);
  if (existing && serialised(parseRecord(paymentSchema, existing.payment)) !== serialised(payment)) {
    throw new DomainError(SALE_KEY_REUSED_TEXT);
  }
  return existing;
}

function isTerminalCardSale(snapshot: WorkspaceSnapshot, payment: Payment, reuse: boolean): boolean {
  return (
    snapshot.mode === 'live' &&
    reuse &&
    snapshot.orvixDeviceDocumentId !== undefined &&
    snapshot.orvixSession !== undefined &&
    snapshot.currentOrder.orvix !== undefined &&
    isCardPaymentMethod(payment.method)
  );
}

/** Turns the current order into a sale: the pure part of charging it. */
export function createSale(
  snapshot: WorkspaceSnapshot,
  orderId: string,
  paymentInput: unknown,
  createdAt = new Date().toISOString(),
  serverTotals?: Totals,
  reuse = false,
): { next: WorkspaceSnapshot; sale: Sale } {
  const payment = parseRecord(paymentSchema, paymentInput);
  if (snapshot.mode === 'local' && (serverTotals !== undefined || reuse)) throw new DomainError(LOCAL_OWN_AMOUNTS_TEXT);
  const key = saleKeyOf(snapshot.mode, orderId);
  const existing = storedSale(snapshot, key, payment);
  if (existing) return { next: snapshot, sale: existing };
  // A settled sale compacted to its tombstone is still a sale: the order is never charged again.
  if (compactedOrder(snapshot, orderId)) throw new DomainError(PREPARED_SOLD_TEXT);

  const order = snapshot.currentOrder;
  if (order.id !== orderId) throw new DomainError(ORDER_CHANGED_TEXT);
  if (order.lines.length === 0) throw new DomainError(EMPTY_ORDER_TEXT);
  if (new Set(order.lines.map((line) => line.product.id)).size !== order.lines.length) {
    throw new DomainError(DUPLICATE_PRODUCTS_TEXT);
  }
  const terminalCard = isTerminalCardSale(snapshot, payment, reuse);
  const shiftId = terminalCard ? null : requiredShift(snapshot, order.scope.branchId, order.scope.registerId);
  const customer = resolvedCustomer(snapshot, order.customer);
  const totals = serverTotals ?? currentOrderTotals(order.lines, order.discount);
  if (reuse && snapshot.mode !== 'live') throw new DomainError(REUSE_NEEDS_LIVE_TEXT);

  const creditCustomer: Customer = reuse ? { ...customer, ...UNLIMITED_CREDIT } : customer;
  const allocation = allocatePayment(payment, totals.totalCents, creditCustomer);
  const cod = payment.method === 'cod';
  if (!terminalCard) assertMethodsAvailable(snapshot, allocation.parts, allocation.creditCents, cod);

  let adjustments = snapshot.inventoryAdjustments;
  if (!reuse) {
    const allowance = allowsOutOfStock(snapshot, order);
    for (const line of order.lines) {
      const product = catalogProduct(snapshot, line.product.id) ?? line.product;
      if (!isStockTracked(product)) continue;
      const pending = adjustmentOf(adjustments, product.id);
      const available = product.stock + pending;
      if (!allowance && line.quantity > available) {
        throw new DomainError(`${INSUFFICIENT_STOCK_PREFIX}${product.name}${AVAILABLE_INFIX}${Math.max(0, available)}`);
      }
      adjustments = withAdjustment(adjustments, product.id, pending - line.quantity);
    }
  }

  const payments: PaymentRecord[] = allocation.parts.map((part, index) => ({
    id: crypto.randomUUID(),
    idempotencyKey: `${key}:${index}`,
    ...part,
    createdAt,
    shiftId,
  }));
  const sale: Sale = {
    id: crypto.randomUUID(),
    idempotencyKey: key,
    mode: snapshot.mode,
    order: { ...order, customer },
    totals,
    payment,
    changeCents: allocation.changeCents,
    createdAt,
    shiftId,
    status: saleStatusOf(allocation.pendingCents, allocation.creditCents, cod),
    payments,
    cancelledAt: null,
    cancellationReason: '',
  };
  const detail = `${ORDER_LABEL}${order.number}${TOTAL_LABEL}${totals.totalCents}${BALANCE_LABEL}${allocation.pendingCents}`;
  const next: WorkspaceSnapshot = {
    ...snapshot,
    inventoryAdjustments: adjustments,
    customers: reuse ? snapshot.customers : withCustomerCredit(snapshot, customer, allocation.creditCents),
    sales: [sale, ...snapshot.sales],
    currentOrder: orderAfterSale(snapshot),
    nextOrderNumber: snapshot.nextOrderNumber + 1,
    audit: [auditEntry(snapshot, createdAt, SALE_CREATED, sale.id, detail), ...snapshot.audit],
  };
  return { next, sale };
}

/** The checks before any charge of the register: a live owner, an open shift, no close in review. */
export function assertShiftOpen(workspace: WorkspaceTransactions, snapshot: WorkspaceSnapshot): void {
  if (snapshot.mode === 'live') {
    if (!workspace.live) throw new DomainError(RECONNECT_QUOLVANE_SESSION_TEXT);
    workspace.live.assertCurrent(snapshot);
  }
  const shift = snapshot.currentShift;
  if (!shift) throw new DomainError(OPEN_SHIFT_TEXT);
  if (snapshot.mode === 'live' && shift.remoteId === undefined) throw new DomainError(RECONNECT_REGISTER_TEXT);
  const control = Object.hasOwn(snapshot.cashControls, shift.id) ? snapshot.cashControls[shift.id] : undefined;
  if (control && control.status !== 'open') throw new DomainError(CLOSE_IN_REVIEW_TEXT);
}

function sentToCounterUnclaimed(snapshot: WorkspaceSnapshot): boolean {
  const handoff = snapshot.currentOrder.orvix?.remoteHandoff;
  return handoff !== undefined && (handoff.status !== 'claimed' || handoff.claimId === undefined);
}

/** Charges the current order and keeps the sale; in live mode the service registers it first. */
export function complete(
  workspace: WorkspaceTransactions,
  orderId: string,
  paymentInput: unknown,
  confirmation?: CheckoutConfirmation,
): Promise<Sale> {
  let payment: Payment;
  try {
    payment = parseRecord(paymentSchema, paymentInput);
  } catch (error) {
    return Promise.reject(error);
  }
  return workspace.transact(async (draft) => {
    if (draft.mode === 'local' && confirmation !== undefined) throw new DomainError(LOCAL_NO_CONFIRMATION_TEXT);
    const existing = storedSale(draft, saleKeyOf(draft.mode, orderId), payment);
    if (existing) return { next: draft, value: existing };
    if (compactedOrder(draft, orderId)) throw new DomainError(PREPARED_SOLD_TEXT);
    if (sentToCounterUnclaimed(draft)) throw new DomainError(RECOVER_FROM_COUNTER_TEXT);
    if (draft.currentOrder.quoteMode) throw new DomainError(QUOTE_BEFORE_CHARGE_TEXT);
    const live = workspace.live;
    const reuse = draft.mode === 'live' && Boolean(confirmation?.existingOrderDocumentId);
    const now = new Date().toISOString();
    // An order the service already holds was checked when it was made there.
    if (!reuse) enforceDiscountPolicy(draft.currentOrder, draft.settings, draft.actor, draft.discountApprovals, now);

    const terminalCard =
      draft.mode === 'live' && live?.isOrvixDevice === true && isTerminalCardSale(draft, payment, reuse);
    if (terminalCard) live.assertCurrent(draft);
    else assertShiftOpen(workspace, draft);
    if (draft.mode === 'live' && (!live || !confirmation)) throw new DomainError(CONFIRM_FISCAL_TEXT);

    const created = createSale(draft, orderId, payment, now, confirmation?.preview?.totals, reuse);
    let sale = created.sale;
    if (draft.mode === 'live' && live && confirmation) {
      const remoteShift = draft.currentShift?.remoteId;
      const approvalId = validApproval(draft.currentOrder, draft.discountApprovals, now)?.remoteId;
      const answer = await live.checkout(draft.currentOrder, payment, {
        ...confirmation,
        ...(remoteShift !== undefined && { expectedSessionId: remoteShift }),
        allowOutOfStock: allowsOutOfStock(draft),
        ...(approvalId !== undefined && { discountApprovalId: approvalId }),
      });
      const paid = sumCents(sale.payments.map((record) => record.amountCents));
      if (answer.totalCents !== sale.totals.totalCents || answer.paidCents !== paid) {
        throw new DomainError(SERVICE_RESULT_DIFFERS_TEXT);
      }
      sale = {
        ...sale,
        remoteDocumentId: answer.documentId,
        remoteNumber: answer.orderNumber,
        totals: reconcileStoredTotals(answer.raw.tax_snapshot, sale.totals),
      };
    }
    sale = parseRecord(saleSchema, sale);
    const next = { ...created.next, sales: [sale, ...created.next.sales.slice(1)] };
    return { next, value: sale };
  });
}

/** The demonstration's "pay here": a cash sale of the local total, with no service involved. */
export async function simulatePayment(workspace: WorkspaceTransactions, orderId: string): Promise<Sale> {
  const snapshot = workspace.store.getState().snapshot;
  if (snapshot?.mode !== 'demo') throw new DomainError(SIMULATION_DEMO_ONLY_TEXT);
  const { lines, discount } = snapshot.currentOrder;
  return complete(workspace, orderId, { method: 'cash', receivedCents: currentOrderTotals(lines, discount).totalCents });
}

/** The service's price of the current order; nothing is stored. */
export async function preview(workspace: WorkspaceTransactions): Promise<CheckoutPreview> {
  const snapshot = workspace.store.getState().snapshot;
  const live = workspace.live;
  if (!snapshot || !live) throw new DomainError(PREVIEW_NEEDS_SESSION_TEXT);
  live.assertCurrent(snapshot);
  return live.preview(snapshot.currentOrder);
}

/**
 * A converted quote sold as any sale of the register (shift, stock, customer credit, method
 * availability), at the quote's own totals in live mode.
 */
export const completeQuoteSale: QuoteSaleCompletion = (snapshot, request) =>
  createSale(snapshot, request.order.id, request.payment, new Date().toISOString(), request.serverTotals ?? undefined);
