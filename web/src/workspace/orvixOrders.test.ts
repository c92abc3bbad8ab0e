import { afterEach, describe, expect, it } from 'vitest';
import { currentOrderTotals, type Order, type WorkspaceSnapshot } from '../domain';
import { order, product, SCOPE, testUuid } from '../domain/testData';
import { operationGuard } from '../shell';
import { ORDER_OPERATION_BUSY_TEXT, type CheckoutPreview } from './liveWorkspaceAdapter';
import { ORVIX_LINE_GONE_TEXT, QUANTITY_CHANGE_TEXT } from './orvixCart';
import { PRODUCT_UNAVAILABLE_TEXT } from './orderEditing';
import { LINE_LIMIT_TEXT, NO_MORE_UNITS_PREFIX, QUANTITY_TEXT, availableText } from './orderLines';
import {
  COUNTER_LINE_LIMIT_TEXT,
  COUNTER_UNCONFIRMED_TEXT,
  EMPTY_HANDOFF_TEXT,
  HANDOFF_OTHER_REGISTER_TEXT,
  HANDOFF_UNCONFIRMED_TEXT,
  PREVIEW_FOR_COUNTER_TEXT,
} from './orvixCounter';
import { CONFIGURE_ORVIX_ROLE_TEXT, LEAVE_ORVIX_TO_CONFIGURE_TEXT } from './orvixMode';
import { FULFILLMENT_TEXT, ORVIX_NOTE_LENGTH_TEXT, ORVIX_ORDER_CHANGED_TEXT } from './orvixOrder';
import type { OrvixRecoveryRecord } from './orvixRecoveryRecord';
import { RECOVERY_NEEDS_SERVICE_TEXT } from './orvixReplace';
import { createFakeAdapter, type FakeAdapter } from './testing/fakeAdapter';
import { createMemoryRepository, type MemoryRepository } from './testing/memoryRepository';
import { testSnapshot } from './testing/snapshots';
import { Workspace } from './workspace';

/** The gateway's refusal of an order whose charge or hand-off is journalled. */
const JOURNAL_REFUSAL = 'Este pedido tiene una preparación de cobro. Consulta su estado antes de cambiarlo o iniciar otro pedido.';

const LATTE = product({ id: 'latte', name: 'Latte', priceCents: 7500, stock: 3 });
const BAGEL = product({ id: 'bagel', name: 'Bagel', priceCents: 3000, stock: 10 });

interface Fixture {
  workspace: Workspace;
  repository: MemoryRepository;
  live: FakeAdapter | null;
  snapshot(): WorkspaceSnapshot;
}

async function fixture(overrides: Record<string, unknown> = {}, live: FakeAdapter | null = null): Promise<Fixture> {
  const initial = testSnapshot({ catalogOverrides: [LATTE, BAGEL], nextOrderNumber: 10, ...overrides });
  const repository = createMemoryRepository(initial);
  const workspace = new Workspace(repository, () => initial, live);
  await workspace.initialize();
  return {
    workspace,
    repository,
    live,
    snapshot: () => {
      const snapshot = workspace.store.getState().snapshot;
      if (!snapshot) throw new Error('not ready');
      return snapshot;
    },
  };
}

const liveFixture = (overrides: Record<string, unknown> = {}) => {
  const live = createFakeAdapter();
  return fixture({ mode: 'live', ...overrides }, live);
};

/** A workspace in terminal mode with the terminal order as current order. */
async function inTerminalMode(overrides: Record<string, unknown> = {}, live: FakeAdapter | null = null) {
  const setup = await fixture(overrides, live);
  const terminalOrder = await setup.workspace.startOrvix();
  return { ...setup, terminalOrder };
}

function recoveryRecord(localOrderId: string, outcome: OrvixRecoveryRecord['outcome'] = 'canceledPos'): OrvixRecoveryRecord {
  return {
    id: testUuid(),
    localOrderId,
    remoteOrderDocumentId: 'order-doc-1',
    orderNumber: 'A-12',
    totalCents: 7500,
    outcome,
    remoteStatus: 'cancelled',
    paymentReviewRequired: true,
    paymentState: 'noneRecorded',
    recordedPaymentCents: 0,
    paymentDocumentIds: [],
    terminalIntentKeys: [],
    createdAt: '2025-03-01T12:00:00.000Z',
    observedAt: '2025-03-01T12:00:00.000Z',
  };
}

