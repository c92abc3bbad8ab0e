// Random interleavings of transactions: changes that fail, saves that fail, order locks held elsewhere.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import type { WorkspaceSnapshot } from '../domain';
import { testUuid } from '../domain/testData';
import { operationGuard } from '../shell';
import { ORDER_OPERATION_BUSY_TEXT } from './liveWorkspaceAdapter';
import { createFakeAdapter } from './testing/fakeAdapter';
import { createMemoryRepository } from './testing/memoryRepository';
import { testSnapshot } from './testing/snapshots';
import { Workspace } from './workspace';

const CHANGE_FAILED = 'La cantidad debe ser un entero de 1 a 9999';
const SAVE_FAILED = 'El estado cambió en otra ventana. Recupera la operación guardada.';
const ORDER_IDS = [testUuid(), testUuid(), testUuid()];

const operationArbitrary = fc.record({
  outcome: fc.constantFrom('saved', 'unchanged', 'changeFails', 'saveFails'),
  lockedOrder: fc.option(fc.integer({ min: 0, max: ORDER_IDS.length - 1 }), { nil: null }),
  /** Turns of the event loop before this transaction is started, and inside its change. */
  launchDelay: fc.integer({ min: 0, max: 2 }),
  changeDelay: fc.integer({ min: 0, max: 2 }),
});
type Operation = typeof operationArbitrary extends fc.Arbitrary<infer T> ? T : never;

async function turns(count: number) {
  for (let turn = 0; turn < count; turn += 1) await new Promise((resolve) => setImmediate(resolve));
}

describe('transactions in any interleaving', () => {
  it('keep their order, release every lock, and publish exactly the last successful save', async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.array(operationArbitrary, { minLength: 1, maxLength: 12 }),
        fc.subarray(ORDER_IDS),
        async (operations: Operation[], heldElsewhere: string[]) => {
          const live = createFakeAdapter();
          for (const orderId of heldElsewhere) live.holdLock(orderId);
          const repository = createMemoryRepository(testSnapshot({ mode: 'live' }));
          const workspace = new Workspace(repository, () => testSnapshot(), live);
          await workspace.initialize();

          const ran: number[] = [];
          const launched: Promise<unknown>[] = [];
          for (const [index, operation] of operations.entries()) {
            await turns(operation.launchDelay);
            const change = async (draft: WorkspaceSnapshot) => {
              ran.push(index);
              await turns(operation.changeDelay);
              if (operation.outcome === 'changeFails') throw new Error(CHANGE_FAILED);
              if (operation.outcome === 'unchanged') return { next: draft, value: index };
              if (operation.outcome === 'saveFails') repository.failNextSave(SAVE_FAILED);
              return { next: { ...draft, nextOrderNumber: 100 + index }, value: index };
            };
            const lockedOrder = operation.lockedOrder === null ? null : ORDER_IDS[operation.lockedOrder]!;
            launched.push(workspace.transact(change, { orvixMutation: () => lockedOrder }));
          }
          const outcomes = await Promise.allSettled(launched);

          // The model: one transaction after another, in the order they were started.
          let expected = { nextOrderNumber: 2, revision: 1, error: null as string | null };
          const expectedRan: number[] = [];
          for (const [index, operation] of operations.entries()) {
            const outcome = outcomes[index]!;
            const lockedOrder = operation.lockedOrder === null ? null : ORDER_IDS[operation.lockedOrder]!;
            if (lockedOrder !== null && heldElsewhere.includes(lockedOrder)) {
              expect(outcome).toMatchObject({ status: 'rejected', reason: { message: ORDER_OPERATION_BUSY_TEXT } });
              continue;
            }
            expectedRan.push(index);
            if (operation.outcome === 'changeFails') {
              expect(outcome).toMatchObject({ status: 'rejected', reason: { message: CHANGE_FAILED } });
            } else if (operation.outcome === 'saveFails') {
              expect(outcome).toEqual({ status: 'rejected', reason: SAVE_FAILED });
              expected = { ...expected, error: SAVE_FAILED };
            } else {
              expect(outcome).toEqual({ status: 'fulfilled', value: index });
              if (operation.outcome === 'saved') {
                expected = { nextOrderNumber: 100 + index, revision: expected.revision + 1, error: null };
              }
            }
          }

          expect(ran).toEqual(expectedRan);
          const { snapshot, pending, error } = workspace.store.getState();
          expect(pending).toBe(0);
          expect(operationGuard.store.getState().active).toBe(0);
          expect([...live.locks.keys()].sort()).toEqual([...heldElsewhere].sort());
          expect(error).toBe(expected.error);
          expect(snapshot).toMatchObject({ nextOrderNumber: expected.nextOrderNumber, revision: expected.revision });
          expect(snapshot).toEqual(repository.stored);
        },
      ),
      { numRuns: 120 },
    );
  });
});
