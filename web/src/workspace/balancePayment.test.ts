import { describe, expect, it } from 'vitest';
import { PAYMENT_MESSAGES, type PaymentPart, type WorkspaceSnapshot } from '../domain';
import { NOW, sale as saleRecord, order } from '../domain/testData';
import {
  ABOVE_BALANCE_TEXT,
  applyBalancePayment,
  BALANCE_KEY_REUSED_TEXT,
  CANCELLED_NO_PAYMENTS_TEXT,
  CONFIRM_BALANCE_TEXT,
  NO_AMOUNT_TEXT,
  OPERATION_KEY_TEXT,
  SALE_NOT_FOUND_TEXT,
} from './balancePayment';
import type { LiveWorkspaceAdapter } from './liveWorkspaceAdapter';
import { CANCEL_REASON_TEXT, CANCEL_ROLE_TEXT, cancelSaleRecord, RECONNECT_QUOLVANE_TEXT } from './saleCancellation';
import { createSale } from './saleCompletion';
import { METHOD_DISABLED_TEXT, SHIFT_REQUIRED_TEXT } from './saleRules';
import { createFakeAdapter } from './testing/fakeAdapter';
import { createMemoryRepository } from './testing/memoryRepository';
import { creditCustomer, openShift, saleSnapshot } from './testing/sales';
import { testSnapshot } from './testing/snapshots';
import { Workspace } from './workspace';

/** A snapshot holding one sale of 10000 with `creditCents` of it on the customer's credit. */
function withCreditSale(creditCents = 10_000, overrides: Record<string, unknown> = {}) {
  const start = saleSnapshot([{ priceCents: 10_000 }], overrides);
  const down = 10_000 - creditCents;
  const payment = { method: 'credit', simulationAcknowledged: true, parts: down > 0 ? [{ method: 'cash', amountCents: down }] : [] };
  const { next, sale } = createSale(start, start.currentOrder.id, payment, NOW);
  return { snapshot: next, saleId: sale.id };
}

async function started(initial: WorkspaceSnapshot, live: LiveWorkspaceAdapter | null = null) {
  const repository = createMemoryRepository(initial);
  const workspace = new Workspace(repository, () => initial, live);
  await workspace.initialize();
  return { workspace, repository };
}

const cashPart = (amountCents: number): PaymentPart => ({ method: 'cash', amountCents });
const creditOf = (snapshot: WorkspaceSnapshot | null) => snapshot!.customers.find((customer) => customer.id === 'cliente-1')!.creditBalanceCents;

