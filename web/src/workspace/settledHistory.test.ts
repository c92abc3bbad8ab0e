import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  cashControlSchema,
  currentOrderTotals,
  orderSchema,
  parseRecord,
  saleSchema,
  workspaceSnapshotSchema,
  type Sale,
  type SettledTombstone,
  type WorkspaceSnapshot,
} from '../domain';
import { order, product, sale, SCOPE, snapshot, testUuid } from '../domain/testData';
import {
  AUDIT_KEEP_COUNT,
  AUDIT_KEEP_MS,
  AUDIT_RANK_STEP,
  compactedOrder,
  compactSettledHistory,
  pruneSettledHistory,
  restingOutlook,
  settledHistoryAtRest,
  SETTLED_CHANGE_MAX_WRITES,
  SETTLED_KEEP_COUNT,
  SETTLED_KEEP_MS,
  SETTLED_DRAIN_MAX_WRITES,
  SETTLED_PASS_MAX_WRITES,
  TOMBSTONE_KEEP_MS,
} from './settledHistory';
import { STATE_LIMIT_TEXT } from '../persistence';
import { deepFreeze } from './deepFreeze';
import { validateSnapshot } from './snapshotValidation';
import { createMemoryRepository } from './testing/memoryRepository';
import { HISTORY_DRAIN_GAP_MS, HISTORY_DRAIN_QUIET_MS, HISTORY_PASS_DELAY_MS, Workspace } from './workspace';
import type { WorkspaceRepository } from './workspaceRepository';

const NOW = new Date('2025-06-01T12:00:00.000Z');
const DAY_MS = 24 * 60 * 60 * 1000;
const ago = (ms: number) => new Date(NOW.getTime() - ms).toISOString();
const daysAgo = (days: number) => ago(days * DAY_MS);

const lines = [{ product: product({ id: 'americano', priceCents: 4900 }), quantity: 1 }];
const totals = currentOrderTotals(lines, { kind: 'none' });
const cash = { method: 'cash', receivedCents: totals.totalCents };

let orderNumber = 0;
const nextOrder = (overrides: Record<string, unknown> = {}) => order({ number: (orderNumber += 1), lines, ...overrides });

/** A terminal order paid by card at the service: settled without any shift once it is paid. */
function terminalSale(at: string, overrides: Record<string, unknown> = {}): Sale {
  const saleOrder = nextOrder({ orvix: { fulfillment: 'takeaway', note: '' } });
  return parseRecord(saleSchema, sale({
    idempotencyKey: `live:${saleOrder.id}`,
    mode: 'live',
    order: saleOrder,
    totals,
    payment: { method: 'card', operatorConfirmed: true },
    remoteDocumentId: `order-${saleOrder.number}`,
    createdAt: at,
    shiftId: null,
    ...overrides,
  }));
}

/** A held order handed to the counter, in the given state since it was submitted. */
const handedOff = (status: 'pending' | 'claimed' | 'completed', submittedAt: string) =>
  nextOrder({
    orvix: {
      fulfillment: 'none',
      note: '',
      submittedAt,
      remoteHandoff: {
        ...{ documentId: `handoff-${orderNumber + 1}`, folio: 'T-1', status },
        ...(status === 'pending' ? {} : { claimId: testUuid() }),
      },
    },
  });

/** A connected register sale of the given shift. */
function shiftSale(at: string, shiftId: string, overrides: Record<string, unknown> = {}): Sale {
  const saleOrder = nextOrder();
  return parseRecord(saleSchema, sale({
    idempotencyKey: `live:${saleOrder.id}`,
    mode: 'live',
    order: saleOrder,
    totals,
    payment: cash,
    remoteDocumentId: `order-${saleOrder.number}`,
    createdAt: at,
    shiftId,
    ...overrides,
  }));
}

/** A cash payment record of the sale taken in the given shift. */
function paymentRecord(of: Sale, shiftId: string, amountCents: number): Sale['payments'][number] {
  return {
    id: testUuid(),
    idempotencyKey: `${of.idempotencyKey}:${amountCents}`,
    method: 'cash',
    amountCents,
    receivedCents: amountCents,
    reference: '',
    createdAt: of.createdAt,
    shiftId,
  };
}

function shift(id: string, closedAt: string | null) {
  return { id, scope: SCOPE, openedAt: daysAgo(400), openingCents: 0, movements: [], closedAt, countedCents: closedAt ? 0 : null };
}

const OPEN_SHIFT = testUuid();
const CLOSED_SHIFT = testUuid();

/** A paired terminal's workspace: SETTLED_KEEP_COUNT settled sales of yesterday, then `older` sales. */
function live(older: unknown[], overrides: Record<string, unknown> = {}, recent = SETTLED_KEEP_COUNT): WorkspaceSnapshot {
  const fresh = Array.from({ length: recent }, () => terminalSale(daysAgo(1)));
  return parseRecord(
    workspaceSnapshotSchema,
    snapshot({
      mode: 'live',
      orvixDeviceDocumentId: 'device-1',
      currentOrder: nextOrder({ lines: [] }),
      nextOrderNumber: 1_000_000,
      sales: [...fresh, ...older],
      currentShift: shift(OPEN_SHIFT, null),
      closedShifts: [shift(CLOSED_SHIFT, daysAgo(300))],
      ...overrides,
    }),
  );
}

const keys = (pruned: WorkspaceSnapshot) => pruned.settledTombstones.map((tombstone) => tombstone.key);

describe('pruneSettledHistory: ages and counts', () => {
  it.each([
    { name: 'the 501st settled sale, 8 days old', recent: 500, age: 8 * DAY_MS, compacted: true },
    { name: 'the 500th settled sale, 8 days old', recent: 499, age: 8 * DAY_MS, compacted: false },
    { name: 'the 501st, settled exactly 7 days ago', recent: 500, age: SETTLED_KEEP_MS, compacted: false },
    { name: 'the 501st, settled 7 days and 1 ms ago', recent: 500, age: SETTLED_KEEP_MS + 1, compacted: true },
  ])('$name: compacted $compacted', ({ recent, age, compacted }) => {
    const old = terminalSale(ago(age));
    const before = live([old], {}, recent);
    const pruned = pruneSettledHistory(before, NOW);
    expect(pruned.sales.some((entry) => entry.id === old.id)).toBe(!compacted);
    expect(pruned.sales).toHaveLength(compacted ? recent : recent + 1);
    if (compacted) {
      expect(pruned.settledTombstones).toEqual([
        { key: old.idempotencyKey, status: 'paid', documentId: old.remoteDocumentId, settledAt: old.createdAt, saleId: old.id },
      ]);
    } else {
      expect(pruned).toBe(before);
    }
  });

  it('ranks by settled time, not by list position: a late cancellation keeps an old sale whole', () => {
    const lateCancel = terminalSale(daysAgo(60), { status: 'cancelled', cancelledAt: daysAgo(2), cancellationReason: 'Error' });
    const plain = terminalSale(daysAgo(30));
    const pruned = pruneSettledHistory(live([lateCancel, plain]), NOW);
    // 502 settled: the cancellation of two days ago is among the newest, the 30-day-old sale is not.
    expect(pruned.sales.map((entry) => entry.id)).toContain(lateCancel.id);
    expect(keys(pruned)).toEqual([plain.idempotencyKey]);
  });

  it.each([
    { name: 'exactly 90 days old', age: TOMBSTONE_KEEP_MS, kept: true },
    { name: '90 days and 1 ms old', age: TOMBSTONE_KEEP_MS + 1, kept: false },
  ])('a tombstone $name is kept: $kept', ({ age, kept }) => {
    const tombstone: SettledTombstone = { key: 'live:x', status: 'paid', documentId: 'order-x', settledAt: ago(age) };
    const before = parseRecord(workspaceSnapshotSchema, snapshot({ settledTombstones: [tombstone] }));
    const pruned = pruneSettledHistory(before, NOW);
    expect(pruned.settledTombstones).toEqual(kept ? [tombstone] : []);
    if (kept) expect(pruned).toBe(before);
  });

  it('drops at once a record that settled more than 90 days ago instead of leaving a dead tombstone', () => {
    const ancient = terminalSale(daysAgo(120));
    const pruned = pruneSettledHistory(live([ancient]), NOW);
    expect(pruned.sales.map((entry) => entry.id)).not.toContain(ancient.id);
    expect(pruned.settledTombstones).toEqual([]);
  });
});

