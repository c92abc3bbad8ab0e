import { afterEach, describe, expect, it } from 'vitest';
import { orderSchema, parseRecord, RecordValidationError, type Product, type WorkspaceSnapshot } from '../domain';
import { operationGuard } from '../shell';
import { CLAIMED_HANDOFF_TEXT, SUBMITTED_HANDOFF_TEXT } from './cartMutable';
import { NOW, order, product, testUuid, workspace } from './catalogTestData';
import { addOneUnit, LINE_GONE_TEXT, LINE_LIMIT_TEXT, QUANTITY_TEXT, setLineQuantity } from './orderLines';
import {
  LIVE_SCOPE_TEXT,
  NOTE_OR_DATE_TEXT,
  PRICE_TEXT,
  PRODUCT_UNAVAILABLE_TEXT,
  QUOTE_MODE_LINES_TEXT,
  SCOPE_LINES_TEXT,
  SCOPE_SHIFT_TEXT,
  SERVICE_DATE_TEXT,
  STOCK_OVERRIDE_FLAG_TEXT,
  STOCK_OVERRIDE_LINES_TEXT,
} from './orderEditing';
import { RECONNECT_SESSION_MESSAGE } from './productUpsert';
import { ORDER_OPERATION_BUSY_TEXT } from './liveWorkspaceAdapter';
import { withAdjustment } from './stockAdjustments';
import { createFakeAdapter, type FakeAdapter } from './testing/fakeAdapter';
import { createMemoryRepository } from './testing/memoryRepository';
import { handedOffSnapshot } from './testing/snapshots';
import { Workspace } from './workspace';

async function open(initial: WorkspaceSnapshot, live: FakeAdapter | null = null) {
  const repository = createMemoryRepository(initial);
  const controller = new Workspace(repository, () => initial, live);
  await controller.initialize();
  const current = () => controller.store.getState().snapshot!;
  return { controller, repository, current };
}

const line = (snapshot: WorkspaceSnapshot, productId: string) =>
  snapshot.currentOrder.lines.find((entry) => entry.product.id === productId);

afterEach(() => {
  expect(operationGuard.store.getState().active).toBe(0);
});

describe('line helpers', () => {
  const scarce = product({ id: 'cafe', stock: 1 });
  const empty = parseRecord(orderSchema, order());

  it('tests the product’s own stock outside quote mode, and only when the quantity grows', () => {
    const one = addOneUnit(empty, scarce);
    expect(() => addOneUnit(one, scarce)).toThrow('No hay más unidades disponibles de Café americano');
    expect(addOneUnit({ ...one, quoteMode: true }, scarce).lines[0]?.quantity).toBe(2);
    const three = setLineQuantity({ ...one, allowOutOfStock: true }, 'cafe', 3);
    expect(() => setLineQuantity({ ...three, allowOutOfStock: false }, 'cafe', 4)).toThrow('Disponible: 1 unidades');
    expect(setLineQuantity({ ...three, allowOutOfStock: false }, 'cafe', 2).lines[0]?.quantity).toBe(2);
  });
});

