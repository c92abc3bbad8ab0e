import { createStore, type StoreApi } from 'zustand/vanilla';
import type { WorkspaceSnapshot } from '../../domain';
import { deliveryStatusStore, type DeliveryOwnerScope } from '../../printing';
import { errorMessage, type Workspace } from '../../workspace';
import type { CheckoutCompletion, ResumedResult } from '../checkout';
import { cannotSaveReason } from '../saving';
import { RESULT_RETURN_MS } from './idleClock';
import { resultStatusKey, type OrderingServices } from './orderingServices';
import { publishRefusal } from './resultHold';

/** How often an owed ticket is tried again while its result shows. */
export const OWED_TICKET_RETRY_MS = 5_000;
/** How often a leave the store refused, a next order that was refused, or a start's look that failed is asked again. */
export const TURN_RETRY_MS = 5_000;
/** Shown to staff when a refusal says nothing. */
const TURN_REFUSED_TEXT = 'Pide ayuda al personal para continuar.';

/**
 * A customer's turn after their checkout, one step at a time:
 * - `ordering`: no result; the menu takes the order.
 * - `result`: the result shows, its ticket tried again while it is owed.
 * - `leaving`: the customer left it; the result stays, its button off, until the leave is stored.
 * - `next`: the leave is on record and the result gone; the next customer's order is being made.
 * In `leaving` and `next` a refusal (the store would not keep the leave, the next order was refused)
 * shows the staff screen with its reason, and the step is asked again until it goes through.
 */
export type TurnStep = 'ordering' | 'result' | 'leaving' | 'next';

export interface TurnState {
  step: TurnStep;
  /** The customer's result; still known in `next`, whose order may be the result's own to finish. */
  result: CheckoutCompletion | null;
  /** Why the terminal cannot go on to the next customer now. */
  refusal: string | null;
  /**
   * Set for a result shown again after a start: when its customer finished, from which its return
   * counts. Its ticket is on staff's list for them to hand over; nothing prints on its own.
   */
  finishedAt: number | null;
}

export type TurnWorkspace = Pick<Workspace, 'store' | 'ensureOrvixOrder' | 'finishOrvixRecovery'>;
export type TurnServices = Pick<
  OrderingServices,
  'now' | 'resumeAfterStart' | 'deliverResult' | 'resultScope' | 'ticketOwed' | 'resultLeft'
>;

export interface CustomerTurn {
  readonly store: StoreApi<TurnState>;
  /** A checkout ended: its result shows. */
  show(result: CheckoutCompletion): void;
  /**
   * After a start, once: the start's look lists every ticket left unsettled for staff, asked again
   * until it answers. The last customer's result then shows again while they may still be there and
   * `idle` says nobody uses the screen, unless staff left terminal mode meanwhile; nothing prints.
   */
  resume(idle: () => boolean): Promise<void>;
  /** The customer leaves their result (their press, or its time ran out). */
  leave(): Promise<void>;
  /** The screen stands on no order for the next customer. */
  needNextOrder(): void;
  /** The network came back: an owed ticket is tried at once. */
  onlineAgain(): void;
  /** While the screen shows the turn, an owed ticket is tried every few seconds; answers how to stop. */
  attach(): () => void;
}

const ORDERING: TurnState = { step: 'ordering', result: null, refusal: null, finishedAt: null };

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * The turn of `workspace`'s customers. Each step is stored before the next acts: the leave before the
 * next order. A start before the leave was stored lists the ticket for staff and shows the result again
 * only while its customer may still be there, never printing it; once staff left terminal mode no
 * earlier result shows again. A refused step is asked again only while it still stands: the next order
 * only in a terminal mode still on, a cancelled order's only while that order is current. The turn's
 * calls are the page's own work, which staff's operations never wait for. `current` says whether the
 * workspace is still the page's: a replaced one stops retrying.
 */
