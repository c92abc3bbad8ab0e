import { createStore, type StoreApi } from 'zustand/vanilla';
import {
  DomainError,
  type AuditEntry,
  type Customer,
  type DiscountApproval,
  type Order,
  type OrvixPresentation,
  type PaymentPart,
  type Product,
  type Quote,
  type Sale,
  type SettledTombstone,
  type StockMovement,
  type WorkspaceSettings,
  type WorkspaceSnapshot,
} from '../domain';
import { STATE_LIMIT_TEXT, markTap, operationGuard, type OperationKind, type Release } from '../shell';
import { assertCartMutable } from './cartMutable';
import { deepFreeze } from './deepFreeze';
import { errorMessage } from './errorMessage';
import type { CheckoutConfirmation, CheckoutPreview, LiveWorkspaceAdapter, LiveWorkspaceState } from './liveWorkspaceAdapter';
import { hydrateLive, refreshLive, refreshLiveData } from './liveRefresh';
import { assertOrvixContext } from './orvixContext';
import type { OrvixRecoveryRecord } from './orvixRecoveryRecord';
import type { WorkspaceRepository } from './workspaceRepository';
import {
  NOT_READY_TEXT,
  type TransactionOptions,
  type WorkspaceChange,
  type WorkspaceState,
  type WorkspaceTransactions,
} from './transaction';
import { upsertCustomer } from './customerUpsert';
import { pause, recover, recoverPrepared, samePreparedOrderOrClaim } from './heldOrders';
import * as editing from './orderEditing';
import type { QuickLineScope } from './quickLine';
import { addOrvixProduct, adjustOrvixQuantity, removeOrvixProduct, setOrvixFulfillment, setOrvixNote } from './orvixCart';
import { submitOrvixToCounter } from './orvixCounter';
import { configureOrvixPresentation, exitOrvix, startOrvix } from './orvixMode';
import type { OrvixFulfillment } from './orvixOrder';
import { cancelOrvixOrder, finishOrvixRecovery, parkOrvixOrderForReview } from './orvixReplace';
import { deleteProduct } from './productDelete';
import { upsertProduct, type ProductSaveOptions } from './productUpsert';
import { restoreLocalSnapshot } from './snapshotRestore';
import { applyStockMovement } from './stockMovement';
import { editedAtEnds, freezeEdited, freezeGrown, grownAtEnds } from './listGrowth';
import {
  auditRankingFits,
  COMPACTED_LISTS,
  compactSettledHistory,
  expiryDue,
  rankAuditInSteps,
  restingOutlook,
  SETTLED_CHANGE_MAX_WRITES,
  SETTLED_DRAIN_MAX_WRITES,
  type AuditAges,
  type SettledOutlook,
} from './settledHistory';
import { payBalance } from './balancePayment';
import { assertShiftOpen, complete, completeQuoteSale, preview, simulatePayment } from './saleCompletion';
import { cancelSale } from './saleCancellation';
import type { CashControl, Shift } from '../domain';
import * as shifts from './shiftOperations';
import * as approvals from './discountApprovals';
import * as quotes from './quotes';
import { convertQuote, type QuoteSaleCompletion } from './quoteConversion';
import { deleteCatalogClassification, saveCatalogClassification } from './catalogClassificationEdits';
import type { Classification, ClassificationKind } from './catalogClassifications';
import { configure, confirmOnboarding, setActor, type OnboardingStep } from './operatingSettings';
import { assignProductTaxes, type TaxBatchOutcome } from './taxBatch';

export const COUNTER_CUSTOMER_TEXT = 'Selecciona el cliente desde Register antes de preparar el cobro de este pedido.';
export const VERIFY_PREPARATION_TEXT = 'No se pudo verificar la preparación del pedido. Reconecta Quolvane.';
export const KEEP_FOR_REVIEW_TEXT = 'No se pudo conservar el pedido para revisión.';
export const COUNTER_SESSION_CHANGED_TEXT = 'El pedido o la sesión cambió. Vuelve a seleccionar el cliente.';

interface TerminalPreparation {
  releases: Release[];
  reconciliation: OrvixRecoveryRecord | null;
  /** The change concerns a terminal order, so its context is checked again once the locks are held. */
  concernsTerminal: boolean;
  counterImport: boolean;
}

const ignore = () => {};

/** The workspace as a record sweep sees it. */
export interface SweptWorkspace {
  /** The published snapshot, or null once the workspace stopped. */
  current(): WorkspaceSnapshot | null;
  /**
   * The published snapshot while the store still holds it, else null: another workspace over the same
   * stored one may have saved a later one (a sale and its record) that this one has not taken up yet.
   */
  stored(): Promise<WorkspaceSnapshot | null>;
}