describe('adding products', () => {
  it('puts the stored catalogue product into the order, not the caller’s copy', async () => {
    const stored = product({ id: 'cafe', priceCents: 4900 });
    const { controller, current } = await open(workspace({ catalogOverrides: [stored] }));
    await controller.addQuantity({ ...stored, priceCents: 1, name: 'Otro' }, 2);
    expect(line(current(), 'cafe')).toMatchObject({ quantity: 2, product: { priceCents: 4900, name: 'Café americano' } });
  });

  it('refuses a product the catalogue does not hold', async () => {
    const { controller, repository } = await open(workspace());
    await expect(controller.add(product({ id: 'ghost' }))).rejects.toThrow(PRODUCT_UNAVAILABLE_TEXT);
    expect(repository.writes).toHaveLength(0);
  });

  it.each([0, 10000, 1.5, Number.NaN])('refuses quantity %s before any transaction', async (quantity) => {
    const stored = product({ id: 'cafe' });
    const { controller, repository } = await open(workspace({ catalogOverrides: [stored] }));
    const attempt = controller.addQuantity(stored, quantity);
    expect(controller.store.getState().pending).toBe(0);
    await expect(attempt).rejects.toThrow(QUANTITY_TEXT);
    expect(repository.writes).toHaveLength(0);
  });

  // Two in stock, one already taken by an adjustment: only one more unit may be sold.
  const scarce = product({ id: 'cafe', stock: 2 });
  const scarceState = (overrides: Record<string, unknown> = {}) => {
    const base = workspace({ catalogOverrides: [scarce], ...overrides });
    return { ...base, inventoryAdjustments: withAdjustment(base.inventoryAdjustments, 'cafe', -1) };
  };

  it('counts the adjustment into the available stock', async () => {
    const { controller, current } = await open(scarceState());
    await controller.add(scarce);
    await expect(controller.add(scarce)).rejects.toThrow('No hay más unidades disponibles de Café americano');
    expect(line(current(), 'cafe')?.quantity).toBe(1);
  });

  it.each([
    ['quote mode', { currentOrder: { ...order(), quoteMode: true } }],
    ['the order’s allowance', { currentOrder: { ...order(), allowOutOfStock: true } }],
    ['the settings’ allowance', { settings: { allowOutOfStock: true } }],
  ])('sells past the stock under %s and keeps the order’s own quote mode', async (_, overrides) => {
    const initial = scarceState(overrides);
    const { controller, current } = await open(initial);
    await controller.addQuantity(scarce, 5);
    expect(line(current(), 'cafe')?.quantity).toBe(5);
    expect(current().currentOrder.quoteMode).toBe(initial.currentOrder.quoteMode);
  });

  it('reads adjustments as own properties, so "__proto__" is a product id like any other', async () => {
    const odd = product({ id: '__proto__', stock: 1 });
    const { controller, current } = await open(workspace({ catalogOverrides: [odd] }));
    await controller.add(odd);
    await expect(controller.add(odd)).rejects.toThrow('No hay más unidades disponibles de');
    const withOwn = { ...current(), inventoryAdjustments: withAdjustment({}, '__proto__', 3) };
    const again = await open(withOwn);
    await again.controller.addQuantity(odd, 3);
    expect(line(again.current(), '__proto__')?.quantity).toBe(4);
    expect(Object.getPrototypeOf(again.current().inventoryAdjustments)).toBe(Object.prototype);
  });

  it('admits 200 distinct products and more units of any of them, but not a 201st product', async () => {
    const lines = Array.from({ length: 200 }, (_, index) => product({ id: `l${index}`, trackInventory: false }));
    const extra = product({ id: 'extra' });
    const { controller, current } = await open(workspace({ currentOrder: order(lines), catalogOverrides: [...lines, extra] }));
    await expect(controller.add(extra)).rejects.toThrow(LINE_LIMIT_TEXT);
    await controller.add(lines[0] as Product);
    expect(line(current(), 'l0')?.quantity).toBe(2);
    expect(current().currentOrder.lines).toHaveLength(200);
  });
});

describe('quantities', () => {
  const tracked = product({ id: 'cafe', stock: 3 });
  const withLine = (quantity: number, adjustment = 0) => {
    const base = workspace({ catalogOverrides: [tracked], currentOrder: { ...order([tracked]), lines: [{ product: tracked, quantity }] } });
    return { ...base, inventoryAdjustments: withAdjustment(base.inventoryAdjustments, 'cafe', adjustment) };
  };

  it('refuses an increase beyond the available stock with what is left', async () => {
    const { controller } = await open(withLine(1, -2));
    await expect(controller.quantity('cafe', 2)).rejects.toThrow('Disponible: 1 unidades');
  });

  // Stock sold elsewhere must never trap units in the cart.
  it('always allows a decrease, even when the stock went below zero', async () => {
    const { controller, current } = await open(withLine(5, -8));
    await controller.adjustQuantity('cafe', -1);
    await controller.quantity('cafe', 2);
    expect(line(current(), 'cafe')?.quantity).toBe(2);
    await expect(controller.quantity('cafe', 3)).rejects.toThrow('Disponible: 0 unidades');
  });

  it.each([
    ['quantity 10000', (w: Workspace) => w.quantity('cafe', 10000), QUANTITY_TEXT],
    ['one minus one', (w: Workspace) => w.adjustQuantity('cafe', -1), QUANTITY_TEXT],
    ['a missing line', (w: Workspace) => w.quantity('other', 1), LINE_GONE_TEXT],
    ['a missing line by delta', (w: Workspace) => w.adjustQuantity('other', 1), LINE_GONE_TEXT],
  ])('refuses %s', async (_, call, text) => {
    const { controller, repository } = await open(withLine(1));
    await expect(call(controller)).rejects.toThrow(text);
    expect(repository.writes).toHaveLength(0);
  });
});

