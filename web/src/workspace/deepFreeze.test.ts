import { describe, expect, it } from 'vitest';
import { deepFreeze } from './deepFreeze';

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