function previewOf(order: Order): CheckoutPreview {
  return { signature: 'sig-1', scopeKey: 'scope-1', totals: currentOrderTotals(order.lines, order.discount), lines: [] };
}

/** The service's answer to a hand-off: the order with its counter record. */
function counterAnswer(sent: Order): Order {
  return {
    ...sent,
    orvix: {
      ...sent.orvix!,
      remoteHandoff: { documentId: 'handoff-doc-1', folio: 'M-0042', requestedTotalCents: 15000, status: 'pending' },
    },
  };
}

afterEach(() => {
  expect(operationGuard.store.getState().active).toBe(0);
});

describe('terminal mode', () => {
  it('parks a register order that only skips its ticket, and brings it back without a new number', async () => {
    const registerOrder = order({ number: 9, printReceipt: false });
    const { workspace, snapshot } = await fixture({ currentOrder: registerOrder });
    const parkedRegister = snapshot().currentOrder;
    const terminalOrder = await workspace.startOrvix();
    expect(snapshot().orvixSession).toEqual({ registerOrderId: registerOrder.id });
    expect(snapshot().heldOrders.map((held) => held.id)).toEqual([registerOrder.id]);
    expect(terminalOrder).toMatchObject({ number: 10, orvix: { fulfillment: 'none', note: '' }, note: 'Orvix' });
    expect(snapshot().nextOrderNumber).toBe(11);

    await workspace.exitOrvix();
    expect(snapshot().orvixSession).toBeUndefined();
    expect(snapshot().currentOrder).toEqual(parkedRegister);
    expect(snapshot().heldOrders).toEqual([]);
    expect(snapshot().nextOrderNumber).toBe(11);
  });

  it('drops an empty plain register order and asks for takeaway when the presentation asks', async () => {
    const orvixConfig = { title: 'Hola', subtitle: '', askFulfillment: true, receiptCopies: 1 };
    const { workspace, snapshot } = await fixture({ orvixConfig });
    const terminalOrder = await workspace.startOrvix();
    expect(snapshot().orvixSession).toEqual({ registerOrderId: null });
    expect(snapshot().heldOrders).toEqual([]);
    expect(terminalOrder.orvix?.fulfillment).toBe('takeaway');
  });

  it('resumes the terminal order when started twice, saving once', async () => {
    const { workspace, repository, terminalOrder } = await inTerminalMode();
    const writes = repository.writes.length;
    await expect(workspace.ensureOrvixOrder()).resolves.toEqual(terminalOrder);
    expect(repository.writes.length).toBe(writes);
  });

  it('keeps a terminal order with lines among the held orders on exit', async () => {
    const { workspace, snapshot, terminalOrder } = await inTerminalMode();
    await workspace.addOrvixProduct(LATTE, terminalOrder.id);
    await workspace.exitOrvix();
    expect(snapshot().heldOrders.map((held) => held.id)).toEqual([terminalOrder.id]);
    expect(snapshot().currentOrder.orvix).toBeUndefined();
  });

  it('leaves with a new register order when the parked one has vanished', async () => {
    const registerOrder = order({ number: 9, lines: [{ product: BAGEL, quantity: 1 }] });
    const { workspace, snapshot } = await fixture({ currentOrder: registerOrder });
    await workspace.startOrvix();
    // Another screen recovered and sold it meanwhile: the session still names it.
    await workspace.transact((draft) => ({ next: { ...draft, heldOrders: [] }, value: null }));
    const number = snapshot().nextOrderNumber;
    await workspace.exitOrvix();
    expect(snapshot().orvixSession).toBeUndefined();
    expect(snapshot().currentOrder).toMatchObject({ number, lines: [] });
    expect(snapshot().currentOrder.orvix).toBeUndefined();
    expect(snapshot().nextOrderNumber).toBe(number + 1);
  });

  it('does nothing on exit while terminal mode is off, and nothing while read-only', async () => {
    const { workspace, repository } = await fixture();
    await workspace.exitOrvix();
    await workspace.startOrvix();
    workspace.store.setState({ readOnlyReason: 'Solo lectura.' });
    await expect(workspace.exitOrvix()).resolves.toBeUndefined();
    expect(repository.stored?.orvixSession).toBeDefined();
    expect(repository.writes).toHaveLength(1);
  });

  it('drops a current order the service cancelled instead of parking it', async () => {
    const live = createFakeAdapter();
    const registerOrder = order({ lines: [{ product: BAGEL, quantity: 1 }] });
    const { workspace, snapshot } = await fixture({ mode: 'live', currentOrder: registerOrder, heldOrders: [] }, live);
    live.failNext('acquireOrvixOrderMutation', 'before', new Error(JOURNAL_REFUSAL));
    live.answer('reconcileOrvixRecovery', () => recoveryRecord(registerOrder.id));
    await workspace.startOrvix();
    expect(snapshot().heldOrders).toEqual([]);
    expect(snapshot().orvixSession).toEqual({ registerOrderId: null });
  });
});