describe('pruneSettledHistory: what stays whole', () => {
  const OLD = daysAgo(30);
  const invalidatedControl = (shiftId: string) =>
    parseRecord(cashControlSchema, {
      shiftId,
      status: 'invalidated',
      closed: {
        countedCents: 0,
        differenceCents: 0,
        summary: { expectedCents: 0 },
        note: '',
        requestedAt: daysAgo(300),
        requestedBy: { id: 'a1', name: 'Ana', role: 'admin' },
      },
    });

  it.each([
    ['a pending sale', () => ({ sale: terminalSale(OLD, { status: 'pending' }) })],
    ['a credit sale', () => ({ sale: shiftSale(OLD, CLOSED_SHIFT, { status: 'credit' }) })],
    ['a cash-on-delivery sale', () => ({ sale: shiftSale(OLD, CLOSED_SHIFT, { status: 'cod' }) })],
    ['a connected sale the service has not confirmed', () => ({ sale: shiftSale(OLD, CLOSED_SHIFT, { remoteDocumentId: undefined }) })],
    [
      'a sale marked paid whose payments do not cover it',
      () => {
        const entry = shiftSale(OLD, CLOSED_SHIFT);
        entry.payments = [paymentRecord(entry, CLOSED_SHIFT, 100)];
        return { sale: entry };
      },
    ],
    ['an old sale of the open shift', () => ({ sale: shiftSale(OLD, OPEN_SHIFT) })],
    [
      'a sale of a closed shift with a payment taken in the open shift',
      () => {
        const entry = shiftSale(OLD, CLOSED_SHIFT);
        entry.payments = [paymentRecord(entry, CLOSED_SHIFT, totals.totalCents - 100), paymentRecord(entry, OPEN_SHIFT, 100)];
        return { sale: entry };
      },
    ],
    [
      'a sale a quote was converted into',
      () => {
        const entry = shiftSale(OLD, CLOSED_SHIFT);
        const quote = {
          ...{ id: testUuid(), number: 1, order: nextOrder(), totals, createdAt: OLD, validUntil: '2025-05-15' },
          ...{ status: 'converted', convertedSaleId: entry.id },
        };
        return { sale: entry, overrides: { quotes: [quote] } };
      },
    ],
    [
      'a sale whose order has a discount request awaiting a decision',
      () => {
        const entry = shiftSale(OLD, CLOSED_SHIFT);
        const actor = { id: 'u1', name: 'Luis', role: 'ventas' };
        const approval = {
          ...{ id: testUuid(), orderId: entry.order.id, fingerprint: 'f', requestedBy: actor, requestedAt: OLD },
          ...{ expiresAt: OLD, reason: 'Cliente frecuente', status: 'pending' },
        };
        return { sale: entry, overrides: { discountApprovals: [approval] } };
      },
    ],
  ])('%s', (_, build) => {
    const { sale: entry, overrides } = build() as { sale: Sale; overrides?: Record<string, unknown> };
    const before = live([entry], overrides);
    expect(pruneSettledHistory(before, NOW)).toBe(before);
  });

  it('counts a connected shift sale as settled from its shift close, not from the sale', () => {
    const recentlyClosed = testUuid();
    const entry = shiftSale(OLD, recentlyClosed);
    const closedShifts = [shift(recentlyClosed, daysAgo(3)), shift(CLOSED_SHIFT, daysAgo(300))];
    expect(pruneSettledHistory(live([entry], { closedShifts }), NOW).sales).toHaveLength(SETTLED_KEEP_COUNT + 1);
    // Once that close is old enough the sale goes like any other.
    const later = new Date(NOW.getTime() + 5 * DAY_MS);
    expect(keys(pruneSettledHistory(live([entry], { closedShifts }), later))).toEqual([entry.idempotencyKey]);
  });

  describe('outside live mode', () => {
    const demoLines = [{ product: product({ id: 'croissant', priceCents: 5500 }), quantity: 2 }];
    const demoTotals = currentOrderTotals(demoLines, { kind: 'none' });

    /** A demo workspace with 501 sales of one closed shift, the oldest 30 days old. */
    function demo(control: ((shiftId: string) => unknown) | null): WorkspaceSnapshot {
      const shiftId = testUuid();
      const sales = Array.from({ length: SETTLED_KEEP_COUNT + 1 }, (_, index) =>
        sale({
          order: nextOrder({ lines: demoLines }),
          totals: demoTotals,
          payment: { method: 'cash', receivedCents: demoTotals.totalCents },
          createdAt: daysAgo(index === SETTLED_KEEP_COUNT ? 30 : 20),
          shiftId,
        }),
      );
      return parseRecord(
        workspaceSnapshotSchema,
        snapshot({
          currentOrder: nextOrder({ lines: [] }),
          nextOrderNumber: 1_000_000,
          sales,
          closedShifts: [shift(shiftId, daysAgo(10))],
          cashControls: control ? { [shiftId]: control(shiftId) } : {},
        }),
      );
    }

    it('keeps the sales of a closed shift that can still be reopened: its cash would be summed from them again', () => {
      const before = demo(null);
      expect(pruneSettledHistory(before, NOW)).toBe(before);
    });

    it('compacts the sales of an invalidated close, and the result still validates', () => {
      const before = demo(invalidatedControl);
      const pruned = pruneSettledHistory(before, NOW);
      // Every sale settled at the close, 10 days ago: the newest 500 by list order stay.
      expect(pruned.sales).toHaveLength(SETTLED_KEEP_COUNT);
      expect(pruned.settledTombstones).toEqual([
        { key: before.sales.at(-1)!.idempotencyKey, status: 'paid', documentId: before.sales.at(-1)!.id, settledAt: daysAgo(10), saleId: before.sales.at(-1)!.id },
      ]);
      expect(validateSnapshot(before)).toBeTruthy();
      expect(validateSnapshot(pruned)).toEqual(pruned);
    });
  });
});

