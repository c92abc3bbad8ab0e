import { describe, expect, it } from 'vitest';
import { PAYMENT_MESSAGES, type WorkspaceSnapshot } from '../domain';
import { validateSnapshot } from './snapshotValidation';
import { NOW, product } from '../domain/testData';
import { CARD_PAYMENT_METHODS, isCardPaymentMethod } from './cardMethods';
import { APPROVAL_NEEDED_TEXT, POLICY_MAXIMUM_TEXT } from './discountPolicy';
import { PREPARED_SOLD_TEXT } from './heldOrders';
import type { LiveWorkspaceAdapter } from './liveWorkspaceAdapter';
import { newTerminalOrder } from './orvixOrder';
import {
  CLOSE_IN_REVIEW_TEXT,
  CONFIRM_FISCAL_TEXT,
  createSale,
  DUPLICATE_PRODUCTS_TEXT,
  EMPTY_ORDER_TEXT,
  LOCAL_NO_CONFIRMATION_TEXT,
  LOCAL_OWN_AMOUNTS_TEXT,
  OPEN_SHIFT_TEXT,
  ORDER_CHANGED_TEXT,
  PREVIEW_NEEDS_SESSION_TEXT,
  RECONNECT_QUOLVANE_SESSION_TEXT,
  RECONNECT_REGISTER_TEXT,
  QUOTE_BEFORE_CHARGE_TEXT,
  RECOVER_FROM_COUNTER_TEXT,
  SALE_KEY_REUSED_TEXT,
  SERVICE_RESULT_DIFFERS_TEXT,
  SIMULATION_DEMO_ONLY_TEXT,
} from './saleCompletion';
import { COD_DISABLED_TEXT, CREDIT_DISABLED_TEXT, METHOD_DISABLED_TEXT, SHIFT_REQUIRED_TEXT } from './saleRules';
import { demoSnapshot } from './demoSnapshot';
import { createFakeAdapter } from './testing/fakeAdapter';
import { createMemoryRepository } from './testing/memoryRepository';
import { creditCustomer, openShift, saleSnapshot } from './testing/sales';
import { testSnapshot } from './testing/snapshots';
import { Workspace } from './workspace';

async function started(initial: WorkspaceSnapshot, live: LiveWorkspaceAdapter | null = null) {
  const repository = createMemoryRepository(initial);
  const workspace = new Workspace(repository, () => initial, live);
  await workspace.initialize();
  return { workspace, repository };
}

const cash = (receivedCents: number) => ({ method: 'cash', receivedCents });
const card = { method: 'card', operatorConfirmed: true };
const onCredit = (parts: unknown[] = []) => ({ method: 'credit', simulationAcknowledged: true, parts });

