import { describe, expect, it } from 'vitest';
import { RecordValidationError, type Product, type WorkspaceSnapshot } from '../domain';
import { product, workspace } from './catalogTestData';
import type { TaxBatchResult } from './liveWorkspaceAdapter';
import {
  CONFIGURED_TREATMENT_MESSAGE,
  isBatchConfirmed,
  LOCAL_TREATMENT_MESSAGE,
  PRODUCT_TAX_BATCH_UNCERTAIN,
  REMOTE_PRODUCTS_MESSAGE,
  TAX_BATCH_ADMIN_MESSAGE,
  TAX_BATCH_LOCAL_SAVE_MESSAGE,
  TAX_BATCH_REFRESH_MESSAGE,
  TAX_BATCH_SELECTION_CHANGED_MESSAGE,
  TAX_BATCH_UNCONFIRMED_MESSAGE,
} from './taxBatch';
import { createFakeAdapter, FAKE_OWNER_MISMATCH, type FakeAdapter } from './testing/fakeAdapter';
import { createMemoryRepository } from './testing/memoryRepository';
import { Workspace } from './workspace';

const IVA = { kind: 'included', basisPoints: 1600 } as const;
const IVA_8 = { kind: 'included', basisPoints: 800 } as const;
const EXEMPT = { kind: 'exempt' } as const;
const local = (tax: unknown) => ({ kind: 'local', tax });
const CONFIGURED = { kind: 'configured', documentId: 'tax-iva-16' };

async function ready(snapshot: WorkspaceSnapshot, live: FakeAdapter | null = null) {
  const repository = createMemoryRepository(snapshot);
  const controller = new Workspace(repository, () => snapshot, live);
  await controller.initialize();
  return { controller, repository };
}

function published(controller: Workspace): WorkspaceSnapshot {
  const snapshot = controller.store.getState().snapshot;
  if (!snapshot) throw new Error('not ready');
  return snapshot;
}

function answer(remoteIds: readonly string[], overrides: Partial<TaxBatchResult> = {}): TaxBatchResult {
  return {
    productDocumentIds: [...remoteIds],
    matchedCount: remoteIds.length,
    updatedCount: remoteIds.length,
    unchangedCount: 0,
    taxCategory: { documentId: 'tax-iva-16', code: ' IVA16 ', name: 'IVA 16 %' },
    ...overrides,
  };
}

function httpError(status: number, code?: string): Error {
  return Object.assign(new Error(`HTTP ${status}`), { status, code });
}

describe('assignProductTaxes selection and treatment', () => {
  it.each([
    ['an empty selection', [], local(IVA)],
    ['201 distinct ids', Array.from({ length: 201 }, (_, index) => `p-${index}`), local(IVA)],
    ['an id with a slash', ['a/b'], local(IVA)],
    ['an id of 129 characters', ['x'.repeat(129)], local(IVA)],
    ['a treatment of another kind', ['a'], { kind: 'service', tax: IVA }],
    ['a configured treatment without a document', ['a'], { kind: 'configured', documentId: '' }],
    ['a local tax above 100 %', ['a'], local({ kind: 'included', basisPoints: 10_001 })],
  ])('refuses %s before anything is queued', async (_, ids, treatment) => {
    const { controller } = await ready(workspace({ mode: 'local', catalogOverrides: [product({ id: 'a' })] }));
    const result = controller.assignProductTaxes(ids, treatment);
    expect(controller.store.getState().pending).toBe(0);
    await expect(result).rejects.toBeInstanceOf(RecordValidationError);
  });

  it('counts a repeated id once and accepts 200 distinct ids', async () => {
    const products = Array.from({ length: 200 }, (_, index) => product({ id: `p-${index}`, tax: IVA }));
    const { controller } = await ready(workspace({ mode: 'local', catalogOverrides: products }));
    const ids = [...products.map((entry) => entry.id), 'p-0', 'p-1'];
    expect(await controller.assignProductTaxes(ids, local(EXEMPT))).toMatchObject({ matchedCount: 200, updatedCount: 200 });
  });
});

