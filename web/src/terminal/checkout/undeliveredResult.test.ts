import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentOrderTotals, type Order, type Sale, type WorkspaceSnapshot } from '../../domain';
import { appModeStore } from '../../shell';
import { demoSnapshot, Workspace } from '../../workspace';
import { demoProducts } from '../../workspace/demoSnapshot';
import { createMemoryRepository } from '../../workspace/testing/memoryRepository';
import type { DeliveryClaimState } from '../../printing';
import { MemoryScopedStorage } from '../../service/testing';
import { createStaffReview, ticketReviewKey } from './staffReview';
import { counterReceiptOf, resumeAfterStart, type DeliveryClaimQuery } from './undeliveredResult';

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

/** Claims as the print-once store keeps them, by sale id and order id; the key is the id. */
function claims(states: Record<string, DeliveryClaimState> = {}): DeliveryClaimQuery & { asked: string[] } {
  const asked: string[] = [];
  const record = (id: string) => (asked.push(id), { key: id, state: states[id] ?? null });
  return {
    asked,
    saleReceiptClaim: async (sale) => record(sale.id),
    counterTicketClaim: async (_mode, order) => record(order.id),
  };
}

function review() {
  return createStaffReview(new MemoryScopedStorage());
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

describe('the tickets a start finds unsettled', () => {
  it('gives back the last paid sale whose receipt was never claimed, listed as owed first, and nothing once it was', async () => {
    const workspace = await terminal();
    const sale = await paidSale(workspace);
    const list = review();
    expect(await resumeAfterStart(state(workspace), claims(), list)).toEqual({
      completion: { kind: 'paid', sale },
      finishedAt: Date.parse(sale.createdAt),
    });
    expect((await list.open(state(workspace))).map(({ reason }) => reason)).toEqual(['owed']);
    // Listed, it is never given back again: a second start finds its customer gone.
    expect(await resumeAfterStart(state(workspace), claims(), list)).toBeNull();
    expect(await resumeAfterStart(state(workspace), claims({ [sale.id]: 'accepted' }), review())).toBeNull();
  });

  // A claim refused once it was sent may be partly on paper, as one never accepted may be.
  it.each(['claimed', 'failed'] as const)('gives back a sale %s and never accepted as uncertain, and lists it for staff with number, total and time', async (end) => {
    const workspace = await terminal();
    const sale = await paidSale(workspace);
    const list = review();
    expect(await resumeAfterStart(state(workspace), claims({ [sale.id]: end }), list)).toEqual({
      completion: { kind: 'paid', sale },
      finishedAt: Date.parse(sale.createdAt),
    });
    expect(await list.open(state(workspace))).toEqual([
      expect.objectContaining({
        key: ticketReviewKey(sale.id),
        reason: 'uncertain',
        orderNumber: String(sale.order.number),
        totalCents: sale.totals.totalCents,
        at: sale.createdAt,
      }),
    ]);
    // Once staff marked it seen it stays off the list, and the next start does not give it back.
    await list.markSeen(ticketReviewKey(sale.id));
    expect(await resumeAfterStart(state(workspace), claims({ [sale.id]: end }), list)).toBeNull();
    expect(await list.open(state(workspace))).toEqual([]);
  });

  it('gives back the last counter order with its ticket as the checkout makes it', async () => {
    const workspace = await terminal();
    const sale = await paidSale(workspace);
    nextCustomer();
    const order = await counterOrder(workspace);
    const resumed = await resumeAfterStart(state(workspace), claims({ [sale.id]: 'accepted' }), review());
    expect(resumed?.completion).toEqual({ kind: 'counter', order, receipt: counterReceiptOf('demo', order) });
    expect(resumed?.completion.kind === 'counter' && resumed.completion.receipt.reference).toBe(String(order.number));
  });

  it('never gives back a customer a later one has overtaken: their tickets go to the list', async () => {
    const workspace = await terminal();
    const older = await paidSale(workspace);
    nextCustomer();
    const uncertain = await paidSale(workspace);
    nextCustomer();
    const newer = await counterOrder(workspace);
    const list = review();
    const query = claims({ [newer.id]: 'accepted', [uncertain.id]: 'claimed' });
    expect(await resumeAfterStart(state(workspace), query, list)).toBeNull();
    expect(query.asked).toEqual([newer.id, uncertain.id, older.id]);
    const open = await list.open(state(workspace));
    expect(open.map(({ reason, orderNumber }) => [reason, orderNumber])).toEqual([
      ['uncertain', String(uncertain.order.number)],
      ['owed', String(older.order.number)],
    ]);
  });

  it('gives nothing back for a customer seen leaving without a ticket', async () => {
    const workspace = await terminal();
    const sale = await paidSale(workspace);
    const list = review();
    await list.note(ticketReviewKey(sale.id), {
      reason: 'owed',
      mode: 'demo',
      branchId: sale.order.scope.branchId,
      registerId: sale.order.scope.registerId,
      orderNumber: '1',
      totalCents: 1,
      at: sale.createdAt,
      seen: false,
    });
    expect(await resumeAfterStart(state(workspace), claims(), list)).toBeNull();
    expect((await list.open(state(workspace))).map((entry) => entry.reason)).toEqual(['owed']);
  });

  it('owes nothing for an order the counter already served, nor on a terminal with no customer yet', async () => {
    const workspace = await terminal();
    expect(await resumeAfterStart(state(workspace), claims(), review())).toBeNull();
    const order = await counterOrder(workspace);
    const snapshot = state(workspace);
    const served = snapshot.heldOrders.map((held) =>
      held.id === order.id ? { ...held, orvix: { ...held.orvix!, remoteHandoff: { documentId: 'd1', folio: 'F-1', status: 'completed' as const } } } : held,
    );
    expect(await resumeAfterStart({ ...snapshot, heldOrders: served }, claims(), review())).toBeNull();
  });

  it('names a live counter order by the folio of its hand-off, and refuses one without a hand-off', async () => {
    const workspace = await terminal();
    const order = await counterOrder(workspace);
    const handedOff = { ...order, orvix: { ...order.orvix!, remoteHandoff: { documentId: 'd1', folio: 'F-77' } } };
    expect(counterReceiptOf('live', handedOff)?.reference).toBe('F-77');
    expect(counterReceiptOf('live', order)).toBeNull();
  });
});