describe('charging the current order', () => {
  it('answers a repeated charge with the first sale and refuses another payment under its key', async () => {
    const initial = saleSnapshot([{ priceCents: 10_000 }]);
    const { workspace, repository } = await started(initial);
    const orderId = initial.currentOrder.id;

    const first = await workspace.complete(orderId, cash(20_000));
    expect(first).toMatchObject({ idempotencyKey: `local:${orderId}`, status: 'paid', changeCents: 10_000 });
    expect(await workspace.complete(orderId, cash(20_000))).toEqual(first);
    await expect(workspace.complete(orderId, cash(15_000))).rejects.toThrow(SALE_KEY_REUSED_TEXT);
    await expect(workspace.complete(orderId, card)).rejects.toThrow(SALE_KEY_REUSED_TEXT);
    expect(repository.writes).toHaveLength(1);

    const stored = repository.stored!;
    expect(stored.sales).toHaveLength(1);
    expect(stored.currentOrder).toMatchObject({ number: initial.nextOrderNumber, lines: [] });
    expect(stored.currentOrder.orvix).toBeUndefined();
    expect(stored.nextOrderNumber).toBe(initial.nextOrderNumber + 1);
    expect(stored.audit[0]).toMatchObject({ action: 'sale_created', entityId: first.id, detail: 'Orden #1; total 10000; saldo 0' });
    expect(first.payments).toEqual([expect.objectContaining({ idempotencyKey: `local:${orderId}:0`, amountCents: 10_000, receivedCents: 20_000 })]);
  });

  const branchTwo = { branchId: 'b2', branchName: 'Norte', registerId: 'r9', registerName: 'Caja 9' };
  const handoff = { fulfillment: 'none', note: '', remoteHandoff: { documentId: 'doc-1', folio: 'T-1', status: 'pending' } };
  it.each<[string, () => WorkspaceSnapshot, unknown, string]>([
    ['an empty order', () => saleSnapshot([]), cash(0), EMPTY_ORDER_TEXT],
    ['an order in quote mode', () => saleSnapshot(undefined, {}, { quoteMode: true }), cash(10_000), QUOTE_BEFORE_CHARGE_TEXT],
    ['an order still waiting at the counter', () => saleSnapshot(undefined, {}, { orvix: handoff }), cash(10_000), RECOVER_FROM_COUNTER_TEXT],
    ['no shift', () => saleSnapshot(undefined, { currentShift: null }), cash(10_000), OPEN_SHIFT_TEXT],
    ['a shift of another branch', () => saleSnapshot(undefined, { currentShift: openShift({ scope: branchTwo }) }), cash(10_000), SHIFT_REQUIRED_TEXT],
    ['a closed shift', () => saleSnapshot(undefined, { currentShift: openShift({ closedAt: NOW, countedCents: 0 }) }), cash(10_000), SHIFT_REQUIRED_TEXT],
    ['a close in review', () => {
      const snapshot = saleSnapshot();
      return { ...snapshot, cashControls: { [snapshot.currentShift!.id]: { status: 'pending_review' } } } as unknown as WorkspaceSnapshot;
    }, cash(10_000), CLOSE_IN_REVIEW_TEXT],
    ['card turned off', () => saleSnapshot(undefined, { settings: { payments: { card: false } } }), card, METHOD_DISABLED_TEXT],
    ['credit turned off', () => saleSnapshot(undefined, { settings: { payments: { credit: false } } }), onCredit(), CREDIT_DISABLED_TEXT],
    ['cash on delivery turned off', () => saleSnapshot(undefined, { settings: { payments: { cod: false } } }), { method: 'cod', simulationAcknowledged: true }, COD_DISABLED_TEXT],
    ['credit of 10000 over a limit of 5000', () => saleSnapshot(undefined, { customers: [creditCustomer({ creditLimitCents: 5_000 })] }), onCredit(), PAYMENT_MESSAGES.creditLimit],
    ['cash below the total', () => saleSnapshot(), cash(9_999), PAYMENT_MESSAGES.cashBelowTotal],
  ])('refuses %s and keeps nothing', async (_, build, payment, message) => {
    const initial = build();
    const { workspace, repository } = await started(initial);
    await expect(workspace.complete(initial.currentOrder.id, payment)).rejects.toThrow(message);
    expect(repository.writes).toHaveLength(0);
  });

  it('enforces the discount policy before charging: over the maximum, or without a valid approval', async () => {
    const ventas = { id: 'u-ventas', name: 'Vero', role: 'ventas' };
    const policy = { settings: { discounts: { enabled: true, requestExpiresMinutes: 15 } }, actor: ventas };
    const percent = (basisPoints: number) => ({ discount: { kind: 'percent', basisPoints } });
    for (const [basisPoints, text] of [
      [6000, POLICY_MAXIMUM_TEXT],
      [1000, APPROVAL_NEEDED_TEXT],
    ] as const) {
      const initial = saleSnapshot([{ priceCents: 10_000 }], policy, percent(basisPoints));
      const { workspace, repository } = await started(initial);
      await expect(workspace.complete(initial.currentOrder.id, cash(20_000))).rejects.toThrow(text);
      expect(repository.writes).toHaveLength(0);
    }
    const within = saleSnapshot([{ priceCents: 10_000 }], policy, percent(500));
    const { workspace } = await started(within);
    await expect(workspace.complete(within.currentOrder.id, cash(20_000))).resolves.toMatchObject({ status: 'paid' });
  });

  it('sells a converted quote on delivery as any register sale: its stock taken, the cart left alone', async () => {
    const initial = saleSnapshot([{ priceCents: 10_000, quantity: 2 }]);
    const { workspace } = await started(initial);
    const quote = await workspace.saveQuote('2099-12-31');
    const cart = workspace.store.getState().snapshot!.currentOrder;
    const sale = await workspace.convertQuote(quote.id);
    const after = workspace.store.getState().snapshot!;
    expect(sale).toMatchObject({ status: 'pending', payment: { method: 'cod' }, order: { sourceQuoteId: quote.id } });
    expect(after.currentOrder).toEqual(cart);
    expect(after.quotes[0]).toMatchObject({ status: 'converted', convertedSaleId: sale.id });
    const productId = sale.order.lines[0]!.product.id;
    expect(after.inventoryAdjustments[productId]).toBe((initial.inventoryAdjustments[productId] ?? 0) - 2);
    await expect(workspace.convertQuote(quote.id)).resolves.toEqual(sale);
  });

  it('refuses another order, a confirmation in local mode and server amounts for a local sale', async () => {
    const initial = saleSnapshot();
    const { workspace } = await started(initial);
    await expect(workspace.complete(crypto.randomUUID(), cash(10_000))).rejects.toThrow(ORDER_CHANGED_TEXT);
    await expect(workspace.complete(initial.currentOrder.id, cash(10_000), { operatorConfirmed: true })).rejects.toThrow(LOCAL_NO_CONFIRMATION_TEXT);
    expect(() => createSale(initial, initial.currentOrder.id, cash(10_000), NOW, undefined, true)).toThrow(LOCAL_OWN_AMOUNTS_TEXT);
    // The order record refuses duplicates, so the pair is forged past it.
    const line = initial.currentOrder.lines[0]!;
    const forged = { ...initial, currentOrder: { ...initial.currentOrder, lines: [line, line] } };
    expect(() => createSale(forged, initial.currentOrder.id, cash(20_000))).toThrow(DUPLICATE_PRODUCTS_TEXT);
  });

  it('compares payments in their parsed form, whatever the order of their members', () => {
    const initial = saleSnapshot();
    const { next, sale } = createSale(initial, initial.currentOrder.id, { method: 'card', operatorConfirmed: true, reference: ' 4411 ' });
    const again = createSale(next, initial.currentOrder.id, { reference: '4411', operatorConfirmed: true, method: 'card' });
    expect(again.next).toBe(next);
    expect(again.sale).toBe(sale);
  });

  it('never charges again an order whose settled sale was compacted, even with no shift left', async () => {
    const base = saleSnapshot(undefined, { currentShift: null });
    const tombstone = { key: `local:${base.currentOrder.id}`, status: 'paid', documentId: crypto.randomUUID(), settledAt: NOW };
    const { workspace, repository } = await started(testSnapshot({ ...base, settledTombstones: [tombstone] }));
    await expect(workspace.complete(base.currentOrder.id, cash(10_000))).rejects.toThrow(PREPARED_SOLD_TEXT);
    expect(repository.writes).toHaveLength(0);
  });

  it('keeps mixed, credit and cash-on-delivery sales that pass the stored-snapshot check', async () => {
    const payments = [
      { method: 'mixed', simulationAcknowledged: true, parts: [{ method: 'credit', amountCents: 3_000 }, { method: 'cash', amountCents: 7_000, receivedCents: 10_000 }] },
      onCredit([{ method: 'card', amountCents: 2_500 }]),
      { method: 'cod', simulationAcknowledged: true },
    ];
    const expected = [
      { status: 'credit', changeCents: 3_000, credit: 3_000 },
      { status: 'credit', changeCents: 0, credit: 7_500 },
      { status: 'cod', changeCents: 0, credit: 0 },
    ];
    for (const [i, payment] of payments.entries()) {
      const initial = saleSnapshot();
      const { workspace, repository } = await started(initial);
      const sale = await workspace.complete(initial.currentOrder.id, payment);
      expect(sale).toMatchObject({ status: expected[i]!.status, changeCents: expected[i]!.changeCents });
      expect(repository.stored!.customers[0]!.creditBalanceCents).toBe(expected[i]!.credit);
      expect(() => validateSnapshot(repository.stored)).not.toThrow();
    }
  });
});