describe('pruneSettledHistory: held orders', () => {
  function withHeld(last: ReturnType<typeof handedOff>, overrides: Record<string, unknown> = {}) {
    const heldOrders = [...Array.from({ length: SETTLED_KEEP_COUNT }, () => handedOff('completed', daysAgo(1))), last];
    return live([], { heldOrders, ...overrides }, 0);
  }

  it('compacts the 501st order the counter completed into a tombstone keyed by the order', () => {
    const before = withHeld(handedOff('completed', daysAgo(8)));
    const last = before.heldOrders.at(-1)!;
    const pruned = pruneSettledHistory(before, NOW);
    expect(pruned.heldOrders).toHaveLength(SETTLED_KEEP_COUNT);
    expect(pruned.settledTombstones).toEqual([
      { key: last.id, status: 'completed', documentId: last.orvix!.remoteHandoff!.documentId, settledAt: daysAgo(8) },
    ]);
    expect(compactedOrder(pruned, last.id)).toEqual(pruned.settledTombstones[0]);
    expect(validateSnapshot(pruned)).toEqual(pruned);
  });

  it.each(['pending', 'claimed'] as const)('keeps an old order whose hand-off is %s', (status) => {
    const before = withHeld(handedOff(status, daysAgo(30)));
    expect(pruneSettledHistory(before, NOW)).toBe(before);
  });

  it('keeps the parked register order of terminal mode', () => {
    const last = handedOff('completed', daysAgo(30));
    const before = withHeld(last, { orvixSession: { registerOrderId: last.id } });
    expect(pruneSettledHistory(before, NOW)).toBe(before);
  });
});

describe('pruneSettledHistory: repeated runs', () => {
  it('is idempotent, replaces a stale tombstone of the same key and leaves a valid workspace', () => {
    const old = [terminalSale(daysAgo(10)), terminalSale(daysAgo(20)), terminalSale(daysAgo(200))];
    const stale: SettledTombstone = { key: old[0]!.idempotencyKey, status: 'cancelled', documentId: 'x', settledAt: daysAgo(50) };
    const expired: SettledTombstone = { key: 'live:gone', status: 'paid', documentId: 'gone', settledAt: daysAgo(91) };
    const before = live(old, { settledTombstones: [stale, expired] });

    const once = pruneSettledHistory(before, NOW);
    expect(once.sales).toHaveLength(SETTLED_KEEP_COUNT);
    expect(keys(once)).toEqual([old[0]!.idempotencyKey, old[1]!.idempotencyKey]);
    expect(once.settledTombstones[0]!.status).toBe('paid');
    expect(pruneSettledHistory(once, NOW)).toBe(once);
    expect(validateSnapshot(once)).toEqual(once);
    // The input is the published snapshot: it is never changed.
    expect(before.sales).toHaveLength(SETTLED_KEEP_COUNT + 3);
  });

  it('reads a snapshot stored before compaction existed', () => {
    const stored = snapshot();
    expect('settledTombstones' in stored).toBe(false);
    expect(validateSnapshot(stored).settledTombstones).toEqual([]);
  });
});

describe('the controller compacts what it saves', () => {
  afterEach(() => vi.useRealTimers());

  /** A loaded workspace one sale past the kept count, its oldest settled 30 days ago. */
  async function loadedPastTheCount() {
    const old = terminalSale(daysAgo(30));
    const initial = live([old], { revision: 1 });
    const repository = createMemoryRepository(initial);
    const workspace = new Workspace(repository, () => initial);
    await workspace.initialize();
    return { old, repository, workspace };
  }

  it('compacts with a saved change, saves nothing for an unchanged one, and publishes what it stored', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    const { old, repository, workspace } = await loadedPastTheCount();

    await workspace.transact((draft) => ({ next: draft, value: undefined }));
    expect(repository.writes).toHaveLength(0);
    expect(workspace.store.getState().snapshot!.sales).toHaveLength(SETTLED_KEEP_COUNT + 1);

    await workspace.transact((draft) => ({ next: { ...draft, nextOrderNumber: draft.nextOrderNumber + 1 }, value: undefined }));
    const stored = repository.stored!;
    expect(stored).toMatchObject({ revision: 2, nextOrderNumber: 1_000_001 });
    expect(stored.sales).toHaveLength(SETTLED_KEEP_COUNT);
    expect(keys(stored)).toEqual([old.idempotencyKey]);
    expect(workspace.store.getState().snapshot).toEqual(stored);
    expect(validateSnapshot(stored)).toEqual(stored);
  });

  it.each([
    ['before', false],
    ['after', true],
  ])('compacts with the first saved change made %s the pass that follows the load', async (_when, passed) => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout'] });
    vi.setSystemTime(NOW);
    const { old, repository, workspace } = await loadedPastTheCount();
    if (passed) await vi.advanceTimersByTimeAsync(HISTORY_PASS_DELAY_MS);

    await workspace.transact((draft) => ({ next: { ...draft, nextOrderNumber: draft.nextOrderNumber + 1 }, value: undefined }));
    expect(repository.stored!.sales).toHaveLength(SETTLED_KEEP_COUNT);
    expect(keys(repository.stored!)).toEqual([old.idempotencyKey]);
  });

  it('saves the change alone when the store refuses its batch as too large, and compacts at the next change', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    const { old, repository, workspace } = await loadedPastTheCount();
    const nextNumber = () => workspace.transact((draft) => ({ next: { ...draft, nextOrderNumber: draft.nextOrderNumber + 1 }, value: undefined }));

    repository.failNextSave(new Error(STATE_LIMIT_TEXT));
    await nextNumber();
    expect(repository.stored).toMatchObject({ revision: 2, nextOrderNumber: 1_000_001 });
    expect(repository.stored!.sales).toHaveLength(SETTLED_KEEP_COUNT + 1);
    expect(workspace.store.getState()).toMatchObject({ snapshot: repository.stored, error: null });

    await nextNumber();
    expect(keys(repository.stored!)).toEqual([old.idempotencyKey]);
  });

  it('compacts a record once it comes of age, also when the changes since only added sales', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    const MINUTE_MS = 60 * 1000;
    // Settled 10 minutes short of the limit: due for compaction once 10 minutes have gone by.
    const initial = live([terminalSale(ago(SETTLED_KEEP_MS - 10 * MINUTE_MS))], { revision: 1 });
    const workspace = new Workspace(createMemoryRepository(initial), () => initial);
    await workspace.initialize();
    const sell = () => workspace.transact((draft) => ({ next: { ...draft, sales: [terminalSale(new Date().toISOString()), ...draft.sales] }, value: undefined }));
    const kept = () => workspace.store.getState().snapshot!.sales.length;

    await sell();
    vi.setSystemTime(NOW.getTime() + 9 * MINUTE_MS);
    await sell();
    expect(kept()).toBe(SETTLED_KEEP_COUNT + 3);
    vi.setSystemTime(NOW.getTime() + 11 * MINUTE_MS);
    await sell();
    expect(kept()).toBe(SETTLED_KEEP_COUNT + 3);
    expect(keys(workspace.store.getState().snapshot!)).toHaveLength(1);
  });
});