describe('a cart handed to the counter', () => {
  const calls: [string, (w: Workspace) => Promise<unknown>][] = [
    ['add', (w) => w.add(product())],
    ['quantity', (w) => w.quantity('x', 1)],
    ['remove', (w) => w.remove('x')],
    ['clear', (w) => w.clear()],
    ['discount', (w) => w.discount({ kind: 'percent', basisPoints: 100 })],
    ['note', (w) => w.note('hola')],
    ['quick item', (w) => w.addQuickProduct({ name: 'Extra', priceCents: 100, quantity: 1 })],
  ];

  it.each(calls)('refuses %s, holding and then releasing the order lock', async (_, call) => {
    for (const [handoff, text] of [
      [{ claimId: testUuid(), status: 'claimed' as const }, CLAIMED_HANDOFF_TEXT],
      [{ status: 'pending' as const }, SUBMITTED_HANDOFF_TEXT],
    ] as const) {
      const live = createFakeAdapter();
      const { controller, repository } = await open(handedOffSnapshot(handoff), live);
      await expect(call(controller)).rejects.toThrow(text);
      expect(repository.writes).toHaveLength(0);
      expect(live.locks.size).toBe(0);
    }
  });

  it('still lets retry save the order again under a new revision', async () => {
    const live = createFakeAdapter();
    const { controller, current } = await open(handedOffSnapshot(), live);
    const before = current();
    await controller.retry();
    expect(current().revision).toBe(before.revision + 1);
    expect(current().currentOrder).toEqual(before.currentOrder);
    expect(live.calls.map((call) => call.operation)).toContain('acquireOrvixOrderMutation');
  });
});

describe('a terminal order edited from the register in live mode', () => {
  it('holds that order’s lock, so a second holder makes the edit fail at once', async () => {
    const stored = product({ id: 'cafe' });
    const terminal = { ...order(), orvix: { fulfillment: 'takeaway', note: 'Orvix · Para llevar' } };
    const live = createFakeAdapter();
    const { controller, current } = await open(workspace({ mode: 'live', catalogOverrides: [stored], currentOrder: terminal }), live);
    const release = live.holdLock(terminal.id);
    await expect(controller.add(stored)).rejects.toThrow(ORDER_OPERATION_BUSY_TEXT);
    release();
    await controller.add(stored);
    expect(line(current(), 'cafe')?.quantity).toBe(1);
    expect(live.locks.size).toBe(0);
  });
});

describe('discount, note and line details', () => {
  it('keeps the first 500 units of the reason and never half a surrogate pair', async () => {
    const { controller, current } = await open(workspace());
    await controller.discount({ kind: 'fixed', amountCents: 100 }, 'x'.repeat(600));
    expect(current().currentOrder.discountReason).toBe('x'.repeat(500));
    await controller.discount({ kind: 'fixed', amountCents: 100 }, `${'x'.repeat(499)}😀tail`);
    expect(current().currentOrder.discountReason).toBe('x'.repeat(499));
    await controller.discount({ kind: 'fixed', amountCents: 100 }, `${'x'.repeat(498)}😀tail`);
    expect(current().currentOrder.discountReason).toBe(`${'x'.repeat(498)}😀`);
  });

  it('refuses an invalid discount before any transaction', async () => {
    const { controller, repository } = await open(workspace());
    await expect(controller.discount({ kind: 'percent', basisPoints: 10001 })).rejects.toBeInstanceOf(RecordValidationError);
    expect(repository.writes).toHaveLength(0);
  });

  it.each([
    ['a note of 2001 characters', 'x'.repeat(2001), ''],
    ['a day that does not exist', '', '2025-02-30'],
    ['a text that is not a date', '', 'mañana'],
  ])('refuses %s', async (_, text, saleDate) => {
    const { controller } = await open(workspace());
    await expect(controller.note(text, saleDate)).rejects.toThrow(NOTE_OR_DATE_TEXT);
  });

  it('sets the note and the sale date', async () => {
    const { controller, current } = await open(workspace());
    await controller.note('x'.repeat(2000), '2025-03-01');
    expect(current().currentOrder).toMatchObject({ note: 'x'.repeat(2000), saleDate: '2025-03-01' });
  });

  it('keeps the first catalogue price as the base price across line price changes', async () => {
    const service = product({ id: 'corte', kind: 'service', priceCents: 20000 });
    const { controller, current } = await open(workspace({ catalogOverrides: [service], currentOrder: order([service]) }));
    await controller.lineDetails('corte', { priceCents: 18000, responsibleId: 'u1', responsibleName: 'Ana', scheduledAt: NOW });
    await controller.lineDetails('corte', { priceCents: 15000 });
    expect(line(current(), 'corte')).toMatchObject({
      basePriceCents: 20000,
      product: { priceCents: 15000 },
      responsibleId: '',
      scheduledAt: '',
    });
  });

  it.each([
    ['a negative price', { priceCents: -1 }, PRICE_TEXT],
    ['a price above 100,000,000', { priceCents: 100_000_001 }, PRICE_TEXT],
    ['a fractional price', { priceCents: 1.5 }, PRICE_TEXT],
    ['a schedule that is not a date', { priceCents: 1, scheduledAt: 'luego' }, SERVICE_DATE_TEXT],
  ])('refuses %s', async (_, details, text) => {
    const { controller } = await open(workspace({ currentOrder: order([product({ id: 'a' })]) }));
    await expect(controller.lineDetails('a', details)).rejects.toThrow(text);
  });

  it('refuses staff texts beyond the line’s limits and saves nothing', async () => {
    const { controller, repository } = await open(workspace({ currentOrder: order([product({ id: 'a' })]) }));
    await expect(controller.lineDetails('a', { priceCents: 1, responsibleName: 'n'.repeat(161) })).rejects.toBeInstanceOf(
      RecordValidationError,
    );
    await expect(controller.lineDetails('b', { priceCents: 1 })).rejects.toThrow(LINE_GONE_TEXT);
    expect(repository.writes).toHaveLength(0);
  });
});