describe('assignProductTaxes in a local or demo business', () => {
  it('applies the tax, counts what changed and records the batch', async () => {
    const products = [
      product({ id: 'a', tax: IVA }),
      product({ id: 'b', tax: IVA_8 }),
      product({ id: 'c', tax: EXEMPT }),
      product({ id: 'd', tax: IVA }),
    ];
    const { controller, repository } = await ready(workspace({ mode: 'local', catalogOverrides: products }));
    const result = await controller.assignProductTaxes(['c', 'a', 'b', 'a'], local(IVA));
    expect(result).toEqual({ productDocumentIds: ['c', 'a', 'b'], matchedCount: 3, updatedCount: 2, unchangedCount: 1 });
    const stored = repository.stored!;
    // The updated products go last, in selection order.
    expect(stored.catalogOverrides.map((entry) => [entry.id, entry.tax])).toEqual([
      ['d', IVA],
      ['c', IVA],
      ['a', IVA],
      ['b', IVA],
    ]);
    expect(stored.audit.at(-1)).toMatchObject({ action: 'product_tax_batch_saved', entityId: 'c,a,b', detail: '3 productos o servicios' });
  });

  it.each([
    ['the same included rate', IVA, [IVA, IVA]],
    ['exempt', EXEMPT, [EXEMPT, EXEMPT]],
  ])('reports nothing updated when every product already has %s', async (_, tax, current) => {
    const products = current.map((entry, index) => product({ id: `p${index}`, tax: entry }));
    const { controller } = await ready(workspace({ mode: 'local', catalogOverrides: products }));
    expect(await controller.assignProductTaxes(['p0', 'p1'], local(tax))).toMatchObject({ updatedCount: 0, unchangedCount: 2 });
  });

  it('finds demo base products and keeps them as stored products; a deleted one is gone', async () => {
    const base = [product({ id: 'latte', tax: IVA }), product({ id: 'bagel', tax: IVA })];
    const { controller, repository } = await ready(workspace({ mode: 'demo', catalogDeletedIds: ['bagel'] }));
    await controller.assignProductTaxes(['latte'], local(EXEMPT), base);
    expect(repository.stored!.catalogOverrides).toEqual([{ ...base[0], tax: EXEMPT }]);
    await expect(controller.assignProductTaxes(['bagel'], local(EXEMPT), base)).rejects.toThrow(TAX_BATCH_SELECTION_CHANGED_MESSAGE);
  });

  it.each([
    ['a supervisor', { actor: { id: 's', name: 'Sara', role: 'supervisor' } }, ['a'], local(IVA), TAX_BATCH_ADMIN_MESSAGE],
    ['a product not in the catalogue', {}, ['a', 'zz'], local(IVA), TAX_BATCH_SELECTION_CHANGED_MESSAGE],
    ['a configured treatment', {}, ['a'], CONFIGURED, LOCAL_TREATMENT_MESSAGE],
  ])('refuses %s', async (_, overrides, ids, treatment, message) => {
    const { controller, repository } = await ready(workspace({ mode: 'local', catalogOverrides: [product({ id: 'a' })], ...overrides }));
    await expect(controller.assignProductTaxes(ids, treatment)).rejects.toThrow(message);
    expect(repository.writes).toEqual([]);
    expect(controller.taxBatchNeedsRefresh).toBe(false);
  });
});

