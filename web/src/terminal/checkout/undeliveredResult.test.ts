import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentOrderTotals, type Order, type Sale, type WorkspaceSnapshot } from '../../domain';
import { appModeStore } from '../../shell';
import { demoSnapshot, Workspace } from '../../workspace';
import { demoProducts } from '../../workspace/demoSnapshot';
import { createMemoryRepository } from '../../workspace/testing/memoryRepository';
import { counterReceiptOf, undeliveredCompletion, type DeliveryClaimQuery } from './undeliveredResult';

/** A demo terminal that serves customers one after another, as the real screens do. */
async function terminal(): Promise<Workspace> {
  const snapshot = demoSnapshot();
  const workspace = new Workspace(createMemoryRepository(snapshot), () => snapshot, null);
  await workspace.initialize();
  await workspace.startOrvix();
  appModeStore.setState({ activeWorkspace: workspace });
  return workspace;
}

const state = (workspace: Workspace): WorkspaceSnapshot => workspace.store.getState().snapshot!;

async function orderSomething(workspace: Workspace): Promise<string> {
  await workspace.ensureOrvixOrder();
  const { currentOrder } = state(workspace);
  await workspace.addOrvixProduct(demoProducts()[0]!, currentOrder.id);
  return currentOrder.id;
}

async function paidSale(workspace: Workspace): Promise<Sale> {
  const orderId = await orderSomething(workspace);
  const { lines, discount } = state(workspace).currentOrder;
  return workspace.complete(orderId, { method: 'cash', receivedCents: currentOrderTotals(lines, discount).totalCents });
}

async function counterOrder(workspace: Workspace): Promise<Order> {
  const orderId = await orderSomething(workspace);
  return workspace.submitOrvixToCounter(orderId, null);
}

/** Claims as the print-once store keeps them, by sale id and order id. */
function claims(claimed: string[] = []): DeliveryClaimQuery & { asked: string[] } {
  const asked: string[] = [];
  return {
    asked,
    saleReceiptClaimed: async (sale) => (asked.push(sale.id), claimed.includes(sale.id)),
    counterTicketClaimed: async (_mode, order) => (asked.push(order.id), claimed.includes(order.id)),
  };
}

let clock = Date.parse('2025-03-01T12:00:00.000Z');

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(clock);
});

afterEach(() => {
  vi.useRealTimers();
  appModeStore.setState({ activeWorkspace: null });
});

/** Each customer a minute after the last, so "newest" is never a tie. */
function nextCustomer() {
  clock += 60_000;
  vi.setSystemTime(clock);
}

describe('the ticket owed after a restart', () => {
  it('gives back the last paid sale whose receipt was never claimed, and nothing once it was', async () => {
    const workspace = await terminal();
    const sale = await paidSale(workspace);
    expect(await undeliveredCompletion(state(workspace), claims())).toEqual({ kind: 'paid', sale });
    expect(await undeliveredCompletion(state(workspace), claims([sale.id]))).toBeNull();
  });

  it('gives back the last counter order with its ticket as the checkout makes it', async () => {
    const workspace = await terminal();
    const sale = await paidSale(workspace);
    nextCustomer();
    const order = await counterOrder(workspace);
    const owed = await undeliveredCompletion(state(workspace), claims([sale.id]));
    expect(owed).toEqual({ kind: 'counter', order, receipt: counterReceiptOf('demo', order) });
    expect(owed?.kind === 'counter' && owed.receipt.reference).toBe(String(order.number));
  });

  it('never prints for a customer a later one has overtaken', async () => {
    const workspace = await terminal();
    const older = await paidSale(workspace);
    nextCustomer();
    const newer = await counterOrder(workspace);
    const query = claims([newer.id]);
    expect(await undeliveredCompletion(state(workspace), query)).toBeNull();
    expect(query.asked).toEqual([newer.id]);
    expect(older.order.orvix).toBeDefined();
  });

  it('owes nothing for an order the counter already served, nor on a terminal with no customer yet', async () => {
    const workspace = await terminal();
    expect(await undeliveredCompletion(state(workspace), claims())).toBeNull();
    const order = await counterOrder(workspace);
    const snapshot = state(workspace);
    const served = snapshot.heldOrders.map((held) =>
      held.id === order.id ? { ...held, orvix: { ...held.orvix!, remoteHandoff: { documentId: 'd1', folio: 'F-1', status: 'completed' as const } } } : held,
    );
    expect(await undeliveredCompletion({ ...snapshot, heldOrders: served }, claims())).toBeNull();
  });

  it('names a live counter order by the folio of its hand-off, and refuses one without a hand-off', async () => {
    const workspace = await terminal();
    const order = await counterOrder(workspace);
    const handedOff = { ...order, orvix: { ...order.orvix!, remoteHandoff: { documentId: 'd1', folio: 'F-77' } } };
    expect(counterReceiptOf('live', handedOff)?.reference).toBe('F-77');
    expect(counterReceiptOf('live', order)).toBeNull();
  });
});