describe('leaving terminal mode with an order that cannot be resolved', () => {
  async function lockedTerminalOrder(journalled = true) {
    const live = createFakeAdapter();
    const registerOrder = order({ number: 9, lines: [{ product: BAGEL, quantity: 2 }] });
    const setup = await fixture({ mode: 'live', currentOrder: registerOrder }, live);
    const parkedRegister = setup.snapshot().currentOrder;
    const terminalOrder = await setup.workspace.startOrvix();
    await setup.workspace.addOrvixProduct(LATTE, terminalOrder.id);
    const parked = setup.snapshot().currentOrder;
    // A card charge or hand-off of the order is in the gateway's journal: its lock is refused.
    if (journalled) live.failNext('acquireOrvixOrderMutation', 'before', new Error(JOURNAL_REFUSAL));
    return { ...setup, live, registerOrder: parkedRegister, parked };
  }

  it('parks the order untouched, keeps it for review and restores the register order', async () => {
    const { workspace, snapshot, live, registerOrder, parked } = await lockedTerminalOrder();
    live.answer('archiveOrvixRecoveryForReview', (orderId: string) => recoveryRecord(orderId, 'pendingReview'));
    await workspace.exitOrvix();
    expect(snapshot().orvixSession).toBeUndefined();
    expect(snapshot().currentOrder).toEqual(registerOrder);
    expect(snapshot().heldOrders).toEqual([parked]);
    expect(live.effects.filter((call) => call.operation === 'archiveOrvixRecoveryForReview')).toEqual([
      { operation: 'archiveOrvixRecoveryForReview', args: [parked.id] },
    ]);
    expect(live.locks.size).toBe(0);
  });

  it('parks the order while another holder keeps its lock, and leaves that lock alone', async () => {
    const { workspace, snapshot, live, parked } = await lockedTerminalOrder(false);
    const release = live.holdLock(parked.id);
    live.answer('archiveOrvixRecoveryForReview', () => Promise.reject(new Error(ORDER_OPERATION_BUSY_TEXT)));
    await workspace.exitOrvix();
    expect(snapshot().orvixSession).toBeUndefined();
    expect(snapshot().heldOrders).toEqual([parked]);
    expect(live.locks.get(parked.id)).toBe('mutation');
    release();
  });

  it('still leaves when the service cannot keep it for review', async () => {
    const { workspace, snapshot, live, parked } = await lockedTerminalOrder();
    live.failNext('archiveOrvixRecoveryForReview', 'before', new Error('No se pudo identificar el pedido para conservar su revisión.'));
    await workspace.exitOrvix();
    expect(snapshot().orvixSession).toBeUndefined();
    expect(snapshot().heldOrders).toEqual([parked]);
  });

  it('never leaves a workspace that belongs to another session', async () => {
    const { workspace, snapshot, live } = await lockedTerminalOrder();
    live.ownerMismatch = new Error('La operación no pertenece al espacio de trabajo real de esta sesión.');
    await expect(workspace.exitOrvix()).rejects.toThrow('no pertenece');
    expect(snapshot().orvixSession).toBeDefined();
    expect(live.calls.some((call) => call.operation === 'archiveOrvixRecoveryForReview')).toBe(false);
  });

  it('drops the order when the service shows it cancelled', async () => {
    const { workspace, snapshot, live, registerOrder, parked } = await lockedTerminalOrder();
    live.answer('reconcileOrvixRecovery', () => recoveryRecord(parked.id));
    await workspace.exitOrvix();
    expect(snapshot().currentOrder).toEqual(registerOrder);
    expect(snapshot().heldOrders).toEqual([]);
    expect(live.calls.some((call) => call.operation === 'archiveOrvixRecoveryForReview')).toBe(false);
  });
});