/**
 * Clears what is kept beside the workspace for its sales and orders (their print-once records) once
 * nothing can print them again: every such record when `expired` is not given, else only those the
 * tombstones a pass let go name. Judged by the snapshot `stored` answers, read after the records;
 * answers false when it could not judge yet, and is then owed again.
 */
export type RecordSweep = (workspace: SweptWorkspace, expired?: readonly SettledTombstone[]) => Promise<boolean>;
/** How long after a load the first pass over settled history waits, so the start's own work goes first. */
export const HISTORY_PASS_DELAY_MS = 1_000;
/** How long the workspace stays without a change before history left due drains, piece by piece. */
export const HISTORY_DRAIN_QUIET_MS = 1_000;
/** The pause between two pieces of a drain, in which a change that comes goes first. */
export const HISTORY_DRAIN_GAP_MS = 5;
/**
 * The wait before a piece the store refused (a full disk, mostly) is tried again; it doubles at each
 * refusal in a row, up to HISTORY_DRAIN_RETRY_MAX_MS, so a store that stays full costs a few tries an
 * hour and a freed one drains within minutes.
 */
export const HISTORY_DRAIN_RETRY_MS = 5_000;
export const HISTORY_DRAIN_RETRY_MAX_MS = 5 * 60_000;

/**
 * Freezes the long lists a pass took entries out of, knowing what it took: only what a change added
 * is walked, not the whole history again when it is published.
 */
function freezeEdits(read: WorkspaceSnapshot, next: WorkspaceSnapshot): void {
  for (const list of COMPACTED_LISTS) {
    const edit = next[list] === read[list] ? null : editedAtEnds(read[list], next[list]);
    if (edit) freezeEdited(read[list], next[list], edit);
  }
}

/** Whether the pass that left this outlook had to leave entries due for later. */
function leftDue(outlook: SettledOutlook): boolean {
  return outlook.tombstonesUntil === Number.NEGATIVE_INFINITY || COMPACTED_LISTS.some((list) => outlook.lists[list].until === Number.NEGATIVE_INFINITY);
}

/** Whether history has something for the drain between customers: a backlog, or entries come of age. */
function drainDue(outlook: SettledOutlook, now: Date): boolean {
  return leftDue(outlook) || expiryDue(outlook, now);
}

/**
 * Owns one workspace snapshot: loads it once, then applies every change as a
 * transaction, strictly one after another, on a private copy, saved with the
 * revision it replaces and only then published. A failed transaction leaves
 * the published and the stored snapshot as they were.
 */
export class Workspace implements WorkspaceTransactions {
  readonly store: StoreApi<WorkspaceState>;
  /** Set by an unconfirmed tax-treatment batch; cleared by a live refresh. */
  taxBatchUncertain = false;
  /** Set by an unconfirmed product deletion; cleared by a live refresh. */
  catalogWriteUncertain = false;
  private queue: Promise<void> = Promise.resolve();
  private initialization: Promise<WorkspaceSnapshot> | null = null;
  /** What the last pass over settled history left, and until when it stays so. */
  private lastPrune: SettledOutlook | null = null;
  /** The next piece of history to drain while nothing else happens. */
  private drainTimer: ReturnType<typeof setTimeout> | null = null;
  /** The wait before a refused piece of the drain is tried again. */
  private drainRetryMs = HISTORY_DRAIN_RETRY_MS;
  /** The audit being ranked by the drain, a step a piece, while no pass left a ranking of it. */
  private ranking: { list: readonly AuditEntry[]; steps: Generator<void, AuditAges> } | null = null;
  /** The walk of every record set for a while after a load. */
  private sweepTimer: ReturnType<typeof setTimeout> | null = null;
  /** The record sweep that runs now, if any. */
  private sweep: Promise<void> | null = null;
  /** A sweep is owed: since the load, or since a pass let history go. */
  private sweepDue = false;
  /** The last sweep failed or could not judge: the next saved change runs one again. */
  private sweepFailed = false;
  /** The next sweep walks every record (the load, a failed sweep), else only those of these tombstones. */
  private sweepAll = false;
  private sweepExpired: SettledTombstone[] = [];
  /** Set while another workspace may work on the stored one: nothing runs on its own. */
  private stopped = false;

  constructor(
    readonly repository: WorkspaceRepository,
    readonly createInitialState: () => WorkspaceSnapshot,
    readonly live: LiveWorkspaceAdapter | null = null,
    private readonly recordSweep: RecordSweep | null = null,
  ) {
    this.store = createStore<WorkspaceState>()(() => ({ snapshot: null, pending: 0, ready: false, error: null }));
  }

