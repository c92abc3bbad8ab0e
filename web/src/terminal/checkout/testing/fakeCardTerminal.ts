// An in-memory card-charge service for tests: it prepares the order through the real live gateway,
// journals each charge in the gateway's outbox as the real service does, and answers what a test
// scripts. Test-only.
import type { Order } from '../../../domain';
import { offlineScopeKey, type OutboxOperation } from '../../../service';
import {
  canonicalJson,
  type CancellationEvidence,
  type CardChargeRequest,
  type CardPaymentState,
  type CardTerminal,
  type CardTerminalIntentsApi,
  type CardTerminalSettings,
  type LiveGateway,
  type RecoveryAction,
  type TerminalRecoveryOutcome,
} from '../../../gateway';
import type { FakeLiveService } from '../../../gateway/core/gatewayTesting';

export const RELEASED_TEXT = 'Cobro enviado a terminal. Pendiente de confirmación canónica en Quolvane.';
export const DECLINED_TEXT = 'Tarjeta rechazada.';

export const TEST_TERMINAL: CardTerminal = {
  key: 'terminal-1',
  provider: 'clip',
  reference: 'CLIP-1',
  label: 'Terminal de mostrador',
  enabled: true,
  configured: true,
  assignment: 'branch',
};

/** What a charge request ends in: recorded at the service, refused (402), answered unconfirmed, or lost. */
export type ChargeReply = 'approved' | 'declined' | 'pending' | 'lost';

/** A recovery answer made from the intent found (null when the order has none). */
export type RecoveryScript = (intent: CardPaymentState | null, action: RecoveryAction) => TerminalRecoveryOutcome;

interface Intent {
  operation: OutboxOperation;
  payload: Record<string, any>;
}

export class FakeCardTerminal implements CardTerminalIntentsApi {
  settings: CardTerminalSettings = { cardProvider: 'clip', manualCardEnabled: false, terminals: [TEST_TERMINAL] };
  availabilityFailure: Error | null = null;
  /** Replies of the next charge requests, in order; "pending" when none is left. */
  replies: ChargeReply[] = [];
  /** Recovery answers, in order; needs review with the intent's state when none is left. */
  recoveries: RecoveryScript[] = [];
  /** Every start, as asked. */
  readonly starts: CardChargeRequest[] = [];
  /** Charge requests that left for the terminal. */
  readonly charges: string[] = [];
  readonly recoverCalls: RecoveryAction[] = [];
  /** Runs once the service order is prepared, before the intent is journalled. */
  onPreparedHook: (() => void) | null = null;
  /** Fails the next claim of a journalled intent: the charge stays journalled and never sent. */
  claimFailure: Error | null = null;

  constructor(
    readonly gateway: LiveGateway,
    readonly service: FakeLiveService,
  ) {}

  async availability(): Promise<CardTerminalSettings> {
    if (this.availabilityFailure) throw this.availabilityFailure;
    return structuredClone(this.settings);
  }

  private async intents(orderId: string): Promise<Intent[]> {
    const state = await this.gateway.outbox().snapshot();
    return state.operations
      .filter((operation) => operation.kind === 'CARD_INTENT' && operation.payload.localOrderId === orderId)
      .map((operation) => ({ operation, payload: operation.payload as Record<string, any> }))
      .sort((a, b) => a.payload.attempt - b.payload.attempt);
  }

  private async latest(orderId: string): Promise<Intent | null> {
    return (await this.intents(orderId)).at(-1) ?? null;
  }

  private stateOf({ operation, payload }: Intent): CardPaymentState {
    const base = {
      localOrderId: payload.localOrderId,
      previewSignature: payload.previewSignature,
      scopeKey: payload.scopeKey,
      totalCents: payload.totalCents,
      existingOrderDocumentId: payload.existingOrderDocumentId,
      orderNumber: payload.orderNumber,
      amountCents: payload.cardAmountCents,
      terminalIntentKey: operation.idempotencyKey,
    };
    const result = operation.result as Record<string, unknown> | null;
    if (result?.status === 'approved' && typeof result.transactionId === 'string') {
      return { ...base, status: 'approved', transactionId: result.transactionId };
    }
    const status = result?.status === 'declined' ? 'declined' : operation.status === 'conflict' ? 'uncertain' : 'pending';
    const message = operation.lastError || String(result?.message ?? 'Esperando confirmación del pago en Quolvane.');
    return { ...base, status, message, ...(operation.status === 'pending' ? { unsent: true as const } : {}) };
  }

  async restoreForOrder(orderId: string): Promise<CardPaymentState | null> {
    const intent = await this.latest(orderId);
    return intent && this.stateOf(intent);
  }

  async restore(orderId: string): Promise<CardPaymentState | null> {
    return this.restoreForOrder(orderId);
  }

