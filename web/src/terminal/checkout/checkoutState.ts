import { createStore, type StoreApi } from 'zustand/vanilla';
import type { Order, Sale } from '../../domain';
import type { CounterTicketInput } from '../../printing';
import type { CardPaymentState, CardTerminal, TerminalRecoveryStatus } from '../../gateway';
import type { OrvixRecoveryRecord } from '../../workspace';

/** How a terminal checkout ended. */
export type CheckoutCompletion =
  | { kind: 'paid'; sale: Sale }
  | { kind: 'counter'; order: Order; receipt: CounterTicketInput }
  | { kind: 'recovery'; record: OrvixRecoveryRecord }
  /** Kept by staff as it was, unresolved: parked with its journal and listed for review. */
  | { kind: 'parked'; order: Order };

/** What the checkout screen follows of one order's checkout. */
export interface CheckoutState {
  /** An action is running. */
  busy: boolean;
  /** The first check of the order has finished. */
  initialized: boolean;
  /** The order may not be changed, left or paid another way. */
  locked: boolean;
  /**
   * The running action is the customer's own payment, which locked the order itself: the screen shows
   * that payment's progress, never the texts of an order found locked.
   */
  lockedByAction: boolean;
  /** The card terminal "Pagar con tarjeta" charges. */
  terminal: CardTerminal | null;
  /** The last known state of the order's card charge. */
  payment: CardPaymentState | null;
  /** Epoch milliseconds until which the screen keeps checking the payment; 0 when it does not. */
  pollUntil: number;
  /** A hand-off of the order to the counter is journalled but not confirmed. */
  counterPending: boolean;
  /** One of the two fixed failure texts. */
  error: string | null;
  /** The result; once set, every further action does nothing. */
  completion: CheckoutCompletion | null;
  /** Status of the last recovery outcome applied. */
  recoveryStatus: TerminalRecoveryStatus | null;
  /** A cancellation of the charge was requested, here or according to the service. */
  cancelRequested: boolean;
  /** The order's service order was prepared and no charge was ever journalled: it can be paid or dropped. */
  preparedOnly: boolean;
}

export const initialCheckoutState: Readonly<CheckoutState> = Object.freeze({
  busy: false,
  initialized: false,
  // Nothing may touch the order until its first check says it is free.
  locked: true,
  lockedByAction: false,
  terminal: null,
  payment: null,
  pollUntil: 0,
  counterPending: false,
  error: null,
  completion: null,
  recoveryStatus: null,
  cancelRequested: false,
  preparedOnly: false,
});

export function createCheckoutStore(): StoreApi<CheckoutState> {
  return createStore<CheckoutState>()(() => ({ ...initialCheckoutState }));
}