describe('stock at the sale', () => {
  it('checks a product gone from the catalogue against the line copy, and a stored one with its adjustment', () => {
    const gone = saleSnapshot([{ quantity: 3, product: { id: 'p-gone', name: 'Pan dulce', stock: 2 } }]);
    expect(() => createSale(gone, gone.currentOrder.id, cash(30_000))).toThrow('Stock insuficiente para Pan dulce. Disponible: 2');

    const stored = product({ id: 'p-stored', name: 'Té verde', stock: 5 });
    const adjusted = saleSnapshot([{ quantity: 2, product: { ...stored, stock: 99 } }], {
      catalogOverrides: [stored],
      inventoryAdjustments: { 'p-stored': -4 },
    });
    expect(() => createSale(adjusted, adjusted.currentOrder.id, cash(20_000))).toThrow('Stock insuficiente para Té verde. Disponible: 1');
    const overdrawn = { ...adjusted, inventoryAdjustments: { 'p-stored': -9 } };
    expect(() => createSale(overdrawn, adjusted.currentOrder.id, cash(20_000))).toThrow('Disponible: 0');

    const allowed = { ...adjusted, settings: { ...adjusted.settings, allowOutOfStock: true } };
    const { next } = createSale(allowed, adjusted.currentOrder.id, cash(20_000));
    expect(next.inventoryAdjustments).toEqual({ 'p-stored': -6 });
  });

  it('keys adjustments by own properties, so a product id of "__proto__" is counted like any other', () => {
    const initial = saleSnapshot([{ quantity: 2, product: { id: '__proto__', stock: 5 } }]);
    const { next } = createSale(initial, initial.currentOrder.id, cash(20_000));
    expect(Object.hasOwn(next.inventoryAdjustments, '__proto__')).toBe(true);
    expect(next.inventoryAdjustments['__proto__']).toBe(-2);
  });
});