describe('balance payments', () => {
  it('pays off a credit sale and lowers the customer credit by what was repaid', async () => {
    const { snapshot, saleId } = withCreditSale(10_000);
    expect(creditOf(snapshot)).toBe(10_000);
    const { workspace, repository } = await started(snapshot);

    const partly = await workspace.payBalance(saleId, [cashPart(4_000)], 'abono-1');
    expect(partly.status).toBe('credit');
    expect(creditOf(repository.stored)).toBe(6_000);
    const paid = await workspace.payBalance(saleId, [cashPart(2_000), { method: 'card', amountCents: 4_000 }], 'abono-2');
    expect(paid.status).toBe('paid');
    expect(creditOf(repository.stored)).toBe(0);
    expect(paid.payments.map((record) => record.idempotencyKey)).toEqual([
      `local:balance:${saleId}:abono-1:0`,
      `local:balance:${saleId}:abono-2:0`,
      `local:balance:${saleId}:abono-2:1`,
    ]);
    const audit = repository.stored!.audit;
    expect(audit[0]).toMatchObject({ action: 'balance_payment_created', entityId: saleId, detail: 'Abono 6000; pagado 10000; saldo 0' });
    expect(audit.at(-1)).toMatchObject({ action: 'balance_payment', entityId: saleId, detail: 'abono-2' });
  });

  it('answers a repeated key with the stored sale and refuses other amounts under it', async () => {
    const { snapshot, saleId } = withCreditSale();
    const { workspace, repository } = await started(snapshot);
    const first = await workspace.payBalance(saleId, [cashPart(1_000)], 'abono-1');
    expect(await workspace.payBalance(saleId, [cashPart(1_000)], '  abono-1 ')).toEqual(first);
    await expect(workspace.payBalance(saleId, [cashPart(1_500)], 'abono-1')).rejects.toThrow(BALANCE_KEY_REUSED_TEXT);
    await expect(workspace.payBalance(saleId, [cashPart(500), cashPart(500)], 'abono-1')).rejects.toThrow(BALANCE_KEY_REUSED_TEXT);
    expect(repository.writes).toHaveLength(1);
    expect(creditOf(repository.stored)).toBe(9_000);
  });

  it('matches operation keys whole: a key that starts like another is its own payment', () => {
    const { snapshot, saleId } = withCreditSale();
    let state = applyBalancePayment(snapshot, saleId, [cashPart(1_000)], 'op', NOW).next;
    state = applyBalancePayment(state, saleId, [cashPart(2_000)], 'op:1', NOW).next;
    // By prefix, "op" would also see the record of "op:1" and refuse its own repeat.
    const repeat = applyBalancePayment(state, saleId, [cashPart(1_000)], 'op', NOW);
    expect(repeat.next).toBe(state);
    expect(repeat.sale.payments.reduce((sum, record) => sum + record.amountCents, 0)).toBe(3_000);
    // And "op:1" is not taken for a repeat of "op" with a different amount.
    expect(() => applyBalancePayment(state, saleId, [cashPart(2_000)], 'op', NOW)).toThrow(BALANCE_KEY_REUSED_TEXT);
  });

  it.each<[string, (saleId: string) => Parameters<typeof applyBalancePayment>, string]>([
    ['an unknown sale', () => [withCreditSale().snapshot, crypto.randomUUID(), [cashPart(100)], 'k'], SALE_NOT_FOUND_TEXT],
    ['a blank key', (id) => [withCreditSale().snapshot, id, [cashPart(100)], '   '], OPERATION_KEY_TEXT],
    ['a key of 201 characters', (id) => [withCreditSale().snapshot, id, [cashPart(100)], 'k'.repeat(201)], OPERATION_KEY_TEXT],
    ['no amounts', (id) => [withCreditSale().snapshot, id, [], 'k'], NO_AMOUNT_TEXT],
    ['a credit part', (id) => [withCreditSale().snapshot, id, [{ method: 'credit', amountCents: 100 }], 'k'], PAYMENT_MESSAGES.creditAsPart],
    ['more than the balance', (id) => [withCreditSale(3_000).snapshot, id, [cashPart(3_001)], 'k'], ABOVE_BALANCE_TEXT],
    ['a transfer while transfers are off', (id) => [withCreditSale(3_000, { settings: { payments: { transfer: false } } }).snapshot, id, [{ method: 'transfer', amountCents: 100, reference: 'SPEI-1' }], 'k'], METHOD_DISABLED_TEXT],
    ['no shift of the branch', (id) => [{ ...withCreditSale().snapshot, currentShift: null }, id, [cashPart(100)], 'k'], SHIFT_REQUIRED_TEXT],
  ])('refuses %s', (_, args, message) => {
    // Each case builds its own snapshot; an empty id stands for the one sale it holds.
    const built = args('');
    const state = built[0];
    const id = built[1] === '' ? state.sales[0]!.id : built[1];
    expect(() => applyBalancePayment(state, id, built[2], built[3], NOW)).toThrow(message);
  });

  it('keeps a cash-on-delivery sale in "cod" until it is paid in full', () => {
    const start = saleSnapshot();
    const { next, sale } = createSale(start, start.currentOrder.id, { method: 'cod', simulationAcknowledged: true }, NOW);
    const half = applyBalancePayment(next, sale.id, [cashPart(5_000)], 'k1', NOW);
    expect(half.sale.status).toBe('cod');
    expect(applyBalancePayment(half.next, sale.id, [cashPart(5_000)], 'k2', NOW).sale.status).toBe('paid');
    expect(creditOf(half.next)).toBe(0);
  });

  it('in live mode needs a confirmation and registers the parts under the trimmed key', async () => {
    const { snapshot, saleId } = withCreditSale(10_000, { mode: 'live', currentShift: openShift({ remoteId: 'sess-3' }) });
    const live = createFakeAdapter();
    const { workspace, repository } = await started(snapshot, live);
    await expect(workspace.payBalance(saleId, [cashPart(1_000)], 'k1')).rejects.toThrow(CONFIRM_BALANCE_TEXT);
    live.failNext('payBalance', 'before', new Error('sin red'));
    await expect(workspace.payBalance(saleId, [cashPart(1_000)], ' k1 ', { operatorConfirmed: true })).rejects.toThrow('sin red');
    expect(repository.writes).toHaveLength(0);
    await workspace.payBalance(saleId, [cashPart(1_000)], ' k1 ', { operatorConfirmed: true });
    const call = live.calls.filter((entry) => entry.operation === 'payBalance').at(-1)!;
    expect(call.args[2]).toBe('k1');
    expect(call.args[3]).toMatchObject({ expectedSessionId: 'sess-3' });
    expect(repository.writes).toHaveLength(1);
  });
});