describe('the customer cart', () => {
  it('puts the stored catalogue product into the order, not the screen copy', async () => {
    const { workspace, terminalOrder } = await inTerminalMode();
    const order = await workspace.addOrvixProduct({ ...LATTE, priceCents: 1 } as never, terminalOrder.id);
    expect(order.lines).toEqual([expect.objectContaining({ quantity: 1, product: expect.objectContaining({ priceCents: 7500 }) })]);
  });

  it('refuses a product the catalogue no longer has and a stale order id', async () => {
    const { workspace, repository, terminalOrder } = await inTerminalMode();
    const writes = repository.writes.length;
    await expect(workspace.addOrvixProduct({ id: 'gone' }, terminalOrder.id)).rejects.toThrow(PRODUCT_UNAVAILABLE_TEXT);
    await expect(workspace.addOrvixProduct(LATTE, testUuid())).rejects.toThrow(ORVIX_ORDER_CHANGED_TEXT);
    // Own-property lookup: a name of the object prototype is no product.
    await expect(workspace.addOrvixProduct({ id: 'constructor' }, terminalOrder.id)).rejects.toThrow(PRODUCT_UNAVAILABLE_TEXT);
    expect(repository.writes.length).toBe(writes);
  });

  it('counts stock adjustments and lets the allowance sell beyond them', async () => {
    const { workspace, terminalOrder } = await inTerminalMode({ inventoryAdjustments: { latte: -1 } });
    await workspace.addOrvixProduct(LATTE, terminalOrder.id);
    await workspace.addOrvixProduct(LATTE, terminalOrder.id);
    await expect(workspace.addOrvixProduct(LATTE, terminalOrder.id)).rejects.toThrow(`${NO_MORE_UNITS_PREFIX}Latte`);
    await expect(workspace.adjustOrvixQuantity('latte', 1, terminalOrder.id)).rejects.toThrow(availableText(2));

    const allowed = await inTerminalMode({ inventoryAdjustments: { latte: -3 }, settings: { allowOutOfStock: true } });
    await expect(allowed.workspace.addOrvixProduct(LATTE, allowed.terminalOrder.id)).resolves.toBeDefined();
  });

  it('never refuses a decrease for stock, even when stock fell below the order', async () => {
    const { workspace, snapshot, terminalOrder } = await inTerminalMode();
    for (let unit = 0; unit < 3; unit += 1) await workspace.addOrvixProduct(LATTE, terminalOrder.id);
    await workspace.transact((draft) => ({ next: { ...draft, inventoryAdjustments: { latte: -3 } }, value: null }));
    await workspace.adjustOrvixQuantity('latte', -1, terminalOrder.id);
    expect(snapshot().currentOrder.lines[0]?.quantity).toBe(2);
    await expect(workspace.adjustOrvixQuantity('latte', 1, terminalOrder.id)).rejects.toThrow(availableText(0));
  });

  it.each([
    ['latte', 2, QUANTITY_CHANGE_TEXT],
    ['latte', -1, QUANTITY_TEXT],
    ['bagel', 2, ORVIX_LINE_GONE_TEXT],
    ['bagel', 1, ORVIX_LINE_GONE_TEXT],
  ])('adjusting %s by %d fails with %j', async (productId, delta, message) => {
    const { workspace, terminalOrder } = await inTerminalMode();
    await workspace.addOrvixProduct(LATTE, terminalOrder.id);
    await expect(workspace.adjustOrvixQuantity(productId, delta, terminalOrder.id)).rejects.toThrow(message);
  });

  it('refuses a 201st distinct product but adds a unit to an existing line', async () => {
    const catalog = Array.from({ length: 201 }, (_, index) => product({ id: `item-${index}`, stock: 5 }));
    const lines = catalog.slice(0, 200).map((item) => ({ product: item, quantity: 1 }));
    const { workspace, snapshot, terminalOrder } = await inTerminalMode({ catalogOverrides: catalog });
    await workspace.transact((draft) => ({
      next: { ...draft, currentOrder: { ...draft.currentOrder, lines: lines as Order['lines'] } },
      value: null,
    }));
    await expect(workspace.addOrvixProduct({ id: 'item-200' }, terminalOrder.id)).rejects.toThrow(LINE_LIMIT_TEXT);
    await workspace.addOrvixProduct({ id: 'item-0' }, terminalOrder.id);
    expect(snapshot().currentOrder.lines[0]?.quantity).toBe(2);
  });

  it('removes a line, and saves nothing when it is already gone', async () => {
    const { workspace, repository, snapshot, terminalOrder } = await inTerminalMode();
    await workspace.addOrvixProduct(BAGEL, terminalOrder.id);
    await workspace.removeOrvixProduct('bagel', terminalOrder.id);
    expect(snapshot().currentOrder.lines).toEqual([]);
    const writes = repository.writes.length;
    await workspace.removeOrvixProduct('bagel', terminalOrder.id);
    expect(repository.writes.length).toBe(writes);
  });

  it('refuses a long note and an unknown fulfillment without saving', async () => {
    const { workspace, repository, terminalOrder } = await inTerminalMode();
    const writes = repository.writes.length;
    await expect(workspace.setOrvixNote('x'.repeat(1001), terminalOrder.id)).rejects.toThrow(ORVIX_NOTE_LENGTH_TEXT);
    await expect(workspace.setOrvixFulfillment('delivery' as never, terminalOrder.id)).rejects.toThrow(FULFILLMENT_TEXT);
    expect(repository.writes.length).toBe(writes);
  });

  it('refuses edits while terminal mode is off', async () => {
    const { workspace, snapshot } = await fixture({ currentOrder: order({ orvix: { fulfillment: 'none', note: '' } }) });
    await expect(workspace.addOrvixProduct(LATTE, snapshot().currentOrder.id)).rejects.toThrow(ORVIX_ORDER_CHANGED_TEXT);
  });

  it('cancels into a new terminal order under the next number', async () => {
    const { workspace, snapshot, terminalOrder } = await inTerminalMode();
    await workspace.addOrvixProduct(LATTE, terminalOrder.id);
    const next = await workspace.cancelOrvixOrder(terminalOrder.id);
    expect(next).toMatchObject({ number: terminalOrder.number + 1, lines: [] });
    expect(snapshot().currentOrder).toEqual(next);
    expect(snapshot().heldOrders.some((held) => held.id === terminalOrder.id)).toBe(false);
    await expect(workspace.cancelOrvixOrder(terminalOrder.id)).rejects.toThrow(ORVIX_ORDER_CHANGED_TEXT);
  });

  it('holds the order lock in live mode: a second holder is refused', async () => {
    const live = createFakeAdapter();
    const { workspace, terminalOrder } = await inTerminalMode({ mode: 'live' }, live);
    const release = live.holdLock(terminalOrder.id);
    await expect(workspace.addOrvixProduct(LATTE, terminalOrder.id)).rejects.toThrow(ORDER_OPERATION_BUSY_TEXT);
    release();
    await workspace.addOrvixProduct(LATTE, terminalOrder.id);
    expect(live.effects.filter((call) => call.operation === 'acquireOrvixOrderMutation').at(-1)?.args).toEqual([terminalOrder.id]);
    expect(live.locks.size).toBe(0);
  });
});