  get taxBatchNeedsRefresh(): boolean {
    return this.taxBatchUncertain;
  }

  get catalogNeedsRefresh(): boolean {
    return this.catalogWriteUncertain;
  }

  /** Loads (or creates) the snapshot once; after a failure the next call tries again. */
  initialize(): Promise<WorkspaceSnapshot> {
    this.initialization ??= this.load().catch((error: unknown) => {
      this.initialization = null;
      this.store.setState({ error: errorMessage(error), ready: false });
      throw error;
    });
    return this.initialization;
  }

  /** Terminal operations run only in the session (and on the device) that owns the workspace. */
  assertOrvixContext(snapshot: WorkspaceSnapshot): void {
    assertOrvixContext(snapshot, this.live);
  }

  transact<T>(change: WorkspaceChange<T>, options: TransactionOptions<T> = {}): Promise<T> {
    let releaseSlot: Release;
    try {
      releaseSlot = operationGuard.begin(options.kind);
    } catch (error) {
      // During an update installation nothing is queued.
      return Promise.reject(error);
    }
    const own = options.kind === 'background' ? 1 : 0;
    this.store.setState((state) => ({ pending: state.pending + 1, background: (state.background ?? 0) + own }));
    const transaction = this.queue
      .then(() => this.run(change, options))
      .finally(() => {
        this.store.setState((state) => ({ pending: state.pending - 1, background: (state.background ?? 0) - own }));
        releaseSlot();
      });
    // A failed transaction never blocks the next one.
    this.queue = transaction.then(ignore, ignore);
    return transaction;
  }

  private async load(): Promise<WorkspaceSnapshot> {
    let snapshot = await this.repository.load();
    if (!snapshot) {
      snapshot = { ...this.createInitialState(), revision: 1 };
      await this.repository.save(snapshot, 0);
    }
    const published = deepFreeze(snapshot);
    this.store.setState({ snapshot: published, ready: true, error: null });
    this.startOwnWork();
    return published;
  }

  /** What a load sets going: the first pass over settled history and a walk of every record, a while later. */
  private startOwnWork(): void {
    this.drainLater(HISTORY_PASS_DELAY_MS);
    if (this.stopped) return;
    if (this.sweepTimer !== null) clearTimeout(this.sweepTimer);
    this.sweepTimer = setTimeout(() => {
      this.sweepTimer = null;
      // Whatever an earlier run left (a sweep cut short, records of sales gone for good) goes now.
      this.requestSweep();
    }, HISTORY_PASS_DELAY_MS);
  }

  /**
   * Stops the work the workspace does on its own (the drain, the record sweep, their timers) and
   * settles once what of it runs has ended, so another workspace can take over the stored one.
   * Changes still run; `resume` sets the work going again as a load does.
   */
  async stop(): Promise<void> {
    this.stopped = true;
    for (const timer of [this.drainTimer, this.sweepTimer]) if (timer !== null) clearTimeout(timer);
    this.drainTimer = null;
    this.sweepTimer = null;
    await this.queue;
    // A ranking half made is made again by whoever drains next.
    this.ranking = null;
    await this.recordsSwept();
  }

  resume(): void {
    this.stopped = false;
    if (this.store.getState().snapshot !== null) this.startOwnWork();
  }

  /** Sets the next piece of the drain `delayMs` from now, or from the last change when one comes before. */
  private drainLater(delayMs: number): void {
    if (this.stopped) return;
    if (this.drainTimer !== null) clearTimeout(this.drainTimer);
    this.drainTimer = setTimeout(() => {
      this.drainTimer = null;
      // A change waiting goes first; its end sets the drain again.
      if (this.stopped || this.store.getState().pending > 0) return;
      this.queue = this.queue.then(() => this.drainPiece()).then(ignore, ignore);
    }, delayMs);
  }

