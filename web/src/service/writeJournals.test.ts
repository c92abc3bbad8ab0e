import { describe, expect, it } from 'vitest';
import { STATE_CREATED_TEXT } from '../persistence';
import { MemoryScopedStorage } from './testing';
import {
  CATALOG_READ_UNCONFIRMED_MESSAGE,
  CATALOG_WRITE_DEVICE_KEY,
  CATALOG_WRITE_UNCERTAIN_MESSAGE,
  CatalogWriteJournal,
  CatalogWriteUncertainError,
  catalogReadReplySchema,
  catalogRecordMatches,
  catalogWriteDeviceId,
  OrvixClaimJournal,
  OTHER_CATALOG_SCOPE_MESSAGE,
  OTHER_CLAIM_MESSAGE,
  OTHER_STOCK_SESSION_MESSAGE,
  STOCK_MOVEMENT_PENDING_MESSAGE,
  STOCK_REQUEST_CHANGED_MESSAGE,
  StockMovementJournal,
  type CatalogWriteIntent,
  type CatalogWriteOwner,
} from './writeJournals';

const DEVICE_ID = '5b0c6f8e-2d7a-4c1e-9f3b-8a6d4e2c1b0a';
const UUID_PATTERN = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const claimOwner = (overrides: Record<string, unknown> = {}) => ({
  tenantId: 'tenant-1',
  tenantDocumentId: 'tenant-doc-1',
  branchId: 'branch-centro',
  registerId: 'register-1',
  userId: 7,
  deviceId: DEVICE_ID,
  ...overrides,
});

const owner = (overrides: Record<string, unknown> = {}): CatalogWriteOwner => ({
  tenantId: 'tenant-1',
  tenantDocumentId: 'tenant-doc-1',
  branchId: 'branch-centro',
  userId: '7',
  deviceId: DEVICE_ID,
  ...overrides,
});

const stockRequest = (overrides: Record<string, unknown> = {}) => ({
  requestId: '0f0e4d1c-6b7a-4c3d-8e2f-1a0b9c8d7e6f',
  productDocumentId: 'product-1',
  kind: 'in',
  quantity: 3,
  reason: 'Compra',
  unitCostCents: 1200,
  ...overrides,
});

/** A store whose first save is refused because another window created the key just before it. */
class RacedStorage extends MemoryScopedStorage {
  constructor(private readonly winner: (key: string) => unknown) {
    super();
  }

  override async save<T>(key: string, envelope: { revision: number; data: T }, expectedRevision: number): Promise<void> {
    const won = this.winner(key);
    if (won !== undefined && !this.texts.has(key)) this.texts.set(key, JSON.stringify({ revision: 1, data: won }));
    return super.save(key, envelope, expectedRevision);
  }
}

describe('the shared device id', () => {
  it('is made once, and racing first uses agree on it', async () => {
    const storage = new MemoryScopedStorage();
    const ids = await Promise.all([catalogWriteDeviceId(storage), catalogWriteDeviceId(storage)]);
    expect(ids[0]).toMatch(UUID_PATTERN);
    expect(ids[1]).toBe(ids[0]);
    expect(JSON.parse(storage.texts.get(CATALOG_WRITE_DEVICE_KEY)!)).toEqual({ revision: 1, data: { version: 1, deviceId: ids[0] } });
    expect(storage.saves).toBe(1);
  });

  it("takes another window's id when that window saved first, and fails on a damaged document", async () => {
    const raced = new RacedStorage(() => ({ version: 1, deviceId: DEVICE_ID }));
    expect(await catalogWriteDeviceId(raced)).toBe(DEVICE_ID);
    const damaged = new MemoryScopedStorage();
    damaged.texts.set(CATALOG_WRITE_DEVICE_KEY, JSON.stringify({ revision: 1, data: { version: 1, deviceId: DEVICE_ID, extra: 1 } }));
    await expect(catalogWriteDeviceId(damaged)).rejects.toThrow();
  });
});

