// A live gateway over an in-memory service for this folder's tests. Test-only.
import { orderSchema, parseRecord, type Order, type Payment } from '../../domain';
import { product as productInput } from '../../domain/testData';
import { QuolvaneApiError } from '../../service/apiError';
import { offlineScopeKey } from '../../service/offlineScope';
import type { CreditPaymentReceipt, OrvixOrder, ServiceOrder } from '../../service/records';
import { createServiceSessionStore } from '../../service/sessionState';
import { deviceContext, MemoryScopedStorage, testClock } from '../../service/testing';
import { canonicalJson } from './canonicalJson';
import type { CheckoutConfirmation, CheckoutPreview, LiveServiceClient, PreparedLine } from './gatewayRecords';
import { LiveGateway } from './liveGateway';

export const TENANT = 'tenant-1';
export const BRANCH = 'branch-centro';
export const REGISTER = 'register-1';
export const ORDER_SCOPE = { branchId: BRANCH, branchName: 'Centro', registerId: REGISTER, registerName: 'Caja 1' };
const QUOTE_HASH = 'ab'.repeat(32);
const TAX_BASIS_POINTS = 1600;
const BASIS = 10_000;

export function liveProduct(index: number, overrides: Record<string, unknown> = {}) {
  return productInput({
    id: `product-${index}`,
    remoteId: `prod-${index}`,
    remoteNumericId: index,
    remoteTenantId: TENANT,
    remoteBranchId: BRANCH,
    taxCategoryCode: 'IVA16',
    name: `Producto ${index}`,
    sku: `SKU-${index}`,
    priceCents: 5000,
    ...overrides,
  });
}

export function liveOrder(overrides: Record<string, unknown> = {}): Order {
  return parseRecord(orderSchema, {
    id: crypto.randomUUID(),
    number: 1,
    createdAt: '2026-03-01T11:00:00.000Z',
    scope: ORDER_SCOPE,
    customer: { id: 'public', name: 'Público general' },
    lines: [{ product: liveProduct(1), quantity: 1 }],
    discount: { kind: 'none' },
    printReceipt: true,
    ...overrides,
  });
}

export function terminalOrder(overrides: Record<string, unknown> = {}): Order {
  return liveOrder({ orvix: { fulfillment: 'takeaway', note: ' sin azúcar ' }, ...overrides });
}

export const cashPayment: Payment = { method: 'cash', receivedCents: 100_000 };
export const cardPayment: Payment = { method: 'card', operatorConfirmed: true };

/** The in-memory service: orders by document, terminal orders by local order, and counters of the writes. */
export class FakeLiveService {
  orders = new Map<string, ServiceOrder>();
  byKey = new Map<string, string>();
  receipts: CreditPaymentReceipt[] = [];
  terminalOrders = new Map<string, OrvixOrder>();
  creates = 0;
  createRequests: Record<string, any>[] = [];
  submits: unknown[] = [];
  cancels: string[] = [];
  recoveries: Record<string, unknown>[] = [];
  quoteHash = QUOTE_HASH;
  recoveryReply: Record<string, unknown> = {};
  failNextOrderRead: Error | null = null;
  /** What the next submit does: answer, fail after storing (lost reply), or fail without storing. */
  nextSubmit: 'answer' | 'lostReply' | Error = 'answer';
  sequence = 0;

  taxQuote(lines: readonly PreparedLine[]) {
    const quoted = lines.map((line) => {
      const gross = line.price * line.qty - line.discountCents;
      const tax = Math.round((gross * TAX_BASIS_POINTS) / (BASIS + TAX_BASIS_POINTS));
      return { id: line.id, net: gross - tax, tax, gross, taxLines: [{ code: 'iva', name: 'IVA', rate: 0.16, amount: tax }] };
    });
    const sum = (pick: (line: (typeof quoted)[number]) => number) => quoted.reduce((total, line) => total + pick(line), 0);
    return {
      subtotal: sum((line) => line.net),
      taxTotal: sum((line) => line.tax),
      total: sum((line) => line.gross),
      lines: quoted,
      taxSummary: [{ code: 'iva', name: 'IVA', rate: 0.16, amount: sum((line) => line.tax) }],
      version: 2,
      pricingMode: 'taxInclusive',
      roundingMode: 'perLine',
      quoteHash: this.quoteHash,
    };
  }

