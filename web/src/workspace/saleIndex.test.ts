import { describe, expect, it } from 'vitest';
import { parseRecord, workspaceSnapshotSchema, type Sale, type SettledTombstone, type WorkspaceSnapshot } from '../domain';
import { snapshot } from '../domain/testData';
import { deepFreeze } from './deepFreeze';
import { editedAtEnds, freezeEdited, freezeGrown, rememberRemoval } from './listGrowth';
import { saleByKey } from './saleIndex';
import { compactedOrder } from './settledHistory';

const TOMBSTONES = 2_000;

/** A live workspace whose settled history is these tombstones. */
function withTombstones(settledTombstones: SettledTombstone[]): WorkspaceSnapshot {
  return { ...parseRecord(workspaceSnapshotSchema, snapshot({ mode: 'live' })), settledTombstones };
}

/** Months of settled history, as a list that counts the entries read from it. */
function countedTombstones(): { list: SettledTombstone[]; reads: () => number } {
  const tombstones: SettledTombstone[] = Array.from({ length: TOMBSTONES }, (_, index) => ({
    key: index % 2 ? `live:order-${index}` : `order-${index}`,
    status: index % 2 ? 'paid' : 'completed',
    documentId: `doc-${index}`,
    settledAt: new Date(Date.UTC(2026, 0, 1) + index * 60_000).toISOString(),
  }));
  let reads = 0;
  const list = new Proxy(tombstones, {
    get(target, name, receiver) {
      if (typeof name === 'string' && /^\d+$/.test(name)) reads += 1;
      return Reflect.get(target, name, receiver) as unknown;
    },
  });
  deepFreeze(list);
  const frozen = reads;
  return { list, reads: () => reads - frozen };
}

describe('compacted orders', () => {
  it('are found without walking the tombstones again for every question about the same history', () => {
    const { list, reads } = countedTombstones();
    const history = withTombstones(list);
    // A payment asks about its order more than once; each further payment asks about a new one.
    const asked = ['order-10', 'order-11', 'order-12', 'order-1998', 'order-new', 'order-new', 'order-new', 'order-other'];
    const found = asked.map((orderId) => compactedOrder(history, orderId)?.documentId);
    expect(found).toEqual(['doc-10', 'doc-11', 'doc-12', 'doc-1998', undefined, undefined, undefined, undefined]);
    // One walk to learn the list, then only the entries found.
    expect(reads()).toBeLessThanOrEqual(TOMBSTONES + asked.length);
  });

  it('stay found without a walk as each pass puts new tombstones first, the first of a key winning', () => {
    // Every key read is counted, whichever list holds the tombstone.
    let reads = 0;
    const counted = (tombstone: SettledTombstone) =>
      new Proxy(tombstone, {
        get(target, name, receiver) {
          if (name === 'key') reads += 1;
          return Reflect.get(target, name, receiver) as unknown;
        },
      });
    let history: SettledTombstone[] = deepFreeze(countedTombstones().list.map(counted));
    reads = 0;
    compactedOrder(withTombstones(history), 'order-0');
    let indexReads = 0;
    const steps = [
      [{ key: 'live:order-new-1', status: 'paid', documentId: 'new-1', settledAt: '2026-03-01T00:00:00.000Z' }],
      // Put first again under a key the list holds further on: the newer one is the one found.
      [
        { key: 'order-10', status: 'completed', documentId: 'again-10', settledAt: '2026-03-02T00:00:00.000Z' },
        { key: 'live:order-new-2', status: 'paid', documentId: 'new-2', settledAt: '2026-03-02T00:00:00.000Z' },
      ],
      [{ key: 'live:order-new-3', status: 'paid', documentId: 'new-3', settledAt: '2026-03-03T00:00:00.000Z' }],
    ] satisfies SettledTombstone[][];
    for (const fresh of steps) {
      const next = [...fresh.map(counted), ...history];
      freezeGrown(history, next, { front: fresh.length, back: 0 });
      history = next;
      for (const orderId of ['order-new-1', 'order-new-2', 'order-new-3', 'order-10', 'order-11', 'order-1999', 'order-none']) {
        const before = reads;
        const found = compactedOrder(withTombstones(history), orderId);
        indexReads += reads - before;
        expect(found).toBe(history.find((tombstone) => tombstone.key === orderId || tombstone.key === `live:${orderId}`));
      }
    }
    // The list was learnt once, before; each pass after costs what it put first.
    expect(indexReads).toBeLessThan(TOMBSTONES / 10);
  });

  it('of a list still being built are found by walking it, the first in the list winning', () => {
    const tombstones: SettledTombstone[] = [
      { key: 'live:order-1', status: 'paid', documentId: 'sale-doc', settledAt: '2026-01-01T00:00:00.000Z' },
      { key: 'order-1', status: 'completed', documentId: 'held-doc', settledAt: '2026-01-01T00:00:00.000Z' },
    ];
    const history = withTombstones(tombstones);
    expect(compactedOrder(history, 'order-1')?.documentId).toBe('sale-doc');
    expect(compactedOrder(deepFreeze(history), 'order-1')?.documentId).toBe('sale-doc');
  });
});

describe('sales by key', () => {
  it('stay found without a walk as changes add sales and passes take the oldest out, a repeated key still answered as a walk', () => {
    // Only the key is read of a sale; every read is counted, whichever list holds it.
    let reads = 0;
    let made = 0;
    const sale = (key = `live:order-${(made += 1)}`) =>
      new Proxy({ idempotencyKey: key } as Sale, {
        get(target, name, receiver) {
          if (name === 'idempotencyKey') reads += 1;
          return Reflect.get(target, name, receiver) as unknown;
        },
      });
    let sales: readonly Sale[] = deepFreeze(Array.from({ length: 500 }, () => sale()));
    saleByKey(sales, 'live:order-1');
    reads = 0;
    let indexReads = 0;
    // A change puts a sale first; the pass after it takes the oldest out (the last three steps repeat a key).
    const added = [sale(), sale(), sale(), sale('live:order-300'), sale(), sale()];
    for (const fresh of added) {
      const changed = [fresh, ...sales];
      const passed = changed.slice(0, -1);
      rememberRemoval(changed, passed, [changed.length - 1]);
      freezeEdited(sales, passed, editedAtEnds(sales, passed)!);
      sales = passed;
      for (const key of [fresh.idempotencyKey, 'live:order-2', 'live:order-300', 'live:order-400', 'live:order-none']) {
        const before = reads;
        const found = saleByKey(sales, key);
        indexReads += reads - before;
        expect(found).toBe(sales.find((entry) => entry.idempotencyKey === key));
      }
    }
    // Learnt once before; the passes without a repeated key cost what they added and took out.
    expect(indexReads).toBeLessThan(600);
    // A pass takes out the first of the repeated key: the one further on is found.
    const first = sales.findIndex((entry) => entry.idempotencyKey === 'live:order-300');
    const passed = sales.filter((_, place) => place !== first);
    rememberRemoval(sales, passed, [first]);
    freezeEdited(sales, passed, editedAtEnds(sales, passed)!);
    expect(saleByKey(passed, 'live:order-300')).toBe(passed.find((entry) => entry.idempotencyKey === 'live:order-300'));
    expect(saleByKey(passed, 'live:order-300')).toBeDefined();
  });
});
