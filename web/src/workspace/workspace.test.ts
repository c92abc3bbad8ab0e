import { afterEach, describe, expect, it, vi } from 'vitest';
import type { WorkspaceSnapshot } from '../domain';
import { testUuid } from '../domain/testData';
import { MAINTENANCE_HELD_TEXT, operationGuard } from '../shell';
import { CLAIMED_HANDOFF_TEXT, SUBMITTED_HANDOFF_TEXT } from './cartMutable';
import { ORDER_OPERATION_BUSY_TEXT } from './liveWorkspaceAdapter';
import { RECONNECT_FOR_ORVIX_TEXT } from './orvixContext';
import { createFakeAdapter, FAKE_OWNER_MISMATCH, type FakeAdapter } from './testing/fakeAdapter';
import { createMemoryRepository, MEMORY_STALE_TEXT, type MemoryRepository } from './testing/memoryRepository';
import { handedOffSnapshot, testSnapshot } from './testing/snapshots';
import { NOT_READY_TEXT, type TransactionOptions } from './transaction';
import { COUNTER_CUSTOMER_TEXT, COUNTER_SESSION_CHANGED_TEXT, KEEP_FOR_REVIEW_TEXT, VERIFY_PREPARATION_TEXT, Workspace } from './workspace';

const SAVE_FAILED = 'No se pudo guardar.';

/** A change that sets the next order number. */
const setNumber = (value: number) => (draft: WorkspaceSnapshot) => ({ next: { ...draft, nextOrderNumber: value }, value });

const unchanged = (draft: WorkspaceSnapshot) => ({ next: draft, value: 'same' });

async function ready(initial: WorkspaceSnapshot, live: FakeAdapter | null = null, repository?: MemoryRepository) {
  const repo = repository ?? createMemoryRepository(initial);
  const workspace = new Workspace(repo, () => initial, live);
  await workspace.initialize();
  return { workspace, repository: repo };
}

function state(workspace: Workspace) {
  return workspace.store.getState();
}

afterEach(() => {
  expect(operationGuard.store.getState().active).toBe(0);
});

describe('initialize', () => {
  it('loads once for concurrent calls and publishes the stored snapshot', async () => {
    const repository = createMemoryRepository(testSnapshot({ revision: 7 }));
    const workspace = new Workspace(repository, () => testSnapshot());
    const [first, second] = await Promise.all([workspace.initialize(), workspace.initialize()]);
    expect(first).toBe(second);
    expect(repository.loads).toBe(1);
    expect(state(workspace)).toMatchObject({ ready: true, error: null, pending: 0 });
    expect(state(workspace).snapshot?.revision).toBe(7);
  });

  it('creates the initial state as revision 1 over expected revision 0', async () => {
    const repository = createMemoryRepository();
    const save = vi.spyOn(repository, 'save');
    const workspace = new Workspace(repository, () => testSnapshot({ revision: 0 }));
    await workspace.initialize();
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ revision: 1 }), 0);
    expect(repository.stored?.revision).toBe(1);
  });

  it('publishes a failure, stays not ready, and retries on the next call', async () => {
    const repository = createMemoryRepository(testSnapshot());
    repository.failNextLoad('El estado local está dañado. Se conservaron los datos.');
    const workspace = new Workspace(repository, () => testSnapshot());
    await expect(workspace.initialize()).rejects.toBe('El estado local está dañado. Se conservaron los datos.');
    expect(state(workspace)).toMatchObject({ ready: false, error: 'El estado local está dañado. Se conservaron los datos.' });
    await expect(workspace.transact(unchanged)).rejects.toThrow(NOT_READY_TEXT);
    await workspace.initialize();
    expect(repository.loads).toBe(2);
    expect(state(workspace)).toMatchObject({ ready: true, error: null });
  });
});

