// The card-charge service as its callers see it: the states a charge can be in, the outcome of asking
// the provider about it, and the operations the checkout uses.
import type { Order, Payment } from '../../domain';
import type { CheckoutConfirmation } from '../../workspace';
import type { CardTerminal, CardTerminalSettings } from './cardTerminals';

export type CardPaymentStatus = 'approved' | 'declined' | 'pending' | 'uncertain';

/** What every charge state carries about the intent and the service order it pays. */
export interface CardPaymentBase {
  localOrderId: string;
  previewSignature: string;
  scopeKey: string;
  totalCents: number;
  existingOrderDocumentId: string;
  orderNumber: string;
  amountCents: number;
}

export interface CardPaymentState extends CardPaymentBase {
  status: CardPaymentStatus;
  terminalIntentKey: string;
  /** Approved only: the transaction id of the payment the service recorded. */
  transactionId?: string;
  /** All but approved. */
  message?: string;
  /** The charge is journalled and was never claimed as sent: it cannot have reached the provider. */
  unsent?: true;
}

export type TerminalRecoveryStatus = 'paid' | 'not_charged' | 'pending' | 'needs_review';

/** Proof that the provider did not charge a cancelled intent. */
export interface CancellationEvidence {
  localOrderId: string;
  existingOrderDocumentId: string;
  terminalIntentKey: string;
  scopeKey: string;
  totalCents: number;
  amountCents: number;
  reference: string;
  provider: CardTerminal['provider'];
  providerIntentId: string;
}

export interface TerminalRecoveryOutcome {
  status: TerminalRecoveryStatus;
  payment: CardPaymentState | null;
  /** Absent when the order has no intent, or reconciliation found the payment before asking. */
  cancelRequested?: boolean;
  evidence?: CancellationEvidence;
}

export interface CardChargeRequest {
  order: Order;
  payment: Payment;
  confirmation: CheckoutConfirmation;
  terminal: CardTerminal;
  /** Journal a new attempt after a declined one (never after a cancellation). */
  retryAfterDecline?: boolean;
  /** Called once the service order is prepared, before the intent is journalled. */
  onPrepared?: (base: CardPaymentBase) => void;
  expectedRegisterSessionId?: string;
  /** The caller's own check between steps; throws to stop before the next one. */
  stepCheck?: () => void;
}

export type RecoveryAction = 'check' | 'cancel';

/** The one service that charges live orders at card terminals. */
export interface CardTerminalIntentsApi {
  availability(): Promise<CardTerminalSettings>;
  start(request: CardChargeRequest): Promise<CardPaymentState>;
  restoreForOrder(orderId: string): Promise<CardPaymentState | null>;
  restore(orderId: string, amountCents: number): Promise<CardPaymentState | null>;
  check(orderId: string, amountCents: number): Promise<CardPaymentState | null>;
  recover(orderId: string, action: RecoveryAction): Promise<TerminalRecoveryOutcome>;
}
