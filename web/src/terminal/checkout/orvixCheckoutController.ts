import type { StoreApi } from 'zustand/vanilla';
import { currentOrderTotals, DomainError, type Order, type Sale, type WorkspaceSnapshot } from '../../domain';
import type { CounterTicketInput } from '../../printing';
import {
  selectCardTerminal,
  type CancellationEvidence,
  type CardPaymentState,
  type CardTerminal,
  type CardTerminalIntentsApi,
  type TerminalRecoveryOutcome,
} from '../../gateway';
import { operationGuard } from '../../shell';
import {
  allowsOutOfStock,
  type CheckoutPreview,
  type LiveWorkspaceAdapter,
  type OrvixRecoveryRecord,
  type Workspace,
} from '../../workspace';
import { pageSaveHold, type SaveHold } from '../saving';
import { createCheckoutStore, type CheckoutState } from './checkoutState';
import { chargeableHere } from './paymentAvailability';
import { parkedNote, parkedReviewKey, staffReview, type StaffReview } from './staffReview';
import { counterReceiptOf } from './undeliveredResult';

// The two texts the customer sees when a step fails, chosen by whether the order was locked: only a locked
// order may have been paid, so only its text tells the customer not to pay again.
export const UNLOCKED_FAILURE_TEXT = 'No pudimos completar este paso. Vuelve a intentarlo o pide ayuda al personal.';
export const LOCKED_FAILURE_TEXT =
  'Este pedido tiene una operación pendiente de comprobar. Pide ayuda al personal antes de cambiarlo o pagar de nuevo.';

// The controller's own refusals: they end an action, the screen shows one of the two texts above.
export const POS_UNAVAILABLE_TEXT = 'El punto de venta no está disponible.';
export const ORDER_CHANGED_TEXT = 'El pedido o la sesión cambió. Pide ayuda al personal.';
export const SESSION_UNAVAILABLE_TEXT = 'La sesión no está disponible.';
export const WORKSPACE_CHANGED_TEXT = 'El espacio cambió.';
export const CHARGE_UNAVAILABLE_TEXT = 'El cobro no está disponible.';
export const PAYMENT_MISMATCH_TEXT = 'El importe o el pedido cambió. Conserva el pago para revisión.';
export const COUNTER_JOURNALLED_TEXT = 'Comprueba la entrega a caja; no vuelvas a cobrar.';
export const INTENT_JOURNALLED_TEXT = 'Consulta la confirmación sin enviar otro cargo.';
export const NO_TERMINAL_TEXT = 'No hay terminal autorizada disponible.';
export const TICKET_UNCONFIRMED_TEXT = 'No se confirmó el contenido del ticket.';

/** How long the screen keeps checking a charge without confirmation. */
export const PAYMENT_CHECK_WINDOW_MS = 90_000;

/** What a controller works through; `checkoutControllerFor` is handed them by the page's wiring. */
export interface CheckoutDependencies {
  terminal: CardTerminalIntentsApi;
  /** Fails when anything of the order is journalled, kept for review, or held by another operation. */
  assertMutable(orderId: string): Promise<void>;
  /** Fails with `WORKSPACE_CHANGED_TEXT` once the controller's workspace is no longer the active one. */
  assertWorkspace(): void;
  /** Fails unless an operator authorised assistance for this very order with the PIN. */
  assertOperator(orderId: string): void;
  /** True when a hand-off of the order to the counter is journalled. */
  restoreCounter(orderId: string): Promise<boolean>;
  /** True when the order's card preparation is journalled and nothing after it (no intent, no hand-off). */
  restorePreparation(orderId: string): Promise<boolean>;
  /** Reads back, or learns under the same key, the service order of the preparation; charges nothing. */
  learnPreparation(order: Order, preview: CheckoutPreview, expectedSessionId: string | undefined): Promise<void>;
  /** Cancels the prepared service order of a charge proven not charged; answers its review record. */
  cancelPrepared(orderId: string, evidence: CancellationEvidence): Promise<OrvixRecoveryRecord>;
  /** Prints the sale's receipt at most once. */
  deliver(sale: Sale, snapshot: WorkspaceSnapshot): Promise<void>;
  /** Prints the counter ticket's copies at most once. */
  deliverCounter(receipt: CounterTicketInput, snapshot: WorkspaceSnapshot): Promise<void>;
  /** Staff's review list of the terminal; the page's own when not given. */
  review?: Pick<StaffReview, 'note'>;
  /** Told of every failed action: one the terminal cannot save holds it for staff. The page's own when not given. */
  saveHold?: Pick<SaveHold, 'judge'>;
}