  /**
   * One piece of what settled history has due, made between customers and saved on its own: a step
   * of ranking a long audit when no pass left a ranking of it (after a load, after a pass that was
   * not saved), the first pass after a load, and then, while a pass leaves entries due (a store that
   * grew under an earlier build, a long pause), SETTLED_DRAIN_MAX_WRITES rows at a time. Queued as a
   * transaction, so it reads the snapshot the next change starts from; a change that comes
   * meanwhile goes first, and while an order has lines nothing drains: the change that empties it
   * sets the drain again.
   */
  private async drainPiece(): Promise<void> {
    const { snapshot: read, readOnlyReason, pending } = this.store.getState();
    if (this.stopped || !read || readOnlyReason !== undefined || pending > 0 || read.currentOrder.lines.length > 0) return;
    const now = new Date();
    const last = this.lastPrune;
    if (last && restingOutlook(last, read, now)) return;
    const ranked = this.rankedAudit(read.audit, last);
    if (ranked === null) {
      this.drainLater(HISTORY_DRAIN_GAP_MS);
      return;
    }
    let release: Release;
    try {
      release = operationGuard.begin('background');
    } catch {
      // An update is being installed: the drain goes on at the next change.
      return;
    }
    try {
      const pass = compactSettledHistory(read, now, { last, ranked, writes: SETTLED_DRAIN_MAX_WRITES });
      this.lastPrune = pass;
      if (pass.snapshot === read) return;
      const drained = { ...pass.snapshot, revision: read.revision + 1 };
      this.lastPrune = { ...pass, snapshot: drained };
      freezeEdits(read, drained);
      try {
        await this.repository.save(drained, read.revision, 'background');
      } catch {
        // Left as it stands: a later revision stored by another workspace is taken up as after a load,
        // any other refusal (a full disk) is tried again on its own.
        this.lastPrune = null;
        if (await this.takeUpStored(read)) return;
        this.drainLater(this.drainRetryMs);
        this.drainRetryMs = Math.min(2 * this.drainRetryMs, HISTORY_DRAIN_RETRY_MAX_MS);
        return;
      }
      this.drainRetryMs = HISTORY_DRAIN_RETRY_MS;
      await this.publish(drained, pass.expired, true);
      if (leftDue(pass)) this.drainLater(HISTORY_DRAIN_GAP_MS);
    } finally {
      release();
    }
  }

  /**
   * The audit's ranking for a drain pass: undefined when the last pass's fits, else the one ranked
   * here once done; null while steps are left, one of which is made now. A ranking of a list the
   * audit did not grow from is begun again.
   */
  private rankedAudit(audit: readonly AuditEntry[], last: SettledOutlook | null): AuditAges | undefined | null {
    if (auditRankingFits(last?.ages, audit)) {
      this.ranking = null;
      return undefined;
    }
    if (!this.ranking || !grownAtEnds(this.ranking.list, audit)) this.ranking = { list: audit, steps: rankAuditInSteps(audit) };
    const step = this.ranking.steps.next();
    if (!step.done) return null;
    this.ranking = null;
    return step.value;
  }

  /** One change; when its save finds a later revision stored, the change goes once more from that one. */
  private async run<T>(change: WorkspaceChange<T>, options: TransactionOptions<T>, mayTakeUp = true): Promise<T> {
    markTap('workspace');
    const read = this.store.getState().snapshot;
    if (!read) throw new DomainError(NOT_READY_TEXT);
    const readOnlyReason = this.store.getState().readOnlyReason;
    if (readOnlyReason !== undefined) return this.readOnlyAnswer(readOnlyReason, options);

    const preparation: TerminalPreparation = { releases: [], reconciliation: null, concernsTerminal: false, counterImport: false };
    let takenUp = false;
    try {
      await this.prepareTerminal(read, options, preparation);
      if (preparation.concernsTerminal) {
        this.assertOrvixContext(read);
        if (preparation.counterImport && this.store.getState().snapshot !== read) {
          throw new DomainError(COUNTER_SESSION_CHANGED_TEXT);
        }
        const reason = this.store.getState().readOnlyReason;
        if (reason !== undefined) return await this.readOnlyAnswer(reason, options);
      }

      // The published snapshot is deeply frozen, so the change can share every part it does not
      // replace: only the top level is copied, and a change that tried to alter a shared part
      // would throw instead of touching what is published.
      const draft = { ...read };
      markTap('locked');
      const { next, value } = await change(draft, preparation.reconciliation);
      if (next !== draft) {
        const changed = { ...next, revision: read.revision + 1 };
        const saved = this.pruned(read, changed, new Date());
        markTap('changed');
        try {
          await this.save(saved, read.revision, options, changed);
        } catch (error) {
          if (!mayTakeUp || !(await this.takeUpStored(read))) throw error;
          takenUp = true;
        }
      }
      if (!takenUp) return value;
    } finally {
      for (const release of preparation.releases.reverse()) release();
      // History left due drains once changes pause; each change puts that pause off.
      if (this.drainTimer !== null || !this.lastPrune || drainDue(this.lastPrune, new Date())) this.drainLater(HISTORY_DRAIN_QUIET_MS);
    }
    return this.run(change, options, false);
  }