describe('history that comes of age goes between customers', () => {
  afterEach(() => vi.useRealTimers());
  const MINUTE_MS = 60 * 1000;
  const audited = (count: number, at: string) =>
    Array.from({ length: count }, () => ({ id: testUuid(), at, actor: { id: 'a', name: 'Ana', role: 'admin' as const }, action: 'product_saved', entityId: 'p', detail: '' }));

  it('a change compacts sales but lets no tombstone or audit entry expire; the pause with an empty order does', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    vi.setSystemTime(NOW);
    // Ten minutes short of their limits: a tombstone, and the oldest audit entry past the newest kept.
    const tombstone: SettledTombstone = { key: 'live:viejo', status: 'paid', documentId: 'order-viejo', settledAt: ago(TOMBSTONE_KEEP_MS - 10 * MINUTE_MS), saleId: testUuid() };
    const oldest = audited(1, ago(AUDIT_KEEP_MS - 10 * MINUTE_MS));
    // One sale short of the count, the oldest past its week: the next sale pushes it out.
    const initial = live([terminalSale(daysAgo(8))], { revision: 1, settledTombstones: [tombstone], audit: [...audited(AUDIT_KEEP_COUNT, daysAgo(1)), ...oldest] }, SETTLED_KEEP_COUNT - 1);
    const repository = createMemoryRepository(initial);
    const swept: (readonly SettledTombstone[] | undefined)[] = [];
    const workspace = new Workspace(repository, () => initial, null, async (_current, expired) => {
      swept.push(expired);
      return true;
    });
    await workspace.initialize();
    await vi.advanceTimersByTimeAsync(HISTORY_PASS_DELAY_MS);
    expect(repository.writes).toHaveLength(0);
    swept.length = 0;
    const state = () => workspace.store.getState().snapshot!;
    const lines = (count: number) => workspace.editOrder((current) => ({ ...current, lines: Array.from({ length: count }, () => initial.sales[0]!.order.lines[0]!) }), true);
    const sell = () => workspace.transact((draft) => ({ next: { ...draft, sales: [terminalSale(new Date().toISOString()), ...draft.sales] }, value: undefined }));

    // Both come of age during a customer's order; a sale over the count is made a tombstone at once.
    await lines(1);
    vi.setSystemTime(NOW.getTime() + 11 * MINUTE_MS);
    await sell();
    await workspace.editOrder((current) => ({ ...current, note: 'para llevar' }), true);
    expect([state().sales.length, keys(state())]).toEqual([SETTLED_KEEP_COUNT, [initial.sales.at(-1)!.idempotencyKey, tombstone.key]]);
    expect(state().audit).toHaveLength(AUDIT_KEEP_COUNT + 1);
    await vi.advanceTimersByTimeAsync(2 * HISTORY_DRAIN_QUIET_MS);
    expect(repository.writes).toHaveLength(3);

    // The order is emptied: once changes pause, one save lets both go and asks for their records' sweep.
    await lines(0);
    await vi.advanceTimersByTimeAsync(HISTORY_DRAIN_QUIET_MS);
    expect(repository.writes).toHaveLength(5);
    expect(keys(repository.stored!)).toEqual([initial.sales.at(-1)!.idempotencyKey]);
    expect(repository.stored!.audit).toEqual(initial.audit.slice(0, AUDIT_KEEP_COUNT));
    expect(state()).toEqual(repository.stored);
    await workspace.recordsSwept();
    expect(swept).toEqual([[tombstone]]);
    await vi.advanceTimersByTimeAsync(10 * HISTORY_DRAIN_QUIET_MS);
    expect(repository.writes).toHaveLength(5);
  });

  it('hands what a drain lets go to the record sweep once, also while an order waits for the rest', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    vi.setSystemTime(NOW);
    // Sales long past their tombstones' time, more than one piece of the drain takes: each goes for good.
    const old = Array.from({ length: SETTLED_DRAIN_MAX_WRITES }, () => terminalSale(daysAgo(200)));
    const initial = live(old, { revision: 1 });
    const swept: string[] = [];
    const workspace = new Workspace(createMemoryRepository(initial), () => initial, null, async (_current, gone) => {
      swept.push(...(gone ?? []).map(({ key }) => key));
      return true;
    });
    await workspace.initialize();
    const line = initial.sales[0]!.order.lines[0]!;
    await vi.advanceTimersByTimeAsync(HISTORY_PASS_DELAY_MS);
    await workspace.recordsSwept();
    const firstPiece = swept.length;
    expect(firstPiece).toBeGreaterThan(0);
    expect(firstPiece).toBeLessThan(old.length);
    // The next order's first line carries a small share; the changes inside it leave the rest, and hand
    // nothing to the sweep again.
    await workspace.editOrder((current) => ({ ...current, lines: [line] }), true);
    await workspace.recordsSwept();
    const started = swept.length;
    expect(started - firstPiece).toBeLessThanOrEqual(SETTLED_CHANGE_MAX_WRITES);
    await workspace.editOrder((current) => ({ ...current, note: 'para llevar' }), true);
    await workspace.editOrder((current) => ({ ...current, note: 'para aquí' }), true);
    await workspace.recordsSwept();
    expect(swept).toHaveLength(started);
    await workspace.editOrder((current) => ({ ...current, lines: [] }), true);
    await vi.advanceTimersByTimeAsync(10 * HISTORY_DRAIN_QUIET_MS);
    await workspace.recordsSwept();
    expect(workspace.store.getState().snapshot!.sales).toHaveLength(SETTLED_KEEP_COUNT);
    expect([...swept].sort()).toEqual(old.map(({ idempotencyKey }) => idempotencyKey).sort());
  });

  it('walks every record again after a refused walk, also when a sweep of what a drain let go went through meanwhile', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    vi.setSystemTime(NOW);
    const tombstone = { key: `live:${testUuid()}`, status: 'paid', documentId: 'doc', settledAt: daysAgo(91) };
    const initial = live([], { revision: 1, currentOrder: nextOrder(), settledTombstones: [tombstone] });
    let answerWalk: (judged: boolean) => void = () => {};
    const sweeps: string[] = [];
    const workspace = new Workspace(createMemoryRepository(initial), () => initial, null, async (_workspace, expired) => {
      sweeps.push(expired ? 'expired' : 'all');
      return sweeps.length > 1 || new Promise<boolean>((resolve) => (answerWalk = resolve));
    });
    await workspace.initialize();
    // The load's walk is still under way when the emptied order lets the drain let the tombstone go.
    await vi.advanceTimersByTimeAsync(HISTORY_PASS_DELAY_MS);
    await workspace.editOrder((current) => ({ ...current, lines: [] }), true);
    await vi.advanceTimersByTimeAsync(HISTORY_DRAIN_QUIET_MS);
    answerWalk(false);
    await workspace.recordsSwept();
    await workspace.editOrder((current) => ({ ...current, note: 'después' }), true);
    await workspace.recordsSwept();
    expect(sweeps).toEqual(['all', 'expired', 'all']);
  });

  it.each([
    ['once', 1],
    ['four times in a row', 4],
  ])('goes on draining on its own, without a change, after its store refused a piece %s', async (_refused, refusals) => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    vi.setSystemTime(NOW);
    // A backlog of several pieces, the store refusing the drain's saves for a while from its first piece on.
    const old = Array.from({ length: 4 * SETTLED_DRAIN_MAX_WRITES }, () => terminalSale(daysAgo(200)));
    const initial = live(old, { revision: 1 });
    const repository = createMemoryRepository(initial);
    const workspace = new Workspace(repository, () => initial);
    await workspace.initialize();
    for (let refusal = 0; refusal < refusals; refusal += 1) repository.failNextSave(new Error('disco lleno'));

    await vi.advanceTimersByTimeAsync(2 * 60_000);
    expect(repository.stored!.sales).toHaveLength(SETTLED_KEEP_COUNT);
    expect(workspace.store.getState().snapshot).toEqual(repository.stored);
  });

  it('tries a refused drain again less and less often while its store keeps refusing', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    vi.setSystemTime(NOW);
    const initial = live(Array.from({ length: SETTLED_DRAIN_MAX_WRITES }, () => terminalSale(daysAgo(200))), { revision: 1 });
    const repository = createMemoryRepository(initial);
    let tries = 0;
    const save = repository.save;
    repository.save = async () => {
      tries += 1;
      throw new Error('disco lleno');
    };
    const workspace = new Workspace(repository, () => initial);
    await workspace.initialize();

    await vi.advanceTimersByTimeAsync(60 * 60_000);
    // A full disk for an hour costs a few tries, not one every few milliseconds.
    expect(tries).toBeGreaterThan(3);
    expect(tries).toBeLessThan(30);
    repository.save = save;
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(repository.stored!.sales).toHaveLength(SETTLED_KEEP_COUNT);
  });

  it('an old audit entry that changes push past the newest kept goes in the drain', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    vi.setSystemTime(NOW);
    // The newest AUDIT_KEEP_COUNT exactly, the oldest of them long past its time: kept by the count alone.
    const oldest = audited(1, daysAgo(200));
    const initial = live([], { revision: 1, audit: [...audited(AUDIT_KEEP_COUNT - 1, daysAgo(1)), ...oldest] });
    const repository = createMemoryRepository(initial);
    const workspace = new Workspace(repository, () => initial);
    await workspace.initialize();
    await vi.advanceTimersByTimeAsync(HISTORY_PASS_DELAY_MS);
    const audit = () => workspace.store.getState().snapshot!.audit;
    const addEntry = () => workspace.transact((draft) => ({ next: { ...draft, audit: [...audited(1, NOW.toISOString()), ...draft.audit] }, value: undefined }));

    // Each change adds an entry and leaves the old one for the drain.
    await addEntry();
    await addEntry();
    expect([audit().length, audit().at(-1)]).toEqual([AUDIT_KEEP_COUNT + 2, oldest[0]]);
    await vi.advanceTimersByTimeAsync(HISTORY_DRAIN_QUIET_MS);
    expect(audit()).toHaveLength(AUDIT_KEEP_COUNT + 1);
    expect(audit()).not.toContain(oldest[0]);
    expect(repository.stored!.audit).toEqual(audit());
  });
});