describe('terminal-order claims', () => {
  it('store one claim id per owner and document; racing calls return it', async () => {
    const storage = new MemoryScopedStorage();
    const journal = new OrvixClaimJournal(storage, claimOwner(), 'order-1');
    const twin = new OrvixClaimJournal(storage, claimOwner({ userId: '7' }), 'order-1');
    const ids = await Promise.all([journal.identity(), twin.identity(), journal.identity()]);
    expect(new Set(ids).size).toBe(1);
    expect(ids[0]).toMatch(UUID_PATTERN);
    expect(storage.saves).toBe(1);
    expect(journal.key).toBe(
      `orvix-claim:v1|[{"tenantId":"tenant-1","tenantDocumentId":"tenant-doc-1","branchId":"branch-centro","registerId":"register-1","userId":"7","deviceId":"${DEVICE_ID}"},"order-1"]`,
    );
    expect(await new OrvixClaimJournal(storage, claimOwner(), 'order-2').identity()).not.toBe(ids[0]);
    expect(await new OrvixClaimJournal(storage, claimOwner({ registerId: 'register-2' }), 'order-1').identity()).not.toBe(ids[0]);
  });

  it("returns the claim another window stored first; with none stored the save's refusal stands", async () => {
    const winner = { version: 1, owner: { ...claimOwner(), userId: '7' }, documentId: 'order-1', claimId: DEVICE_ID };
    expect(await new OrvixClaimJournal(new RacedStorage(() => winner), claimOwner(), 'order-1').identity()).toBe(DEVICE_ID);
    const refusing = new MemoryScopedStorage();
    refusing.save = async () => {
      throw new Error(STATE_CREATED_TEXT);
    };
    await expect(new OrvixClaimJournal(refusing, claimOwner(), 'order-1').identity()).rejects.toThrow(STATE_CREATED_TEXT);
  });

  it('refuse a stored record of another owner or document', async () => {
    const storage = new MemoryScopedStorage();
    const journal = new OrvixClaimJournal(storage, claimOwner(), 'order-1');
    const record = { version: 1, owner: { ...claimOwner(), userId: '8' }, documentId: 'order-1', claimId: DEVICE_ID };
    storage.texts.set(journal.key, JSON.stringify({ revision: 1, data: record }));
    await expect(journal.identity()).rejects.toThrow(OTHER_CLAIM_MESSAGE);
    storage.texts.set(journal.key, JSON.stringify({ revision: 1, data: { ...record, owner: { ...record.owner, userId: '7' }, documentId: 'order-9' } }));
    await expect(journal.identity()).rejects.toThrow(OTHER_CLAIM_MESSAGE);
  });

  it.each([{ branchId: 'rama centro' }, { deviceId: 'not-a-uuid' }, { registerId: '' }, { extra: 1 }])('refuse the owner %o', (change) => {
    expect(() => new OrvixClaimJournal(new MemoryScopedStorage(), claimOwner(change), 'order-1')).toThrow();
  });
});

describe('the stock-movement journal', () => {
  it('keeps one pending request until it is confirmed', async () => {
    const storage = new MemoryScopedStorage();
    const journal = new StockMovementJournal(storage, owner());
    expect(await journal.pending()).toBeNull();
    const begun = await journal.begin(stockRequest());
    expect(await journal.begin({ ...stockRequest() })).toEqual(begun);
    expect(storage.saves).toBe(1);
    await expect(journal.begin(stockRequest({ quantity: 4 }))).rejects.toThrow(STOCK_MOVEMENT_PENDING_MESSAGE);
    // Read back by another object of the same owner, as after a restart.
    const restarted = new StockMovementJournal(storage, owner());
    expect(await restarted.pending()).toEqual(begun);
    await expect(restarted.confirm('1d2c3b4a-5e6f-4a7b-8c9d-0e1f2a3b4c5d')).rejects.toThrow(STOCK_REQUEST_CHANGED_MESSAGE);
    expect(await restarted.pending()).toEqual(begun);
    await restarted.confirm(begun.requestId);
    expect(await journal.pending()).toBeNull();
    await expect(journal.confirm(begun.requestId)).rejects.toThrow(STOCK_REQUEST_CHANGED_MESSAGE);
  });

  it('serialises changes across journal objects of one owner', async () => {
    const storage = new MemoryScopedStorage();
    const results = await Promise.allSettled([
      new StockMovementJournal(storage, owner()).begin(stockRequest()),
      new StockMovementJournal(storage, owner()).begin(stockRequest({ quantity: 9 })),
    ]);
    expect(results.map((result) => result.status)).toEqual(['fulfilled', 'rejected']);
    expect(results[1]).toMatchObject({ reason: { message: STOCK_MOVEMENT_PENDING_MESSAGE } });
  });

  it("refuses another owner's document and an invalid request", async () => {
    const storage = new MemoryScopedStorage();
    const journal = new StockMovementJournal(storage, owner());
    storage.texts.set(journal.key, JSON.stringify({ revision: 1, data: { owner: '["other"]', pending: null } }));
    await expect(journal.pending()).rejects.toThrow(OTHER_STOCK_SESSION_MESSAGE);
    await expect(new StockMovementJournal(new MemoryScopedStorage(), owner()).begin(stockRequest({ kind: 'out' }))).rejects.toThrow();
  });
});

