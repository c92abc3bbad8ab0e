import { describe, expect, it } from 'vitest';
import { RecordValidationError, type WorkspaceSnapshot } from '../domain';
import { fixedClock, NOW, product, testUuid, workspace } from './catalogTestData';
import { availableStock, catalogProduct } from './catalogView';
import {
  applyStockMovement,
  INSUFFICIENT_STOCK_MESSAGE,
  LIVE_STOCK_MESSAGE,
  MOVEMENT_IDENTITY_MESSAGE,
  MOVEMENT_PERMISSION_MESSAGE,
  STOCK_RANGE_MESSAGE,
  UNTRACKED_PRODUCT_MESSAGE,
  CURRENT_COST_MESSAGE,
} from './stockMovement';

const demoLatte = product({ id: 'latte', stock: 40, costCents: 1000 });

function demo(overrides: Record<string, unknown> = {}): WorkspaceSnapshot {
  return workspace({ inventoryAdjustments: { latte: -3 }, ...overrides });
}

function request(overrides: Record<string, unknown> = {}) {
  return { requestId: testUuid(), productDocumentId: 'latte', kind: 'in', quantity: 1, reason: 'Conteo físico', ...overrides };
}

describe('applyStockMovement', () => {
  it('records an exit from a demo base product, copying it into the stored catalogue', () => {
    const snapshot = demo();
    const { state, movement } = applyStockMovement(snapshot, request({ kind: 'out', quantity: 7, reason: '  Merma  ' }), [demoLatte], fixedClock);
    expect(movement).toEqual({
      requestId: movement.requestId,
      productDocumentId: 'latte',
      tenantDocumentId: 'demo',
      branchDocumentId: 'b1',
      actorId: snapshot.actor.id,
      source: 'manual',
      quantityBefore: 37,
      quantityAfter: 30,
      delta: -7,
      reason: 'Merma',
      createdAt: NOW,
    });
    expect(state.inventoryAdjustments).toEqual({ latte: -10 });
    expect(state.catalogOverrides).toEqual([demoLatte]);
    expect(availableStock(state, demoLatte)).toBe(30);
    expect(state.inventoryMovements).toEqual([movement]);
    expect(snapshot.inventoryMovements).toBeUndefined();
  });

  it('refuses an exit beyond the available stock and a level beyond the range', () => {
    expect(() => applyStockMovement(demo(), request({ kind: 'out', quantity: 38 }), [demoLatte])).toThrow(INSUFFICIENT_STOCK_MESSAGE);
    expect(() => applyStockMovement(demo(), request({ quantity: 1_000_000_000 - 36 }), [demoLatte])).toThrow(STOCK_RANGE_MESSAGE);
    expect(applyStockMovement(demo(), request({ quantity: 1_000_000_000 - 37 }), [demoLatte]).movement.quantityAfter).toBe(1_000_000_000);
  });

  it.each([
    ['averages an entry at a known cost', 30, 1000, 10, 1200, 1050],
    ['averages over the incoming units only when stock is negative', -5, 1000, 10, 1200, 1200],
    ['rounds half up', 1, 1, 1, 2, 2],
    ['keeps a cost of zero units at zero', 0, 5000, 3, 0, 0],
  ])('%s', (_, stock, costCents, quantity, unitCostCents, expected) => {
    const snapshot = workspace({ mode: 'local', catalogOverrides: [product({ id: 'latte', stock, costCents })] });
    const { state, movement } = applyStockMovement(snapshot, request({ quantity, unitCostCents }));
    expect(catalogProduct(state, 'latte')?.costCents).toBe(expected);
    expect(movement.unitCostCents).toBe(unitCostCents);
  });

  it('leaves the cost alone on an entry without a unit cost', () => {
    const { state } = applyStockMovement(demo(), request({ quantity: 5 }), [demoLatte]);
    expect(catalogProduct(state, 'latte')?.costCents).toBe(1000);
  });

  it('answers a repeated request with the recorded movement and changes nothing', () => {
    const first = request({ quantity: 4, unitCostCents: 1500 });
    const { state } = applyStockMovement(demo(), first, [demoLatte], fixedClock);
    const again = applyStockMovement(state, { ...first, reason: ` ${first.reason} ` }, [demoLatte]);
    expect(again.state).toBe(state);
    expect(again.movement).toBe(state.inventoryMovements![0]);
  });

  it.each([
    ['reason', { reason: 'Otro motivo' }],
    ['quantity', { quantity: 5 }],
    ['kind', { kind: 'out', unitCostCents: undefined }],
    ['unit cost', { unitCostCents: 1600 }],
    ['product', { productDocumentId: 'mocha' }],
  ])('refuses a repeated request id with another %s', (_, change) => {
    const first = request({ quantity: 4, unitCostCents: 1500 });
    const { state } = applyStockMovement(demo(), first, [demoLatte]);
    expect(() => applyStockMovement(state, { ...first, ...change }, [demoLatte])).toThrow(MOVEMENT_IDENTITY_MESSAGE);
  });

  it.each([
    ['a live workspace', { mode: 'live' }, request(), LIVE_STOCK_MESSAGE],
    ['a sales role', { actor: { id: 'v', name: 'Ventas', role: 'ventas' } }, request(), MOVEMENT_PERMISSION_MESSAGE],
    ['an unknown product', {}, request({ productDocumentId: 'nope' }), UNTRACKED_PRODUCT_MESSAGE],
    ['an excluded demo product', { catalogDeletedIds: ['latte'] }, request(), UNTRACKED_PRODUCT_MESSAGE],
  ])('refuses %s', (_, overrides, input, message) => {
    expect(() => applyStockMovement(demo(overrides), input, [demoLatte])).toThrow(message);
  });

  it.each([
    ['a service', { kind: 'service' as const }],
    ['an untracked product', { trackInventory: false }],
  ])('refuses %s', (_, fields) => {
    const snapshot = workspace({ mode: 'local', catalogOverrides: [product({ id: 'latte', ...fields })] });
    expect(() => applyStockMovement(snapshot, request())).toThrow(UNTRACKED_PRODUCT_MESSAGE);
  });

  it.each([
    ['a unit cost on an exit', { kind: 'out', unitCostCents: 10 }],
    ['a reason of two characters', { reason: ' ab ' }],
    ['a quantity of zero', { quantity: 0 }],
    ['a request id that is no UUID', { requestId: 'r-1' }],
  ])('refuses %s as invalid', (_, change) => {
    expect(() => applyStockMovement(demo(), request(change), [demoLatte])).toThrow(RecordValidationError);
  });

  it('refuses to average onto a stored cost that is not a whole amount', () => {
    const snapshot = workspace({ mode: 'local', catalogOverrides: [product({ id: 'latte' })] });
    snapshot.catalogOverrides[0]!.costCents = 10.5;
    expect(() => applyStockMovement(snapshot, request({ unitCostCents: 100 }))).toThrow(CURRENT_COST_MESSAGE);
  });
});
