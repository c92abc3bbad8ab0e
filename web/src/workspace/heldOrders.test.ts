import { describe, expect, it } from 'vitest';
import { orderSchema, parseRecord, type Order, type WorkspaceSnapshot } from '../domain';
import { sale } from '../domain/testData';
import { order, product, testUuid, workspace } from './catalogTestData';
import {
  NOT_HELD_TEXT,
  OTHER_REGISTER_TEXT,
  PAUSE_EMPTY_TEXT,
  PREPARED_CURRENT_CHANGED_TEXT,
  PREPARED_HELD_DIFFERS_TEXT,
  PREPARED_NEEDS_LIVE_TEXT,
  PREPARED_SOLD_TEXT,
  samePreparedOrderOrClaim,
} from './heldOrders';
import { createFakeAdapter, type FakeAdapter } from './testing/fakeAdapter';
import { createMemoryRepository } from './testing/memoryRepository';
import { Workspace } from './workspace';

async function open(initial: WorkspaceSnapshot, live: FakeAdapter | null = null) {
  const repository = createMemoryRepository(initial);
  const controller = new Workspace(repository, () => initial, live);
  await controller.initialize();
  return { controller, repository, current: () => controller.store.getState().snapshot! };
}

const withLines = (overrides: Record<string, unknown> = {}): Order =>
  parseRecord(orderSchema, { ...order([product({ id: `l-${testUuid()}` })]), ...overrides });

describe('pause and recover', () => {
  it('round-trips an order through the held list', async () => {
    const first = withLines({ number: 7 });
    const { controller, current } = await open(workspace({ currentOrder: first, nextOrderNumber: 8 }));

    await controller.pause();
    const fresh = current().currentOrder;
    expect(current().heldOrders).toEqual([first]);
    expect(fresh).toMatchObject({ number: 8, scope: first.scope, lines: [] });
    expect(current().nextOrderNumber).toBe(9);

    // The empty order it replaces is not kept.
    await controller.recover(first.id);
    expect(current().currentOrder).toEqual(first);
    expect(current().heldOrders).toEqual([]);
    expect(current().nextOrderNumber).toBe(9);
  });

  it('holds the order it replaces when that one has lines', async () => {
    const held = withLines();
    const busy = withLines();
    const { controller, current } = await open(workspace({ currentOrder: busy, heldOrders: [held] }));
    await controller.recover(held.id);
    expect(current().currentOrder.id).toBe(held.id);
    expect(current().heldOrders.map((entry) => entry.id)).toEqual([busy.id]);
  });

  it('pauses an order handed to the counter', async () => {
    const handedOff = withLines({ orvix: { fulfillment: 'none', note: '', remoteHandoff: { documentId: 'd1', folio: 'T-1' } } });
    const { controller, current } = await open(workspace({ currentOrder: handedOff }));
    await controller.pause();
    expect(current().heldOrders).toEqual([handedOff]);
  });

  it.each([
    ['pausing an empty order', (w: Workspace) => w.pause(), PAUSE_EMPTY_TEXT],
    ['recovering an order that is not held', (w: Workspace) => w.recover(testUuid()), NOT_HELD_TEXT],
  ])('refuses %s', async (_, call, text) => {
    const { controller, repository } = await open(workspace());
    await expect(call(controller)).rejects.toThrow(text);
    expect(repository.writes).toHaveLength(0);
  });

  it.each([
    ['register', { branchId: 'b1', branchName: 'Centro', registerId: 'r2', registerName: 'Caja 2' }],
    ['branch', { branchId: 'b2', branchName: 'Norte', registerId: 'r1', registerName: 'Caja 1' }],
  ])('refuses to recover an order of another %s', async (_, scope) => {
    const foreign = withLines({ scope });
    const { controller } = await open(workspace({ heldOrders: [foreign] }));
    await expect(controller.recover(foreign.id)).rejects.toThrow(OTHER_REGISTER_TEXT);
  });
});

