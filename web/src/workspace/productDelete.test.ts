import { describe, expect, it, vi } from 'vitest';
import type { Product, WorkspaceSnapshot } from '../domain';
import { CATALOG_WRITE_UNCERTAIN } from './catalogErrors';
import { fixedClock, order, product, workspace } from './catalogTestData';
import { testTransactions } from './catalogTransactTesting';
import {
  CATALOG_IN_USE,
  DELETE_ADMIN_MESSAGE,
  deleteProduct,
  PRODUCT_GONE_MESSAGE,
  PRODUCT_IN_USE_MESSAGE,
  RECONNECT_TO_DELETE_MESSAGE,
  REFRESH_BEFORE_DELETE_MESSAGE,
  UNCONFIRMED_DELETE_MESSAGE,
  type ProductDeleteAdapter,
} from './productDelete';

const latte = product({ id: 'latte', name: 'Latte' });

function runner(snapshot: WorkspaceSnapshot, live: ProductDeleteAdapter | null = null, uncertain = false) {
  const transactions = testTransactions(snapshot);
  const state = { uncertain };
  return {
    transactions,
    state,
    run: { transact: transactions.transact, live, catalogWriteUncertain: () => state.uncertain, markCatalogWriteUncertain: () => void (state.uncertain = true) },
  };
}

function remove(snapshot: WorkspaceSnapshot, productId: string, base: Product[] = [], live: ProductDeleteAdapter | null = null) {
  const setup = runner(snapshot, live);
  return { ...setup, result: deleteProduct(setup.run, productId, base, fixedClock) };
}

describe('deleteProduct checks', () => {
  it('is for administrators only', async () => {
    const snapshot = workspace({ actor: { id: 's', name: 'S', role: 'supervisor' }, catalogOverrides: [latte] });
    await expect(remove(snapshot, 'latte').result).rejects.toThrow(DELETE_ADMIN_MESSAGE);
  });

  it('waits for a refresh after an unconfirmed deletion', async () => {
    const live = { assertCurrent: vi.fn(), deleteProduct: vi.fn() };
    const setup = runner(workspace({ mode: 'live', catalogOverrides: [latte] }), live, true);
    await expect(deleteProduct(setup.run, 'latte')).rejects.toMatchObject({ message: REFRESH_BEFORE_DELETE_MESSAGE, code: CATALOG_WRITE_UNCERTAIN });
    expect(live.deleteProduct).not.toHaveBeenCalled();
  });

  it('refuses a product that is not in the catalogue', async () => {
    await expect(remove(workspace({ catalogOverrides: [latte] }), 'mocha').result).rejects.toThrow(PRODUCT_GONE_MESSAGE);
    await expect(remove(workspace({ catalogDeletedIds: ['latte'] }), 'latte', [latte]).result).rejects.toThrow(PRODUCT_GONE_MESSAGE);
  });

  const withLatte = order([latte]);
  it.each([
    ['the current order', { currentOrder: withLatte }],
    ['a held order', { heldOrders: [withLatte] }],
    ['a sale', { sales: [{ order: withLatte }] }],
    ['a quote', { quotes: [{ order: withLatte }] }],
  ])('keeps a product used by %s', async (_, uses) => {
    // Only the orders matter here; the rest of each record is left out.
    const snapshot = { ...workspace({ catalogOverrides: [latte] }), ...uses } as WorkspaceSnapshot;
    const { result, transactions } = remove(snapshot, 'latte');
    await expect(result).rejects.toMatchObject({ message: PRODUCT_IN_USE_MESSAGE, code: CATALOG_IN_USE, status: 409 });
    expect(transactions.current().catalogOverrides).toHaveLength(1);
  });
});

