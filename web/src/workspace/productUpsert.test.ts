import { describe, expect, it, vi } from 'vitest';
import type { Product, WorkspaceSnapshot } from '../domain';
import { CatalogError } from './catalogErrors';
import { fixedClock, NOW, product, workspace } from './catalogTestData';
import { testTransactions } from './catalogTransactTesting';
import { availableStock, catalogProduct } from './catalogView';
import {
  CATALOG_MANAGER_MESSAGE,
  DUPLICATE_CODE_MESSAGE,
  NEGATIVE_NEW_STOCK_MESSAGE,
  PRODUCT_LOCAL_SAVE_FAILED,
  PRODUCT_LOCAL_SAVE_FAILED_MESSAGE,
  QUICK_PRODUCT_NOT_CATALOG_MESSAGE,
  RECONNECT_SESSION_MESSAGE,
  STOCK_CHANGED_MESSAGE,
  upsertProduct,
  type ProductSaveAdapter,
  type ProductSaveOptions,
} from './productUpsert';

const LIVE_OWNER = { branchId: 'b1', branchName: 'Centro', registerId: 'r1', registerName: 'Caja 1' };

function save(snapshot: WorkspaceSnapshot, input: unknown, options?: ProductSaveOptions, live: ProductSaveAdapter | null = null) {
  const runner = testTransactions(snapshot);
  return { runner, result: upsertProduct(runner.transact, live, input, options, fixedClock) };
}

describe('upsertProduct checks', () => {
  it('refuses a quick item before any transaction', async () => {
    const transact = vi.fn();
    const quick = { ...product(), id: 'quick-1', quickLineId: -5 };
    await expect(upsertProduct(transact, null, quick)).rejects.toThrow(QUICK_PRODUCT_NOT_CATALOG_MESSAGE);
    expect(transact).not.toHaveBeenCalled();
  });

  it.each([
    ['the same SKU in another case', { sku: 'caf-1' }],
    ['the same barcode', { barcode: '7501000000001' }],
  ])('refuses %s on another product', async (_, codes) => {
    const stored = product({ id: 'a', sku: 'CAF-1', barcode: '7501000000001' });
    const { result } = save(workspace({ catalogOverrides: [stored] }), product({ id: 'b', ...codes }));
    await expect(result).rejects.toThrow(DUPLICATE_CODE_MESSAGE);
  });

  it('compares only non-empty codes and lets a product keep its own', async () => {
    const stored = product({ id: 'a', sku: 'CAF-1', barcode: '' });
    const snapshot = workspace({ catalogOverrides: [stored, product({ id: 'c', sku: '', barcode: '' })] });
    await expect(save(snapshot, { ...stored, name: 'Café de olla' }).result).resolves.toMatchObject({ name: 'Café de olla' });
    await expect(save(snapshot, product({ id: 'b', sku: '', barcode: '' })).result).resolves.toMatchObject({ id: 'b' });
  });

  it.each(['ventas', 'staff', 'contador'])('refuses the role %s', async (role) => {
    const { result } = save(workspace({ actor: { id: 'u', name: 'U', role } }), product());
    await expect(result).rejects.toThrow(CATALOG_MANAGER_MESSAGE);
  });
});

describe('upsertProduct in demo mode', () => {
  it('takes the given stock as the available stock and brings an excluded product back', async () => {
    const snapshot = workspace({
      catalogOverrides: [product({ id: 'latte', stock: 40 }), product({ id: 'tea' })],
      inventoryAdjustments: { latte: -3 },
      catalogDeletedIds: ['latte', 'mocha'],
    });
    const { runner, result } = save(snapshot, product({ id: 'latte', name: 'Latte grande', stock: 50 }));
    const kept = await result;
    const next = runner.current();
    expect(kept.stock).toBe(53);
    expect(availableStock(next, kept)).toBe(50);
    expect(next.inventoryAdjustments).toEqual({ latte: -3 });
    expect(next.catalogOverrides.map((entry) => entry.id)).toEqual(['tea', 'latte']);
    expect(next.catalogDeletedIds).toEqual(['mocha']);
    expect(next.audit.at(-1)).toMatchObject({ at: NOW, action: 'product_saved', entityId: 'latte', detail: 'Latte grande' });
  });
});