describe('a pass carried from pass to pass', () => {
  it('asks the settled test only about sales it has not seen under the same inputs, and finds what a fresh pass finds', () => {
    // The sales whose status was read: the settled test starts there.
    const asked = new Set<Sale>();
    const counted = (of: Sale) =>
      deepFreeze(
        new Proxy(of, {
          get(target, name, receiver) {
            if (name === 'status') asked.add(target);
            return Reflect.get(target, name, receiver) as unknown;
          },
        }),
      );
    const base = live(Array.from({ length: 30 }, () => terminalSale(daysAgo(20))));
    let current: WorkspaceSnapshot = { ...base, sales: base.sales.map(counted) };
    let carried = compactSettledHistory(current, NOW, { writes: 10 });
    const steps: [string, (snapshot: WorkspaceSnapshot) => WorkspaceSnapshot, number][] = [
      ['a sale added', (snapshot) => ({ ...snapshot, sales: [counted(terminalSale(NOW.toISOString())), ...snapshot.sales] }), 1],
      ['nothing but time', (snapshot) => snapshot, 0],
      ['a quote replaced: every sale asked again', (snapshot) => ({ ...snapshot, quotes: [...snapshot.quotes] }), Number.POSITIVE_INFINITY],
      ['two sales added', (snapshot) => ({ ...snapshot, sales: [counted(terminalSale(NOW.toISOString())), counted(terminalSale(NOW.toISOString())), ...snapshot.sales] }), 2],
    ];
    for (const [step, change, count] of steps) {
      current = change(carried.snapshot);
      const fresh = compactSettledHistory(current, NOW, { writes: 10 });
      asked.clear();
      carried = compactSettledHistory(current, NOW, { writes: 10, last: carried });
      expect({ step, sales: carried.snapshot.sales, tombstones: carried.snapshot.settledTombstones, outlook: carried.lists.sales }).toEqual({
        step,
        sales: fresh.snapshot.sales,
        tombstones: fresh.snapshot.settledTombstones,
        outlook: fresh.lists.sales,
      });
      if (count === Number.POSITIVE_INFINITY) expect(asked.size).toBe(current.sales.length);
      else expect({ step, asked: asked.size }).toEqual({ step, asked: count });
    }
  });
});

