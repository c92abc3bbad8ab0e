import { describe, expect, it } from 'vitest';
import type { WorkspaceSnapshot } from '../domain';
import fixtures from './oracle/fixtures.json';
import { fixedClock, product, testUuid, workspace } from './catalogTestData';
import { catalogProduct } from './catalogView';
import { applyStockMovement, INSUFFICIENT_STOCK_MESSAGE, STOCK_RANGE_MESSAGE } from './stockMovement';

// Sequences and results written by oracle/generate.py from exact fractions and decimal half-up rounding.
interface Step {
  kind: 'in' | 'out';
  quantity: number;
  unitCostCents?: number;
}
type Outcome = { error: 'insufficient' | 'range' } | { before: number; after: number; costCents: number };
interface Sequence {
  start: { stock: number; costCents: number };
  steps: Step[];
  expected: Outcome[];
}

const sequences = fixtures.sequences as Sequence[];
const ERROR_TEXTS = { insufficient: INSUFFICIENT_STOCK_MESSAGE, range: STOCK_RANGE_MESSAGE };

describe('manual movements against the reference', () => {
  it.each(sequences.map((sequence, i) => [i, sequence.steps.length, sequence] as const))('sequence %i (%i steps)', (_, __, sequence) => {
    const item = product({ id: 'p-oracle', stock: sequence.start.stock, costCents: sequence.start.costCents });
    let state: WorkspaceSnapshot = workspace({ mode: 'local', catalogOverrides: [item] });
    sequence.steps.forEach((step, i) => {
      const expected = sequence.expected[i]!;
      const request = { requestId: testUuid(), productDocumentId: item.id, reason: 'Conteo', ...step };
      if ('error' in expected) {
        expect(() => applyStockMovement(state, request, [], fixedClock)).toThrow(ERROR_TEXTS[expected.error]);
        return;
      }
      const { state: next, movement } = applyStockMovement(state, request, [], fixedClock);
      expect([movement.quantityBefore, movement.quantityAfter]).toEqual([expected.before, expected.after]);
      expect(catalogProduct(next, item.id)?.costCents).toBe(expected.costCents);
      state = next;
    });
  });

  it('reaches the extremes the arithmetic must hold', () => {
    const starts = sequences.map((sequence) => sequence.start);
    expect(Math.max(...starts.map((start) => start.costCents))).toBe(1_000_000_000_000);
    expect(Math.min(...starts.map((start) => start.stock))).toBe(-1_000_000_000);
    const outcomes = sequences.flatMap((sequence) => sequence.expected);
    expect(outcomes.some((outcome) => 'costCents' in outcome && outcome.after === 1_000_000_000)).toBe(true);
  });
});