  async check(orderId: string): Promise<CardPaymentState | null> {
    return this.restoreForOrder(orderId);
  }

  async start(request: CardChargeRequest): Promise<CardPaymentState> {
    this.starts.push(request);
    const { order, confirmation, stepCheck } = request;
    stepCheck?.();
    const earlier = await this.latest(order.id);
    const unsent = earlier !== null && earlier.operation.status === 'pending';
    if (earlier && !unsent) {
      const state = this.stateOf(earlier);
      if (state.status !== 'declined' || !request.retryAfterDecline) return state;
    }
    const prepared = await this.gateway.prepareTerminalOrder(order, request.payment, confirmation);
    stepCheck?.();
    const preview = confirmation.preview!;
    const amount = preview.totals.totalCents;
    request.onPrepared?.({
      localOrderId: order.id,
      previewSignature: preview.signature,
      scopeKey: preview.scopeKey,
      totalCents: prepared.totalCents,
      existingOrderDocumentId: prepared.documentId,
      orderNumber: prepared.orderNumber,
      amountCents: amount,
    });
    this.onPreparedHook?.();
    // A journalled charge never claimed is sent now under its own key.
    const attempt = earlier ? earlier.payload.attempt + (unsent ? 0 : 1) : 0;
    const key = await this.journal(order, preview.signature, prepared, amount, attempt, request.terminal);
    stepCheck?.();
    return this.charge(key, prepared.documentId, amount);
  }

  private async journal(
    order: Order,
    previewSignature: string,
    prepared: { documentId: string; orderNumber: string; totalCents: number; remainingCents: number },
    amount: number,
    attempt: number,
    terminal: CardTerminal,
  ): Promise<string> {
    const scope = this.gateway.offlineScope();
    const outbox = this.gateway.outbox(scope);
    const key = `zelto-card:${order.id}${attempt === 0 ? '' : `:${attempt}`}`;
    const payload = canonicalJson({
      localOrderId: order.id,
      existingOrderDocumentId: prepared.documentId,
      orderNumber: prepared.orderNumber,
      previewSignature,
      scopeKey: offlineScopeKey(scope),
      terminalKey: terminal.key,
      provider: terminal.provider,
      cardAmountCents: amount,
      totalCents: prepared.totalCents,
      expectedRemainingCents: prepared.remainingCents - amount,
      attempt,
    }) as Record<string, unknown>;
    const journalled = (await outbox.snapshot()).operations.some((operation) => operation.idempotencyKey === key);
    if (!journalled) await outbox.enqueue('CARD_INTENT', payload, key);
    const claimFailure = this.claimFailure;
    this.claimFailure = null;
    if (claimFailure) throw claimFailure;
    await outbox.claimNonIdempotent(key, RELEASED_TEXT);
    return key;
  }

  private async charge(key: string, documentId: string, amount: number): Promise<CardPaymentState> {
    this.charges.push(key);
    const reply = this.replies.shift() ?? 'pending';
    const outbox = this.gateway.outbox();
    if (reply === 'approved') {
      const transactionId = `tx-${this.charges.length}`;
      this.service.payByCard(documentId, amount, transactionId);
      const intent = (await this.intents(this.starts.at(-1)!.order.id)).at(-1)!;
      const state = { ...this.stateOf(intent), status: 'approved' as const, transactionId, message: undefined };
      await outbox.resolve(key, { ...state, paymentDocumentId: `pay-${this.service.receipts.length}` });
    } else if (reply === 'declined') {
      await outbox.resolve(key, { status: 'declined', message: DECLINED_TEXT });
    }
    const intent = (await this.intents(this.starts.at(-1)!.order.id)).at(-1)!;
    const state = this.stateOf(intent);
    return reply === 'pending' ? { ...state, status: 'pending' } : state;
  }

  async recover(orderId: string, action: RecoveryAction): Promise<TerminalRecoveryOutcome> {
    this.recoverCalls.push(action);
    const intent = await this.latest(orderId);
    const state = intent && this.stateOf(intent);
    const script = this.recoveries.shift();
    if (script) return script(state, action);
    return { status: 'needs_review', payment: state, cancelRequested: action === 'cancel' };
  }
}

/** Proof that the provider did not charge the intent. */
export function notChargedEvidence(intent: CardPaymentState): CancellationEvidence {
  return {
    localOrderId: intent.localOrderId,
    existingOrderDocumentId: intent.existingOrderDocumentId,
    terminalIntentKey: intent.terminalIntentKey,
    scopeKey: intent.scopeKey,
    totalCents: intent.totalCents,
    amountCents: intent.amountCents,
    reference: intent.orderNumber,
    provider: 'clip',
    providerIntentId: 'pinpad-1',
  };
}