describe('a ranking carried from pass to pass at the kept count', () => {
  /** Wraps records so that every look at one, a member read or a check of its freezing, is noted. */
  function watcher() {
    const touched = new Set<object>();
    const note = <R>(target: object, result: R): R => (touched.add(target), result);
    const handler: ProxyHandler<object> = {
      get: (target, name, receiver) => note(target, Reflect.get(target, name, receiver) as unknown),
      has: (target, name) => note(target, Reflect.has(target, name)),
      isExtensible: (target) => note(target, Reflect.isExtensible(target)),
      getOwnPropertyDescriptor: (target, name) => note(target, Reflect.getOwnPropertyDescriptor(target, name)),
      ownKeys: (target) => note(target, Reflect.ownKeys(target)),
    };
    return { touched, watched: <T extends object>(record: T): T => deepFreeze(new Proxy(record, handler) as T) };
  }

  it('looks at the sales added, not at those it keeps, and drops what a fresh pass drops', () => {
    const { touched, watched } = watcher();
    // Every sale past the kept count is old enough to go: each sale added pushes the oldest kept out.
    const old = Array.from({ length: SETTLED_KEEP_COUNT + 20 }, (_, index) => watched(terminalSale(ago(SETTLED_KEEP_MS + (index + 1) * 60_000))));
    let carried = compactSettledHistory({ ...live([], {}, 0), sales: old }, NOW, { writes: 100 });
    expect(carried.snapshot.sales).toHaveLength(SETTLED_KEEP_COUNT);
    for (const added of [1, 5, 0, 1, 20]) {
      const current = { ...carried.snapshot, sales: [...Array.from({ length: added }, () => watched(terminalSale(NOW.toISOString()))), ...carried.snapshot.sales] };
      const fresh = compactSettledHistory(current, NOW, { writes: 100 });
      touched.clear();
      carried = compactSettledHistory(current, NOW, { writes: 100, last: carried });
      const looked = touched.size;
      expect({ added, sales: carried.snapshot.sales, tombstones: carried.snapshot.settledTombstones, outlook: carried.lists.sales }).toEqual({
        added,
        sales: fresh.snapshot.sales,
        tombstones: fresh.snapshot.settledTombstones,
        outlook: fresh.lists.sales,
      });
      expect({ added, kept: carried.snapshot.sales.length, looked }).toEqual({ added, kept: SETTLED_KEEP_COUNT, looked: added });
    }
  });

  it('ranks the sales of one moment by their place in the list, put first or last, one at a time', () => {
    const sameDay = (days: number, count: number) => Array.from({ length: count }, () => deepFreeze(terminalSale(daysAgo(days))));
    let carried = compactSettledHistory({ ...live([], {}, 0), sales: sameDay(10, SETTLED_KEEP_COUNT + 1) }, NOW, { writes: 2 });
    // The older pair put first goes first, the later of it before the earlier; then the pair put last.
    let current = { ...carried.snapshot, sales: [...sameDay(11, 2), ...carried.snapshot.sales, ...sameDay(10, 2)] };
    const order = [current.sales[1], current.sales[0], current.sales.at(-1), current.sales.at(-2)];
    for (const expected of order) {
      const fresh = compactSettledHistory(current, NOW, { writes: 2 });
      carried = compactSettledHistory(current, NOW, { writes: 2, last: carried });
      expect(carried.snapshot.settledTombstones[0]?.saleId).toBe(expected!.id);
      expect(carried.snapshot.sales).toEqual(fresh.snapshot.sales);
      current = carried.snapshot;
    }
  });

  /** A small seeded generator of numbers in [0, 1), so that a failing history can be run again. */
  function seeded(seed: number): () => number {
    let state = seed;
    return () => {
      state = (state + 0x6d2b79f5) | 0;
      let mixed = Math.imul(state ^ (state >>> 15), 1 | state);
      mixed = (mixed + Math.imul(mixed ^ (mixed >>> 7), 61 | mixed)) ^ mixed;
      return ((mixed ^ (mixed >>> 14)) >>> 0) / 4_294_967_296;
    };
  }

  it.each([1, 2, 3])('keeps and drops what a fresh pass does over a random history (seed %i)', (seed) => {
    const random = seeded(seed);
    const pick = (count: number) => Math.floor(random() * count);
    let nowMs = NOW.getTime();
    // Half days apart, so that many records settle at the same moment and their list order ranks them.
    const at = () => new Date(nowMs - pick(6) * 2 * DAY_MS).toISOString();
    // Most records come frozen, as a saved change leaves them; some are still being made.
    const made = <T extends object>(record: T): T => (random() < 0.8 ? deepFreeze(record) : record);
    // A connected sale without its document is not settled until the service confirms it.
    const sales = (count: number) => Array.from({ length: count }, () => made(terminalSale(at(), random() < 0.2 ? { remoteDocumentId: '' } : {})));
    const held = (count: number) => Array.from({ length: count }, () => made(parseRecord(orderSchema, handedOff(random() < 0.9 ? 'completed' : 'claimed', at()))));
    // Changes a carried ranking follows are the common ones; those that replace what it ranks or
    // what the settled test reads are rarer, so that a ranking lives through many passes.
    const changes: [string, number, (snapshot: WorkspaceSnapshot) => WorkspaceSnapshot][] = [
      ['sales put first', 6, (snapshot) => ({ ...snapshot, sales: [...sales(1 + pick(4)), ...snapshot.sales] })],
      ['sales put last', 3, (snapshot) => ({ ...snapshot, sales: [...snapshot.sales, ...sales(1 + pick(3))] })],
      ['held orders put first', 3, (snapshot) => ({ ...snapshot, heldOrders: [...held(1 + pick(3)), ...snapshot.heldOrders] })],
      ['a sale still being made confirmed', 2, (snapshot) => {
        const open = snapshot.sales.find((sale) => !Object.isFrozen(sale) && !sale.remoteDocumentId);
        if (open) open.remoteDocumentId = `confirmed-${open.id}`;
        return snapshot;
      }],
      ['time passes', 3, (snapshot) => ((nowMs += pick(3) * DAY_MS / 2), snapshot)],
      ['a sale replaced', 1, (snapshot) => {
        const replaced = pick(snapshot.sales.length);
        return { ...snapshot, sales: snapshot.sales.map((sale, index) => (index === replaced ? made({ ...sale }) : sale)) };
      }],
      ['a sale taken out', 1, (snapshot) => {
        const taken = pick(snapshot.sales.length);
        return { ...snapshot, sales: snapshot.sales.filter((_, index) => index !== taken) };
      }],
      ['a quote replaced', 1, (snapshot) => ({ ...snapshot, quotes: [...snapshot.quotes] })],
      ['discount requests replaced', 1, (snapshot) => ({ ...snapshot, discountApprovals: [...snapshot.discountApprovals] })],
    ];
    const weighted = changes.flatMap(([name, weight, change]) => Array.from({ length: weight }, () => [name, change] as const));
    let current: WorkspaceSnapshot = { ...live([], {}, 0), sales: sales(SETTLED_KEEP_COUNT + 40), heldOrders: held(SETTLED_KEEP_COUNT + 10) };
    let carried: ReturnType<typeof compactSettledHistory> | null = null;
    for (let step = 0; step < 300; step += 1) {
      const [name, change] = weighted[pick(weighted.length)]!;
      current = change(current);
      const writes = [2, 7, 40][pick(3)]!;
      const fresh = compactSettledHistory(current, new Date(nowMs), { writes });
      carried = compactSettledHistory(current, new Date(nowMs), { writes, last: carried });
      const found = (pass: typeof fresh) => ({
        step,
        name,
        sales: pass.snapshot.sales,
        heldOrders: pass.snapshot.heldOrders,
        tombstones: pass.snapshot.settledTombstones,
        lists: [pass.lists.sales, pass.lists.heldOrders],
      });
      expect(found(carried)).toEqual(found(fresh));
      current = carried.snapshot;
    }
    expect(current.sales.length).toBeGreaterThan(SETTLED_KEEP_COUNT);
  });
});

