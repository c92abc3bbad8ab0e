// A scriptable stand-in of the live adapter for tests: it records every call, holds the order locks
// as the live gateway does, and can be told to fail an operation before or after its service effect.
import type { Order, WorkspaceSnapshot } from '../../domain';
import type { Release } from '../../shell';
import { ORDER_OPERATION_BUSY_TEXT, type LiveWorkspaceAdapter } from '../liveWorkspaceAdapter';
import type { OrvixRecoveryRecord } from '../orvixRecoveryRecord';

export type LockKind = 'mutation' | 'recovery' | 'counterImport';
type Operation = Exclude<keyof LiveWorkspaceAdapter, 'isOrvixDevice'>;

export interface FakeCall {
  operation: Operation;
  args: unknown[];
}

export interface FakeAdapter extends LiveWorkspaceAdapter {
  /** Every call, in order, including refused ones. */
  readonly calls: FakeCall[];
  /** Calls whose service effect took place (a failure "after" still counts). */
  readonly effects: FakeCall[];
  /** Orders whose lock is held now, with the kind of lock. */
  readonly locks: ReadonlyMap<string, LockKind>;
  /** Makes the next call of the operation fail, before or after its effect. */
  failNext(operation: Operation, when: 'before' | 'after', error: unknown): void;
  /** What an operation answers; given the call's arguments. */
  answer(operation: Operation, reply: (...args: never[]) => unknown): void;
  /** Takes an order's lock as another holder (the register, another screen) would. */
  holdLock(orderId: string, kind?: LockKind): Release;
  /** While set, the owner check fails with this error. */
  ownerMismatch: unknown;
}

/** The owner-check failure of a snapshot that belongs to another session. */
export const FAKE_OWNER_MISMATCH = 'La operación no pertenece al espacio de trabajo real de esta sesión.';

export function createFakeAdapter(options: { isOrvixDevice?: boolean } = {}): FakeAdapter {
  const calls: FakeCall[] = [];
  const effects: FakeCall[] = [];
  const locks = new Map<string, LockKind>();
  const failures = new Map<Operation, { when: 'before' | 'after'; error: unknown }[]>();
  const replies = new Map<Operation, (...args: unknown[]) => unknown>();

  function take(orderId: string, kind: LockKind): Release {
    if (locks.has(orderId)) throw new Error(ORDER_OPERATION_BUSY_TEXT);
    locks.set(orderId, kind);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      locks.delete(orderId);
    };
  }

  async function serve<T>(operation: Operation, args: unknown[], effect: () => T | Promise<T>): Promise<T> {
    calls.push({ operation, args });
    const failure = failures.get(operation)?.shift();
    if (failure?.when === 'before') throw failure.error;
    const reply = replies.get(operation);
    const value = reply ? ((await reply(...args)) as T) : await effect();
    effects.push({ operation, args });
    if (failure?.when === 'after') throw failure.error;
    return value;
  }

  function unscripted(operation: Operation): never {
    throw new Error(`the fake adapter has no answer for ${operation}`);
  }

  const adapter: FakeAdapter = {
    calls,
    effects,
    locks,
    ownerMismatch: null,
    isOrvixDevice: options.isOrvixDevice ?? false,
    failNext(operation, when, error) {
      failures.set(operation, [...(failures.get(operation) ?? []), { when, error }]);
    },
    answer(operation, reply) {
      replies.set(operation, reply as (...args: unknown[]) => unknown);
    },
    holdLock(orderId, kind = 'mutation') {
      return take(orderId, kind);
    },
    assertCurrent(snapshot: WorkspaceSnapshot) {
      calls.push({ operation: 'assertCurrent', args: [snapshot] });
      if (adapter.ownerMismatch) throw adapter.ownerMismatch;
    },
    actor() {
      calls.push({ operation: 'actor', args: [] });
      const reply = replies.get('actor');
      return reply ? (reply() as ReturnType<LiveWorkspaceAdapter['actor']>) : unscripted('actor');
    },
    // A lock is given back at once when the owner check after taking it fails.
    acquireOrvixOrderMutation: (orderId) => serve('acquireOrvixOrderMutation', [orderId], () => ownerChecked(orderId, 'mutation')),
    acquireOrvixRecoveryTransition: (orderId) =>
      serve('acquireOrvixRecoveryTransition', [orderId], () => ownerChecked(orderId, 'recovery')),
    acquireOrvixCounterImport: (orderId, documentId) =>
      serve('acquireOrvixCounterImport', [orderId, documentId], () => ownerChecked(orderId, 'counterImport')),
    reconcileOrvixRecovery: (orderId) =>
      serve('reconcileOrvixRecovery', [orderId], (): OrvixRecoveryRecord | null => null),
    archiveOrvixRecoveryForReview: (orderId) =>
      serve('archiveOrvixRecoveryForReview', [orderId], () => unscripted('archiveOrvixRecoveryForReview')),
    listOrvixRecoveries: () => serve('listOrvixRecoveries', [], (): OrvixRecoveryRecord[] => []),
    submitOrvixToCounter: (order: Order, preview) =>
      serve('submitOrvixToCounter', [order, preview], () => unscripted('submitOrvixToCounter')),
    preview: (order) => serve('preview', [order], () => unscripted('preview')),
    refreshCatalog: () => serve('refreshCatalog', [], () => unscripted('refreshCatalog')),
    refresh: () => serve('refresh', [], () => unscripted('refresh')),
    approvalStates: () => serve('approvalStates', [], () => []),
    checkout: (...args) => serve('checkout', args, () => unscripted('checkout')),
    payBalance: (...args) => serve('payBalance', args, () => null),
    cancelSale: (...args) => serve('cancelSale', args, () => null),
    saveQuote: (...args) => serve('saveQuote', args, () => unscripted('saveQuote')),
    convertQuote: (...args) => serve('convertQuote', args, () => unscripted('convertQuote')),
    quoteStatus: (...args) => serve('quoteStatus', args, () => null),
    openShift: (...args) => serve('openShift', args, () => unscripted('openShift')),
    cashSummary: (...args) => serve('cashSummary', args, () => unscripted('cashSummary')),
    cashCommand: (...args) => serve('cashCommand', args, () => unscripted('cashCommand')),
    assignProductTaxBatch: (...args) => serve('assignProductTaxBatch', args, () => unscripted('assignProductTaxBatch')),
    saveProduct: (product, saveOptions) => serve('saveProduct', [product, saveOptions], () => product),
    deleteProduct: (product) => serve('deleteProduct', [product], () => null),
    saveCustomer: (customer) => serve('saveCustomer', [customer], () => customer),
    requestApproval: (...args) => serve('requestApproval', args, () => unscripted('requestApproval')),
    decideApproval: (...args) => serve('decideApproval', args, () => null),
  };

  function ownerChecked(orderId: string, kind: LockKind): Release {
    const release = take(orderId, kind);
    if (adapter.ownerMismatch) {
      release();
      throw adapter.ownerMismatch;
    }
    return release;
  }

  return adapter;
}
