import { describe, expect, it, vi } from 'vitest';
import { defaultActor, type AuditEntry, type WorkspaceSnapshot } from '../domain';
import { order, sale, testUuid } from '../domain/testData';
import { INVALID_REVISION_TEXT, MOVE_BATCH_BYTES, MOVE_BATCH_WRITES, type ScopedWrite } from '../persistence';
import { deepFreeze, ORDER_SEQUENCE_MESSAGE } from '../workspace';
import { openShift } from '../workspace/testing/sales';
import { testSnapshot } from '../workspace/testing/snapshots';
import {
  LIVE_MODE_REQUIRED_MESSAGE,
  LIVE_WORKSPACE_CHANGED_TEXT,
  LiveWorkspaceRepository,
  REPEATED_AUDIT_ID_NOTE,
  UNREADABLE_ROW_TEXT,
} from './liveWorkspaceRepository';
import { offlineScopeKey } from './offlineScope';
import { MemoryScopedStorage, testScope } from './testing';

/** Moving a 25 MB document takes a minute or two on a busy machine; the limit only guards against a hang. */
const LARGE_MOVE_TIMEOUT_MS = 600_000;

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

  it('moves a document stored whole by an earlier build to rows, then switches over with the old key deleted', async () => {
    const storage = new MemoryScopedStorage();
    const old = liveSnapshot({ revision: 7, sales: [liveSale(2), liveSale(1)] });
    storage.texts.set(KEY, JSON.stringify({ revision: 7, data: old }));
    const batches = recordBatches(storage);
    // The rows written are known: none is read back once the head is there.
    const readsAfterSwitch = vi.fn();
    const loadPrefix = storage.loadPrefix.bind(storage);
    vi.spyOn(storage, 'loadPrefix').mockImplementation(async (prefix) => {
      if (storage.texts.has(`${KEY}|head`)) readsAfterSwitch(prefix);
      return loadPrefix(prefix);
    });
    const repository = new LiveWorkspaceRepository(testScope(), storage);
    const loaded = await repository.load();
    expect(loaded).toEqual(old);
    expect(readsAfterSwitch).not.toHaveBeenCalled();
    expect(batches.at(-1)).toEqual(['head', '(whole) deleted']);
    expect(storage.texts.has(KEY)).toBe(false);
    // The workspace keeps its revision, and the next save follows it, writing only what it changed.
    batches.length = 0;
    await repository.save({ ...loaded!, revision: 8 }, 7);
    expect(batches).toEqual([['head']]);
    await repository.save({ ...loaded!, revision: 9, nextOrderNumber: 101, audit: [...loaded!.audit, auditEntry('e-new')] }, 8);
    expect(batches[1]).toEqual(['m:nextOrderNumber', expect.stringMatching(/^audit:/), 'head']);
    await repository.save({ ...old, revision: 10 }, 9);
    expect(await new LiveWorkspaceRepository(testScope(), storage).load()).toEqual({ ...old, revision: 10 });
  });

  it('moves a large document in bounded batches; a stop after any batch leaves the old document read, and the next start finishes', async () => {
    const old = liveSnapshot({ revision: 3, sales: [liveSale(2), liveSale(1)], audit: Array.from({ length: 5_000 }, (_, index) => auditEntry(`e-${index}`)) });
    const text = JSON.stringify({ revision: 3, data: old });
    const whole = new MemoryScopedStorage();
    whole.texts.set(KEY, text);
    const batches = recordBatches(whole);
    await new LiveWorkspaceRepository(testScope(), whole).load();
    expect(batches.length).toBeGreaterThan(3);
    for (const batch of batches) expect(batch.length).toBeLessThanOrEqual(MOVE_BATCH_WRITES);

    for (let stopAfter = 0; stopAfter < batches.length; stopAfter += 1) {
      const storage = new MemoryScopedStorage();
      storage.texts.set(KEY, text);
      // The page is stopped after `stopAfter` batches: nothing after them reaches the store.
      const saveMany = storage.saveMany.bind(storage);
      let stored = 0;
      const stopping = vi.spyOn(storage, 'saveMany').mockImplementation(async (writes) => {
        if (stored === stopAfter) throw new Error('detenido');
        stored += 1;
        await saveMany(writes);
      });
      await expect(new LiveWorkspaceRepository(testScope(), storage).load()).rejects.toThrow('detenido');
      stopping.mockRestore();
      expect(storage.texts.get(KEY)).toBe(text);
      expect(storage.texts.has(`${KEY}|head`)).toBe(false);

      const next = recordBatches(storage);
      expect(await new LiveWorkspaceRepository(testScope(), storage).load()).toEqual(old);
      expect(storage.texts.has(KEY)).toBe(false);
      // Rows written before the stop are not written again.
      expect(next.flat().length).toBe(batches.flat().length - batches.slice(0, stopAfter).flat().length);
    }
  });

  it('opens an old document of 25 MB, moved in batches each well within the store\'s limit for one', { timeout: LARGE_MOVE_TIMEOUT_MS }, async () => {
    const detail = 'Café de olla con canela y piloncillo, vaso de 16 onzas, para llevar'.repeat(3);
    const audit = Array.from({ length: 90_000 }, (_, index) => ({ ...auditEntry(`producto-${index}`), id: crypto.randomUUID(), detail }));
    const old = liveSnapshot({ revision: 4, audit });
    const text = JSON.stringify({ revision: 4, data: old });
    expect(Buffer.byteLength(text)).toBeGreaterThan(25_000_000);
    const storage = new MemoryScopedStorage();
    storage.texts.set(KEY, text);
    const sizes: number[] = [];
    const saveMany = storage.saveMany.bind(storage);
    vi.spyOn(storage, 'saveMany').mockImplementation(async (writes) => {
      sizes.push(writes.reduce((total, write) => total + Buffer.byteLength(write.key) + Buffer.byteLength(JSON.stringify(write.envelope ?? '')), 0));
      await saveMany(writes);
    });
    expect(await new LiveWorkspaceRepository(testScope(), storage).load()).toEqual(old);
    expect(Math.max(...sizes)).toBeLessThanOrEqual(MOVE_BATCH_BYTES);
    expect(storage.texts.has(KEY)).toBe(false);
  });

  it('gives audit entries of an old document that share an id new ids, the same in every window, noting the old one', async () => {
    const first = auditEntry('sale-1');
    const repeated = { ...auditEntry('sale-2'), id: first.id, detail: 'Abono' };
    const old = liveSnapshot({ revision: 2, audit: [first, repeated, { ...repeated, detail: 'otro' }] });
    const storage = new MemoryScopedStorage();
    storage.texts.set(KEY, JSON.stringify({ revision: 2, data: old }));
    // Two windows open it at once: both move it, and both read what was moved.
    const [mine, other] = await Promise.all([
      new LiveWorkspaceRepository(testScope(), storage).load(),
      new LiveWorkspaceRepository(testScope(), storage).load(),
    ]);
    expect(other).toEqual(mine);
    const audit = mine!.audit;
    expect(audit[0]).toEqual(first);
    expect(new Set(audit.map((entry) => entry.id)).size).toBe(3);
    expect(audit[1]).toEqual({ ...repeated, id: audit[1]!.id, detail: `Abono${REPEATED_AUDIT_ID_NOTE}${first.id})` });
    expect(audit[2]!.detail).toBe(`otro${REPEATED_AUDIT_ID_NOTE}${first.id})`);
    expect(storage.texts.has(KEY)).toBe(false);
  });

  it.each([
    ['put first', (audit: AuditEntry[], added: AuditEntry[]) => [...added, ...audit]],
    ['appended', (audit: AuditEntry[], added: AuditEntry[]) => [...audit, ...added]],
    ['one first and one appended', (audit: AuditEntry[], added: AuditEntry[]) => [added[0]!, ...audit, added[1]!]],
  ])('writes only the audit entries %s, however long the list', async (_, change) => {
    const storage = new MemoryScopedStorage();
    const repository = new LiveWorkspaceRepository(testScope(), storage);
    const audit = Array.from({ length: 3_000 }, (_, index) => auditEntry(`e-${index}`));
    const first = liveSnapshot({ audit });
    await repository.save(first, 0);
    const batches = recordBatches(storage);
    for (let revision = 2; revision <= 4; revision += 1) {
      const previous = revision === 2 ? first : await repository.load();
      const added = [auditEntry(`new-${revision}`), auditEntry(`new-${revision}-b`)];
      const next = { ...previous!, revision, audit: change(previous!.audit, added) };
      await repository.save(next, revision - 1);
      expect(await new LiveWorkspaceRepository(testScope(), storage).load()).toEqual(next);
    }
    for (const batch of batches) expect(batch.filter((key) => key.startsWith('audit:'))).toHaveLength(2);
  });

  it.each([
    ['the oldest dropped and one appended', (audit: AuditEntry[], added: AuditEntry) => [...audit.slice(0, -3), added], 1],
    ['one put between two others', (audit: AuditEntry[], added: AuditEntry) => [audit[0]!, added, ...audit.slice(1)], 1],
    ['two swapped: numbered again, the two rewritten', (audit: AuditEntry[]) => [audit[1]!, audit[0]!, ...audit.slice(2)], 2],
  ])('keeps the audit order with %s', async (_, change, written) => {
    const storage = new MemoryScopedStorage();
    const repository = new LiveWorkspaceRepository(testScope(), storage);
    const first = liveSnapshot({ audit: Array.from({ length: 10 }, (_, index) => auditEntry(`e-${index}`)) });
    await repository.save(first, 0);
    const batches = recordBatches(storage);
    const next = { ...first, revision: 2, audit: change(first.audit, auditEntry('new')) };
    await repository.save(next, 1);
    expect(batches[0]!.filter((key) => key.startsWith('audit:') && !key.endsWith(' deleted'))).toHaveLength(written);
    expect(await new LiveWorkspaceRepository(testScope(), storage).load()).toEqual(next);
  });

  it.each([
    ['data that is not a list', { position: 1, audit: { id: 'x' } }],
    ['two entries', { position: 1, audit: [auditEntry('a'), auditEntry('b')] }],
    ['no position', { audit: [auditEntry('a')] }],
    ['an entry of another id', { position: 1, audit: [auditEntry('a')] }],
  ])('stops the load at a list row holding %s, and no save removes it', async (_, data) => {
    const storage = new MemoryScopedStorage();
    const repository = new LiveWorkspaceRepository(testScope(), storage);
    const first = liveSnapshot({ audit: [auditEntry('kept')] });
    await repository.save(first, 0);
    const text = JSON.stringify({ revision: 1, data });
    storage.texts.set(`${KEY}|audit:${testUuid()}`, text);
    const before = new Map(storage.texts);

    const reader = new LiveWorkspaceRepository(testScope(), storage);
    await expect(reader.load()).rejects.toThrow(UNREADABLE_ROW_TEXT);
    await expect(reader.save({ ...first, revision: 2 }, 1)).rejects.toThrow();
    await expect(new LiveWorkspaceRepository(testScope(), storage).save({ ...first, revision: 2 }, 1)).rejects.toThrow(UNREADABLE_ROW_TEXT);
    await expect(new LiveWorkspaceRepository(testScope(), storage).save({ ...first, revision: 1 }, 0)).rejects.toThrow(UNREADABLE_ROW_TEXT);
    expect(storage.texts).toEqual(before);
  });

  it.each([
    ['the next number rose with a sale below it', 101, 100, 99, null],
    ['the next number rose to a new sale', 101, 101, 99, ORDER_SEQUENCE_MESSAGE],
    ['the next number stayed with a sale at it', 100, 100, 99, ORDER_SEQUENCE_MESSAGE],
    ['the next number went down to a stored sale', 99, 50, 99, ORDER_SEQUENCE_MESSAGE],
  ])('numbers orders below the next number when %s', async (_, next, added, stored, refusal) => {
    const storage = new MemoryScopedStorage();
    const repository = new LiveWorkspaceRepository(testScope(), storage);
    const first = liveSnapshot({ sales: [liveSale(stored)], currentOrder: order({ number: 1 }) });
    await repository.save(first, 0);
    const saved = repository.save({ ...first, revision: 2, nextOrderNumber: next, sales: [liveSale(added), ...first.sales] } as unknown as WorkspaceSnapshot, 1);
    if (refusal === null) await expect(saved).resolves.toBeUndefined();
    else await expect(saved).rejects.toThrow(refusal);
  });

  it('fails on a stored document that is not a valid snapshot, and leaves it as it was', async () => {
    const storage = new MemoryScopedStorage();
    const text = JSON.stringify({ revision: 1, data: { ...liveSnapshot(), version: 9 } });
    storage.texts.set(KEY, text);
    await expect(new LiveWorkspaceRepository(testScope(), storage).load()).rejects.toThrow();
    expect([...storage.texts]).toEqual([[KEY, text]]);
  });
});