describe('settledHistoryAtRest', () => {
  const audited = (count: number, at: string) =>
    Array.from({ length: count }, () => ({ id: testUuid(), at, actor: { id: 'a', name: 'Ana', role: 'admin' as const }, action: 'product_saved', entityId: 'p', detail: '' }));
  const base = live([terminalSale(daysAgo(3))], { audit: audited(AUDIT_KEEP_COUNT + 1, daysAgo(30)) });
  const pass = compactSettledHistory(base, NOW);
  const later = (ms: number) => new Date(NOW.getTime() + ms);

  it.each([
    ['nothing changed', (snapshot: WorkspaceSnapshot) => snapshot, NOW, true],
    ['a sale put first and audit entries at both ends', (snapshot: WorkspaceSnapshot) => ({
      ...snapshot,
      sales: [terminalSale(NOW.toISOString()), ...snapshot.sales],
      audit: [...audited(1, NOW.toISOString()), ...snapshot.audit, ...audited(1, NOW.toISOString())],
    }), NOW, true],
    ['a sale replaced', (snapshot: WorkspaceSnapshot) => ({ ...snapshot, sales: [{ ...snapshot.sales[0]! }, ...snapshot.sales.slice(1)] }), NOW, false],
    ['an audit entry removed', (snapshot: WorkspaceSnapshot) => ({ ...snapshot, audit: snapshot.audit.slice(1) }), NOW, false],
    ['a shift closed', (snapshot: WorkspaceSnapshot) => ({ ...snapshot, closedShifts: [...snapshot.closedShifts] }), NOW, false],
    ['the oldest kept sale of age', (snapshot: WorkspaceSnapshot) => snapshot, later(4 * DAY_MS + 1), false],
    ['the oldest audit entry past the newest of age', (snapshot: WorkspaceSnapshot) => snapshot, later(60 * DAY_MS + 1), false],
  ])('%s: at rest %s', (_, change, now, atRest) => {
    expect(settledHistoryAtRest(pass, change(pass.snapshot), now)).toBe(atRest);
  });

  it('finds nothing to do whenever it says at rest, and compacts what is due once it does not', () => {
    // Just under the room of added sales: the oldest kept whole sale is pushed out once more arrive.
    const grown = { ...pass.snapshot, sales: [...Array.from({ length: pass.lists.sales.room }, () => terminalSale(daysAgo(0))), ...pass.snapshot.sales] };
    expect(settledHistoryAtRest(pass, grown, NOW)).toBe(true);
    expect(compactSettledHistory(grown, NOW).snapshot).toBe(grown);
    const fuller = { ...grown, sales: [terminalSale(daysAgo(0)), ...grown.sales] };
    expect(settledHistoryAtRest(pass, fuller, later(5 * DAY_MS))).toBe(false);
    expect(compactSettledHistory(fuller, later(5 * DAY_MS)).snapshot.sales).toHaveLength(fuller.sales.length - 1);
  });

  it('carried from change to change, answers as the last pass would for the latest snapshot', () => {
    // The room used up over several changes, each compared with the one before.
    const steps = [pass.lists.sales.room - 2, 1, 1, 1];
    let outlook = pass;
    let snapshot = pass.snapshot;
    const answers = steps.map((count) => {
      snapshot = { ...snapshot, sales: [...Array.from({ length: count }, () => terminalSale(daysAgo(0))), ...snapshot.sales] };
      const resting = restingOutlook(outlook, snapshot, NOW);
      expect(resting !== null).toBe(settledHistoryAtRest(pass, snapshot, NOW));
      if (resting) outlook = resting.outlook;
      return resting?.grown.sales ?? null;
    });
    expect(answers).toEqual([{ front: steps[0], back: 0 }, { front: 1, back: 0 }, { front: 1, back: 0 }, null]);
    expect(outlook.lists.sales.room).toBe(0);
  });
});

describe('pruneSettledHistory: the audit', () => {
  const entry = (at: string, entityId = 'p') => ({ id: testUuid(), at, actor: { id: 'a', name: 'Ana', role: 'admin' as const }, action: 'product_saved', entityId, detail: '' });

  it('keeps the newest AUDIT_KEEP_COUNT entries and those of the last AUDIT_KEEP_MS, and every entry of a sale kept whole', () => {
    const kept = live([]);
    const saleEntry = entry(daysAgo(200), kept.sales[0]!.id);
    const recent = Array.from({ length: AUDIT_KEEP_COUNT - 10 }, () => entry(daysAgo(1)));
    const young = Array.from({ length: 20 }, () => entry(ago(AUDIT_KEEP_MS - DAY_MS)));
    const old = Array.from({ length: 30 }, () => entry(ago(AUDIT_KEEP_MS + DAY_MS)));
    // Entries put first and appended alike: their age ranks them, not their place.
    const audit = [...old.slice(0, 15), ...recent, saleEntry, ...young, ...old.slice(15)];
    const pruned = pruneSettledHistory({ ...kept, audit }, NOW);
    expect(pruned.audit).toEqual([...recent, saleEntry, ...young]);
    // At the bound, the oldest go first; nothing is dropped while there are no more than the count.
    const atBound = [...recent, ...old.slice(0, 10)];
    expect(pruneSettledHistory({ ...kept, audit: atBound }, NOW).audit).toBe(atBound);
    expect(pruneSettledHistory({ ...kept, audit: [...atBound, old[10]!] }, NOW).audit).toEqual([...recent, ...old.slice(0, 10)].slice(0, AUDIT_KEEP_COUNT));
  });
});


