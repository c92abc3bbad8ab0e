import { describe, expect, it } from 'vitest';
import { deepFreeze } from './deepFreeze';
import { freezeGrown, grownAtEnds, knownOrigin } from './listGrowth';
import { saleByKey } from './saleIndex';
import type { Sale } from '../domain';

describe('deepFreeze', () => {
  it('freezes every level, also new parts put beside parts frozen before', () => {
    const kept = deepFreeze({ sales: [{ id: 'a', lines: [{ quantity: 1 }] }] });
    const next = deepFreeze({ kept: kept.sales, order: { lines: [{ quantity: 2 }] } });
    expect(Object.isFrozen(next)).toBe(true);
    expect(Object.isFrozen(next.order.lines[0])).toBe(true);
    expect(Object.isFrozen(kept.sales[0]!.lines[0])).toBe(true);
    expect(next.kept).toBe(kept.sales);
  });
});

describe('freezeGrown', () => {
  const entry = (id: string) => ({ id, lines: [{ quantity: 1 }] });

  it('freezes the entries added at both ends of a frozen list, and remembers the growth of the pair', () => {
    const before = deepFreeze([entry('b'), entry('c')]);
    const after = [entry('a'), ...before, entry('d')];
    const grown = grownAtEnds(before, after)!;
    expect(grown).toEqual({ front: 1, back: 1 });
    freezeGrown(before, after, grown);
    expect([Object.isFrozen(after), Object.isFrozen(after[0]!.lines[0]), Object.isFrozen(after[3]!.lines[0])]).toEqual([true, true, true]);
    expect(grownAtEnds(before, after)).toEqual(grown);
    // Another earlier list is still compared entry by entry.
    expect(grownAtEnds([before[1]!], after)).toEqual({ front: 2, back: 1 });
    expect(grownAtEnds([entry('x')], after)).toBeNull();
    // Only the latest step is kept, so a line of lists never holds every list before it.
    const later = [entry('z'), ...after];
    freezeGrown(after, later, grownAtEnds(after, later)!);
    expect([knownOrigin(after), knownOrigin(later)?.before]).toEqual([undefined, after]);
  });

  it('freezes the whole list when the earlier one was not frozen by deepFreeze', () => {
    const before = [entry('b')];
    const after = [entry('a'), ...before];
    freezeGrown(before, after, { front: 1, back: 0 });
    expect(Object.isFrozen(after[1]!.lines[0])).toBe(true);
  });
});

describe('saleByKey', () => {
  const sale = (key: string, id = key) => ({ id, idempotencyKey: key }) as unknown as Sale;

  it('finds the first sale under a key through lists grown one from another, as a walk from the front would', () => {
    const first = deepFreeze([sale('live:b'), sale('live:c')]);
    expect(saleByKey(first, 'live:c')?.id).toBe('live:c');
    let list: readonly Sale[] = first;
    for (const [front, back] of [[[sale('live:a')], []], [[sale('live:c', 'newer c')], [sale('live:b', 'older b')]]] as const) {
      const next = [...front, ...list, ...back];
      freezeGrown(list, next, grownAtEnds(list, next)!);
      list = next;
    }
    expect(['live:a', 'live:b', 'live:c', 'live:d'].map((key) => saleByKey(list, key)?.id)).toEqual(['live:a', 'live:b', 'newer c', undefined]);
    // The first list, asked again, answers its own sales.
    expect(saleByKey(first, 'live:a')).toBeUndefined();
    expect(saleByKey(first, 'live:c')?.id).toBe('live:c');
    // A list not frozen whole may still change: it is read as it is.
    const open = [sale('live:e')];
    expect(saleByKey(open, 'live:e')?.id).toBe('live:e');
    open[0] = sale('live:f');
    expect(saleByKey(open, 'live:e')).toBeUndefined();
  });
});
