import { createStore, type StoreApi } from 'zustand/vanilla';

export const MAINTENANCE_HELD_TEXT =
  'Zelto está preparando una actualización. Espera a que termine antes de iniciar otra operación.';
export const OPERATION_RUNNING_TEXT = 'Hay una operación en curso. Termínala antes de instalar la actualización.';

export interface OperationGuardState {
  /** Operations running now. */
  active: number;
  /** Of those, work the page does on its own (a sweep of stored records, a drain of history): an update
   * waits for it, an operation a person asked for does not. */
  background: number;
  /** An update installation holds the page. */
  maintenance: boolean;
}

/** Answers a refusal text while it forbids maintenance, or a false value. */
export type MaintenanceBlocker = () => string | false | null | undefined;

export type Release = () => void;

/** Who an operation runs for: a person's request, or the page's own work between customers. */
export type OperationKind = 'asked' | 'background';

/** Operations running now that a person asked for. */
export const askedOperations = (state: OperationGuardState): number => state.active - state.background;

export interface OperationGuard {
  readonly store: StoreApi<OperationGuardState>;
  readonly blockers: ReadonlySet<MaintenanceBlocker>;
  assertAvailable(): void;
  begin(kind?: OperationKind): Release;
  run<T>(work: () => Promise<T>, kind?: OperationKind): Promise<T>;
  registerBlocker(blocker: MaintenanceBlocker): Release;
  acquireMaintenance(): Release;
}

/** A release function that acts on its first call only. */
function once(action: () => void): Release {
  let released = false;
  return () => {
    if (released) return;
    released = true;
    action();
  };
}

/**
 * The page's twin of the native operation gate: it counts running operations
 * and holds the update's maintenance lock, refusing new work with the native
 * gate's own sentences before anything reaches the native side. Nothing here
 * awaits, so checks and updates never interleave with other page code.
 */
export function createOperationGuard(): OperationGuard {
  const store = createStore<OperationGuardState>()(() => ({ active: 0, background: 0, maintenance: false }));
  const blockers = new Set<MaintenanceBlocker>();

  const assertAvailable = () => {
    if (store.getState().maintenance) throw new Error(MAINTENANCE_HELD_TEXT);
  };

  const begin = (kind: OperationKind = 'asked'): Release => {
    assertAvailable();
    const counted = kind === 'background' ? 1 : 0;
    store.setState((state) => ({ active: state.active + 1, background: state.background + counted }));
    return once(() => store.setState((state) => ({ active: state.active - 1, background: state.background - counted })));
  };

  return {
    store,
    blockers,
    assertAvailable,
    begin,
    // `begin` runs inside the async function, so a refusal is a rejection.
    async run<T>(work: () => Promise<T>, kind?: OperationKind): Promise<T> {
      const release = begin(kind);
      try {
        return await work();
      } finally {
        release();
      }
    },
    registerBlocker(blocker) {
      blockers.add(blocker);
      return () => {
        blockers.delete(blocker);
      };
    },
    acquireMaintenance() {
      assertAvailable();
      if (store.getState().active !== 0) throw new Error(OPERATION_RUNNING_TEXT);
      for (const blocker of blockers) {
        const refusal = blocker();
        if (refusal) throw new Error(refusal);
      }
      store.setState({ maintenance: true });
      return once(() => store.setState({ maintenance: false }));
    },
  };
}

/** The one guard of the page. */
export const operationGuard = createOperationGuard();
