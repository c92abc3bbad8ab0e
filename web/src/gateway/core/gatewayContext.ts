// What the gateway's topics (checkout, counter hand-off, recovery, the register) need of the gateway: its
// journal keys and the context it passes in. They take the context rather than the gateway itself, so the
// gateway can call them without the two importing each other.
import type { Order, Payment } from '../../domain';
import type { OperationKind } from '../../shell';
import type { OrvixRecoveryRecord } from '../../workspace';
import { offlineScopeKey, type OfflineScope } from '../../service/offlineScope';
import type { Outbox } from '../../service/outbox';
import type { CreditPaymentReceipt, OrvixOrder } from '../../service/records';
import type { OrvixRecoveryStore } from '../recovery/recoveryStore';
import { canonicalSha256 } from './canonicalJson';
import type {
  CheckoutConfirmation,
  CheckoutPreview,
  CheckoutResult,
  CheckoutResultOptions,
  LiveServiceClient,
  OrvixRecoveryProof,
  PreparedLine,
} from './gatewayRecords';

/** The name of a register the service gives without one. */
export const DEFAULT_REGISTER_NAME = 'Caja';
const SALE_KEY_PREFIX = 'zelto:';
export const TERMINAL_CHECKOUT_CACHE_PREFIX = 'terminal-checkout:';
export const HANDOFF_CACHE_PREFIX = 'orvix-handoff:';
export const TERMINAL_RESPONSE_CACHE_PREFIX = 'terminal-response:';

// Every tap checks the key of the order on screen: the latest keys are kept.
const KEPT_SALE_KEYS = 16;
const saleKeys = new Map<string, string>();

/** The order's sale key: the outbox key of its creation and the key the service de-duplicates by. */
export async function saleKey(scope: OfflineScope, orderId: string): Promise<string> {
  const name = `${offlineScopeKey(scope)}|${orderId}`;
  let key = saleKeys.get(name);
  if (key === undefined) {
    key = SALE_KEY_PREFIX + (await canonicalSha256({ scope, orderId }));
    if (saleKeys.size >= KEPT_SALE_KEYS) saleKeys.delete(saleKeys.keys().next().value!);
    saleKeys.set(name, key);
  }
  return key;
}

/** A service order's status that ends it without a sale. */
export function isCancelledStatus(status: string | undefined): boolean {
  return status === 'canceled' || status === 'cancelled' || status === 'refunded';
}

/** The gateway as its topics see it: its client, clock, scope and journal, and the steps one topic asks of another. */
export interface GatewayContext<Client extends LiveServiceClient = LiveServiceClient> {
  readonly client: Client;
  /** Milliseconds since the Unix epoch. */
  readonly now: () => number;
  offlineScope(): OfflineScope;
  /** The scope's outbox once the review records of the scope are known; `kind`: whom the reads run for. */
  journal(scope: OfflineScope, kind?: OperationKind): Promise<Outbox>;
  retain(scope: OfflineScope, records: readonly OrvixRecoveryRecord[]): Promise<void>;
  cacheOrderEntry(scope: OfflineScope, name: string, value: unknown): Promise<void>;
  recoveryStore(scope: OfflineScope, kind?: OperationKind): OrvixRecoveryStore;
  assertScope(started: OfflineScope, message?: string): void;
  assertOrder(order: Order): OfflineScope;

  preparedLines(order: Order): PreparedLine[];
  signatureInput(order: Order, lines: readonly PreparedLine[]): Record<string, unknown>;
  serviceNotes(order: Order): Promise<string>;
  preview(order: Order): Promise<CheckoutPreview>;

  checkoutResult(order: unknown, key: string, options?: CheckoutResultOptions): CheckoutResult;
  readCheckoutResult(
    order: Order,
    scope: OfflineScope,
    preview: CheckoutPreview,
    documentId: string,
    key: string,
  ): Promise<CheckoutResult>;
  prepareTerminalOrder(order: Order, payment: Payment, confirmation: CheckoutConfirmation): Promise<CheckoutResult>;
  orvixCheckoutMetadata(order: Order, scope: OfflineScope): Record<string, unknown>;
  orvixCheckoutState(order: Order, scope: OfflineScope): Promise<OrvixOrder | null>;
  recoverOrvixCheckout(
    order: Order,
    scope: OfflineScope,
    preview: CheckoutPreview,
    request: Record<string, unknown>,
    key: string,
  ): Promise<CheckoutResult | null>;

  assertOrvixRecoveryNotArchived(orderId: string, scope?: OfflineScope, kind?: OperationKind): Promise<void>;
  orvixRecoveryProof(scope: OfflineScope, orderId: string, kind?: OperationKind): Promise<OrvixRecoveryProof | null>;
  readOrvixRecoveryOrder(
    scope: OfflineScope,
    proof: OrvixRecoveryProof,
    kind?: OperationKind,
  ): Promise<{ order: CheckoutResult; receipts: CreditPaymentReceipt[] }>;
}