  createOrder(request: Record<string, any>) {
    this.creates += 1;
    this.createRequests.push(structuredClone(request));
    const key = request.idempotencyKey as string;
    const existing = this.byKey.get(key);
    if (existing) return { data: { documentId: existing } };
    this.sequence += 1;
    const documentId = `order-${this.sequence}`;
    const total = request.expectedTotalCents as number;
    const paid = ((request.payments ?? []) as { method: string; amount: number }[])
      .filter((payment) => payment.method !== 'store_credit')
      .reduce((sum, payment) => sum + Math.round(payment.amount * 100), 0);
    this.orders.set(documentId, {
      documentId,
      order_number: `V-${this.sequence}`,
      total,
      paid,
      remaining: total - paid,
      customer: request.customer ?? null,
    });
    this.byKey.set(key, documentId);
    return { data: { documentId } };
  }

  order(id: string) {
    const failure = this.failNextOrderRead;
    if (failure) {
      this.failNextOrderRead = null;
      throw failure;
    }
    const order = this.orders.get(id);
    if (!order) throw new QuolvaneApiError('No encontrado', 404);
    return { data: structuredClone(order) };
  }

  /** A completed card payment of the order, as the card service would leave it. */
  payByCard(documentId: string, amountCents: number, transactionId: string, status = 'completed', method = 'debit') {
    const order = this.orders.get(documentId)!;
    if (status === 'completed') {
      order.paid = (order.paid ?? 0) + amountCents;
      order.remaining = order.total - order.paid;
    }
    this.receipts.push({
      payment: {
        documentId: `pay-${this.receipts.length + 1}`,
        transactionId,
        amount: amountCents,
        method,
        status,
        purpose: 'checkout',
        createdAt: '2026-03-01T12:00:00.000Z',
      },
      order: { documentId, orderNumber: order.order_number, total: order.total, paid: order.paid ?? 0, remaining: order.remaining ?? 0 },
      customer: null,
      branch: { documentId: BRANCH },
      tenant: { tenantId: TENANT },
    });
  }

  orvixSubmit(payload: Record<string, any>) {
    this.submits.push(structuredClone(payload));
    const outcome = this.nextSubmit;
    this.nextSubmit = 'answer';
    if (outcome instanceof Error) throw outcome;
    const stored =
      this.terminalOrders.get(payload.localOrderId) ??
      ({
        documentId: `orvix-${this.terminalOrders.size + 1}`,
        folio: `K-${String(this.terminalOrders.size + 1).padStart(4, '0')}`,
        localOrderId: payload.localOrderId,
        status: 'pending',
        branchDocumentId: BRANCH,
        sourceRegisterDocumentId: payload.registerDocumentId,
        fulfillment: payload.fulfillment,
        note: payload.note,
        lines: payload.lines,
        quote: { totalCents: payload.expectedTotalCents, quoteHash: payload.expectedQuoteHash },
        createdAt: '2026-03-01T12:00:00Z',
        claim: null,
        orderDocumentId: null,
      } satisfies OrvixOrder);
    this.terminalOrders.set(payload.localOrderId, stored);
    if (outcome === 'lostReply') throw new QuolvaneApiError('No se pudo conectar con Quolvane.', 503);
    return { data: structuredClone(stored) };
  }

  orvixRead(query: { localOrderId?: string; documentId?: string }) {
    const found = [...this.terminalOrders.values()].find(
      (order) => order.localOrderId === query.localOrderId || order.documentId === query.documentId,
    );
    return found ? { data: structuredClone(found) } : { data: null, missing: true };
  }

  cancelOrder(id: string) {
    this.cancels.push(id);
    this.orders.get(id)!.order_status = 'canceled';
    return { data: { documentId: id } };
  }
}