const CARD_PAYMENT = { method: 'card', operatorConfirmed: true } as const;
const DONE: Promise<void> = Promise.resolve();

type StepCheck = () => void;

/** The identity a checkout belongs to: the workspace mode, the actor and the current order's scope. */
function ownerText(snapshot: WorkspaceSnapshot): string {
  return JSON.stringify([snapshot.mode, snapshot.actor.id, snapshot.currentOrder.scope]);
}

function stillUnconfirmed(payment: CardPaymentState): boolean {
  return payment.status === 'pending' || payment.status === 'uncertain';
}

/**
 * Runs the checkout of one terminal order. Once anything that can charge the customer or commit the
 * order to the service is journalled, the order is locked: it is never changed, paid another way or
 * charged again by itself; the customer can only ask for a new look at the payment or for its
 * cancellation, and an operator decides the rest.
 */
export class OrvixCheckoutController {
  readonly store: StoreApi<CheckoutState>;
  readonly orderId: string;
  readonly mode: WorkspaceSnapshot['mode'];
  private readonly owner: string;
  private preparationObserved = false;
  private active: Promise<void> | null = null;
  /** Work that follows the running action once it has ended (ticket printing). */
  private followUp: (() => void) | null = null;

  constructor(
    readonly workspace: Workspace,
    private readonly deps: CheckoutDependencies,
  ) {
    const snapshot = workspace.store.getState().snapshot;
    if (!snapshot) throw new DomainError(POS_UNAVAILABLE_TEXT);
    this.orderId = snapshot.currentOrder.id;
    this.mode = snapshot.mode;
    this.owner = ownerText(snapshot);
    this.store = createCheckoutStore();
  }

  private get state(): CheckoutState {
    return this.store.getState();
  }

  private set(change: Partial<CheckoutState>): void {
    this.store.setState(change);
  }

  private get live(): boolean {
    return this.mode === 'live';
  }

  // ---- Operations ---------------------------------------------------------

  initialize(): Promise<void> {
    if (this.active) return this.active;
    if (this.state.initialized) return DONE;
    return this.run(() => this.firstCheck());
  }

  start(preview: CheckoutPreview): Promise<void> {
    if (this.active) return this.active;
    const { initialized, locked, terminal, completion } = this.state;
    if (!this.live || !initialized || (locked && !this.payablePrepared()) || !terminal || completion) return DONE;
    // Locked before the action begins: a second tap finds the order locked.
    this.set({ locked: true, lockedByAction: true });
    return this.run(() => this.sendToTerminal(preview, terminal, false));
  }

  assist(preview: CheckoutPreview): Promise<void> {
    if (this.active) return this.active;
    if (!this.live || !this.state.locked || this.state.cancelRequested) return DONE;
    return this.run(() => this.assisted(preview));
  }

  check(): Promise<void> {
    if (this.active) return this.active;
    if (!this.live) return DONE;
    if (!this.state.initialized) return this.initialize();
    // Nothing can have reached the provider: the journal and the service are read again, as a start does.
    if (this.nothingSent()) return this.run(() => this.firstCheck());
    return this.run(async () => {
      this.assertOrder();
      if (await this.recoveryCheck()) return;
      await this.applyRecovery(await this.deps.terminal.recover(this.orderId, 'check'));
    });
  }

