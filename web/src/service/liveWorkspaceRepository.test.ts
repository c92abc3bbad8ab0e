import { describe, expect, it, vi } from 'vitest';
import { defaultActor, type AuditEntry, type WorkspaceSnapshot } from '../domain';
import { order, sale, testUuid } from '../domain/testData';
import { INVALID_REVISION_TEXT, type ScopedWrite } from '../persistence';
import { openShift } from '../workspace/testing/sales';
import { testSnapshot } from '../workspace/testing/snapshots';
import { LIVE_MODE_REQUIRED_MESSAGE, LIVE_WORKSPACE_CHANGED_TEXT, LiveWorkspaceRepository } from './liveWorkspaceRepository';
import { offlineScopeKey } from './offlineScope';
import { MemoryScopedStorage, testScope } from './testing';

const KEY = `live-workspace:${offlineScopeKey(testScope())}`;
const shift = openShift();

function liveSale(number: number) {
  const saleOrder = order({ number });
  return sale({ mode: 'live', idempotencyKey: `live:${String(saleOrder.id)}`, order: saleOrder, shiftId: shift.id });
}

function auditEntry(entityId: string): AuditEntry {
  return { id: testUuid(), at: '2026-01-02T10:00:00.000Z', actor: { ...defaultActor }, action: 'sale.created', entityId, detail: '' };
}

function liveSnapshot(overrides: Record<string, unknown> = {}): WorkspaceSnapshot {
  return testSnapshot({ mode: 'live', revision: 1, currentShift: shift, nextOrderNumber: 100, ...overrides });
}

/** The storage's batches, each as its keys (without the workspace's key) and whether each is kept or deleted. */
function recordBatches(storage: MemoryScopedStorage): string[][] {
  const batches: string[][] = [];
  const saveMany = storage.saveMany.bind(storage);
  vi.spyOn(storage, 'saveMany').mockImplementation(async (writes: readonly ScopedWrite[]) => {
    batches.push(writes.map((write) => (write.key === KEY ? '(whole)' : write.key.slice(KEY.length + 1)) + (write.envelope ? '' : ' deleted')));
    await saveMany(writes);
  });
  return batches;
}

