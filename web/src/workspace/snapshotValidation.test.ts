import { describe, expect, it } from 'vitest';
import {
  DUPLICATE_OPERATIONS_MESSAGE,
  PAYMENT_MESSAGES,
  SALE_NEEDS_SHIFT_MESSAGE,
  currentOrderTotals,
  type Payment,
  type Sale,
  type WorkspaceSnapshot,
} from '../domain';
import { demoSnapshot } from './demoSnapshot';
import {
  ORDER_SEQUENCE_MESSAGE,
  ORVIX_IDENTITY_OUTSIDE_LIVE_MESSAGE,
  PAYMENT_HISTORY_MESSAGE,
  SALE_AMOUNTS_MESSAGE,
  SALE_MODE_MESSAGE,
  SALE_PAYMENT_MESSAGE,
  SALE_REFERENCE_MESSAGE,
  validateSnapshot,
} from './snapshotValidation';

const NOW = '2025-03-01T12:00:00.000Z';

/** The demo workspace with one sale of its current order (2 x americano + croissant = 15,300) paid in cash. */
function withSale(change: (sale: Sale, snapshot: WorkspaceSnapshot) => void = () => {}): WorkspaceSnapshot {
  const snapshot = demoSnapshot();
  const shiftId = snapshot.currentShift!.id;
  const order = { ...structuredClone(snapshot.currentOrder), id: crypto.randomUUID(), number: 427 };
  order.lines = order.lines.filter((line) => ['americano', 'croissant'].includes(line.product.id));
  const totals = currentOrderTotals(order.lines, order.discount);
  const sale: Sale = {
    id: crypto.randomUUID(),
    idempotencyKey: `demo:${order.id}`,
    mode: 'demo',
    order,
    totals,
    payment: { method: 'cash', receivedCents: 20000 },
    changeCents: 4700,
    createdAt: NOW,
    shiftId,
    status: 'paid',
    payments: [
      {
        id: crypto.randomUUID(),
        idempotencyKey: `demo:${order.id}:cash`,
        method: 'cash',
        amountCents: 15300,
        receivedCents: 20000,
        reference: '',
        createdAt: NOW,
        shiftId,
      },
    ],
    cancelledAt: null,
    cancellationReason: '',
  };
  snapshot.sales = [sale];
  change(sale, snapshot);
  return snapshot;
}

/** A connected workspace of a paired terminal with one terminal order paid by card at the service. */
function terminalCardWorkspace(change: (sale: Sale) => void = () => {}): WorkspaceSnapshot {
  return withSale((sale, snapshot) => {
    snapshot.mode = 'live';
    snapshot.orvixDeviceDocumentId = 'device-1';
    sale.mode = 'live';
    sale.idempotencyKey = `live:${sale.order.id}`;
    sale.order.orvix = { fulfillment: 'takeaway', note: '' };
    sale.remoteDocumentId = 'order-doc-1';
    sale.shiftId = null;
    sale.payment = { method: 'card', operatorConfirmed: true };
    sale.changeCents = 0;
    sale.payments = [{ ...sale.payments[0]!, method: 'card', receivedCents: 15300, shiftId: null }];
    change(sale);
  });
}