  cancel(): Promise<void> {
    if (this.active) return this.active;
    const { initialized, locked, counterPending } = this.state;
    if (!this.live || !initialized || !locked || counterPending) return DONE;
    if (this.payablePrepared()) return this.run(() => this.dropPrepared(() => this.assertOrder()));
    return this.run(async () => {
      this.assertOrder();
      if (this.nothingSent()) {
        // Read again first: an order prepared and never charged is dropped by the customer alone.
        await this.firstCheck();
        if (this.payablePrepared()) return this.dropPrepared(() => this.assertOrder());
        if (!this.state.locked || this.state.completion) return;
      }
      if (await this.recoveryCheck()) return;
      this.set({ pollUntil: Date.now() + PAYMENT_CHECK_WINDOW_MS });
      const outcome = await this.deps.terminal.recover(this.orderId, 'cancel');
      this.assertOrder();
      this.set({ cancelRequested: true });
      await this.applyRecovery(outcome);
    });
  }

  archiveForReview(): Promise<void> {
    if (this.active) return this.active;
    if (!this.live || !this.state.locked || this.state.counterPending) return DONE;
    return this.run(async () => {
      const operatorCheck = () => {
        this.assertOrder();
        this.deps.assertOperator(this.orderId);
      };
      operatorCheck();
      try {
        if (this.payablePrepared()) await this.dropPrepared(operatorCheck);
        else await this.keepForReview(operatorCheck);
      } catch {
        // Neither the service nor the journal settles it now: the order is parked as it is.
        operatorCheck();
        await this.parkForReview();
      }
    });
  }

  counter(preview: CheckoutPreview | null = null): Promise<void> {
    if (this.active) return this.active;
    const { initialized, locked, counterPending } = this.state;
    if (!initialized || (locked && !counterPending)) return DONE;
    return this.run(() => this.payAtCounter(preview));
  }

  simulate(): Promise<void> {
    if (this.active) return this.active;
    if (this.mode !== 'demo' || !this.state.initialized || this.state.locked) return DONE;
    return this.run(async () => {
      const { currentOrder } = this.assertOrder();
      const receivedCents = currentOrderTotals(currentOrder.lines, currentOrder.discount).totalCents;
      const sale = await this.workspace.complete(this.orderId, { method: 'cash', receivedCents });
      this.completeAsPaid(sale);
    });
  }

  // ---- The action wrapper and the order check ------------------------------

  /** One action at a time, inside one operation slot; a failure ends in one of the two fixed texts. */
  private run(body: () => Promise<void>): Promise<void> {
    if (this.state.completion) return DONE;
    this.set({ busy: true, error: null });
    const action = (async () => {
      try {
        await operationGuard.run(body);
      } catch (failure) {
        this.set({ error: this.state.locked ? LOCKED_FAILURE_TEXT : UNLOCKED_FAILURE_TEXT, pollUntil: 0 });
        // Nothing is started again while it cannot be stored: the staff screen takes the buttons' place, and
        // once it gives them back the step can be tried again, so its failure is no longer told.
        if (await (this.deps.saveHold ?? pageSaveHold).judge(failure)) this.set({ error: null });
      } finally {
        this.active = null;
        this.set({ busy: false, lockedByAction: false });
        const followUp = this.followUp;
        this.followUp = null;
        followUp?.();
      }
    })();
    this.active = action;
    return action;
  }

  /** The controller still acts on the same order, in the same session. */
  private assertOrder(): WorkspaceSnapshot {
    this.deps.assertWorkspace();
    const { snapshot, readOnlyReason } = this.workspace.store.getState();
    const same =
      snapshot !== null &&
      readOnlyReason === undefined &&
      ownerText(snapshot) === this.owner &&
      snapshot.currentOrder.id === this.orderId &&
      snapshot.currentOrder.orvix !== undefined &&
      snapshot.orvixSession !== undefined;
    if (!same) throw new DomainError(ORDER_CHANGED_TEXT);
    if (this.live) this.liveAdapter().assertCurrent(snapshot);
    return snapshot;
  }

  private liveAdapter(): LiveWorkspaceAdapter {
    const adapter = this.workspace.live;
    if (!adapter) throw new DomainError(SESSION_UNAVAILABLE_TEXT);
    return adapter;
  }

