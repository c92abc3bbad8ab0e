import { afterEach, describe, expect, it, vi } from 'vitest';
import { type Product, type WorkspaceSnapshot } from '../domain';
import { workspace } from './catalogTestData';
import { QUICK_SCOPE_REQUIRED_TEXT, QUICK_SESSION_CHANGED_TEXT } from './orderEditing';
import { QUANTITY_TEXT } from './orderLines';
import { assertQuickProduct, createQuickLine, QUICK_NAME_TEXT, QUICK_PRICE_TEXT, QUICK_SEPARATE_TEXT } from './quickLine';
import { createFakeAdapter } from './testing/fakeAdapter';
import { createMemoryRepository } from './testing/memoryRepository';
import { Workspace } from './workspace';

const item = { name: '  Bolsa  ', priceCents: 500, quantity: 2 };

async function open(initial: WorkspaceSnapshot, live = createFakeAdapter()) {
  const controller = new Workspace(createMemoryRepository(initial), () => initial, live);
  await controller.initialize();
  return { controller, live, current: () => controller.store.getState().snapshot! };
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('createQuickLine', () => {
  it('builds a sale-only product with its defaults', () => {
    const { quantity, product } = createQuickLine(item);
    expect(quantity).toBe(2);
    expect(product).toMatchObject({
      name: 'Bolsa',
      sku: '',
      priceCents: 500,
      costCents: 0,
      tax: { kind: 'included', basisPoints: 0 },
      image: '/brand/zelto-isotype.svg',
      stock: 0,
      trackInventory: false,
      taxCategoryCode: 'standard',
    });
    expect(product.remoteTenantId).toBeUndefined();
    expect(() => assertQuickProduct(product)).not.toThrow();
  });

  it.each([
    ['all-zero bytes', 0x00, -1],
    ['all-one bytes', 0xff, -(2 ** 48 - 1)],
  ])('gives a negative line id, never 0, from %s', (_, byte, expected) => {
    vi.spyOn(crypto, 'getRandomValues').mockImplementation((array) => {
      if (array instanceof Uint8Array) array.fill(byte);
      return array;
    });
    expect(createQuickLine(item).product.quickLineId).toBe(expected);
  });

  it.each([
    ['a blank name', { ...item, name: '   ' }, QUICK_NAME_TEXT],
    ['a name of 161 characters', { ...item, name: 'n'.repeat(161) }, QUICK_NAME_TEXT],
    ['a zero price', { ...item, priceCents: 0 }, QUICK_PRICE_TEXT],
    ['quantity 10000', { ...item, quantity: 10000 }, QUANTITY_TEXT],
  ])('refuses %s', (_, input, text) => {
    expect(() => createQuickLine(input)).toThrow(text);
  });

  it.each<[string, Partial<Product>]>([
    ['a catalogue id', { id: 'cafe' }],
    ['no line id', { quickLineId: undefined }],
    ['a service document id', { remoteId: 'doc-9' }],
    ['tracked inventory', { trackInventory: true }],
    ['stock', { stock: 3 }],
    ['a category', { category: 'Bebidas' }],
    ['a classification', { categoryDocumentId: 'cat-1' }],
  ])('refuses a quick product that gained %s', (_, change) => {
    const { product } = createQuickLine(item);
    expect(() => assertQuickProduct({ ...product, ...change })).toThrow(QUICK_SEPARATE_TEXT);
  });
});

describe('addQuickProduct', () => {
  it('adds the line outside live mode and never touches the catalogue', async () => {
    const { controller, current } = await open(workspace(), createFakeAdapter());
    const product = await controller.addQuickProduct(item);
    expect(current().currentOrder.lines).toEqual([expect.objectContaining({ product, quantity: 2 })]);
    expect(current().catalogOverrides).toEqual([]);
    // Adding it again (the screen's "+" on that line) adds to the same line.
    await controller.add(product);
    expect(current().currentOrder.lines[0]?.quantity).toBe(3);
  });

  it('refuses a live scope outside live mode', async () => {
    const { controller } = await open(workspace());
    await expect(controller.addQuickProduct(item, { tenantId: 't1', branchId: 'b1' })).rejects.toThrow(QUICK_SESSION_CHANGED_TEXT);
  });

  it.each([
    ['no scope', undefined],
    ['a scope of another branch', { tenantId: 't1', branchId: 'b2' }],
  ])('refuses %s in live mode', async (_, scope) => {
    const { controller } = await open(workspace({ mode: 'live' }));
    await expect(controller.addQuickProduct(item, scope)).rejects.toThrow(QUICK_SCOPE_REQUIRED_TEXT);
  });

  it('records the live owner and runs the owner check', async () => {
    const { controller, live, current } = await open(workspace({ mode: 'live' }));
    const product = await controller.addQuickProduct(item, { tenantId: 't1', branchId: 'b1' });
    expect(product).toMatchObject({ remoteTenantId: 't1', remoteBranchId: 'b1' });
    expect(current().currentOrder.lines).toHaveLength(1);
    expect(live.calls.map((call) => call.operation)).toEqual(['assertCurrent']);
  });
});