describe('recovery', () => {
  it('needs the service', async () => {
    const { workspace, terminalOrder } = await inTerminalMode();
    await expect(workspace.finishOrvixRecovery(terminalOrder.id)).rejects.toThrow(RECOVERY_NEEDS_SERVICE_TEXT);
  });

  it('moves on to a new order under the recovery lock and forgets any parked copy', async () => {
    const live = createFakeAdapter();
    const { workspace, snapshot, terminalOrder } = await inTerminalMode({ mode: 'live' }, live);
    await workspace.addOrvixProduct(LATTE, terminalOrder.id);
    const next = await workspace.finishOrvixRecovery(terminalOrder.id);
    expect(snapshot().currentOrder).toEqual(next);
    expect(next.number).toBe(terminalOrder.number + 1);
    expect(live.effects.some((call) => call.operation === 'acquireOrvixRecoveryTransition')).toBe(true);
    expect(live.locks.size).toBe(0);
  });
});

describe('hand to the counter', () => {
  it('freezes local totals, parks the sent order and answers a repeat from it', async () => {
    const { workspace, repository, snapshot, terminalOrder } = await inTerminalMode();
    await workspace.addOrvixProduct(LATTE, terminalOrder.id);
    const sent = await workspace.submitOrvixToCounter(terminalOrder.id);
    expect(sent.orvix?.receiptTotals?.totalCents).toBe(7500);
    expect(sent.orvix?.submittedAt).toBeDefined();
    expect(snapshot().heldOrders).toEqual([sent]);
    expect(snapshot().currentOrder).toMatchObject({ number: terminalOrder.number + 1, lines: [] });
    const writes = repository.writes.length;
    await expect(workspace.submitOrvixToCounter(terminalOrder.id)).resolves.toEqual(sent);
    expect(repository.writes.length).toBe(writes);
  });

  it('refuses an empty order and an order beyond the counter line limit', async () => {
    const catalog = Array.from({ length: 101 }, (_, index) => product({ id: `item-${index}`, stock: 5 }));
    const { workspace, terminalOrder } = await inTerminalMode({ catalogOverrides: catalog });
    await expect(workspace.submitOrvixToCounter(terminalOrder.id)).rejects.toThrow(EMPTY_HANDOFF_TEXT);
    const lines = catalog.map((item) => ({ product: item, quantity: 1 }));
    await workspace.transact((draft) => ({
      next: { ...draft, currentOrder: { ...draft.currentOrder, lines: lines as Order['lines'] } },
      value: null,
    }));
    await expect(workspace.submitOrvixToCounter(terminalOrder.id)).rejects.toThrow(COUNTER_LINE_LIMIT_TEXT);
    await workspace.removeOrvixProduct('item-100', terminalOrder.id);
    await expect(workspace.submitOrvixToCounter(terminalOrder.id)).resolves.toMatchObject({ id: terminalOrder.id });
  });

  it('refuses, saving nothing, a live answer without the counter record', async () => {
    const live = createFakeAdapter();
    const { workspace, repository, terminalOrder } = await inTerminalMode({ mode: 'live' }, live);
    const current = await workspace.addOrvixProduct(LATTE, terminalOrder.id);
    await expect(workspace.submitOrvixToCounter(terminalOrder.id)).rejects.toThrow(PREVIEW_FOR_COUNTER_TEXT);
    live.answer('submitOrvixToCounter', (order: Order) => order);
    const writes = repository.writes.length;
    await expect(workspace.submitOrvixToCounter(terminalOrder.id, previewOf(current))).rejects.toThrow(COUNTER_UNCONFIRMED_TEXT);
    live.answer('submitOrvixToCounter', (order: Order) => ({ ...counterAnswer(order), id: testUuid() }));
    await expect(workspace.submitOrvixToCounter(terminalOrder.id, previewOf(current))).rejects.toThrow(COUNTER_UNCONFIRMED_TEXT);
    expect(repository.writes.length).toBe(writes);
  });

  it('answers a repeat only for a confirmed order of this register', async () => {
    const live = createFakeAdapter();
    const sentAt = { fulfillment: 'none', note: '', submittedAt: '2025-03-01T12:00:00.000Z' };
    const unconfirmed = order({ orvix: sentAt });
    const elsewhere = order({
      scope: { ...SCOPE, registerId: 'r2' },
      orvix: { ...sentAt, remoteHandoff: { documentId: 'd', folio: 'F', status: 'pending' } },
    });
    const { workspace } = await inTerminalMode({ mode: 'live', heldOrders: [unconfirmed, elsewhere] }, live);
    await expect(workspace.submitOrvixToCounter(unconfirmed.id)).rejects.toThrow(HANDOFF_UNCONFIRMED_TEXT);
    await expect(workspace.submitOrvixToCounter(elsewhere.id)).rejects.toThrow(HANDOFF_OTHER_REGISTER_TEXT);
  });
});