  /**
   * Every saved change also compacts settled history, so the document never grows without bound. A
   * change that only added entries (a sale, an audit entry) or replaced nothing the compaction reads
   * (a tap on a product) skips the pass, which walks every sale, until a kept record comes of age.
   * A change carries at most SETTLED_CHANGE_MAX_WRITES rows of it, and while a backlog is left, a
   * change inside an order none: the rest drains between customers. Tombstones and audit entries
   * that come of age go only there too: a change lets nothing expire, so a shop's steady expiry
   * never rides on a customer's tap. Nor does a change rank a long audit: until the drain has, the
   * audit counts as a backlog left.
   */
  private pruned(read: WorkspaceSnapshot, snapshot: WorkspaceSnapshot, now: Date): WorkspaceSnapshot {
    const last = this.lastPrune;
    const resting = last && restingOutlook(last, snapshot, now, false);
    if (resting) {
      // The long lists only gained entries: those are the only ones to freeze, not every sale again.
      for (const list of COMPACTED_LISTS) freezeGrown(last.snapshot[list], snapshot[list], resting.grown[list]);
      this.lastPrune = resting.outlook;
      return snapshot;
    }
    if (last && leftDue(last) && read.currentOrder.lines.length > 0 && snapshot.currentOrder.lines.length > 0) {
      // A backlog drains between customers: a customer's taps in the middle of an order carry none of it.
      freezeEdits(read, snapshot);
      // What the last pass let go went to the sweep when that pass was published.
      if (last.expired.length > 0) this.lastPrune = { ...last, expired: [] };
      return snapshot;
    }
    this.lastPrune = compactSettledHistory(snapshot, now, { last, writes: SETTLED_CHANGE_MAX_WRITES, expire: false });
    freezeEdits(read, this.lastPrune.snapshot);
    return this.lastPrune.snapshot;
  }

  /**
   * Runs the record sweep apart from every change (a customer's change never waits for it), one at a
   * time; asked while one runs, it runs once more after it, over the state of then.
   */
  private requestSweep(expired?: readonly SettledTombstone[]): void {
    if (!this.recordSweep || this.stopped) return;
    if (expired) this.sweepExpired.push(...expired);
    else this.sweepAll = true;
    this.sweepDue = true;
    this.sweep ??= this.sweepWhileDue().finally(() => {
      this.sweep = null;
      if (this.sweepDue) this.requestSweep([]);
    });
  }

  private async sweepWhileDue(): Promise<void> {
    while (this.sweepDue && !this.stopped) {
      this.sweepDue = false;
      const expired = this.sweepAll ? undefined : this.sweepExpired;
      this.sweepAll = false;
      this.sweepExpired = [];
      try {
        // An operation of its own: an update is never installed while it writes.
        const judged = await operationGuard.run(() => this.recordSweep!(this.swept, expired), 'background');
        // Only a walk of every record makes up for one that failed.
        this.sweepFailed = !judged || (this.sweepFailed && expired !== undefined);
      } catch {
        // Records not cleared now stay until the next sweep: they only take room.
        this.sweepFailed = true;
      }
    }
  }

  private readonly swept: SweptWorkspace = {
    current: () => (this.stopped ? null : this.store.getState().snapshot),
    stored: async () => {
      // The workspace's own change under way is saved first, so that its save is not taken for another's.
      await this.queue;
      const published = this.swept.current();
      if (published === null) return null;
      const revision = await this.repository.storedRevision();
      // Stopped meanwhile, it judges nothing: another workspace may be taking over.
      return revision === published.revision && !this.stopped ? published : null;
    },
  };

  /** Settles once no record sweep runs. */
  async recordsSwept(): Promise<void> {
    while (this.sweep) await this.sweep;
  }

  private async readOnlyAnswer<T>(reason: string, options: TransactionOptions<T>): Promise<T> {
    if (options.readOnlyFallback) return options.readOnlyFallback();
    throw new DomainError(reason);
  }