describe('live and terminal sales', () => {
  const TOTAL = 4_900;

  function terminalSnapshot(overrides: Record<string, unknown> = {}) {
    const order = { ...newTerminalOrder(5, openShift().scope), lines: [{ product: product({ priceCents: TOTAL }), quantity: 1 }] };
    return testSnapshot({
      mode: 'live',
      currentOrder: order,
      nextOrderNumber: 6,
      orvixSession: { registerOrderId: null },
      orvixDeviceDocumentId: 'device-doc-1',
      currentShift: null,
      ...overrides,
    });
  }

  const reused = { operatorConfirmed: true as const, existingOrderDocumentId: 'srv-order-1' };
  const answered = (totalCents: number, paidCents: number) => () => ({ documentId: 'srv-order-1', orderNumber: 'A-17', totalCents, paidCents, raw: {} });

  it('registers a terminal card sale with no shift and puts the next terminal order in front', async () => {
    const live = createFakeAdapter({ isOrvixDevice: true });
    live.answer('checkout', answered(TOTAL, TOTAL));
    const initial = terminalSnapshot();
    const { workspace, repository } = await started(initial, live);

    const sale = await workspace.complete(initial.currentOrder.id, card, reused);
    expect(sale).toMatchObject({ shiftId: null, remoteDocumentId: 'srv-order-1', remoteNumber: 'A-17', status: 'paid' });
    expect(live.calls.map((call) => call.operation)).toEqual(['assertCurrent', 'checkout']);
    expect(live.calls[1]!.args[2]).toMatchObject({ existingOrderDocumentId: 'srv-order-1', allowOutOfStock: false });
    const stored = repository.stored!;
    expect(stored.currentOrder.orvix).toBeDefined();
    expect(stored.currentOrder.number).toBe(6);
  });

  it('asks a terminal that is not the paired device for the register shift', async () => {
    const live = createFakeAdapter({ isOrvixDevice: false });
    const initial = terminalSnapshot();
    const { workspace } = await started(initial, live);
    await expect(workspace.complete(initial.currentOrder.id, card, reused)).rejects.toThrow(OPEN_SHIFT_TEXT);
    expect(live.calls.some((call) => call.operation === 'checkout')).toBe(false);
  });

  it('refuses a service answer that differs and keeps nothing, so the operator can repeat under the key', async () => {
    const live = createFakeAdapter({ isOrvixDevice: true });
    live.answer('checkout', answered(TOTAL + 1, TOTAL + 1));
    const initial = terminalSnapshot();
    const { workspace, repository } = await started(initial, live);
    await expect(workspace.complete(initial.currentOrder.id, card, reused)).rejects.toThrow(SERVICE_RESULT_DIFFERS_TEXT);
    expect(repository.writes).toHaveLength(0);

    live.answer('checkout', answered(TOTAL, TOTAL));
    await expect(workspace.complete(initial.currentOrder.id, card, reused)).resolves.toMatchObject({ remoteDocumentId: 'srv-order-1' });
  });

  it('needs a confirmation for a live register sale and sends the shift it believes open', async () => {
    const live = createFakeAdapter();
    live.answer('checkout', answered(10_000, 10_000));
    const initial = saleSnapshot(undefined, { mode: 'live', currentShift: openShift({ remoteId: 'sess-7' }) });
    const { workspace } = await started(initial, live);
    await expect(workspace.complete(initial.currentOrder.id, cash(10_000))).rejects.toThrow(CONFIRM_FISCAL_TEXT);
    const sale = await workspace.complete(initial.currentOrder.id, cash(10_000), { operatorConfirmed: true });
    expect(sale.shiftId).toBe(initial.currentShift!.id);
    expect(live.calls.find((call) => call.operation === 'checkout')!.args[2]).toMatchObject({ expectedSessionId: 'sess-7' });
  });

  it.each<[string, LiveWorkspaceAdapter | null, Record<string, unknown>, string]>([
    ['without the adapter', null, { currentShift: openShift({ remoteId: 'sess-7' }) }, RECONNECT_QUOLVANE_SESSION_TEXT],
    ['with a shift the service never confirmed', createFakeAdapter(), {}, RECONNECT_REGISTER_TEXT],
  ])('refuses a live register sale %s before any service call', async (_, live, overrides, message) => {
    const initial = saleSnapshot(undefined, { mode: 'live', ...overrides });
    const { workspace } = await started(initial, live);
    await expect(workspace.complete(initial.currentOrder.id, cash(10_000), { operatorConfirmed: true })).rejects.toThrow(message);
  });

  it('previews only with a session, through the owner check', async () => {
    const { workspace } = await started(saleSnapshot());
    await expect(workspace.preview()).rejects.toThrow(PREVIEW_NEEDS_SESSION_TEXT);
    const live = createFakeAdapter();
    live.ownerMismatch = new Error('otra sesión');
    const { workspace: other } = await started(saleSnapshot(undefined, { mode: 'live' }), live);
    await expect(other.preview()).rejects.toThrow('otra sesión');
    expect(live.calls.map((call) => call.operation)).toEqual(['assertCurrent']);
  });

  it('treats a debit card as a card payment', () => {
    expect(CARD_PAYMENT_METHODS).toEqual(['card', 'debit', 'debit_card', 'credit_card']);
    expect(['debit', 'card', 'credit_card', 'transfer', 'cash'].map(isCardPaymentMethod)).toEqual([true, true, true, false, false]);
  });
});