describe('cancelling a sale', () => {
  it('drops the outstanding credit, keeps the payments and restocks once', () => {
    const { snapshot, saleId } = withCreditSale(6_000);
    expect(creditOf(snapshot)).toBe(6_000);
    const paid = applyBalancePayment(snapshot, saleId, [cashPart(1_000)], 'k', NOW).next;
    const { next, sale } = cancelSaleRecord(paid, saleId, '  Cliente devolvió todo  ', NOW);
    expect(sale).toMatchObject({ status: 'cancelled', cancelledAt: NOW, cancellationReason: 'Cliente devolvió todo' });
    expect(sale.payments.map((record) => record.amountCents)).toEqual([4_000, 1_000]);
    expect(creditOf(next)).toBe(0);
    const productId = sale.order.lines[0]!.product.id;
    expect(next.inventoryAdjustments[productId]).toBe(0);
    expect(next.audit[0]).toMatchObject({ action: 'sale_cancelled', detail: 'Cliente devolvió todo; se conserva el historial de pagos' });

    const again = cancelSaleRecord(next, saleId, 'Otra vez', NOW);
    expect(again.next).toBe(next);
    expect(() => applyBalancePayment(next, saleId, [cashPart(100)], 'k2', NOW)).toThrow(CANCELLED_NO_PAYMENTS_TEXT);
  });

  it('keeps the derived payment of an older sale as a stored record', () => {
    const old = saleRecord({ mode: 'local', idempotencyKey: `local:${crypto.randomUUID()}`, order: order({ lines: [] }) });
    const snapshot = testSnapshot({ mode: 'local', sales: [old] });
    const { sale } = cancelSaleRecord(snapshot, snapshot.sales[0]!.id, 'Error de captura', NOW);
    expect(sale.payments).toEqual([expect.objectContaining({ amountCents: 10_000, method: 'cash' })]);
  });

  it.each([['ab'], ['x'.repeat(501)], ['   ']])('refuses the reason %j', (reason) => {
    const { snapshot, saleId } = withCreditSale();
    expect(() => cancelSaleRecord(snapshot, saleId, reason, NOW)).toThrow(CANCEL_REASON_TEXT);
  });

  it('is for supervisors and administrators only', async () => {
    const { snapshot, saleId } = withCreditSale();
    const { workspace, repository } = await started({ ...snapshot, actor: { id: 'u2', name: 'Leo', role: 'ventas' } });
    await expect(workspace.cancelSale(saleId, 'Devolución')).rejects.toThrow(CANCEL_ROLE_TEXT);
    expect(repository.writes).toHaveLength(0);
  });

  it('in live mode cancels the service order first and keeps nothing when that fails', async () => {
    const { snapshot, saleId } = withCreditSale(10_000, { mode: 'live', currentShift: openShift({ remoteId: 'sess-3' }) });
    const offline = await started(snapshot);
    await expect(offline.workspace.cancelSale(saleId, 'Devolución')).rejects.toThrow(RECONNECT_QUOLVANE_TEXT);

    const live = createFakeAdapter();
    const { workspace, repository } = await started(snapshot, live);
    live.failNext('cancelSale', 'before', new Error('sin red'));
    await expect(workspace.cancelSale(saleId, 'Devolución')).rejects.toThrow('sin red');
    expect(repository.writes).toHaveLength(0);
    await workspace.cancelSale(saleId, ' Devolución ');
    const call = live.calls.filter((entry) => entry.operation === 'cancelSale').at(-1)!;
    expect(call.args[1]).toBe('Devolución');
    expect(repository.stored!.sales[0]!.status).toBe('cancelled');
  });
});

it('a credit customer stays within the limit counted with the balance already owed', () => {
  const customer = creditCustomer({ creditLimitCents: 15_000, creditBalanceCents: 6_000 });
  const start = saleSnapshot([{ priceCents: 10_000 }], { customers: [customer] });
  const payment = (down: number) => ({ method: 'credit', simulationAcknowledged: true, parts: [cashPart(down)] });
  expect(() => createSale(start, start.currentOrder.id, payment(999), NOW)).toThrow(PAYMENT_MESSAGES.creditLimit);
  expect(creditOf(createSale(start, start.currentOrder.id, payment(1_000), NOW).next)).toBe(15_000);
});