describe('the catalogue-write journal', () => {
  it('holds one intent per resource from begin to finish', async () => {
    const storage = new MemoryScopedStorage();
    const journal = new CatalogWriteJournal(storage, owner());
    const intent = await journal.begin('categories', 'update', { name: '  Bebidas ', description: '' }, 'cat-1');
    expect(intent).toEqual({
      id: expect.stringMatching(UUID_PATTERN),
      resource: 'categories',
      action: 'update',
      documentId: 'cat-1',
      payload: { name: 'Bebidas', description: '' },
      fingerprint: '["categories","update","cat-1",{"name":"Bebidas","description":""}]',
      status: 'sending',
    });
    const error = await journal.begin('categories', 'create', { name: 'Postres' }).catch((caught: unknown) => caught);
    expect(error).toBeInstanceOf(CatalogWriteUncertainError);
    expect(error).toMatchObject({ status: 409, code: 'CATALOG_WRITE_UNCERTAIN', message: CATALOG_WRITE_UNCERTAIN_MESSAGE, intent });
    const subcategory = await journal.begin('subcategories', 'create', { name: 'Frías', categoryDocumentId: 'cat-1' });
    expect(subcategory).not.toHaveProperty('documentId');
    expect(subcategory.fingerprint).toBe('["subcategories","create","",{"name":"Frías","categoryDocumentId":"cat-1"}]');

    await journal.uncertain(intent.id);
    await journal.uncertain('unknown-id');
    expect((await journal.pending()).map((item) => [item.resource, item.status])).toEqual([
      ['categories', 'uncertain'],
      ['subcategories', 'sending'],
    ]);
    await journal.finish(intent.id);
    expect((await journal.pending()).map((item) => item.id)).toEqual([subcategory.id]);
    await journal.begin('categories', 'delete', {}, 'cat-1');
  });

  it("refuses another owner's document and a payload out of its limits", async () => {
    const storage = new MemoryScopedStorage();
    const journal = new CatalogWriteJournal(storage, owner());
    storage.texts.set(journal.key, JSON.stringify({ revision: 1, data: { version: 1, owner: owner({ userId: '8' }), intents: [] } }));
    await expect(journal.pending()).rejects.toThrow(OTHER_CATALOG_SCOPE_MESSAGE);
    const fresh = new CatalogWriteJournal(new MemoryScopedStorage(), owner());
    for (const payload of [{ name: ' ' }, { name: 'n'.repeat(101) }, { description: 'd'.repeat(256) }, { color: 'red' }]) {
      await expect(fresh.begin('categories', 'create', payload)).rejects.toThrow();
    }
    expect(await fresh.pending()).toEqual([]);
  });
});

describe('catalogRecordMatches', () => {
  const intent = (action: CatalogWriteIntent['action'], payload: CatalogWriteIntent['payload'], documentId?: string): CatalogWriteIntent => ({
    id: DEVICE_ID,
    resource: 'subcategories',
    action,
    ...(documentId ? { documentId } : {}),
    payload,
    fingerprint: '',
    status: 'uncertain',
  });
  const record = (overrides: Record<string, unknown> = {}) => ({
    documentId: 'sub-1',
    name: 'Frías',
    description: 'Bebidas frías',
    is_global: false,
    branch: { documentId: 'branch-centro' },
    category: { documentId: 'cat-1', name: 'Bebidas' },
    createdAt: 'kept',
    ...overrides,
  });
  const full = { name: 'Frías', description: 'Bebidas frías', is_global: false, categoryDocumentId: 'cat-1' };

  it.each<[string, CatalogWriteIntent, unknown, CatalogWriteOwner | undefined, boolean]>([
    ['a record with every member as written', intent('update', full, 'sub-1'), record(), owner(), true],
    ['another document', intent('update', full, 'sub-1'), record({ documentId: 'sub-2' }), undefined, false],
    ['another name', intent('update', { name: 'Calientes' }, 'sub-1'), record(), undefined, false],
    ['another category', intent('update', { categoryDocumentId: 'cat-2' }), record(), undefined, false],
    ['no category at all', intent('update', { categoryDocumentId: 'cat-1' }), record({ category: null }), undefined, false],
    ['another global flag', intent('update', { is_global: true }), record(), undefined, false],
    ['no description for an empty one', intent('update', { description: '' }), record({ description: undefined }), undefined, true],
    ['a null description for an empty one', intent('update', { description: '' }), record({ description: null }), undefined, true],
    ['a description for an empty one', intent('update', { description: '' }), record(), undefined, false],
    ['a creation in the owner branch', intent('create', { name: 'Frías' }), record(), owner(), true],
    ['a creation in another branch', intent('create', { name: 'Frías' }), record({ branch: { documentId: 'branch-norte' } }), owner(), false],
    ['a creation with no branch', intent('create', { name: 'Frías' }), record({ branch: null }), owner(), false],
    ['a creation in another branch, no owner given', intent('create', { name: 'Frías' }), record({ branch: { documentId: 'branch-norte' } }), undefined, true],
    ['an update in another branch', intent('update', { name: 'Frías' }), record({ branch: { documentId: 'branch-norte' } }), owner(), true],
    ['a record that does not validate', intent('update', {}), record({ name: '  ' }), undefined, false],
    ['no record', intent('delete', {}, 'sub-1'), null, undefined, false],
  ])('%s', (_, given, found, by, expected) => {
    expect(catalogRecordMatches(given, found, by)).toBe(expected);
  });

  it('reads a record reply only when missing says whether there is a record', () => {
    expect(catalogReadReplySchema.safeParse({ data: record(), missing: false }).success).toBe(true);
    expect(catalogReadReplySchema.safeParse({ data: null, missing: true }).success).toBe(true);
    for (const reply of [{ data: null, missing: false }, { data: record(), missing: true }]) {
      expect(catalogReadReplySchema.safeParse(reply).error?.issues[0]?.message).toBe(CATALOG_READ_UNCONFIRMED_MESSAGE);
    }
  });
});
