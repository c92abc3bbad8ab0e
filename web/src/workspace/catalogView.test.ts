import { describe, expect, it } from 'vitest';
import type { Product } from '../domain';
import { product, workspace } from './catalogTestData';
import { allowsOutOfStock, availableStock, catalogProduct, catalogProducts, catalogWithAvailableStock } from './catalogView';
import { adjustmentOf, withAdjustment, withoutAdjustment } from './stockAdjustments';

describe('catalogue view', () => {
  const latte = product({ id: 'latte', name: 'Latte' });
  const mocha = product({ id: 'mocha', name: 'Moca' });
  const tea = product({ id: 'tea', name: 'Té' });

  it('layers stored products over the base, appends new ones and hides demo exclusions', () => {
    const edited = { ...latte, priceCents: 5500 };
    const brownie = product({ id: 'brownie', name: 'Brownie' });
    const snapshot = workspace({ catalogOverrides: [brownie, edited], catalogDeletedIds: ['tea'] });
    expect(catalogProducts(snapshot, [latte, mocha, tea]).map((p) => [p.id, p.priceCents])).toEqual([
      ['latte', 5500],
      ['mocha', 4900],
      ['brownie', 4900],
    ]);
    // Without a base (live and local) only the stored products exist.
    expect(catalogProducts({ ...snapshot, mode: 'local', catalogDeletedIds: undefined }).map((p) => p.id)).toEqual([
      'brownie',
      'latte',
    ]);
  });

  it('finds a product by id as the layered catalogue has it, a published list indexed once', () => {
    const edited = { ...latte, priceCents: 5500 };
    const base = Object.freeze([latte, mocha, tea]);
    const overrides = Object.freeze([edited, product({ id: 'latte', priceCents: 6000 })]) as Product[];
    const snapshot = { ...workspace({ catalogDeletedIds: ['tea'] }), catalogOverrides: overrides };
    for (const id of ['latte', 'mocha', 'tea', 'missing', 'constructor']) {
      expect(catalogProduct(snapshot, id, base), id).toBe(catalogProducts(snapshot, base).find((entry) => entry.id === id));
    }
    // A list still being changed is not kept indexed: the product added afterwards is found.
    const growing = [mocha];
    const draft = { ...workspace({ mode: 'local' }), catalogOverrides: growing };
    expect(catalogProduct(draft, 'latte')).toBeUndefined();
    growing.push(latte);
    expect(catalogProduct(draft, 'latte')).toBe(latte);
  });

  it('shows available stock, never below zero, taking the stored stock over the given one', () => {
    const snapshot = workspace({
      catalogOverrides: [product({ id: 'latte', stock: 40 }), product({ id: 'mocha', stock: 2 })],
      inventoryAdjustments: { latte: -3, mocha: -5 },
    });
    expect(availableStock(snapshot, { id: 'latte', stock: 999 })).toBe(37);
    expect(availableStock(snapshot, { id: 'mocha', stock: 0 })).toBe(-3);
    expect(availableStock(snapshot, { id: 'tea', stock: 8 })).toBe(8);
    expect(catalogWithAvailableStock(snapshot).map((p) => [p.id, p.stock])).toEqual([
      ['latte', 37],
      ['mocha', 0],
    ]);
  });

  it.each([
    [false, false, false],
    [true, false, true],
    [false, true, true],
  ])('order allows %s, settings allow %s: selling out of stock %s', (orderAllows, settingsAllow, allowed) => {
    const snapshot = workspace({ settings: { allowOutOfStock: settingsAllow } });
    expect(allowsOutOfStock(snapshot, { allowOutOfStock: orderAllows })).toBe(allowed);
  });
});

describe('adjustments keyed by outside product ids', () => {
  it.each(['__proto__', 'constructor', 'toString', 'hasOwnProperty'])('%s is an ordinary id', (id) => {
    const empty = {};
    expect(adjustmentOf(empty, id)).toBe(0);
    const stored = JSON.parse(JSON.stringify(withAdjustment(empty, id, 7))) as Record<string, number>;
    expect(Object.getPrototypeOf(withAdjustment(empty, id, 7))).toBe(Object.prototype);
    expect(adjustmentOf(stored, id)).toBe(7);
    expect(Object.keys(withoutAdjustment(stored, id))).toEqual([]);
    // As the controller hands it over: a structured clone of the stored document.
    const snapshot = structuredClone({ ...workspace({ catalogOverrides: [product({ id, stock: 10 })] }), inventoryAdjustments: stored });
    expect(availableStock(snapshot, { id, stock: 10 })).toBe(17);
  });
});
