import type { StoreApi } from 'zustand/vanilla';
import type { WorkspaceSnapshot } from '../domain';
import type { OperationKind } from '../shell';
import type { LiveWorkspaceAdapter } from './liveWorkspaceAdapter';
import type { OrvixRecoveryRecord } from './orvixRecoveryRecord';

export const NOT_READY_TEXT = 'La sesión todavía no está lista';

export interface WorkspaceState {
  /** The published snapshot: the last one loaded or saved. Frozen. */
  snapshot: WorkspaceSnapshot | null;
  /** Transactions queued or running. */
  pending: number;
  /** Of those, the page's own work between customers: staff's operations are never refused for it. */
  background?: number;
  ready: boolean;
  /** The last load or save failure. */
  error: string | null;
  /** While set, every transaction is refused with it; set only by the workspace's owner. */
  readOnlyReason?: string;
}

/** Transactions a person asked for, queued or running: the page's own work between customers left out. */
export const askedTransactions = (state: Pick<WorkspaceState, 'pending' | 'background'>): number =>
  state.pending - (state.background ?? 0);

export interface TransactionResult<T> {
  /** The new snapshot; the very draft means that nothing changed. */
  next: WorkspaceSnapshot;
  value: T;
}

export type WorkspaceChange<T> = (
  draft: WorkspaceSnapshot,
  reconciliation: OrvixRecoveryRecord | null,
) => TransactionResult<T> | Promise<TransactionResult<T>>;

export interface TransactionOptions<T> {
  /** The operation's answer while the workspace is read-only, instead of failing. */
  readOnlyFallback?: () => T | Promise<T>;
  /** Save through the repository's `restore` when it has one. */
  restore?: boolean;
  /** The id of a terminal order this change mutates, or nothing. */
  orvixMutation?: (snapshot: WorkspaceSnapshot) => string | null | undefined;
  /** The change sets the customer of an order the counter is importing. */
  orvixCounterCustomer?: boolean;
  /** A refused terminal-order lock may turn into a recovery of a cancelled or reviewed order. */
  recoverCanceledOrvix?: boolean;
  /** The id of an order being moved to review, or nothing. */
  orvixRecoveryTransition?: (snapshot: WorkspaceSnapshot) => string | null | undefined;
  /** Whom the change runs for, as the operation guard counts it; a person's request when not given. */
  kind?: OperationKind;
}

/**
 * What the workspace's operations work through, provided by the controller: its transactions
 * (each one stored, then published), the live service's adapter and the published state. The
 * operations only read the state; they change it through `transact`.
 */
export interface WorkspaceTransactions {
  transact<T>(change: WorkspaceChange<T>, options?: TransactionOptions<T>): Promise<T>;
  readonly live: LiveWorkspaceAdapter | null;
  readonly store: Pick<StoreApi<WorkspaceState>, 'getState'>;
  /** Set by an unconfirmed tax-treatment batch; cleared by a live refresh. */
  taxBatchUncertain: boolean;
  /** Set by an unconfirmed product deletion; cleared by a live refresh. */
  catalogWriteUncertain: boolean;
}