  /** After a sale or a submission the order is gone: only the workspace and its owner are checked. */
  private assertSameOwner(): WorkspaceSnapshot {
    this.deps.assertWorkspace();
    const snapshot = this.workspace.store.getState().snapshot;
    if (!snapshot || ownerText(snapshot) !== this.owner) throw new DomainError(WORKSPACE_CHANGED_TEXT);
    if (this.live) this.liveAdapter().assertCurrent(snapshot);
    return snapshot;
  }

  // ---- Steps ---------------------------------------------------------------

  private async firstCheck(): Promise<void> {
    this.set({ preparedOnly: false, payment: null, recoveryStatus: null, pollUntil: 0 });
    if (!this.live) {
      this.set({ locked: false, initialized: true });
      return;
    }
    if (await this.recoveryCheck()) return;
    if (await this.deps.restoreCounter(this.orderId)) {
      this.assertOrder();
      this.set({ initialized: true, locked: true, counterPending: true });
      return;
    }
    this.assertOrder();
    const payment = await this.deps.terminal.restoreForOrder(this.orderId);
    this.assertOrder();
    if (payment && !payment.unsent) {
      this.preparationObserved = true;
      this.set({ payment, locked: true, initialized: true });
      return;
    }
    // Prepared and never charged (the program ended in between, or the charge was journalled and
    // never claimed as sent): the customer pays it or drops it.
    if (payment || (await this.deps.restorePreparation(this.orderId))) {
      const snapshot = this.assertOrder();
      this.preparationObserved = true;
      this.set({ locked: true, preparedOnly: true, initialized: true });
      if (snapshot.settings.payments.card) await this.chooseTerminal();
      return;
    }
    await this.deps.assertMutable(this.orderId);
    const snapshot = this.assertOrder();
    this.set({ locked: false, initialized: true });
    if (snapshot.settings.payments.card) await this.chooseTerminal();
  }

  /** No charge of the order can have left: none is known, or the known one was never claimed as sent. */
  private nothingSent(): boolean {
    const { payment, cancelRequested, counterPending, recoveryStatus } = this.state;
    return !cancelRequested && !counterPending && recoveryStatus !== 'paid' && (payment === null || payment.unsent === true);
  }

  /**
   * Keeps the order as it is, its journal untouched, among the held orders and on staff's review
   * list, and gives the screen to the next customer. It needs neither the service nor the journal.
   */
  private async parkForReview(): Promise<void> {
    const { currentOrder } = this.assertOrder();
    const review = this.deps.review ?? staffReview;
    try {
      // Noted before it is parked, so that a parked order is never left off the list.
      await review.note(parkedReviewKey(this.mode, currentOrder), parkedNote(this.mode, currentOrder, new Date().toISOString()));
    } catch {
      // Parking never waits on the list: the order still stays among the held orders.
    }
    const order = await this.workspace.parkOrvixOrderForReview(this.orderId);
    this.set({ completion: { kind: 'parked', order }, initialized: true, locked: false, pollUntil: 0, error: null });
  }

  /** A prepared order that was never charged: the customer may still pay it, or drop it. */
  private payablePrepared(): boolean {
    const { preparedOnly, payment, cancelRequested } = this.state;
    return preparedOnly && payment === null && !cancelRequested;
  }

  /** Writes the order's review record from the journal and the service, and ends with it. */
  private async keepForReview(check: StepCheck): Promise<void> {
    const adapter = this.liveAdapter();
    if (!adapter.archiveOrvixRecoveryForReview) throw new DomainError(SESSION_UNAVAILABLE_TEXT);
    const record = await adapter.archiveOrvixRecoveryForReview(this.orderId);
    check();
    this.finishAsRecovery(record);
  }

  /**
   * Ends a prepared order that was never charged without charging it: its service order is read back,
   * or learned under the preparation's key when the program ended before its id was kept, and the
   * order is kept for staff to close at the register.
   */
  private async dropPrepared(check: StepCheck): Promise<void> {
    check();
    if (await this.recoveryCheck()) return;
    const preview = await this.workspace.preview();
    const snapshot = this.assertOrder();
    check();
    await this.deps.learnPreparation(snapshot.currentOrder, preview, snapshot.currentShift?.remoteId);
    check();
    await this.keepForReview(check);
  }