  /** Takes the terminal-order lock the change needs; every acquired release lands in `preparation`. */
  private async prepareTerminal<T>(
    read: WorkspaceSnapshot,
    options: TransactionOptions<T>,
    preparation: TerminalPreparation,
  ): Promise<void> {
    const live = this.live;
    const handoff = read.currentOrder.orvix?.remoteHandoff;
    const mutatedOrderId = options.orvixMutation?.(read);
    preparation.concernsTerminal = Boolean(mutatedOrderId) || options.orvixRecoveryTransition !== undefined;

    if (options.orvixCounterCustomer && handoff) {
      preparation.concernsTerminal = true;
      preparation.counterImport = true;
      if (!handoff.claimId) assertCartMutable(read);
      if (read.mode !== 'live' || read.orvixSession || handoff.status !== 'claimed') {
        throw new DomainError(COUNTER_CUSTOMER_TEXT);
      }
      this.assertOrvixContext(read);
      if (!live?.acquireOrvixCounterImport) throw new DomainError(VERIFY_PREPARATION_TEXT);
      preparation.releases.push(await live.acquireOrvixCounterImport(read.currentOrder.id, handoff.documentId));
      return;
    }
    if (read.mode !== 'live') return;

    if (mutatedOrderId) {
      this.assertOrvixContext(read);
      if (!live?.acquireOrvixOrderMutation) throw new DomainError(VERIFY_PREPARATION_TEXT);
      try {
        preparation.releases.push(await live.acquireOrvixOrderMutation(mutatedOrderId, options.kind));
      } catch (lockFailure) {
        if (!options.recoverCanceledOrvix || !live.reconcileOrvixRecovery || !live.acquireOrvixRecoveryTransition) {
          throw lockFailure;
        }
        const record = await live.reconcileOrvixRecovery(mutatedOrderId, options.kind);
        if (!record) throw lockFailure;
        preparation.releases.push(await live.acquireOrvixRecoveryTransition(mutatedOrderId, options.kind));
        preparation.reconciliation = record;
      }
      return;
    }

    if (options.orvixRecoveryTransition) {
      const orderId = options.orvixRecoveryTransition(read);
      if (!orderId || !live?.acquireOrvixRecoveryTransition) throw new DomainError(KEEP_FOR_REVIEW_TEXT);
      preparation.releases.push(await live.acquireOrvixRecoveryTransition(orderId, options.kind));
    }
  }

  /**
   * Saves the pruned snapshot, or, when the store finds that batch beyond its limits, the change
   * alone: pruning never costs a change. The pass is made again at the next change.
   */
  private async save<T>(pruned: WorkspaceSnapshot, expectedRevision: number, options: TransactionOptions<T>, changed: WorkspaceSnapshot) {
    const repository = this.repository;
    const write = (snapshot: WorkspaceSnapshot) =>
      options.restore && repository.restore ? repository.restore(snapshot, expectedRevision) : repository.save(snapshot, expectedRevision, options.kind);
    let snapshot = pruned;
    try {
      try {
        await write(pruned);
      } catch (error) {
        if (pruned === changed || errorMessage(error) !== STATE_LIMIT_TEXT) throw error;
        this.lastPrune = null;
        snapshot = changed;
        await write(changed);
      }
    } catch (error) {
      this.store.setState({ error: errorMessage(error) });
      throw error;
    }
    markTap('saved');
    await this.publish(snapshot, snapshot === pruned ? this.lastPrune?.expired : undefined);
  }

  /**
   * Publishes a saved snapshot, then has the record sweep run when its pass let history go. A change's save
   * clears the error of one before it; a drain's leaves it shown.
   */
  private async publish(snapshot: WorkspaceSnapshot, expired: readonly SettledTombstone[] | undefined, drained = false): Promise<void> {
    this.store.setState(drained ? { snapshot: deepFreeze(snapshot) } : { snapshot: deepFreeze(snapshot), error: null });
    markTap('published');
    // After a failure every record is walked again; else only what this pass let go is looked up.
    if (this.sweepFailed) this.requestSweep();
    else if (expired?.length) this.requestSweep(expired);
  }

  /**
   * After a refused save: when the store holds a later revision than `read` (another workspace over
   * the same stored one saved it), the workspace publishes it and goes on from it, as after a load.
   * Answers whether it did; any other refusal leaves everything as it was.
   */
  private async takeUpStored(read: WorkspaceSnapshot): Promise<boolean> {
    let stored: WorkspaceSnapshot | null;
    try {
      stored = await this.repository.load();
    } catch {
      return false;
    }
    if (stored === null || stored.revision <= read.revision) return false;
    this.lastPrune = null;
    this.store.setState({ snapshot: deepFreeze(stored), error: null });
    this.startOwnWork();
    return true;
  }

  // Order editing: the register's cart, held orders and customers.
  assertCartMutable(snapshot: WorkspaceSnapshot): void {
    assertCartMutable(snapshot);
  }

  editOrder(edit: (order: Order) => Order, skipMutableCheck = false): Promise<void> {
    return editing.editOrder(this, edit, skipMutableCheck);
  }

  add(product: Product): Promise<void> {
    return editing.addQuantity(this, product, 1);
  }