describe('presentation', () => {
  const presentation = { title: ' Bienvenido ', subtitle: '', askFulfillment: true };

  it('is stored by an administrator while terminal mode is off', async () => {
    const { workspace, snapshot } = await fixture();
    await expect(workspace.configureOrvixPresentation(presentation as never)).resolves.toMatchObject({ title: 'Bienvenido', receiptCopies: 1 });
    expect(snapshot().orvixConfig?.askFulfillment).toBe(true);
  });

  it('is refused to other roles and while terminal mode is on', async () => {
    const staff = await fixture({ actor: { id: 'u', name: 'Ana', role: 'ventas' } });
    await expect(staff.workspace.configureOrvixPresentation(presentation as never)).rejects.toThrow(CONFIGURE_ORVIX_ROLE_TEXT);
    const { workspace } = await inTerminalMode();
    await expect(workspace.configureOrvixPresentation(presentation as never)).rejects.toThrow(LEAVE_ORVIX_TO_CONFIGURE_TEXT);
  });
});

describe('the ordering screen over a live terminal', () => {
  it('starts, edits, hands to the counter once and returns to the register order', async () => {
    const live = createFakeAdapter();
    live.answer('submitOrvixToCounter', counterAnswer);
    const registerOrder = order({ number: 9, customer: { id: 'c1', name: 'Lucía Pérez' } });
    const { workspace, snapshot } = await fixture({ mode: 'live', currentOrder: registerOrder }, live);
    const parkedRegister = snapshot().currentOrder;

    const started = await workspace.startOrvix();
    expect(started.note).toBe('Orvix');
    await workspace.addOrvixProduct(LATTE, started.id);
    await workspace.addOrvixProduct(BAGEL, started.id);
    await workspace.adjustOrvixQuantity('latte', 1, started.id);
    await workspace.setOrvixNote('  sin azúcar  ', started.id);
    const composed = await workspace.setOrvixFulfillment('dine-in', started.id);
    expect(composed.note).toBe('Orvix · Comer aquí\nsin azúcar');
    expect(composed.lines.map((line) => [line.product.id, line.quantity])).toEqual([
      ['latte', 2],
      ['bagel', 1],
    ]);

    const preview = previewOf(composed);
    const locksTaken = live.calls.filter((call) => call.operation === 'acquireOrvixOrderMutation').length;
    const sent = await workspace.submitOrvixToCounter(started.id, preview);
    const again = await workspace.submitOrvixToCounter(started.id, preview);
    expect(again).toEqual(sent);
    const submissions = live.calls.filter((call) => call.operation === 'submitOrvixToCounter');
    expect(submissions).toHaveLength(1);
    expect(submissions[0]?.args[1]).toBe(preview);
    // The gateway guards the submission itself: the controller takes no order lock for it.
    expect(live.calls.filter((call) => call.operation === 'acquireOrvixOrderMutation')).toHaveLength(locksTaken);
    expect(sent.orvix).toMatchObject({ remoteHandoff: { folio: 'M-0042', status: 'pending' }, receiptTotals: { totalCents: 18000 } });
    expect(snapshot().currentOrder).toMatchObject({ number: started.number + 1, lines: [], orvix: { fulfillment: 'none' } });

    await workspace.exitOrvix();
    expect(snapshot().currentOrder).toEqual(parkedRegister);
    expect(snapshot().orvixSession).toBeUndefined();
    expect(snapshot().heldOrders.map((held) => held.id)).toEqual([sent.id]);
    expect(live.locks.size).toBe(0);
  });
});