describe('deleteProduct outside live mode', () => {
  it('hides a demo product once and drops its stored copy and adjustment', async () => {
    const snapshot = workspace({ catalogOverrides: [latte], inventoryAdjustments: { latte: -3, mocha: 2 }, catalogDeletedIds: ['tea'] });
    const { result, transactions } = remove(snapshot, 'latte', [latte]);
    await result;
    const next = transactions.current();
    expect(next.catalogOverrides).toEqual([]);
    expect(next.inventoryAdjustments).toEqual({ mocha: 2 });
    expect(next.catalogDeletedIds).toEqual(['tea', 'latte']);
    expect(next.audit.at(-1)).toMatchObject({ action: 'product_deleted', entityId: 'latte', detail: 'Latte' });
  });

  it('removes a local product without demo exclusions', async () => {
    const { result, transactions } = remove(workspace({ mode: 'local', catalogOverrides: [latte] }), 'latte', [latte]);
    await result;
    expect(transactions.current().catalogOverrides).toEqual([]);
    expect(transactions.current().catalogDeletedIds).toBeUndefined();
  });
});

describe('deleteProduct in live mode', () => {
  const live = () => workspace({ mode: 'live', catalogOverrides: [latte] });

  function adapter(deletion: () => Promise<unknown>) {
    return { assertCurrent: vi.fn(), deleteProduct: vi.fn(deletion) };
  }

  it('needs the adapter', async () => {
    await expect(remove(live(), 'latte').result).rejects.toThrow(RECONNECT_TO_DELETE_MESSAGE);
  });

  it('deletes at the service, then locally', async () => {
    const service = adapter(async () => undefined);
    const setup = runner(live(), service);
    await deleteProduct(setup.run, 'latte');
    expect(service.deleteProduct).toHaveBeenCalledWith(latte);
    expect(setup.transactions.current().catalogOverrides).toEqual([]);
    expect(setup.state.uncertain).toBe(false);
  });

  it.each([
    ['403', 403, undefined],
    ['409 out of scope', 409, 'PRODUCT_SCOPE_MISMATCH'],
    ['404', 404, 'NOT_FOUND'],
  ])('passes a definite refusal (%s) on without doubt', async (_, status, code) => {
    const refusal = Object.assign(new Error('No'), { status, code });
    const setup = runner(live(), adapter(() => Promise.reject(refusal)));
    await expect(deleteProduct(setup.run, 'latte')).rejects.toBe(refusal);
    expect(setup.state.uncertain).toBe(false);
  });

  it.each([
    ['an unconfirmed deletion', { status: 503, code: CATALOG_WRITE_UNCERTAIN }],
    ['a time-out', { status: 408 }],
    ['too many requests', { status: 429 }],
    ['a changed scope', { status: 409, code: 'SCOPE_CHANGED' }],
    ['a lost connection', {}],
  ])('marks the catalogue in doubt after %s', async (_, fields) => {
    const setup = runner(live(), adapter(() => Promise.reject(Object.assign(new Error('x'), fields))));
    await expect(deleteProduct(setup.run, 'latte')).rejects.toMatchObject({ message: UNCONFIRMED_DELETE_MESSAGE, code: CATALOG_WRITE_UNCERTAIN });
    expect(setup.state.uncertain).toBe(true);
    await expect(deleteProduct(setup.run, 'latte')).rejects.toThrow(REFRESH_BEFORE_DELETE_MESSAGE);
  });

  it('marks the catalogue in doubt when the local save fails after the service deleted', async () => {
    const setup = runner(live(), adapter(async () => undefined));
    setup.transactions.failNextSave('El estado cambió en otra ventana. Recupera la operación guardada.');
    await expect(deleteProduct(setup.run, 'latte')).rejects.toThrow(UNCONFIRMED_DELETE_MESSAGE);
    expect(setup.state.uncertain).toBe(true);
  });

  it('leaves no doubt when the owner check refuses before the service is asked', async () => {
    const service = adapter(async () => undefined);
    service.assertCurrent.mockImplementation(() => {
      throw Object.assign(new Error('La operación no pertenece al espacio de trabajo real de esta sesión.'), { status: 409 });
    });
    const setup = runner(live(), service);
    await expect(deleteProduct(setup.run, 'latte')).rejects.toThrow('La operación no pertenece');
    expect(service.deleteProduct).not.toHaveBeenCalled();
    expect(setup.state.uncertain).toBe(false);
  });
});