describe('the demonstration payment', () => {
  it('records a cash sale of the local total, and a cancellation restocks its lines once', async () => {
    const initial = demoSnapshot();
    const { workspace, repository } = await started(initial);
    const sale = await workspace.simulatePayment(initial.currentOrder.id);
    expect(sale).toMatchObject({ status: 'paid', changeCents: 0, payment: { method: 'cash', receivedCents: sale.totals.totalCents } });
    const sold = repository.stored!.inventoryAdjustments;
    expect(sold).toMatchObject({ americano: -2, croissant: -1 });

    const cancelled = await workspace.cancelSale(sale.id, 'Prueba de demostración');
    expect(await workspace.cancelSale(sale.id, 'Otra vez')).toEqual(cancelled);
    expect(cancelled).toMatchObject({ status: 'cancelled', cancellationReason: 'Prueba de demostración' });
    expect(cancelled.payments).toEqual(sale.payments);
    const restocked = repository.stored!.inventoryAdjustments;
    for (const id of Object.keys(sold)) expect(restocked[id]).toBe(0);
    expect(repository.stored!.audit.filter((entry) => entry.action === 'sale_cancelled')).toHaveLength(1);
    expect(repository.writes).toHaveLength(2);
  });

  it('is offered only in the demonstration', async () => {
    const initial = saleSnapshot();
    const { workspace } = await started(initial);
    await expect(workspace.simulatePayment(initial.currentOrder.id)).rejects.toThrow(SIMULATION_DEMO_ONLY_TEXT);
  });
});