describe('LiveWorkspaceRepository', () => {
  it('stores one row per part and reads the same snapshot back, lists in their order', async () => {
    const storage = new MemoryScopedStorage();
    const repository = new LiveWorkspaceRepository(testScope(), storage);
    expect(repository.storageKind).toBe('browser');
    const first = liveSnapshot({ sales: [liveSale(3), liveSale(2), liveSale(1)] });
    await repository.save(first, 0);
    const keys = [...storage.texts.keys()];
    expect(keys).toContain(`${KEY}|head`);
    expect(keys).toContain(`${KEY}|m:currentOrder`);
    expect(keys.filter((key) => key.startsWith(`${KEY}|sales:`))).toHaveLength(3);
    expect(keys).not.toContain(KEY);
    expect(JSON.parse(storage.texts.get(`${KEY}|head`)!)).toEqual({ revision: 1, data: { version: 1, mode: 'live', revision: 1 } });
    expect(await new LiveWorkspaceRepository(testScope(), storage).load()).toEqual(first);
  });

  it('writes what a change replaced, with the head, and keeps list order through every change', async () => {
    const storage = new MemoryScopedStorage();
    const repository = new LiveWorkspaceRepository(testScope(), storage);
    const [a, b] = [liveSale(1), liveSale(2)];
    const first = liveSnapshot({ sales: [b, a], audit: [auditEntry(b.id), auditEntry(a.id)] });
    await repository.save(first, 0);
    const batches = recordBatches(storage);

    // A tap: the current order only.
    const tapped = { ...first, revision: 2, currentOrder: { ...first.currentOrder, note: 'sin hielo' } };
    await repository.save(tapped, 1);
    // A completed sale: the sale and its audit entry in front, the new order and the stock together.
    const c = liveSale(3);
    const created = auditEntry(c.id);
    const sold = {
      ...tapped,
      revision: 3,
      sales: [c, ...tapped.sales],
      audit: [created, ...tapped.audit],
      currentOrder: order({ number: 4 }),
      inventoryAdjustments: { p1: -1 },
    } as unknown as WorkspaceSnapshot;
    await repository.save(sold, 2);
    // A cancellation replaces one sale in place; compaction drops the oldest and leaves a tombstone.
    const cancelled = { ...b, status: 'cancelled', cancelledAt: b.createdAt, cancellationReason: 'error' };
    const tombstone = { key: a.idempotencyKey, status: 'paid', documentId: a.id, settledAt: a.createdAt };
    const pruned = { ...sold, revision: 4, sales: [c, cancelled], settledTombstones: [tombstone] } as unknown as WorkspaceSnapshot;
    await repository.save(pruned, 3);
    // Nothing replaced: the head alone.
    await repository.save({ ...pruned, revision: 5 }, 4);

    const saleKey = (item: { idempotencyKey: string }) => `sales:${item.idempotencyKey}`;
    expect(batches).toEqual([
      ['m:currentOrder', 'head'],
      ['m:currentOrder', 'm:inventoryAdjustments', saleKey(c), `audit:${created.id}`, 'head'],
      [saleKey(cancelled), saleKey(a) + ' deleted', `settledTombstones:${a.idempotencyKey}`, 'head'],
      ['head'],
    ]);
    expect(await new LiveWorkspaceRepository(testScope(), storage).load()).toEqual(testSnapshot({ ...pruned, revision: 5 }));
  });

  it('refuses a save from a stale copy and one whose revision skips, storing nothing', async () => {
    const storage = new MemoryScopedStorage();
    const mine = new LiveWorkspaceRepository(testScope(), storage);
    const first = liveSnapshot();
    await mine.save(first, 0);
    const other = new LiveWorkspaceRepository(testScope(), storage);
    await other.load();
    await other.save({ ...first, revision: 2, currentOrder: { ...first.currentOrder, note: 'otra ventana' } }, 1);
    const before = new Map(storage.texts);
    await expect(mine.save({ ...first, revision: 2, currentOrder: { ...first.currentOrder, note: 'esta' } }, 1)).rejects.toThrow();
    await expect(mine.save({ ...first, revision: 4 }, 2)).rejects.toThrow(INVALID_REVISION_TEXT);
    await expect(mine.save({ ...first, revision: 3 }, 2)).rejects.toThrow(LIVE_WORKSPACE_CHANGED_TEXT);
    expect(storage.texts).toEqual(before);
  });

  it('after a failed batch writes the same parts again', async () => {
    const storage = new MemoryScopedStorage();
    const repository = new LiveWorkspaceRepository(testScope(), storage);
    const first = liveSnapshot();
    await repository.save(first, 0);
    const next = { ...first, revision: 2, currentOrder: { ...first.currentOrder, note: 'uno' } };
    vi.spyOn(storage, 'saveMany').mockRejectedValueOnce(new Error('disco lleno'));
    await expect(repository.save(next, 1)).rejects.toThrow('disco lleno');
    await repository.save(next, 1);
    expect(await new LiveWorkspaceRepository(testScope(), storage).load()).toEqual(next);
  });

  it.each([
    ['an order that is not an order', (snapshot: WorkspaceSnapshot) => ({ currentOrder: { ...snapshot.currentOrder, lines: 'x' } })],
    ['a sale of an unknown shift', () => ({ sales: [{ ...liveSale(1), shiftId: testUuid() }] })],
    ['an order numbered past the next number', () => ({ currentOrder: order({ number: 100 }) })],
  ])('validates what a change replaced: refuses %s', async (_, change) => {
    const storage = new MemoryScopedStorage();
    const repository = new LiveWorkspaceRepository(testScope(), storage);
    const first = liveSnapshot();
    await repository.save(first, 0);
    const before = new Map(storage.texts);
    await expect(repository.save({ ...first, revision: 2, ...change(first) } as unknown as WorkspaceSnapshot, 1)).rejects.toThrow();
    expect(storage.texts).toEqual(before);
  });

  it.each(['demo', 'local'] as const)('refuses a %s snapshot before anything is stored', async (mode) => {
    const storage = new MemoryScopedStorage();
    await expect(new LiveWorkspaceRepository(testScope(), storage).save(testSnapshot({ mode, revision: 1 }), 0)).rejects.toThrow(
      LIVE_MODE_REQUIRED_MESSAGE,
    );
    expect(storage.saves).toBe(0);
  });

  it('moves a document stored whole by an earlier build to rows, in one batch that deletes the old key', async () => {
    const storage = new MemoryScopedStorage();
    const old = liveSnapshot({ revision: 7, sales: [liveSale(2), liveSale(1)] });
    storage.texts.set(KEY, JSON.stringify({ revision: 7, data: old }));
    const batches = recordBatches(storage);
    const repository = new LiveWorkspaceRepository(testScope(), storage);
    expect(await repository.load()).toEqual(old);
    expect(batches).toHaveLength(1);
    expect(batches[0]).toContain('(whole) deleted');
    expect(storage.texts.has(KEY)).toBe(false);
    // The workspace keeps its revision, and the next save follows it.
    await repository.save({ ...old, revision: 8 }, 7);
    expect(await new LiveWorkspaceRepository(testScope(), storage).load()).toEqual({ ...old, revision: 8 });
  });

  it('fails on a stored document that is not a valid snapshot, and leaves it as it was', async () => {
    const storage = new MemoryScopedStorage();
    const text = JSON.stringify({ revision: 1, data: { ...liveSnapshot(), version: 9 } });
    storage.texts.set(KEY, text);
    await expect(new LiveWorkspaceRepository(testScope(), storage).load()).rejects.toThrow();
    expect([...storage.texts]).toEqual([[KEY, text]]);
  });
});