describe('assignProductTaxes in live mode', () => {
  const latte = () => product({ id: 'latte', remoteId: 'r-latte', tax: IVA });
  const mocha = () => product({ id: 'mocha', remoteId: 'r-mocha', tax: EXEMPT });

  async function liveWorkspace(products: Product[] = [latte(), mocha()], overrides: Record<string, unknown> = {}) {
    const adapter = createFakeAdapter();
    const setup = await ready(workspace({ mode: 'live', catalogOverrides: products, ...overrides }), adapter);
    return { ...setup, adapter };
  }

  it('sends the remote ids and keeps the tax, taking the category code of a confirmed answer', async () => {
    const { controller, repository, adapter } = await liveWorkspace();
    adapter.answer('assignProductTaxBatch', (remoteIds: string[]) => answer(remoteIds, { updatedCount: 1, unchangedCount: 1 }));
    const result = await controller.assignProductTaxes(['latte', 'mocha'], CONFIGURED);
    expect(adapter.effects).toEqual([{ operation: 'assignProductTaxBatch', args: [['r-latte', 'r-mocha'], 'tax-iva-16'] }]);
    expect(result).toMatchObject({ matchedCount: 2, taxCategory: { code: 'IVA16' } });
    expect(repository.stored!.catalogOverrides.map((entry) => [entry.id, entry.tax, entry.taxCategoryCode])).toEqual([
      ['latte', IVA, 'IVA16'],
      ['mocha', EXEMPT, 'IVA16'],
    ]);
  });

  it.each([
    ['a local treatment', [latte()], local(IVA), CONFIGURED_TREATMENT_MESSAGE],
    ['a product without a remote id', [latte(), product({ id: 'quick' })], CONFIGURED, REMOTE_PRODUCTS_MESSAGE],
    ['two products with one remote id', [latte(), product({ id: 'copy', remoteId: 'r-latte' })], CONFIGURED, REMOTE_PRODUCTS_MESSAGE],
  ])('refuses %s without calling the service', async (_, products, treatment, message) => {
    const { controller, adapter } = await liveWorkspace(products);
    await expect(controller.assignProductTaxes(products.map((entry) => entry.id), treatment)).rejects.toThrow(message);
    expect(adapter.calls.some((call) => call.operation === 'assignProductTaxBatch')).toBe(false);
    expect(controller.taxBatchNeedsRefresh).toBe(false);
  });

  it('needs the adapter and a session that owns the workspace', async () => {
    const withoutAdapter = await ready(workspace({ mode: 'live', catalogOverrides: [latte()] }));
    await expect(withoutAdapter.controller.assignProductTaxes(['latte'], CONFIGURED)).rejects.toThrow(CONFIGURED_TREATMENT_MESSAGE);

    const { controller, adapter } = await liveWorkspace();
    adapter.ownerMismatch = Object.assign(new Error(FAKE_OWNER_MISMATCH), { status: 409 });
    await expect(controller.assignProductTaxes(['latte'], CONFIGURED)).rejects.toThrow(FAKE_OWNER_MISMATCH);
    expect(controller.taxBatchNeedsRefresh).toBe(false);
  });

  it.each([
    ['503', httpError(503)],
    ['408', httpError(408)],
    ['425', httpError(425)],
    ['429', httpError(429)],
    ['a lost connection', new TypeError('Failed to fetch')],
    ['a 409 SCOPE_CHANGED', httpError(409, 'SCOPE_CHANGED')],
    ['a 400 already marked uncertain', httpError(400, PRODUCT_TAX_BATCH_UNCERTAIN)],
  ])('an unconfirmed batch (%s) sets the flag and blocks the next batch until it is cleared', async (_, failure) => {
    const { controller, adapter, repository } = await liveWorkspace();
    adapter.failNext('assignProductTaxBatch', 'before', failure);
    await expect(controller.assignProductTaxes(['latte'], CONFIGURED)).rejects.toMatchObject({
      message: TAX_BATCH_UNCONFIRMED_MESSAGE,
      code: PRODUCT_TAX_BATCH_UNCERTAIN,
    });
    expect(controller.taxBatchNeedsRefresh).toBe(true);
    expect(repository.writes).toEqual([]);

    adapter.answer('assignProductTaxBatch', (remoteIds: string[]) => answer(remoteIds));
    await expect(controller.assignProductTaxes(['mocha'], CONFIGURED)).rejects.toMatchObject({
      message: TAX_BATCH_REFRESH_MESSAGE,
      code: PRODUCT_TAX_BATCH_UNCERTAIN,
    });
    expect(adapter.calls.filter((call) => call.operation === 'assignProductTaxBatch')).toHaveLength(1);

    // A successful live refresh clears the flag; the next batch then runs.
    controller.taxBatchUncertain = false;
    await expect(controller.assignProductTaxes(['mocha'], CONFIGURED)).resolves.toMatchObject({ matchedCount: 1 });
  });

  it.each([
    ['400', httpError(400)],
    ['403', httpError(403, 'FORBIDDEN')],
    ['404', httpError(404)],
    ['422', httpError(422, 'VALIDATION_ERROR')],
  ])('a definite refusal (%s) reaches the caller unchanged and sets no flag', async (_, failure) => {
    const { controller, adapter } = await liveWorkspace();
    adapter.failNext('assignProductTaxBatch', 'before', failure);
    await expect(controller.assignProductTaxes(['latte'], CONFIGURED)).rejects.toBe(failure);
    expect(controller.taxBatchNeedsRefresh).toBe(false);
  });

  it.each([
    ['another tax category', { taxCategory: { documentId: 'tax-other', code: 'X', name: 'X' } }],
    ['a missing product', { productDocumentIds: ['r-latte'] }],
    ['a product twice', { productDocumentIds: ['r-latte', 'r-latte'] }],
    ['a foreign product', { productDocumentIds: ['r-latte', 'r-other'] }],
    ['fewer matches', { matchedCount: 1 }],
    ['counts that do not add up', { updatedCount: 1, unchangedCount: 0 }],
    ['a blank category code', { taxCategory: { documentId: 'tax-iva-16', code: '  ', name: 'IVA' } }],
    ['a negative count', { updatedCount: 3, unchangedCount: -1 }],
  ])('an answer with %s is unconfirmed: nothing stored, flag set', async (_, overrides) => {
    const { controller, adapter, repository } = await liveWorkspace();
    adapter.answer('assignProductTaxBatch', (remoteIds: string[]) => answer(remoteIds, overrides as Partial<TaxBatchResult>));
    await expect(controller.assignProductTaxes(['latte', 'mocha'], CONFIGURED)).rejects.toMatchObject({
      message: TAX_BATCH_UNCONFIRMED_MESSAGE,
      code: PRODUCT_TAX_BATCH_UNCERTAIN,
    });
    expect(repository.writes).toEqual([]);
    expect(controller.taxBatchNeedsRefresh).toBe(true);
  });

  it('a confirmed batch whose local save fails asks for a refresh, even when the failure looks like a refusal', async () => {
    const { controller, adapter, repository } = await liveWorkspace();
    adapter.answer('assignProductTaxBatch', (remoteIds: string[]) => answer(remoteIds));
    repository.failNextSave(httpError(409));
    await expect(controller.assignProductTaxes(['latte'], CONFIGURED)).rejects.toMatchObject({
      message: TAX_BATCH_LOCAL_SAVE_MESSAGE,
      code: PRODUCT_TAX_BATCH_UNCERTAIN,
    });
    expect(controller.taxBatchNeedsRefresh).toBe(true);
    expect(published(controller).catalogOverrides.every((entry) => entry.taxCategoryCode === undefined)).toBe(true);
  });
});

describe('isBatchConfirmed', () => {
  it('accepts the answer for the distinct ids in any order', () => {
    expect(isBatchConfirmed(answer(['b', 'a']), ['a', 'b', 'a'], 'tax-iva-16')).toBe(true);
    expect(isBatchConfirmed(answer(['a', 'b']), ['a', 'b'], 'tax-iva-0')).toBe(false);
  });
});