describe('transact', () => {
  it('saves nothing and keeps the revision when the change returns its draft', async () => {
    const { workspace, repository } = await ready(testSnapshot({ revision: 3 }));
    const before = state(workspace).snapshot;
    await expect(workspace.transact(unchanged)).resolves.toBe('same');
    expect(repository.writes).toEqual([]);
    expect(state(workspace).snapshot).toBe(before);
  });

  it('runs transactions started together one after the other, each on the previous result', async () => {
    const { workspace, repository } = await ready(testSnapshot({ nextOrderNumber: 2 }));
    const seen: number[] = [];
    const step = async (draft: WorkspaceSnapshot) => {
      seen.push(draft.nextOrderNumber);
      await new Promise((resolve) => setTimeout(resolve, 5));
      const next = { ...draft, nextOrderNumber: draft.nextOrderNumber + 1 };
      return { next, value: next.nextOrderNumber };
    };
    const results = Promise.all([workspace.transact(step), workspace.transact(step), workspace.transact(step)]);
    expect(state(workspace).pending).toBe(3);
    expect(operationGuard.store.getState().active).toBe(3);
    await expect(results).resolves.toEqual([3, 4, 5]);
    expect(seen).toEqual([2, 3, 4]);
    expect(repository.writes.map((write) => write.revision)).toEqual([2, 3, 4]);
    expect(state(workspace)).toMatchObject({ pending: 0, error: null });
  });

  it('lets the next transaction run after a failing change, which leaves the snapshot untouched', async () => {
    const { workspace, repository } = await ready(testSnapshot({ nextOrderNumber: 2 }));
    const published = state(workspace).snapshot;
    const failing = workspace.transact((draft) => {
      draft.nextOrderNumber = 99;
      draft.heldOrders = [];
      throw new Error('Agrega productos antes de pausar la orden');
    });
    const next = workspace.transact(setNumber(5));
    await expect(failing).rejects.toThrow('Agrega productos antes de pausar la orden');
    await expect(next).resolves.toBe(5);
    expect(published?.nextOrderNumber).toBe(2);
    expect(repository.writes).toEqual([{ operation: 'save', revision: 2 }]);
  });

  it('keeps the old snapshot and publishes the message when the save fails, and clears it on the next save', async () => {
    const { workspace, repository } = await ready(testSnapshot());
    repository.failNextSave(SAVE_FAILED);
    await expect(workspace.transact(setNumber(9))).rejects.toBe(SAVE_FAILED);
    expect(state(workspace).error).toBe(SAVE_FAILED);
    expect(state(workspace).snapshot).toMatchObject({ revision: 1, nextOrderNumber: 2 });
    await workspace.transact(setNumber(10));
    expect(state(workspace)).toMatchObject({ error: null, snapshot: { revision: 2, nextOrderNumber: 10 } });
  });

  it('takes up a later revision another workspace stored and makes the change over it, once', async () => {
    const { workspace, repository } = await ready(testSnapshot());
    const stored = repository.stored!;
    repository.stored = { ...stored, revision: 2, currentOrder: { ...stored.currentOrder, note: 'de otra ventana' } };
    await expect(workspace.transact(setNumber(9))).resolves.toBe(9);
    expect(state(workspace)).toMatchObject({ error: null, snapshot: { revision: 3, nextOrderNumber: 9, currentOrder: { note: 'de otra ventana' } } });
    expect(repository.stored).toEqual(state(workspace).snapshot);

    // Saved over again while the change runs a second time: that refusal is the change's.
    const rival = (draft: WorkspaceSnapshot) => {
      repository.stored = { ...repository.stored!, revision: repository.stored!.revision + 1 };
      return setNumber(11)(draft);
    };
    await expect(workspace.transact(rival)).rejects.toThrow(MEMORY_STALE_TEXT);
    expect(state(workspace)).toMatchObject({ error: MEMORY_STALE_TEXT, snapshot: { revision: 4, nextOrderNumber: 9 } });
    await expect(workspace.transact(setNumber(12))).resolves.toBe(12);
    expect(repository.stored).toMatchObject({ revision: 6, nextOrderNumber: 12 });
  });

  it('fails at once during maintenance without queueing anything', async () => {
    const { workspace, repository } = await ready(testSnapshot());
    const change = vi.fn(unchanged);
    const release = operationGuard.acquireMaintenance();
    try {
      const refused = workspace.transact(change);
      expect(state(workspace).pending).toBe(0);
      await expect(refused).rejects.toThrow(MAINTENANCE_HELD_TEXT);
    } finally {
      release();
    }
    expect(change).not.toHaveBeenCalled();
    expect(repository.writes).toEqual([]);
  });

  it('refuses with the read-only reason, or answers the fallback', async () => {
    const { workspace } = await ready(testSnapshot());
    workspace.store.setState({ readOnlyReason: 'Sesión de solo lectura.' });
    const change = vi.fn(setNumber(3));
    await expect(workspace.transact(change)).rejects.toThrow('Sesión de solo lectura.');
    await expect(workspace.transact(change, { readOnlyFallback: () => 0 })).resolves.toBe(0);
    expect(change).not.toHaveBeenCalled();
  });

  it('hands the change its own top level over the shared, frozen parts and publishes a frozen snapshot', async () => {
    const { workspace, repository } = await ready(testSnapshot());
    const published = state(workspace).snapshot!;
    let draftSeen: WorkspaceSnapshot | undefined;
    await workspace.transact((draft) => {
      draftSeen = draft;
      draft.nextOrderNumber = 77;
      draft.heldOrders = [...draft.heldOrders, draft.currentOrder];
      return { next: draft, value: null };
    });
    expect(draftSeen).not.toBe(published);
    // A shared part cannot be altered in place: the change fails and nothing is published or saved.
    await expect(
      workspace.transact((draft) => {
        draft.heldOrders.push(draft.currentOrder);
        return { next: { ...draft }, value: null };
      }),
    ).rejects.toThrow(TypeError);
    expect(state(workspace).snapshot).toBe(published);
    expect(published.nextOrderNumber).toBe(2);
    expect(repository.writes).toEqual([]);
    const order = await workspace.transact((draft) => ({ next: { ...draft, nextOrderNumber: 4 }, value: draft.currentOrder }));
    expect(Object.isFrozen(state(workspace).snapshot!.currentOrder)).toBe(true);
    expect(() => order.lines.push(order.lines[0]!)).toThrow(TypeError);
    expect(repository.stored).toEqual(state(workspace).snapshot);
  });

  it.each([
    ['with a restore', true, 'restore'],
    ['without one', false, 'save'],
  ])('saves a restore through the repository restore %s', async (_, withRestore, operation) => {
    const repository = createMemoryRepository(testSnapshot(), { withRestore });
    const { workspace } = await ready(testSnapshot(), null, repository);
    await workspace.transact(setNumber(8), { restore: true });
    await workspace.transact(setNumber(9));
    expect(repository.writes).toEqual([
      { operation, revision: 2 },
      { operation: 'save', revision: 3 },
    ]);
  });
});