  /** A terminal that cannot be listed only means no card button. */
  private async chooseTerminal(): Promise<void> {
    try {
      const settings = await this.deps.terminal.availability();
      this.assertOrder();
      this.set({ terminal: selectCardTerminal(settings) });
    } catch {
      this.set({ terminal: null });
    }
  }

  /** A record of the order (cancelled at the service, or already kept for review) ends the checkout. */
  private async recoveryCheck(): Promise<boolean> {
    const adapter = this.liveAdapter();
    if (!adapter.reconcileOrvixRecovery) throw new DomainError(SESSION_UNAVAILABLE_TEXT);
    const record = await adapter.reconcileOrvixRecovery(this.orderId);
    this.assertOrder();
    if (!record) return false;
    this.finishAsRecovery(record);
    return true;
  }

  private finishAsRecovery(record: OrvixRecoveryRecord): void {
    this.set({ completion: { kind: 'recovery', record }, initialized: true, locked: false, pollUntil: 0, error: null });
  }

  private async sendToTerminal(
    preview: CheckoutPreview,
    terminal: CardTerminal,
    retryAfterDecline: boolean,
    stepCheck?: StepCheck,
  ): Promise<void> {
    try {
      stepCheck?.();
      const snapshot = this.assertOrder();
      this.assertChargeable(snapshot, preview);
      const sessionId = snapshot.currentShift?.remoteId;
      const payment = await this.deps.terminal.start({
        order: snapshot.currentOrder,
        payment: CARD_PAYMENT,
        confirmation: {
          operatorConfirmed: true,
          preview,
          expectedSessionId: sessionId,
          allowOutOfStock: allowsOutOfStock(snapshot),
        },
        terminal,
        retryAfterDecline,
        onPrepared: () => {
          this.preparationObserved = true;
        },
        expectedRegisterSessionId: sessionId,
        stepCheck,
      });
      this.preparationObserved = true;
      this.assertOrder();
      stepCheck?.();
      this.set({ payment, preparedOnly: false, pollUntil: stillUnconfirmed(payment) ? Date.now() + PAYMENT_CHECK_WINDOW_MS : 0 });
      if (payment.status === 'approved') await this.finishApproved(payment, preview);
    } catch (failure) {
      await this.settleFailedCharge();
      throw failure;
    }
  }

  /**
   * After a charge that failed: an order with nothing journalled is freed; one prepared and never
   * charged (the service or the network went away while it was prepared) is the customer's to pay or
   * drop, as after a start.
   */
  private async settleFailedCharge(): Promise<void> {
    try {
      this.assertOrder();
      if (!this.preparationObserved) {
        try {
          await this.deps.assertMutable(this.orderId);
          this.assertOrder();
          this.set({ locked: false });
          return;
        } catch {
          // Something of the order is journalled: read what.
        }
      }
      if (this.state.payment !== null && !this.state.payment.unsent) return;
      const restored = await this.deps.terminal.restoreForOrder(this.orderId);
      this.assertOrder();
      if (restored && !restored.unsent) return;
      if (restored || (await this.deps.restorePreparation(this.orderId))) {
        this.assertOrder();
        this.set({ preparedOnly: true, payment: null, locked: true });
      }
    } catch {
      // The charge's own failure is the one that stands.
    }
  }

  private assertChargeable(snapshot: WorkspaceSnapshot, preview: CheckoutPreview): void {
    const possible =
      chargeableHere(snapshot, this.workspace.live) && snapshot.settings.payments.card && preview.totals.totalCents > 0;
    if (!possible) throw new DomainError(CHARGE_UNAVAILABLE_TEXT);
  }