describe('upsertProduct in local mode', () => {
  const stored = product({ id: 'latte', stock: 40 });
  const local = () => workspace({ mode: 'local', catalogOverrides: [stored], inventoryAdjustments: { latte: -3 } });

  it('keeps the stock when it is not being adjusted', async () => {
    const { runner, result } = save(local(), { ...stored, stock: 999 });
    expect((await result).stock).toBe(40);
    expect(availableStock(runner.current(), stored)).toBe(37);
  });

  it('records a new stock as an adjustment on the unchanged base', async () => {
    const { runner, result } = save(local(), { ...stored, stock: 25 }, { updateStock: true, expectedStock: 37 });
    expect((await result).stock).toBe(40);
    expect(runner.current().inventoryAdjustments).toEqual({ latte: -15 });
    expect(availableStock(runner.current(), stored)).toBe(25);
  });

  it.each([
    ['the stock changed meanwhile', { ...stored, stock: 25 }, { updateStock: true, expectedStock: 40 }, STOCK_CHANGED_MESSAGE],
    ['the new stock is negative', { ...stored, stock: -1 }, { updateStock: true }, NEGATIVE_NEW_STOCK_MESSAGE],
  ])('refuses when %s and changes nothing', async (_, input, options, message) => {
    const { runner, result } = save(local(), input, options);
    await expect(result).rejects.toThrow(message);
    expect(runner.current().revision).toBe(1);
  });

  it('holds a service at zero adjustment', async () => {
    const service = product({ id: 'corte', kind: 'service', stock: 0 });
    const snapshot = workspace({ mode: 'local', catalogOverrides: [service], inventoryAdjustments: { corte: 4 } });
    const { runner, result } = save(snapshot, { ...service, stock: 9 }, { updateStock: true, expectedStock: 0 });
    await result;
    expect(runner.current().inventoryAdjustments).toEqual({ corte: 0 });
  });

  it('stores a new product as given', async () => {
    const { runner, result } = save(local(), product({ id: 'mocha', stock: 12 }), { updateStock: true, expectedStock: 99 });
    expect((await result).stock).toBe(12);
    expect(catalogProduct(runner.current(), 'mocha')?.stock).toBe(12);
  });
});

describe('upsertProduct in live mode', () => {
  const liveSnapshot = () => workspace({ mode: 'live', catalogOverrides: [product({ id: 'local-latte' })] });

  function adapter(saveProduct: (product: Product) => Promise<unknown>) {
    return { assertCurrent: vi.fn(), saveProduct: vi.fn(saveProduct) } as unknown as ProductSaveAdapter & {
      assertCurrent: ReturnType<typeof vi.fn>;
      saveProduct: ReturnType<typeof vi.fn>;
    };
  }

  it('needs the adapter', async () => {
    await expect(save(liveSnapshot(), product()).result).rejects.toThrow(RECONNECT_SESSION_MESSAGE);
  });

  it('keeps the service answer in place of the given product', async () => {
    const live = adapter(async (given) => ({ ...given, id: 'srv-1', remoteId: 'srv-1' }));
    const options = { updateStock: true, expectedStock: 40 };
    const { runner, result } = save(liveSnapshot(), product({ id: 'local-latte', name: 'Latte' }), options, live);
    expect(await result).toMatchObject({ id: 'srv-1', remoteId: 'srv-1', name: 'Latte' });
    expect(live.assertCurrent).toHaveBeenCalledOnce();
    expect(live.saveProduct).toHaveBeenCalledWith(expect.objectContaining({ id: 'local-latte' }), options);
    expect(runner.current().catalogOverrides.map((entry) => entry.id)).toEqual(['srv-1']);
  });

  it('passes a service failure on unchanged', async () => {
    const refusal = Object.assign(new Error('No se confirmó'), { status: 409, code: 'PRODUCT_UPDATE_UNCERTAIN' });
    const live = adapter(async () => {
      throw refusal;
    });
    await expect(save(liveSnapshot(), product(), {}, live).result).rejects.toBe(refusal);
  });

  it('reports a local save that failed after the service kept the product', async () => {
    const live = adapter(async (given) => given);
    const runner = testTransactions(liveSnapshot());
    runner.failNextSave('El estado cambió en otra ventana. Recupera la operación guardada.');
    const failure = await upsertProduct(runner.transact, live, product(), {}, fixedClock).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(CatalogError);
    expect(failure).toMatchObject({ message: PRODUCT_LOCAL_SAVE_FAILED_MESSAGE, code: PRODUCT_LOCAL_SAVE_FAILED });
  });

  it('reports a local save failure as it is when the service was never asked', async () => {
    const runner = testTransactions(workspace());
    runner.failNextSave('sin espacio');
    await expect(upsertProduct(runner.transact, null, product(), {}, fixedClock)).rejects.toThrow('sin espacio');
  });
});