describe('a backlog of audit entries', () => {
  afterEach(() => vi.useRealTimers());
  const entry = (at: string, entityId = 'p') => ({ id: testUuid(), at, actor: { id: 'a', name: 'Ana', role: 'admin' as const }, action: 'product_saved', entityId, detail: '' });

  it('a pass carried from change to change finds what a fresh one finds', () => {
    const kept = live([]);
    const at = (days: number) => daysAgo(days);
    // Equal times throughout, so their order in the list decides among them; old entries put at
    // either end, and the entries of a kept sale among them.
    const start = [...Array.from({ length: 700 }, () => entry(at(1))), ...Array.from({ length: 900 }, (_, index) => entry(at(100 + (index % 3)), index % 50 ? 'p' : kept.sales[0]!.id))];
    const steps: ((audit: WorkspaceSnapshot['audit']) => WorkspaceSnapshot['audit'])[] = [
      (audit) => audit,
      (audit) => [entry(at(0)), entry(at(0)), ...audit],
      (audit) => [...audit, entry(at(101)), entry(at(200)), entry(at(1))],
      (audit) => [entry(at(150)), ...audit, entry(at(100))],
      (audit) => [...Array.from({ length: 400 }, () => entry(at(0))), ...audit],
    ];
    let carried: ReturnType<typeof compactSettledHistory> | null = null;
    let current: WorkspaceSnapshot = { ...kept, audit: start };
    for (const step of steps) {
      for (const writes of [7, 7, SETTLED_PASS_MAX_WRITES]) {
        current = { ...current, audit: step(current.audit) };
        const fresh = compactSettledHistory(current, NOW, { writes });
        carried = compactSettledHistory(current, NOW, { writes, last: carried });
        expect(carried.snapshot.audit).toEqual(fresh.snapshot.audit);
        expect(carried.lists.audit).toEqual(fresh.lists.audit);
        current = carried.snapshot;
      }
    }
    expect(current.audit.length).toBeGreaterThanOrEqual(AUDIT_KEEP_COUNT);
  });

  const BACKLOG = 20_000;
  const YOUNG = 500;

  /**
   * A loaded workspace whose audit has BACKLOG entries due behind YOUNG young ones. Every read of an
   * audit entry's member is counted: what the passes cost, whatever they keep.
   */
  async function loadedBacklog() {
    const counter = { reads: 0 };
    const counted = <T extends object>(value: T): T =>
      new Proxy(value, {
        get(target, key, receiver) {
          counter.reads += 1;
          return Reflect.get(target, key, receiver) as unknown;
        },
      });
    const young = Array.from({ length: YOUNG }, () => counted(entry(daysAgo(1))));
    const initial = { ...live([], { revision: 1 }), audit: [...young, ...Array.from({ length: BACKLOG }, () => counted(entry(daysAgo(200))))] };
    const saved: WorkspaceSnapshot[] = [];
    // Saves by reference: a copy would read every entry.
    const repository: WorkspaceRepository = {
      load: () => Promise.resolve(initial),
      storedRevision: () => Promise.resolve(saved.at(-1)?.revision ?? initial.revision),
      save: (snapshot) => Promise.resolve(void saved.push(snapshot)),
    };
    const workspace = new Workspace(repository, () => initial);
    await workspace.initialize();
    const length = () => workspace.store.getState().snapshot!.audit.length;
    const change = () => workspace.transact((draft) => ({ next: { ...draft, nextOrderNumber: draft.nextOrderNumber + 1 }, value: undefined }));
    return { counter, initial, young, saved, workspace, length, change };
  }

  it.each([
    ['before the drain begins', true],
    ['amid the ranking', false],
  ])('ranks the audit after a load between customers, a step a piece: a change %s reads a small share and goes first', async (_when, before) => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    vi.setSystemTime(NOW);
    const { counter, initial, saved, length, change } = await loadedBacklog();
    const changeReads = async () => {
      counter.reads = 0;
      await change();
      return counter.reads;
    };
    const pieces: number[] = [];
    const piece = async (ms: number) => {
      counter.reads = 0;
      await vi.advanceTimersByTimeAsync(ms);
      pieces.push(counter.reads);
    };

    // A change before the drain leaves the ranking to it.
    if (before) expect(await changeReads()).toBeLessThanOrEqual(2 * SETTLED_CHANGE_MAX_WRITES);
    const changes = saved.length;
    // Once changes pause, the drain ranks a step and saves nothing; a change that comes goes before
    // the next step, and puts it off until changes pause again.
    await piece(before ? HISTORY_DRAIN_QUIET_MS : HISTORY_PASS_DELAY_MS);
    expect(saved).toHaveLength(changes);
    expect(await changeReads()).toBeLessThanOrEqual(2 * SETTLED_CHANGE_MAX_WRITES);
    expect(saved).toHaveLength(changes + 1);
    counter.reads = 0;
    await vi.advanceTimersByTimeAsync(HISTORY_DRAIN_QUIET_MS - 1);
    expect(counter.reads).toBe(0);
    // The ranking goes on where it stopped, each piece reading a step's entries at most, until the
    // first piece of the drain is saved.
    await piece(1);
    while (saved.length === changes + 1) await piece(HISTORY_DRAIN_GAP_MS);
    expect(pieces.length).toBeGreaterThan(initial.audit.length / AUDIT_RANK_STEP);
    expect(Math.max(...pieces)).toBeLessThanOrEqual(AUDIT_RANK_STEP + 2 * SETTLED_DRAIN_MAX_WRITES);
    expect(pieces.reduce((sum, reads) => sum + reads, 0)).toBeLessThan(initial.audit.length + 2 * SETTLED_DRAIN_MAX_WRITES);
    expect(length()).toBe(initial.audit.length - SETTLED_DRAIN_MAX_WRITES);
  });

  it('a change reads a small share and removes none whatever the backlog; it drains once changes pause', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    vi.setSystemTime(NOW);
    const CHANGES = 3;
    const { counter, initial, young, saved, workspace, length, change } = await loadedBacklog();

    // The drain ranks the whole audit while nobody waits, a step a piece, then makes its first pass.
    await vi.advanceTimersByTimeAsync(HISTORY_PASS_DELAY_MS);
    while (saved.length === 0) await vi.advanceTimersByTimeAsync(HISTORY_DRAIN_GAP_MS);
    for (let step = 0; step < CHANGES; step += 1) {
      const before = length();
      counter.reads = 0;
      await change();
      expect(length()).toBe(before);
      expect(counter.reads).toBeLessThanOrEqual(2 * SETTLED_CHANGE_MAX_WRITES);
    }

    // Nothing drains while changes keep coming, nor while an order has lines; once changes pause
    // with the order empty, the pieces follow one another.
    const line = initial.sales[0]!.order.lines[0]!;
    const lines = (count: number) => workspace.editOrder((current) => ({ ...current, lines: Array.from({ length: count }, () => line) }), true);
    await lines(1);
    // Inside an order, a change carries none of it.
    const midOrder = length();
    await workspace.editOrder((current) => ({ ...current, note: 'para llevar' }), true);
    expect(length()).toBe(midOrder);
    await vi.advanceTimersByTimeAsync(2 * HISTORY_DRAIN_QUIET_MS);
    const savedByChanges = saved.length;
    await lines(0);
    expect(saved).toHaveLength(savedByChanges + 1);
    await vi.advanceTimersByTimeAsync(HISTORY_DRAIN_QUIET_MS - 1);
    expect(saved).toHaveLength(savedByChanges + 1);
    await vi.advanceTimersByTimeAsync(1);
    expect(saved).toHaveLength(savedByChanges + 2);
    counter.reads = 0;
    const drained = length() - AUDIT_KEEP_COUNT;
    while (length() > AUDIT_KEEP_COUNT) {
      const before = length();
      await vi.advanceTimersByTimeAsync(HISTORY_DRAIN_GAP_MS);
      expect(before - length()).toBeGreaterThan(0);
      expect(before - length()).toBeLessThanOrEqual(SETTLED_DRAIN_MAX_WRITES);
    }
    // Each entry drained was read about once, and nothing of what stays was dropped.
    expect(counter.reads).toBeGreaterThanOrEqual(drained);
    expect(counter.reads).toBeLessThan(2 * drained);
    const left = workspace.store.getState().snapshot!;
    expect(left.audit).toHaveLength(AUDIT_KEEP_COUNT);
    expect(left.audit.slice(0, YOUNG)).toEqual(young);
    expect(saved.at(-1)).toBe(left);
    const done = saved.length;
    await vi.advanceTimersByTimeAsync(10 * HISTORY_DRAIN_QUIET_MS);
    expect(saved).toHaveLength(done);
  });
});