  addQuantity(product: Product, quantity: number): Promise<void> {
    return editing.addQuantity(this, product, quantity);
  }

  addQuickProduct(input: unknown, scope?: QuickLineScope): Promise<Product> {
    return editing.addQuickProduct(this, input, scope);
  }

  quantity(productId: string, quantity: number): Promise<void> {
    return editing.setQuantity(this, productId, quantity);
  }

  adjustQuantity(productId: string, delta: number): Promise<void> {
    return editing.adjustQuantity(this, productId, delta);
  }

  checkedQuantity(snapshot: WorkspaceSnapshot, productId: string, quantity: number): WorkspaceSnapshot {
    return editing.checkedQuantity(snapshot, productId, quantity);
  }

  remove(productId: string): Promise<void> {
    return editing.remove(this, productId);
  }

  clear(): Promise<void> {
    return editing.clear(this);
  }

  ticket(printReceipt: boolean): Promise<void> {
    return editing.ticket(this, printReceipt);
  }

  retry(): Promise<void> {
    return editing.retry(this);
  }

  discount(discount: unknown, reason = ''): Promise<void> {
    return editing.discount(this, discount, reason);
  }

  customer(customer: unknown): Promise<void> {
    return editing.customer(this, customer);
  }

  note(text: string, saleDate = ''): Promise<void> {
    return editing.note(this, text, saleDate);
  }

  lineDetails(productId: string, details: editing.LineDetails): Promise<void> {
    return editing.lineDetails(this, productId, details);
  }

  quoteMode(on: boolean): Promise<void> {
    return editing.quoteMode(this, on);
  }

  setOrderStockOverride(allow: boolean): Promise<void> {
    return editing.setOrderStockOverride(this, allow);
  }

  scope(scope: unknown): Promise<void> {
    return editing.changeScope(this, scope);
  }

  pause(): Promise<void> {
    return pause(this);
  }

  recover(orderId: string): Promise<void> {
    return recover(this, orderId);
  }

  recoverPrepared(order: unknown): Promise<void> {
    return recoverPrepared(this, order);
  }

  samePreparedOrderOrClaim(local: Order, prepared: Order): boolean {
    return samePreparedOrderOrClaim(local, prepared);
  }

  upsertCustomer(customer: unknown): Promise<Customer> {
    return upsertCustomer(this, customer);
  }

  // Terminal orders: the operations the terminal's screens call.
  startOrvix(): Promise<Order> {
    return startOrvix(this);
  }

  /** The next customer's order, made between customers; never turns terminal mode on. */
  ensureOrvixOrder(): Promise<Order> {
    return startOrvix(this, { enter: false, kind: 'background' });
  }

  exitOrvix(): Promise<void> {
    return exitOrvix(this);
  }

  configureOrvixPresentation(presentation: OrvixPresentation): Promise<OrvixPresentation> {
    return configureOrvixPresentation(this, presentation);
  }

  setOrvixFulfillment(fulfillment: OrvixFulfillment, orderId: string): Promise<Order> {
    return setOrvixFulfillment(this, fulfillment, orderId);
  }

  setOrvixNote(note: string, orderId: string): Promise<Order> {
    return setOrvixNote(this, note, orderId);
  }

  addOrvixProduct(product: Pick<Product, 'id'>, orderId: string): Promise<Order> {
    return addOrvixProduct(this, product, orderId);
  }

  adjustOrvixQuantity(productId: string, delta: number, orderId: string): Promise<Order> {
    return adjustOrvixQuantity(this, productId, delta, orderId);
  }

  removeOrvixProduct(productId: string, orderId: string): Promise<Order> {
    return removeOrvixProduct(this, productId, orderId);
  }

  cancelOrvixOrder(orderId: string): Promise<Order> {
    return cancelOrvixOrder(this, orderId);
  }

  /** Made between customers, as the next customer's order. */
  finishOrvixRecovery(orderId: string): Promise<Order> {
    return finishOrvixRecovery(this, orderId, 'background');
  }

  parkOrvixOrderForReview(orderId: string): Promise<Order> {
    return parkOrvixOrderForReview(this, orderId);
  }

  submitOrvixToCounter(orderId: string, preview: CheckoutPreview | null = null): Promise<Order> {
    return submitOrvixToCounter(this, orderId, preview);
  }

  // Catalogue and stock.
  stockMovement(request: unknown, base: readonly Product[] = []): Promise<StockMovement> {
    return this.transact((draft) => {
      const { state, movement } = applyStockMovement(draft, request, base);
      // A repeated request answers its recorded movement and saves nothing.
      return { next: state === draft ? draft : state, value: movement };
    });
  }