export function createCustomerTurn(workspace: TurnWorkspace, services: TurnServices, current: () => boolean): CustomerTurn {
  const store = createStore<TurnState>()(() => ORDERING);
  // The scope the result's records are kept in, taken while it is new; undefined while none could be.
  let scope: DeliveryOwnerScope | null | undefined;
  let acting: Promise<void> = Promise.resolve();
  let resumed = false;
  // Staff left terminal mode in this run: they were there, so no earlier result shows again.
  let staffWereHere = false;
  let retry: ReturnType<typeof setTimeout> | undefined;

  const set = (state: TurnState) => {
    store.setState(state, true);
    if (current()) publishRefusal(workspace, state.refusal);
  };

  const scopeOf = (result: CheckoutCompletion): DeliveryOwnerScope | null | undefined => {
    try {
      return services.resultScope(result);
    } catch {
      return undefined;
    }
  };

  /**
   * Runs the work of step `during`, then `then`. A refusal is shown and the work asked again later, unless
   * the turn has moved on meanwhile (a result shown while the next order was being made, staff left).
   */
  function act(during: TurnStep, work: () => Promise<void>, then?: () => Promise<void>): Promise<void> {
    const run = async (): Promise<boolean> => {
      clearTimeout(retry);
      try {
        await work();
        return true;
      } catch (failure) {
        if (store.getState().step !== during) return false;
        set({ ...store.getState(), refusal: cannotSaveReason(failure) ?? (errorMessage(failure) || TURN_REFUSED_TEXT) });
        retry = setTimeout(() => {
          if (!current()) publishRefusal(workspace, null);
          else if (store.getState().step === during) void act(during, work, then);
        }, TURN_RETRY_MS);
        return false;
      }
    };
    // One step at a time, in the order they were asked for.
    const ran = acting.then(run);
    acting = ran.then(() => {});
    return ran.then(async (done) => {
      if (done) await then?.();
    });
  }

  const nextOrder = () =>
    act('next', async () => {
      const { result } = store.getState();
      const snapshot = workspace.store.getState().snapshot;
      // Once staff left terminal mode, its next order is made when it opens again.
      if (snapshot?.orvixSession) {
        const recovery = result?.kind === 'recovery' ? result.record.localOrderId : null;
        if (recovery !== null && snapshot.currentOrder.id === recovery) await workspace.finishOrvixRecovery(recovery);
        else await workspace.ensureOrvixOrder();
      }
      const key = result === null ? null : resultStatusKey(result);
      if (key !== null) deliveryStatusStore.getState().markDeliveryAvailable(key);
      if (store.getState().step === 'next') set(ORDERING);
    });

  // The result goes once its leave is stored, and only then is the next order asked for.
  const recordLeave = () =>
    act('leaving', async () => {
      const { result } = store.getState();
      await services.resultLeft(result!, scope);
      set({ step: 'next', result, refusal: null, finishedAt: null });
    }, nextOrder);

  async function retryOwed(): Promise<void> {
    const { step, result, finishedAt } = store.getState();
    if (step !== 'result' || result === null || finishedAt !== null || resultStatusKey(result) === null) return;
    if (scope === undefined) scope = scopeOf(result);
    const snapshot = workspace.store.getState().snapshot;
    if (scope === undefined || !snapshot || !(await services.ticketOwed(result, scope))) return;
    // Never once the customer has left it.
    if (store.getState().step !== 'result' || store.getState().result !== result) return;
    await services.deliverResult(result, snapshot);
  }

  async function leave(): Promise<void> {
    if (store.getState().step !== 'result') return;
    set({ ...store.getState(), step: 'leaving' });
    await recordLeave();
  }

  // Staff left terminal mode: a result showing is left (its ticket, still owed, goes to their list),
  // and a next order still asked for waits for terminal mode to open again.
  workspace.store.subscribe(({ snapshot }) => {
    if (!snapshot || snapshot.orvixSession) return;
    staffWereHere = true;
    const { step } = store.getState();
    if (step === 'result') void leave();
    else if (step === 'next') {
      clearTimeout(retry);
      set(ORDERING);
    }
  });

  function show(result: CheckoutCompletion, finishedAt: number | null = null): void {
    scope = scopeOf(result);
    set({ step: 'result', result, refusal: null, finishedAt });
  }

  /** The start's look, asked again until it answers while the workspace is the page's. */
  async function look(atStart: WorkspaceSnapshot): Promise<ResumedResult | null> {
    for (;;) {
      try {
        return await services.resumeAfterStart(atStart);
      } catch {
        await pause(TURN_RETRY_MS);
        if (!current()) return null;
      }
    }
  }

  return {
    store,
    show: (result) => show(result),
    async resume(idle) {
      if (resumed) return;
      resumed = true;
      const atStart = workspace.store.getState().snapshot;
      if (!atStart) return;
      const found = await look(atStart);
      if (!found || staffWereHere || !current()) return;
      const now = services.now();
      const { step, result, refusal } = store.getState();
      // A customer who finished more than a return ago has gone; so has one whose screen another uses.
      if (!(now - found.finishedAt < RESULT_RETURN_MS) || result !== null || refusal !== null) return;
      if ((step !== 'ordering' && step !== 'next') || !idle()) return;
      show(found.completion, Math.min(found.finishedAt, now));
    },
    leave,
    needNextOrder() {
      if (store.getState().step !== 'ordering') return;
      set({ step: 'next', result: null, refusal: null, finishedAt: null });
      void nextOrder();
    },
    onlineAgain() {
      void retryOwed().catch(() => {});
    },
    attach() {
      const timer = setInterval(() => void retryOwed().catch(() => {}), OWED_TICKET_RETRY_MS);
      return () => clearInterval(timer);
    },
  };
}

const turns = new WeakMap<TurnWorkspace, CustomerTurn>();

/** The one turn of a workspace's customers, made at its first ask. */
export function customerTurnOf(workspace: TurnWorkspace, services: TurnServices, current: () => boolean): CustomerTurn {
  let turn = turns.get(workspace);
  if (!turn) turns.set(workspace, (turn = createCustomerTurn(workspace, services, current)));
  return turn;
}
