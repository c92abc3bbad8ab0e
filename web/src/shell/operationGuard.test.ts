import { describe, expect, it, vi } from 'vitest';
import {
  createOperationGuard,
  MAINTENANCE_HELD_TEXT,
  OPERATION_RUNNING_TEXT,
  type MaintenanceBlocker,
} from './operationGuard';

describe('operation guard', () => {
  it('refuses every new operation while maintenance is held, counting nothing', async () => {
    const guard = createOperationGuard();
    guard.acquireMaintenance();
    const work = vi.fn(async () => 'done');
    const attempts: [string, () => unknown][] = [
      ['assertAvailable', () => guard.assertAvailable()],
      ['begin', () => guard.begin()],
      ['acquireMaintenance', () => guard.acquireMaintenance()],
    ];
    for (const [name, attempt] of attempts) {
      expect(attempt, name).toThrowError(MAINTENANCE_HELD_TEXT);
    }
    await expect(guard.run(work)).rejects.toThrowError(MAINTENANCE_HELD_TEXT);
    expect(work).not.toHaveBeenCalled();
    expect(guard.store.getState()).toEqual({ active: 0, background: 0, maintenance: true });
  });

  it('releases an operation or the maintenance lock once, however often the release is called', () => {
    const guard = createOperationGuard();
    const first = guard.begin();
    guard.begin();
    first();
    first();
    expect(guard.store.getState().active).toBe(1);

    const other = createOperationGuard();
    const stale = other.acquireMaintenance();
    stale();
    other.acquireMaintenance();
    // A second call of the first release must not free the second holder.
    stale();
    expect(other.store.getState().maintenance).toBe(true);
  });

  it('counts work in while it runs and out whether it resolves or rejects', async () => {
    const guard = createOperationGuard();
    let seen = -1;
    await expect(
      guard.run(async () => {
        seen = guard.store.getState().active;
        return 7;
      }),
    ).resolves.toBe(7);
    expect(seen).toBe(1);
    await expect(guard.run(() => Promise.reject('Fallo nativo'))).rejects.toBe('Fallo nativo');
    expect(guard.store.getState().active).toBe(0);
  });

  const cases: {
    name: string;
    active: number;
    blockers: ReturnType<MaintenanceBlocker>[];
    refusal: string | null;
    called: number;
  }[] = [
    { name: 'no blocker, nothing running', active: 0, blockers: [], refusal: null, called: 0 },
    { name: 'operations running come first', active: 1, blockers: ['Modo terminal activo'], refusal: OPERATION_RUNNING_TEXT, called: 0 },
    { name: 'only the second blocker objects', active: 0, blockers: [false, 'Hay un diálogo abierto'], refusal: 'Hay un diálogo abierto', called: 2 },
    { name: 'the first objection stops the check', active: 0, blockers: ['Modo terminal activo', 'Hay un diálogo abierto'], refusal: 'Modo terminal activo', called: 1 },
    { name: 'false values do not object', active: 0, blockers: [null, undefined, '', false], refusal: null, called: 4 },
  ];
  it.each(cases)('acquireMaintenance: $name', ({ active, blockers, refusal, called }) => {
    const guard = createOperationGuard();
    for (let i = 0; i < active; i += 1) guard.begin();
    const spies = blockers.map((answer) => vi.fn(() => answer));
    spies.forEach((spy) => guard.registerBlocker(spy));
    if (refusal === null) {
      guard.acquireMaintenance();
      expect(guard.store.getState().maintenance).toBe(true);
    } else {
      expect(() => guard.acquireMaintenance()).toThrowError(refusal);
      expect(guard.store.getState().maintenance).toBe(false);
    }
    expect(spies.filter((spy) => spy.mock.calls.length > 0)).toHaveLength(called);
    spies.slice(0, called).forEach((spy) => expect(spy).toHaveBeenCalledOnce());
  });

  it('forgets a blocker once it is removed', () => {
    const guard = createOperationGuard();
    const remove = guard.registerBlocker(() => 'Hay un diálogo abierto');
    expect(() => guard.acquireMaintenance()).toThrowError('Hay un diálogo abierto');
    remove();
    expect(guard.blockers.size).toBe(0);
    const release = guard.acquireMaintenance();
    release();
    expect(guard.store.getState()).toEqual({ active: 0, background: 0, maintenance: false });
  });
});