  private async assisted(preview: CheckoutPreview): Promise<void> {
    const stepCheck = () => {
      this.assertOrder();
      this.deps.assertOperator(this.orderId);
    };
    stepCheck();
    if (await this.deps.restoreCounter(this.orderId)) {
      stepCheck();
      this.set({ counterPending: true, initialized: true });
      throw new DomainError(COUNTER_JOURNALLED_TEXT);
    }
    stepCheck();
    const restored = await this.deps.terminal.restoreForOrder(this.orderId);
    stepCheck();
    if (restored) this.preparationObserved = true;
    if (restored && restored.status !== 'declined' && !restored.unsent) {
      this.set({ payment: restored, initialized: true });
      throw new DomainError(INTENT_JOURNALLED_TEXT);
    }
    const settings = await this.deps.terminal.availability();
    stepCheck();
    const terminal = selectCardTerminal(settings);
    if (!terminal) throw new DomainError(NO_TERMINAL_TEXT);
    this.set({ terminal, initialized: true });
    await this.sendToTerminal(preview, terminal, restored?.status === 'declined', stepCheck);
  }

  /** Records an approved charge as the sale, when it pays exactly this order at this preview. */
  private async finishApproved(payment: CardPaymentState, given?: CheckoutPreview): Promise<void> {
    this.assertOrder();
    const preview = given ?? (await this.workspace.preview());
    this.assertOrder();
    const total = preview.totals.totalCents;
    const matches =
      payment.localOrderId === this.orderId &&
      payment.previewSignature === preview.signature &&
      payment.scopeKey === preview.scopeKey &&
      payment.totalCents === total &&
      payment.amountCents === total;
    if (!matches || payment.transactionId === undefined) throw new DomainError(PAYMENT_MISMATCH_TEXT);
    const sale = await this.workspace.complete(
      this.orderId,
      { ...CARD_PAYMENT, reference: payment.transactionId },
      {
        operatorConfirmed: true,
        preview,
        cardConfirmed: true,
        cardReference: payment.transactionId,
        existingOrderDocumentId: payment.existingOrderDocumentId,
        terminalIntentKey: payment.terminalIntentKey,
      },
    );
    this.completeAsPaid(sale);
  }

  private completeAsPaid(sale: Sale): void {
    const snapshot = this.assertSameOwner();
    this.set({ completion: { kind: 'paid', sale }, locked: false, pollUntil: 0 });
    this.followUp = () => {
      // A failed print shows through the delivery status, never here.
      this.deps.deliver(sale, snapshot).catch(() => {});
    };
  }

  private async applyRecovery(outcome: TerminalRecoveryOutcome): Promise<void> {
    this.assertOrder();
    const askedBefore = this.state.cancelRequested;
    const cancelRequested = askedBefore || outcome.cancelRequested === true;
    const stopChecking = outcome.status === 'not_charged' || (outcome.status === 'needs_review' && askedBefore);
    this.set({
      recoveryStatus: outcome.status,
      cancelRequested,
      ...(outcome.payment ? { payment: outcome.payment } : {}),
      ...(stopChecking ? { pollUntil: 0 } : {}),
    });
    if (outcome.status === 'paid' && outcome.payment?.status === 'approved') {
      await this.finishApproved(outcome.payment);
      return;
    }
    if (outcome.status === 'not_charged' && outcome.evidence && cancelRequested) {
      const record = await this.deps.cancelPrepared(this.orderId, outcome.evidence);
      this.assertOrder();
      this.finishAsRecovery(record);
    }
  }

  private async payAtCounter(preview: CheckoutPreview | null): Promise<void> {
    this.assertOrder();
    if (this.live) {
      if (await this.recoveryCheck()) return;
      this.set({ locked: true, lockedByAction: true });
    }
    let order: Order;
    try {
      order = await this.workspace.submitOrvixToCounter(this.orderId, preview);
    } catch (failure) {
      if (this.live) {
        const pending = await this.deps.restoreCounter(this.orderId).catch(() => true);
        this.set({ counterPending: pending, locked: pending });
      }
      throw failure;
    }
    const snapshot = this.assertSameOwner();
    const receipt = counterReceiptOf(this.mode, order);
    if (!receipt) throw new DomainError(TICKET_UNCONFIRMED_TEXT);
    this.set({ completion: { kind: 'counter', order, receipt }, locked: false, counterPending: false });
    // An order the counter already served gets no pending ticket.
    if (order.orvix?.remoteHandoff?.status === 'completed') return;
    this.followUp = () => {
      this.deps.deliverCounter(receipt, snapshot).catch(() => {});
    };
  }
}