describe('LiveWorkspaceRepository, months of history', () => {
  const HISTORY = 1_000;

  /** Audit entries that count how often their ids are read. */
  function countedAudit(): { audit: AuditEntry[]; idReads: () => number } {
    let reads = 0;
    const audit = Array.from({ length: HISTORY }, (_, index) => {
      const entry = auditEntry(`sale-${index}`);
      return new Proxy(entry, {
        get(target, name, receiver) {
          if (name === 'id') reads += 1;
          return Reflect.get(target, name, receiver) as unknown;
        },
      });
    });
    return { audit, idReads: () => reads };
  }

  it.each([
    ['the oldest entry dropped', (audit: AuditEntry[]) => audit.slice(0, -1)],
    ['an entry dropped inside and one added first', (audit: AuditEntry[]) => [auditEntry('new'), ...audit.slice(0, 10), ...audit.slice(11)]],
    ['entries dropped at both ends and one added last', (audit: AuditEntry[]) => [...audit.slice(2, -2), auditEntry('new')]],
  ])('saves a long list with %s by looking up only what changed', async (_case, change) => {
    const storage = new MemoryScopedStorage();
    const repository = new LiveWorkspaceRepository(testScope(), storage);
    const { audit, idReads } = countedAudit();
    const first = deepFreeze({ ...liveSnapshot(), audit });
    await repository.save(first, 0);
    const next = deepFreeze({ ...first, revision: 2, audit: change(audit) });
    const before = idReads();
    await repository.save(next, 1);
    expect(idReads() - before).toBeLessThan(HISTORY / 10);
    expect(await new LiveWorkspaceRepository(testScope(), storage).load()).toEqual(next);
  });

  it('saves an entry replaced under its id, or a list reordered, by comparing the whole list', async () => {
    const storage = new MemoryScopedStorage();
    const repository = new LiveWorkspaceRepository(testScope(), storage);
    const audit = Array.from({ length: 5 }, (_, index) => auditEntry(`sale-${index}`));
    const first = deepFreeze({ ...liveSnapshot(), audit });
    await repository.save(first, 0);
    const replaced = deepFreeze({ ...first, revision: 2, audit: [{ ...audit[0]!, detail: 'otra' }, ...audit.slice(2)] });
    await repository.save(replaced, 1);
    expect(await new LiveWorkspaceRepository(testScope(), storage).load()).toEqual(replaced);
    const reordered = deepFreeze({ ...replaced, revision: 3, audit: [...replaced.audit].reverse() });
    await repository.save(reordered, 2);
    expect(await new LiveWorkspaceRepository(testScope(), storage).load()).toEqual(reordered);
  });
});