describe('samePreparedOrderOrClaim', () => {
  const receiptTotals = { grossCents: 4900, discountCents: 0, subtotalCents: 4224, taxCents: 676, totalCents: 4900, units: 1, lines: [] };
  const local = withLines({
    orvix: {
      fulfillment: 'takeaway',
      note: '',
      submittedAt: '2025-03-01T12:00:00.000Z',
      receiptTotals,
      remoteHandoff: { documentId: 'd1', folio: 'T-1', status: 'pending' },
    },
  });
  const claimed = (handoff: Record<string, unknown>, changes: Record<string, unknown> = {}) =>
    parseRecord(orderSchema, {
      ...local,
      ...changes,
      orvix: { ...local.orvix, remoteHandoff: { documentId: 'd1', folio: 'T-1', claimId: testUuid(), status: 'claimed', ...handoff } },
    });

  it.each([
    ['the same order', () => local, true],
    ['the counter’s claim of it', () => claimed({}), true],
    ['a claim whose total matches the frozen receipt', () => claimed({ requestedTotalCents: 4900 }), true],
    ['a claim for another total', () => claimed({ requestedTotalCents: 5000 }), false],
    ['a claim of another folio', () => claimed({ folio: 'T-2' }), false],
    ['a claim still pending', () => claimed({ status: 'pending' }), false],
    ['a claim that also changed the note', () => claimed({}, { note: 'otra' }), false],
  ])('%s', (_, prepared, expected) => {
    expect(samePreparedOrderOrClaim(local, prepared())).toBe(expected);
  });
});

describe('recoverPrepared', () => {
  const compacted = (key: string, status: 'paid' | 'completed') => ({
    settledTombstones: [{ key, status, documentId: 'doc-9', settledAt: '2025-01-01T00:00:00.000Z' }],
  });
  const liveState = (overrides: Record<string, unknown> = {}) => workspace({ mode: 'live', ...overrides });

  it('needs live mode with its adapter', async () => {
    const prepared = withLines();
    await expect((await open(workspace(), createFakeAdapter())).controller.recoverPrepared(prepared)).rejects.toThrow(
      PREPARED_NEEDS_LIVE_TEXT,
    );
    await expect((await open(liveState())).controller.recoverPrepared(prepared)).rejects.toThrow(PREPARED_NEEDS_LIVE_TEXT);
  });

  it('makes the prepared order current, holds the busy one and moves the numbering past it', async () => {
    const prepared = withLines({ number: 40 });
    const busy = withLines();
    const live = createFakeAdapter();
    const { controller, current } = await open(liveState({ currentOrder: busy, heldOrders: [prepared], nextOrderNumber: 5 }), live);
    await controller.recoverPrepared(prepared);
    expect(current().currentOrder).toEqual(prepared);
    expect(current().heldOrders.map((entry) => entry.id)).toEqual([busy.id]);
    expect(current().nextOrderNumber).toBe(41);
    // The owner check sees the snapshot with the prepared order as current.
    const checked = live.calls.find((call) => call.operation === 'assertCurrent')?.args[0] as WorkspaceSnapshot;
    expect(checked.currentOrder.id).toBe(prepared.id);
  });

  it('accepts the same order as the current one and keeps it', async () => {
    const same = withLines({ number: 3 });
    const { controller, current } = await open(liveState({ currentOrder: same, nextOrderNumber: 9 }), createFakeAdapter());
    await controller.recoverPrepared(structuredClone(same));
    expect(current()).toMatchObject({ currentOrder: same, heldOrders: [], nextOrderNumber: 9 });
  });

  it.each([
    ['an order already sold', (prepared: Order) => ({ sales: [sale({ order: { ...prepared } })] }), PREPARED_SOLD_TEXT],
    // Compacted history still knows the order: a settled sale or a hand-off the counter completed.
    ['an order whose sale was compacted', (prepared: Order) => compacted(`live:${prepared.id}`, 'paid'), PREPARED_SOLD_TEXT],
    ['an order the counter completed', (prepared: Order) => compacted(prepared.id, 'completed'), PREPARED_SOLD_TEXT],
    [
      'a current order with later changes',
      (prepared: Order) => ({ currentOrder: { ...prepared, note: 'cambió' } }),
      PREPARED_CURRENT_CHANGED_TEXT,
    ],
    ['a different held version', (prepared: Order) => ({ heldOrders: [{ ...prepared, note: 'cambió' }] }), PREPARED_HELD_DIFFERS_TEXT],
  ])('refuses %s', async (_, state, text) => {
    const prepared = withLines();
    const { controller, repository } = await open(liveState(state(prepared)), createFakeAdapter());
    await expect(controller.recoverPrepared(prepared)).rejects.toThrow(text);
    expect(repository.writes).toHaveLength(0);
  });
});