  upsertProduct(product: unknown, options: ProductSaveOptions = {}): Promise<Product> {
    return upsertProduct((change) => this.transact(change), this.live, product, options);
  }

  deleteProduct(productId: string, base: readonly Product[] = []): Promise<void> {
    return deleteProduct(
      {
        transact: (change) => this.transact(change),
        live: this.live,
        catalogWriteUncertain: () => this.catalogWriteUncertain,
        markCatalogWriteUncertain: () => {
          this.catalogWriteUncertain = true;
        },
      },
      productId,
      base,
    );
  }

  // Backups of the register's local workspace.
  restoreLocalSnapshot(value: unknown): Promise<void> {
    return restoreLocalSnapshot(this, value);
  }

  // Sales: charging the current order, balance payments and cancellation.
  complete(orderId: string, payment: unknown, confirmation?: CheckoutConfirmation): Promise<Sale> {
    return complete(this, orderId, payment, confirmation);
  }

  simulatePayment(orderId: string): Promise<Sale> {
    return simulatePayment(this, orderId);
  }

  payBalance(saleId: string, parts: readonly PaymentPart[], operationKey: string, confirmation?: CheckoutConfirmation): Promise<Sale> {
    return payBalance(this, saleId, parts, operationKey, confirmation);
  }

  cancelSale(saleId: string, reason: string): Promise<Sale> {
    return cancelSale(this, saleId, reason);
  }

  assertShiftOpen(snapshot: WorkspaceSnapshot): void {
    assertShiftOpen(this, snapshot);
  }

  preview(): Promise<CheckoutPreview> {
    return preview(this);
  }

  // Shifts and the cash drawer.
  openShift(openingCents: number): Promise<Shift> {
    return shifts.openShift(this, openingCents);
  }

  cashCommand(command: unknown): Promise<CashControl> {
    return shifts.cashCommand(this, command);
  }

  movement(kind: 'in' | 'out', amountCents: number, reason: string): Promise<CashControl> {
    return shifts.movement(this, kind, amountCents, reason);
  }

  closeShift(countedCents: number): Promise<CashControl> {
    return shifts.closeShift(this, countedCents);
  }

  // Discount approvals and quotes.
  discountReason(text: string): Promise<void> {
    return approvals.discountReason(this, text);
  }

  requestDiscountApproval(reason: string): Promise<DiscountApproval> {
    return approvals.requestDiscountApproval(this, reason);
  }

  decideDiscountApproval(id: string, decision: approvals.ApprovalDecision, reason: string): Promise<DiscountApproval> {
    return approvals.decideDiscountApproval(this, id, decision, reason);
  }

  refreshApprovals(): Promise<void> {
    return approvals.refreshApprovals(this);
  }

  saveQuote(validUntil: string): Promise<Quote> {
    return quotes.saveQuote(this, validUntil);
  }

  quoteStatus(id: string, status: quotes.QuoteHandStatus): Promise<Quote> {
    return quotes.quoteStatus(this, id, status);
  }

  /** Sells a quote's order on delivery, as any sale of the register unless told otherwise. */
  convertQuote(id: string, completeSale: QuoteSaleCompletion = completeQuoteSale): Promise<Sale> {
    return convertQuote(this, id, completeSale);
  }

  // Classifications, tax-treatment batches and the local operating settings.
  saveCatalogClassification(
    kind: ClassificationKind,
    input: unknown,
    id?: string,
    base: readonly Product[] = [],
  ): Promise<Classification> {
    return saveCatalogClassification(this, kind, input, id, base);
  }

  deleteCatalogClassification(kind: ClassificationKind, id: string, base: readonly Product[] = []): Promise<void> {
    return deleteCatalogClassification(this, kind, id, base);
  }

  assignProductTaxes(ids: unknown, treatment: unknown, base: readonly unknown[] = []): Promise<TaxBatchOutcome> {
    return assignProductTaxes(this, ids, treatment, base);
  }

  setActor(actor: unknown): Promise<void> {
    return setActor(this, actor);
  }

  configure(settings: unknown): Promise<WorkspaceSettings> {
    return configure(this, settings);
  }

  confirmOnboarding(step: unknown): Promise<readonly OnboardingStep[]> {
    return confirmOnboarding(this, step);
  }

  // The service's data in a live workspace.
  refreshLive(kind?: OperationKind): Promise<void> {
    return refreshLive(this, kind);
  }

  refreshLiveData(): Promise<void> {
    return refreshLiveData(this);
  }

  hydrateLive(data: LiveWorkspaceState): Promise<void> {
    return hydrateLive(this, data);
  }
}