export interface GatewayHarness {
  gateway: LiveGateway;
  service: FakeLiveService;
  storage: MemoryScopedStorage;
  client: LiveServiceClient;
  clock: ReturnType<typeof testClock>;
  /** Moves the session to another register, as a sign-in elsewhere would. */
  switchRegister(registerId: string): void;
}

/** A gateway on a register of its own, so the page-wide outboxes of other tests never meet it. */
export function gatewayHarness(options: { isOrvixDevice?: boolean } = {}): GatewayHarness {
  const service = new FakeLiveService();
  const storage = new MemoryScopedStorage();
  const context = deviceContext();
  const store = createServiceSessionStore();
  store.setState({
    status: 'connected',
    context: context.context,
    scope: { tenantId: TENANT, tenantDocumentId: TENANT, branchId: BRANCH, branchName: 'Centro', registerId: REGISTER },
    registers: context.registers,
    registerId: REGISTER,
    mutationsEnabled: true,
  });
  const wrap =
    <A extends unknown[], R>(call: (...args: A) => R) =>
    async (...args: A): Promise<Awaited<R>> =>
      await call(...args);
  const client: LiveServiceClient = {
    store,
    isOrvixDevice: options.isOrvixDevice ?? false,
    orvixDeviceContext: null,
    deviceId: `device-${crypto.randomUUID()}`,
    epoch: 0,
    taxQuote: wrap((lines: readonly PreparedLine[]) => service.taxQuote(lines)),
    createOrder: wrap((request) => service.createOrder(request as Record<string, any>)),
    order: wrap((id: string) => service.order(id)),
    cancelOrder: wrap((id: string) => service.cancelOrder(id)),
    creditPayments: wrap((id: string) => ({ data: service.receipts.filter((receipt) => receipt.order.documentId === id) })),
    currentSession: wrap(() => ({ data: { documentId: 'session-1', session_status: 'open' } })),
    recoverTerminal: wrap((body: Record<string, unknown>) => {
      service.recoveries.push(body);
      return service.recoveryReply;
    }),
    responsibles: wrap(() => ({ users: [], canAssignOthers: false })),
    orvixRead: wrap((query: unknown) => service.orvixRead(query as { localOrderId?: string })),
    orvixSubmit: wrap((input: unknown) => service.orvixSubmit(input as Record<string, any>)),
  };
  const clock = testClock();
  const gateway = new LiveGateway(client, storage, { now: clock.now });
  return {
    gateway,
    service,
    storage,
    client,
    clock,
    switchRegister(registerId) {
      store.setState((state) => ({ scope: { ...state.scope!, registerId }, registerId }));
    },
  };
}

export function confirmation(preview: CheckoutPreview, extra: Partial<CheckoutConfirmation> = {}): CheckoutConfirmation {
  return { operatorConfirmed: true, preview, ...extra };
}

/** Journals a card charge of the order as the card service would, approved unless told otherwise. */
export async function journalCardIntent(
  gateway: LiveGateway,
  order: Order,
  preview: CheckoutPreview,
  prepared: { documentId: string; orderNumber: string },
  options: { amountCents: number; totalCents?: number; attempt?: number; approved?: boolean },
) {
  const { documentId } = prepared;
  const scope = gateway.offlineScope();
  const outbox = gateway.outbox(scope);
  const attempt = options.attempt ?? 0;
  const key = `zelto-card:${order.id}:${attempt}`;
  const totalCents = options.totalCents ?? preview.totals.totalCents;
  const payload = canonicalJson({
    localOrderId: order.id,
    existingOrderDocumentId: documentId,
    orderNumber: prepared.orderNumber,
    previewSignature: preview.signature,
    scopeKey: offlineScopeKey(scope),
    terminalKey: 'terminal-1',
    provider: 'clip',
    cardAmountCents: options.amountCents,
    totalCents,
    expectedRemainingCents: totalCents - options.amountCents,
    attempt,
  }) as Record<string, unknown>;
  await outbox.enqueue('CARD_INTENT', payload, key);
  if (options.approved !== false) {
    await outbox.resolve(key, {
      status: 'approved',
      transactionId: `tx-${attempt}`,
      existingOrderDocumentId: documentId,
      amountCents: options.amountCents,
    });
  }
  return key;
}