describe('quote mode, stock allowance and scope', () => {
  const withLines = () => workspace({ currentOrder: order([product({ id: 'a' })]) });

  it('switches quote mode only on an empty order', async () => {
    await expect((await open(withLines())).controller.quoteMode(true)).rejects.toThrow(QUOTE_MODE_LINES_TEXT);
    const { controller, current } = await open(workspace());
    await controller.quoteMode(true);
    expect(current().currentOrder.quoteMode).toBe(true);
  });

  it('refuses a non-boolean allowance at once and saves nothing for the same value', async () => {
    const { controller, repository } = await open(workspace());
    await expect(controller.setOrderStockOverride('yes' as never)).rejects.toThrow(STOCK_OVERRIDE_FLAG_TEXT);
    await controller.setOrderStockOverride(false);
    expect(repository.writes).toHaveLength(0);
  });

  it('turns the allowance on with lines but not off again until the order is empty', async () => {
    const { controller, current } = await open(withLines());
    await controller.setOrderStockOverride(true);
    expect(current().currentOrder.allowOutOfStock).toBe(true);
    await expect(controller.setOrderStockOverride(false)).rejects.toThrow(STOCK_OVERRIDE_LINES_TEXT);
  });

  it('needs the live adapter and its owner check in live mode', async () => {
    await expect((await open(workspace({ mode: 'live' }))).controller.setOrderStockOverride(true)).rejects.toThrow(
      RECONNECT_SESSION_MESSAGE,
    );
    const live = createFakeAdapter();
    live.ownerMismatch = new Error('otro dueño');
    await expect((await open(workspace({ mode: 'live' }), live)).controller.setOrderStockOverride(true)).rejects.toThrow('otro dueño');
  });

  const otherScope = { branchId: 'b2', branchName: 'Norte', registerId: 'r9', registerName: 'Caja 9' };
  const openShift = { id: testUuid(), scope: otherScope, openedAt: NOW, openingCents: 0, closedAt: null, countedCents: null, movements: [] };

  it.each([
    ['live mode', () => workspace({ mode: 'live' }), LIVE_SCOPE_TEXT],
    ['lines in the order', withLines, SCOPE_LINES_TEXT],
    ['an open shift', () => workspace({ currentShift: openShift }), SCOPE_SHIFT_TEXT],
  ])('refuses a scope change with %s', async (_, initial, text) => {
    const { controller } = await open(initial());
    await expect(controller.scope(otherScope)).rejects.toThrow(text);
  });

  it('moves an empty order to another register', async () => {
    const { controller, current } = await open(workspace());
    await controller.scope(otherScope);
    expect(current().currentOrder.scope).toEqual(otherScope);
  });
});