describe('terminal order locks', () => {
  const mutating = (orderId: string): TransactionOptions<number> => ({ orvixMutation: () => orderId });

  it('holds the order lock while the change runs and releases it after success, a failing change and a failing save', async () => {
    const live = createFakeAdapter();
    const initial = testSnapshot({ mode: 'live' });
    const { workspace, repository } = await ready(initial, live);
    const orderId = initial.currentOrder.id;
    const held: string[][] = [];
    const watching = (draft: WorkspaceSnapshot) => {
      held.push([...live.locks.keys()]);
      return setNumber(5)(draft);
    };
    await workspace.transact(watching, mutating(orderId));
    await expect(
      workspace.transact(() => {
        held.push([...live.locks.keys()]);
        throw new Error('El pedido cambió. Revisa el pedido actual de Orvix.');
      }, mutating(orderId)),
    ).rejects.toThrow('El pedido cambió');
    repository.failNextSave(SAVE_FAILED);
    await expect(workspace.transact(watching, mutating(orderId))).rejects.toBe(SAVE_FAILED);
    expect(held).toEqual([[orderId], [orderId], [orderId]]);
    expect(live.locks.size).toBe(0);
  });

  it('refuses a second holder at once without running the change', async () => {
    const live = createFakeAdapter();
    const initial = testSnapshot({ mode: 'live' });
    const { workspace } = await ready(initial, live);
    const releaseOther = live.holdLock(initial.currentOrder.id);
    const change = vi.fn(setNumber(3));
    await expect(workspace.transact(change, mutating(initial.currentOrder.id))).rejects.toThrow(ORDER_OPERATION_BUSY_TEXT);
    expect(change).not.toHaveBeenCalled();
    releaseOther();
    await expect(workspace.transact(change, mutating(initial.currentOrder.id))).resolves.toBe(3);
  });

  it('turns a refused lock into a recovery when the service reports the order cancelled', async () => {
    const live = createFakeAdapter();
    const initial = testSnapshot({ mode: 'live' });
    const orderId = initial.currentOrder.id;
    const { workspace } = await ready(initial, live);
    const record = { id: testUuid(), localOrderId: orderId, outcome: 'canceledPos' };
    live.answer('reconcileOrvixRecovery', () => record);
    live.failNext('acquireOrvixOrderMutation', 'before', new Error(ORDER_OPERATION_BUSY_TEXT));
    const change = vi.fn((draft: WorkspaceSnapshot, reconciliation: unknown) => {
      expect(live.locks.get(orderId)).toBe('recovery');
      return { next: draft, value: reconciliation };
    });
    await expect(workspace.transact(change, { ...mutating(orderId), recoverCanceledOrvix: true })).resolves.toBe(record);
    expect(live.locks.size).toBe(0);
  });

  it('lets the lock failure stand when the reconciliation finds nothing or recovery is not allowed', async () => {
    const live = createFakeAdapter();
    const initial = testSnapshot({ mode: 'live' });
    const orderId = initial.currentOrder.id;
    const { workspace } = await ready(initial, live);
    const releaseOther = live.holdLock(orderId);
    await expect(workspace.transact(setNumber(3), { ...mutating(orderId), recoverCanceledOrvix: true })).rejects.toThrow(
      ORDER_OPERATION_BUSY_TEXT,
    );
    live.answer('reconcileOrvixRecovery', () => ({ id: testUuid() }));
    await expect(workspace.transact(setNumber(3), mutating(orderId))).rejects.toThrow(ORDER_OPERATION_BUSY_TEXT);
    expect(live.calls.filter((call) => call.operation === 'reconcileOrvixRecovery')).toHaveLength(1);
    releaseOther();
  });

  it('takes the recovery-transition lock for an order moved to review', async () => {
    const live = createFakeAdapter();
    const initial = testSnapshot({ mode: 'live' });
    const { workspace } = await ready(initial, live);
    const orderId = initial.currentOrder.id;
    const kinds: unknown[] = [];
    await workspace.transact(
      (draft) => {
        kinds.push(live.locks.get(orderId));
        return { next: draft, value: null };
      },
      { orvixRecoveryTransition: () => orderId },
    );
    expect(kinds).toEqual(['recovery']);
    await expect(workspace.transact(unchanged, { orvixRecoveryTransition: () => null })).rejects.toThrow(KEEP_FOR_REVIEW_TEXT);
  });

  it.each([
    ['no adapter', null, mutating('x'), RECONNECT_FOR_ORVIX_TEXT],
    ['an adapter without order locks', { acquireOrvixOrderMutation: undefined }, mutating('x'), VERIFY_PREPARATION_TEXT],
    [
      'an adapter without review locks',
      { acquireOrvixRecoveryTransition: undefined },
      { orvixRecoveryTransition: () => 'x' },
      KEEP_FOR_REVIEW_TEXT,
    ],
    ['another owner', { ownerMismatch: new Error(FAKE_OWNER_MISMATCH) }, mutating('x'), FAKE_OWNER_MISMATCH],
  ])('refuses a live terminal change with %s', async (_, adapterChanges, options, message) => {
    const live = adapterChanges && Object.assign(createFakeAdapter(), adapterChanges);
    const { workspace } = await ready(testSnapshot({ mode: 'live' }), live);
    const change = vi.fn(setNumber(3));
    await expect(workspace.transact(change, options as TransactionOptions<number>)).rejects.toThrow(message);
    expect(change).not.toHaveBeenCalled();
    expect(live?.locks.size ?? 0).toBe(0);
  });

  it('releases the lock when the owner changes while it is being taken', async () => {
    const live = createFakeAdapter();
    const initial = testSnapshot({ mode: 'live' });
    const { workspace } = await ready(initial, live);
    live.answer('acquireOrvixOrderMutation', (orderId: string) => {
      const release = live.holdLock(orderId);
      live.ownerMismatch = new Error(FAKE_OWNER_MISMATCH);
      return release;
    });
    const change = vi.fn(setNumber(3));
    await expect(workspace.transact(change, mutating(initial.currentOrder.id))).rejects.toThrow(FAKE_OWNER_MISMATCH);
    expect(change).not.toHaveBeenCalled();
    expect(live.locks.size).toBe(0);
  });

  it('answers the read-only fallback when the workspace became read-only while the lock was taken', async () => {
    const live = createFakeAdapter();
    const initial = testSnapshot({ mode: 'live' });
    const { workspace } = await ready(initial, live);
    live.answer('acquireOrvixOrderMutation', (orderId: string) => {
      workspace.store.setState({ readOnlyReason: 'Sesión de solo lectura.' });
      return live.holdLock(orderId);
    });
    const change = vi.fn(setNumber(3));
    await expect(workspace.transact(change, { ...mutating(initial.currentOrder.id), readOnlyFallback: () => -1 })).resolves.toBe(-1);
    expect(change).not.toHaveBeenCalled();
    expect(live.locks.size).toBe(0);
  });

  it('takes no lock outside live mode', async () => {
    const live = createFakeAdapter();
    const initial = testSnapshot({ orvixSession: { registerOrderId: null } });
    const { workspace } = await ready(initial, live);
    await workspace.transact(setNumber(3), { ...mutating(initial.currentOrder.id), orvixRecoveryTransition: () => null });
    expect(live.calls.filter((call) => call.operation.startsWith('acquire'))).toEqual([]);
  });
});

