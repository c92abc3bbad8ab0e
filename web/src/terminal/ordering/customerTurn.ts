import { createStore, type StoreApi } from 'zustand/vanilla';
import { counterStatusKey, deliveryStatusStore, type DeliveryOwnerScope } from '../../printing';
import { errorMessage, type Workspace } from '../../workspace';
import type { CheckoutCompletion } from '../checkout';
import type { OrderingServices } from './orderingServices';
import { publishRefusal } from './resultHold';

/** How often an owed ticket is tried again while its result shows. */
export const OWED_TICKET_RETRY_MS = 5_000;
/** How often a leave the store refused, or a next order that was refused, is asked again. */
export const TURN_RETRY_MS = 5_000;
/** Shown to staff when a refusal says nothing. */
export const TURN_REFUSED_TEXT = 'Pide ayuda al personal para continuar.';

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
}

export type TurnWorkspace = Pick<Workspace, 'store' | 'ensureOrvixOrder' | 'finishOrvixRecovery'>;
export type TurnServices = Pick<OrderingServices, 'resumeAfterStart' | 'deliverResult' | 'resultScope' | 'ticketOwed' | 'resultLeft'>;

export interface CustomerTurn {
  readonly store: StoreApi<TurnState>;
  /** A checkout ended: its result shows. */
  show(result: CheckoutCompletion): void;
  /**
   * After a start, once: the last customer's result whose ticket never printed for sure shows again
   * when `idle` says nobody uses the screen, its ticket delivered; else it is left at once.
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

const ORDERING: TurnState = { step: 'ordering', result: null, refusal: null };

function statusKey(result: CheckoutCompletion | null): string | null {
  if (result?.kind === 'paid') return result.sale.id;
  if (result?.kind === 'counter') return counterStatusKey(result.order.id);
  return null;
}

/**
 * The turn of `workspace`'s customers. Each step is stored before the next acts: the leave before the
 * next order, so a restart at any moment after the press never brings the result back nor prints its
 * ticket. `current` says whether the workspace is still the page's: a replaced one stops retrying.
 */
export function createCustomerTurn(workspace: TurnWorkspace, services: TurnServices, current: () => boolean): CustomerTurn {
  const store = createStore<TurnState>()(() => ORDERING);
  // The scope the result's records are kept in, taken while it is new; undefined while none could be.
  let scope: DeliveryOwnerScope | null | undefined;
  let acting: Promise<void> = Promise.resolve();
  let resumed = false;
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
   * the turn has moved on meanwhile (a result shown while the next order was being made).
   */
  function act(during: TurnStep, work: () => Promise<void>, then?: () => Promise<void>): Promise<void> {
    const run = async (): Promise<boolean> => {
      clearTimeout(retry);
      try {
        await work();
        return true;
      } catch (failure) {
        if (store.getState().step !== during) return false;
        set({ ...store.getState(), refusal: errorMessage(failure) || TURN_REFUSED_TEXT });
        retry = setTimeout(() => {
          if (current()) void act(during, work, then);
          else publishRefusal(workspace, null);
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
      if (result?.kind === 'recovery') await workspace.finishOrvixRecovery(result.record.localOrderId);
      else await workspace.ensureOrvixOrder();
      const key = statusKey(result);
      if (key !== null) deliveryStatusStore.getState().markDeliveryAvailable(key);
      if (store.getState().step === 'next') set(ORDERING);
    });

  // The result goes once its leave is stored, and only then is the next order asked for.
  const recordLeave = () =>
    act('leaving', async () => {
      const { result } = store.getState();
      await services.resultLeft(result!, scope);
      set({ step: 'next', result, refusal: null });
    }, nextOrder);

  async function retryOwed(): Promise<void> {
    const { step, result } = store.getState();
    if (step !== 'result' || result === null || statusKey(result) === null) return;
    if (scope === undefined) scope = scopeOf(result);
    const snapshot = workspace.store.getState().snapshot;
    if (scope === undefined || !snapshot || !(await services.ticketOwed(result, scope))) return;
    // Never once the customer has left it.
    if (store.getState().step !== 'result' || store.getState().result !== result) return;
    await services.deliverResult(result, snapshot);
  }

  // Staff left terminal mode while a result showed: the result goes with it, and when terminal mode
  // opens again the turn begins as after a start (a ticket still owed shows again).
  workspace.store.subscribe(({ snapshot }) => {
    if (!snapshot || snapshot.orvixSession || store.getState().step !== 'result') return;
    scope = undefined;
    resumed = false;
    set(ORDERING);
  });

  function show(result: CheckoutCompletion): void {
    scope = scopeOf(result);
    set({ step: 'result', result, refusal: null });
  }

  return {
    store,
    show,
    async resume(idle) {
      if (resumed) return;
      resumed = true;
      const atStart = workspace.store.getState().snapshot;
      if (!atStart) return;
      const found = await services.resumeAfterStart(atStart);
      const latest = workspace.store.getState().snapshot;
      if (!found || !latest) return;
      const { step, result, refusal } = store.getState();
      if (result !== null || refusal !== null || (step !== 'ordering' && step !== 'next') || !idle()) {
        await services.resultLeft(found.completion, scopeOf(found.completion));
        return;
      }
      show(found.completion);
      // A claimed ticket is never sent again: its delivery only reports the earlier attempt.
      await services.deliverResult(found.completion, latest);
    },
    async leave() {
      if (store.getState().step !== 'result') return;
      set({ ...store.getState(), step: 'leaving' });
      await recordLeave();
    },
    needNextOrder() {
      if (store.getState().step !== 'ordering') return;
      set({ step: 'next', result: null, refusal: null });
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