describe('validateSnapshot', () => {
  it('accepts a consistent workspace and returns it parsed', () => {
    const snapshot = withSale();
    expect(snapshot.sales[0]!.totals.totalCents).toBe(15300);
    expect(validateSnapshot(JSON.parse(JSON.stringify(snapshot)))).toEqual(snapshot);
  });

  it('reports the record schema first', () => {
    expect(() => validateSnapshot({ ...demoSnapshot(), version: 2 })).toThrow();
    expect(() => validateSnapshot(withSale((_, snapshot) => snapshot.heldOrders.push(snapshot.sales[0]!.order)))).toThrow(
      DUPLICATE_OPERATIONS_MESSAGE,
    );
  });

  it('keeps the terminal identity to connected workspaces', () => {
    for (const mode of ['demo', 'local'] as const) {
      expect(() => validateSnapshot({ ...demoSnapshot(), mode, orvixDeviceDocumentId: 'device-1' })).toThrow(
        ORVIX_IDENTITY_OUTSIDE_LIVE_MESSAGE,
      );
    }
    expect(validateSnapshot(terminalCardWorkspace()).sales[0]!.shiftId).toBeNull();
  });

  it.each([
    ['the current order', (snapshot: WorkspaceSnapshot) => (snapshot.currentOrder.number = snapshot.nextOrderNumber)],
    ['a held order', (snapshot: WorkspaceSnapshot) => snapshot.heldOrders.push({ ...snapshot.currentOrder, id: crypto.randomUUID(), number: 429 })],
    ['a sale', (snapshot: WorkspaceSnapshot) => (snapshot.sales[0]!.order.number = 430)],
  ])('refuses %s numbered at or above the next order number', (_, change) => {
    const snapshot = withSale();
    change(snapshot);
    expect(() => validateSnapshot(snapshot)).toThrow(ORDER_SEQUENCE_MESSAGE);
  });

  it.each<[string, (sale: Sale, snapshot: WorkspaceSnapshot) => void, string]>([
    ['a total one centavo off its lines', (sale) => {
      sale.totals.totalCents += 1;
      sale.totals.grossCents += 1;
      sale.totals.subtotalCents += 1;
    }, SALE_AMOUNTS_MESSAGE],
    ['a line total moved to another line', (sale) => {
      sale.totals.lines[0]!.totalCents -= 1;
      sale.totals.lines[1]!.totalCents += 1;
    }, SALE_AMOUNTS_MESSAGE],
    ['a key of another order', (sale) => (sale.idempotencyKey = `demo:${crypto.randomUUID()}`), SALE_REFERENCE_MESSAGE],
    ['a key of another mode', (sale) => (sale.idempotencyKey = `local:${sale.order.id}`), SALE_REFERENCE_MESSAGE],
    ['an unknown shift', (sale) => {
      sale.shiftId = crypto.randomUUID();
      sale.payments[0]!.shiftId = sale.shiftId;
    }, SALE_REFERENCE_MESSAGE],
    ['a sale of another mode', (sale) => {
      sale.mode = 'local';
      sale.idempotencyKey = `local:${sale.order.id}`;
    }, SALE_MODE_MESSAGE],
    ['change 100 stored as 0', (sale) => {
      sale.payment = { method: 'cash', receivedCents: 15400 };
      sale.changeCents = 0;
      sale.payments[0]!.receivedCents = 15400;
    }, SALE_PAYMENT_MESSAGE],
    ['more paid than the total', (sale) => {
      sale.payments.push({ ...sale.payments[0]!, id: crypto.randomUUID(), idempotencyKey: 'second', amountCents: 1, receivedCents: 1 });
    }, SALE_PAYMENT_MESSAGE],
    ['a cash payment short of the total', (sale) => {
      sale.payment = { method: 'cash', receivedCents: 15000 };
      sale.changeCents = 0;
    }, PAYMENT_MESSAGES.cashBelowTotal],
    ['credit for the public customer', (sale) => {
      sale.payment = { method: 'credit', simulationAcknowledged: true } satisfies Payment;
      sale.changeCents = 0;
      sale.payments = [];
    }, PAYMENT_MESSAGES.creditNotEnabled],
    ['a payment record of 0 cents', (sale) => {
      sale.payment = { method: 'cod', simulationAcknowledged: true };
      sale.changeCents = 0;
      sale.payments = [{ ...sale.payments[0]!, amountCents: 0, receivedCents: 0 }];
    }, PAYMENT_HISTORY_MESSAGE],
    ['two records under one key', (sale) => {
      sale.payment = { method: 'cod', simulationAcknowledged: true };
      sale.changeCents = 0;
      const first = { ...sale.payments[0]!, amountCents: 5000, receivedCents: 5000 };
      sale.payments = [first, { ...first, id: crypto.randomUUID() }];
    }, PAYMENT_HISTORY_MESSAGE],
    ['a record received below its amount', (sale) => (sale.payments[0]!.receivedCents = 15299), PAYMENT_HISTORY_MESSAGE],
    ['a record of an unknown shift', (sale, snapshot) => {
      snapshot.closedShifts.push({ ...snapshot.currentShift!, id: crypto.randomUUID(), closedAt: NOW, countedCents: 0 });
      sale.payments[0]!.shiftId = crypto.randomUUID();
    }, PAYMENT_HISTORY_MESSAGE],
  ])('refuses a sale with %s', (_, change, message) => {
    expect(() => validateSnapshot(withSale(change))).toThrow(message);
  });

  it('accepts sales of closed shifts and records of any known shift', () => {
    const snapshot = withSale((sale, workspace) => {
      const closed = { ...workspace.currentShift!, id: crypto.randomUUID(), closedAt: NOW, countedCents: 0 };
      workspace.closedShifts.push(closed);
      sale.shiftId = closed.id;
    });
    expect(validateSnapshot(snapshot).sales).toHaveLength(1);
  });

  it('does not recompute connected sales, whose totals come from the service', () => {
    const snapshot = terminalCardWorkspace((sale) => {
      // A service total one centavo away from the page's own computation, consistent in itself.
      sale.totals.taxCents -= 1;
      sale.totals.subtotalCents += 1;
      sale.totals.lines[0]!.taxCents -= 1;
    });
    expect(validateSnapshot(snapshot).sales[0]!.totals.taxCents).toBe(snapshot.sales[0]!.totals.taxCents);
  });

  it.each<[string, (sale: Sale, snapshot: WorkspaceSnapshot) => void, string]>([
    ['is paid in cash', (sale) => {
      sale.payment = { method: 'cash', receivedCents: 15300 };
    }, SALE_NEEDS_SHIFT_MESSAGE],
    ['has no service document', (sale) => delete sale.remoteDocumentId, SALE_NEEDS_SHIFT_MESSAGE],
    ['is not a terminal order', (sale) => delete sale.order.orvix, SALE_NEEDS_SHIFT_MESSAGE],
    ['belongs to a workspace of no terminal', (_, snapshot) => delete snapshot.orvixDeviceDocumentId, SALE_REFERENCE_MESSAGE],
  ])('gives no shift-free pass to a live sale that %s', (_, change, message) => {
    const snapshot = terminalCardWorkspace();
    change(snapshot.sales[0]!, snapshot);
    expect(() => validateSnapshot(snapshot)).toThrow(message);
  });

  it('allows a shift-free record only as a card record of a terminal card sale', () => {
    const snapshot = terminalCardWorkspace((sale) => {
      sale.payments = [{ ...sale.payments[0]!, method: 'transfer', reference: 'SPEI-1' }];
    });
    expect(() => validateSnapshot(snapshot)).toThrow(PAYMENT_HISTORY_MESSAGE);
  });

  it('lets a connected sale go on credit beyond any local limit', () => {
    const snapshot = terminalCardWorkspace((sale) => {
      sale.shiftId = crypto.randomUUID();
      sale.payment = { method: 'credit', simulationAcknowledged: true };
      sale.order.customer = { ...sale.order.customer, id: 'c-1', name: 'Cliente', creditLimitCents: 0 };
      sale.payments = [];
    });
    snapshot.currentShift!.id = snapshot.sales[0]!.shiftId!;
    expect(validateSnapshot(snapshot).sales[0]!.payment.method).toBe('credit');
  });
});