describe('the customer of an order the counter imports', () => {
  const counterCustomer: TransactionOptions<unknown> = { orvixCounterCustomer: true };

  it('takes the import lock for the order and its handoff document', async () => {
    const live = createFakeAdapter();
    const initial = handedOffSnapshot();
    const { workspace } = await ready(initial, live);
    const kinds: unknown[] = [];
    await workspace.transact((draft) => {
      kinds.push(live.locks.get(initial.currentOrder.id));
      return { next: draft, value: null };
    }, counterCustomer);
    expect(kinds).toEqual(['counterImport']);
    expect(live.calls.find((call) => call.operation === 'acquireOrvixCounterImport')?.args).toEqual([
      initial.currentOrder.id,
      'doc-1',
    ]);
    expect(live.locks.size).toBe(0);
  });

  it.each([
    ['a handoff not yet claimed', handedOffSnapshot({ status: 'pending' }), SUBMITTED_HANDOFF_TEXT],
    ['a demo workspace', handedOffSnapshot(undefined, { mode: 'demo' }), COUNTER_CUSTOMER_TEXT],
    ['terminal mode on', handedOffSnapshot(undefined, { orvixSession: { registerOrderId: null } }), COUNTER_CUSTOMER_TEXT],
    ['a claimed handoff of status pending', handedOffSnapshot({ claimId: testUuid(), status: 'pending' }), COUNTER_CUSTOMER_TEXT],
  ])('refuses %s', async (_, initial, message) => {
    const live = createFakeAdapter();
    const { workspace } = await ready(initial, live);
    const change = vi.fn(unchanged);
    await expect(workspace.transact(change, counterCustomer)).rejects.toThrow(message);
    expect(change).not.toHaveBeenCalled();
  });

  it('refuses when the published snapshot changed while the lock was taken', async () => {
    const live = createFakeAdapter();
    const initial = handedOffSnapshot();
    const { workspace } = await ready(initial, live);
    live.answer('acquireOrvixCounterImport', (orderId: string) => {
      workspace.store.setState({ snapshot: structuredClone(initial) });
      return live.holdLock(orderId, 'counterImport');
    });
    await expect(workspace.transact(unchanged, counterCustomer)).rejects.toThrow(COUNTER_SESSION_CHANGED_TEXT);
    expect(live.locks.size).toBe(0);
  });

  it('needs no lock for an order without a handoff', async () => {
    const live = createFakeAdapter();
    const { workspace } = await ready(testSnapshot({ mode: 'live' }), live);
    await workspace.transact(setNumber(4), counterCustomer);
    expect(live.calls).toEqual([]);
  });
});

describe('cart helpers', () => {
  it('names the claimed and the unclaimed handoff apart', async () => {
    const { assertCartMutable } = await import('./cartMutable');
    expect(() => assertCartMutable(handedOffSnapshot())).toThrow(CLAIMED_HANDOFF_TEXT);
    expect(() => assertCartMutable(handedOffSnapshot({ status: 'pending' }))).toThrow(SUBMITTED_HANDOFF_TEXT);
    expect(() => assertCartMutable(testSnapshot())).not.toThrow();
  });
});
