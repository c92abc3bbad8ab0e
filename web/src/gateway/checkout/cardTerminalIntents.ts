// The page's one service that charges live orders at card terminals: each charge is journalled and
// released before its request leaves, is never sent again, and is settled only by what the service
// records or the provider answers.
import { z } from 'zod';
import { nonEmptyTextSchema, parseRecord } from '../../domain';
import type { OperationGuard } from '../../shell';
import { apiErrorFromBody, QuolvaneApiError } from '../../service/apiError';
import { offlineScopeKey, type OfflineScope } from '../../service/offlineScope';
import type { Outbox } from '../../service/outbox';
import type { ReplyObserver } from '../../service/transport';
import type { CardProvider } from '../../service/calls/cardTerminals';
import { cardAmountOf } from './cardAmount';
import {
  DECLINED_STATUS,
  intentEntry,
  intentState,
  latestIntent,
  TERMINAL_CANCEL_CACHE_PREFIX,
  TERMINAL_RECOVERY_CACHE_PREFIX,
  TERMINAL_RESPONSE_CACHE_PREFIX,
  UNKNOWN_REPLY_STATUS,
  type CardIntentEntry,
  type TerminalResponseMarker,
} from './cardIntentJournal';
import { cardIntentKey } from './cardIntentKey';
import type {
  CancellationEvidence,
  CardChargeRequest,
  CardPaymentBase,
  CardPaymentState,
  CardTerminalIntentsApi,
  RecoveryAction,
  TerminalRecoveryOutcome,
} from './cardIntentTypes';
import { canonicalJson } from '../core/canonicalJson';
import { reconcileCardIntent } from './cardReconciliation';
import { cardIntentPayloadSchema, cardTerminalSettingsSchema, type CardIntentPayload, type CardTerminalSettings } from './cardTerminals';
import { isRecord, type CheckoutPreview, type LiveServiceClient } from '../core/gatewayRecords';
import type { GatewayContext } from '../core/gatewayContext';
import { extractProviderIntentId } from './providerIntentId';
import { assertOpenRemoteShift } from '../register/remoteShift';

export const CARD_SCOPE_CHANGED_MESSAGE =
  'La sesión o caja cambió. El cobro se conserva para conciliación en su ámbito original.';
export const CONFIRM_CARD_CHARGE_MESSAGE = 'Confirma el importe y selecciona una terminal autorizada.';
export const RECOVERY_RUNNING_MESSAGE = 'Espera a que termine la comprobación del pago.';
export const CHARGE_RUNNING_MESSAGE = 'Espera a que termine la solicitud a la terminal.';
export const BALANCE_CHANGED_MESSAGE = 'El pedido o su saldo cambió antes de enviar el cobro. Revisa su detalle.';
export const RECOVERY_MISMATCH_MESSAGE = 'La respuesta no corresponde a este intento de pago.';
export const CHARGE_RELEASED_MESSAGE = 'Cobro enviado a terminal. Pendiente de confirmación canónica en Quolvane.';
export const CHARGE_RECEIVED_MESSAGE = 'La terminal recibió la solicitud. Quolvane todavía no confirma el pago.';
export const CHARGE_UNCONFIRMED_MESSAGE = 'No se pudo confirmar el cobro con la terminal.';
export const CHARGE_UNCERTAIN_PREFIX = 'No hay confirmación del pago. Se conserva el pedido y no se reenviará el cobro. ';

const DECLINED_HTTP_STATUS = 402;
const CENTS_PER_PESO = 100;
const MAX_PROVIDER_STATUS_LENGTH = 100;
const MAX_TRANSACTION_ID_LENGTH = 200;
const MAX_RECOVERY_MESSAGE_LENGTH = 1000;
const PROVIDER_INTENT_ID = /^[A-Za-z0-9_-]{1,200}$/;

/** The service client's calls this service makes beyond the live gateway's. */
export interface CardServiceClient extends LiveServiceClient {
  cardAvailability(): Promise<unknown>;
  chargeTerminal(provider: CardProvider, body: Record<string, unknown>, observe: ReplyObserver): Promise<unknown>;
}

/** The recovery endpoint's word on one charge; other members are not kept. */
export const cardRecoveryReplySchema = z.object({
  status: z.enum(['paid', 'not_charged', 'pending', 'needs_review']),
  providerIntentId: z.string().regex(PROVIDER_INTENT_ID).nullable(),
  orderDocumentId: nonEmptyTextSchema,
  reference: nonEmptyTextSchema,
  amountCents: z.int().min(1),
  providerStatus: z.string().max(MAX_PROVIDER_STATUS_LENGTH).optional(),
  transactionId: z.string().max(MAX_TRANSACTION_ID_LENGTH).optional(),
  cancelRequested: z.boolean(),
  message: z.string().max(MAX_RECOVERY_MESSAGE_LENGTH),
});
export type CardRecoveryReply = z.output<typeof cardRecoveryReplySchema>;

const chargeKeyOf = (scopeKey: string, orderId: string, amountCents: number) => `${scopeKey}:${orderId}:${amountCents}`;
const recoveryKeyOf = (scopeKey: string, orderId: string) => `${scopeKey}:${orderId}`;
const failureText = (failure: unknown) => (failure instanceof Error && failure.message ? failure.message : CHARGE_UNCONFIRMED_MESSAGE);

/** What the response marker keeps of a charge's reply. */
function replyMarker(provider: CardProvider, reply: unknown): TerminalResponseMarker {
  const fields = isRecord(reply) && !Array.isArray(reply) ? reply : {};
  return {
    status: typeof fields.status === 'string' ? fields.status : UNKNOWN_REPLY_STATUS,
    transactionId: typeof fields.transactionId === 'string' ? fields.transactionId : null,
    providerIntentId: extractProviderIntentId(provider, {
      providerIntentId: fields.providerIntentId ?? fields.orderId,
      transactionId: fields.transactionId,
    }),
  };
}

/** One charge in flight, from its release to its answer. */
interface ReleasedCharge {
  scope: OfflineScope;
  outbox: Outbox;
  payload: CardIntentPayload;
  key: string;
  base: CardPaymentBase;
}

export class CardTerminalIntents implements CardTerminalIntentsApi {
  private readonly gateway: GatewayContext<CardServiceClient>;
  private readonly guard: OperationGuard;
  // Keyed by scope key, order id and card amount.
  private readonly charges = new Map<string, Promise<CardPaymentState>>();
  // Keyed by scope key and order id.
  private readonly recoveries = new Map<string, Promise<TerminalRecoveryOutcome>>();

  constructor(gateway: GatewayContext<CardServiceClient>, guard: OperationGuard) {
    this.gateway = gateway;
    this.guard = guard;
  }

  async availability(): Promise<CardTerminalSettings> {
    const scope = this.gateway.offlineScope();
    const reply = await this.gateway.client.cardAvailability();
    this.assertScope(scope);
    return parseRecord(cardTerminalSettingsSchema, reply);
  }

  async start(request: CardChargeRequest): Promise<CardPaymentState> {
    const scope = this.gateway.offlineScope();
    const scopeKey = offlineScopeKey(scope);
    const { confirmation, terminal } = request;
    const preview = confirmation.preview;
    const amountCents = preview ? cardAmountOf(request.payment, preview.totals.totalCents) : 0;
    if (!preview || amountCents === 0 || confirmation.operatorConfirmed !== true || !terminal.enabled || !terminal.configured) {
      throw new Error(CONFIRM_CARD_CHARGE_MESSAGE);
    }
    if (this.recoveries.has(recoveryKeyOf(scopeKey, request.order.id))) throw new Error(RECOVERY_RUNNING_MESSAGE);
    const chargeKey = chargeKeyOf(scopeKey, request.order.id, amountCents);
    const running = this.charges.get(chargeKey);
    if (running) return running;
    const charge = this.guard
      .run(() => this.charge(scope, request, preview, amountCents))
      .finally(() => this.charges.delete(chargeKey));
    this.charges.set(chargeKey, charge);
    return charge;
  }

  restoreForOrder(orderId: string): Promise<CardPaymentState | null> {
    return this.guard.run(async () => {
      const { entry } = await this.newest(orderId);
      return entry && intentState(entry);
    });
  }

  restore(orderId: string, amountCents: number): Promise<CardPaymentState | null> {
    return this.guard.run(async () => {
      const { entry } = await this.newest(orderId, amountCents);
      return entry && intentState(entry);
    });
  }

  check(orderId: string, amountCents: number): Promise<CardPaymentState | null> {
    return this.guard.run(async () => {
      const { scope, outbox, entry } = await this.newest(orderId, amountCents);
      if (!entry) return null;
      const state = intentState(entry);
      if (state.status === 'approved') return state;
      return (await this.reconcile(scope, outbox, entry)) ?? state;
    });
  }

  async recover(orderId: string, action: RecoveryAction): Promise<TerminalRecoveryOutcome> {
    const scope = this.gateway.offlineScope();
    const recoveryKey = recoveryKeyOf(offlineScopeKey(scope), orderId);
    const running = this.recoveries.get(recoveryKey);
    if (running) return running;
    const recovery = this.guard
      .run(() => this.runRecovery(scope, orderId, action))
      .finally(() => this.recoveries.delete(recoveryKey));
    this.recoveries.set(recoveryKey, recovery);
    return recovery;
  }

  private assertScope(scope: OfflineScope): void {
    this.gateway.assertScope(scope, CARD_SCOPE_CHANGED_MESSAGE);
  }

  private reconcile(scope: OfflineScope, outbox: Outbox, entry: CardIntentEntry): Promise<CardPaymentState | null> {
    return reconcileCardIntent(this.gateway, scope, outbox, entry.payload, entry.operation.idempotencyKey, () => this.assertScope(scope));
  }

  /** The order's newest charge (of the amount, when given) in the current scope's journal. */
  private async newest(orderId: string, amountCents?: number) {
    const scope = this.gateway.offlineScope();
    const outbox = await this.gateway.journal(scope);
    const entry = latestIntent(await outbox.view(), offlineScopeKey(scope), orderId, amountCents);
    this.assertScope(scope);
    return { scope, outbox, entry };
  }

  private async charge(
    scope: OfflineScope,
    request: CardChargeRequest,
    preview: CheckoutPreview,
    amountCents: number,
  ): Promise<CardPaymentState> {
    const { order, payment, confirmation, terminal } = request;
    const scopeKey = offlineScopeKey(scope);
    const checkStep = () => {
      this.assertScope(scope);
      request.stepCheck?.();
    };
    request.stepCheck?.();
    const outbox = await this.gateway.journal(scope);
    const existing = latestIntent(await outbox.view(), scopeKey, order.id, amountCents);
    this.assertScope(scope);
    let attempt = 0;
    // A journalled charge that was never released has never left: the explicit start sends it now.
    if (existing && existing.operation.status !== 'pending') {
      const approved = await this.reconcile(scope, outbox, existing);
      if (approved) return approved;
      const state = intentState(existing);
      const cancelled = (await outbox.view()).cached(TERMINAL_CANCEL_CACHE_PREFIX + existing.operation.idempotencyKey) !== undefined;
      this.assertScope(scope);
      if (state.status !== DECLINED_STATUS || cancelled || request.retryAfterDecline !== true) return state;
      attempt = existing.payload.attempt + 1;
    } else if (existing) {
      attempt = existing.payload.attempt;
    }

    checkStep();
    const prepared = await this.gateway.prepareTerminalOrder(order, payment, confirmation);
    checkStep();
    if (prepared.totalCents !== preview.totals.totalCents || prepared.remainingCents < amountCents) {
      throw new Error(BALANCE_CHANGED_MESSAGE);
    }
    const base: CardPaymentBase = {
      localOrderId: order.id,
      previewSignature: preview.signature,
      scopeKey,
      totalCents: prepared.totalCents,
      existingOrderDocumentId: prepared.documentId,
      orderNumber: prepared.orderNumber,
      amountCents,
    };
    request.onPrepared?.(base);

    const payload = parseRecord(cardIntentPayloadSchema, {
      localOrderId: order.id,
      existingOrderDocumentId: prepared.documentId,
      orderNumber: prepared.orderNumber,
      previewSignature: preview.signature,
      scopeKey,
      terminalKey: terminal.key,
      provider: terminal.provider,
      cardAmountCents: amountCents,
      totalCents: prepared.totalCents,
      expectedRemainingCents: prepared.remainingCents - amountCents,
      attempt,
    });
    const key = await cardIntentKey(scope, order.id, amountCents, attempt);
    await assertOpenRemoteShift(this.gateway.client, request.expectedRegisterSessionId ?? confirmation.expectedSessionId);
    this.assertScope(scope);

    // Sorted members, so that the journal's comparison of a repeated payload sees the same text.
    await outbox.enqueue('CARD_INTENT', canonicalJson(payload) as Record<string, unknown>, key);
    this.assertScope(scope);
    // Every check that can stop the charge runs before the claim: a claimed charge is sent at once.
    await this.gateway.assertOrvixRecoveryNotArchived(order.id, scope);
    checkStep();
    await outbox.claimNonIdempotent(key, CHARGE_RELEASED_MESSAGE);
    return this.send({ scope, outbox, payload, key, base });
  }

  /** Sends a released charge once; from here every failure is an answer, never a throw, but a scope change after a marker. */
  private async send(charge: ReleasedCharge): Promise<CardPaymentState> {
    const { scope, outbox, payload, key, base } = charge;
    const state = { ...base, terminalIntentKey: key };
    let marked = false;
    const mark = async (marker: TerminalResponseMarker) => {
      await outbox.cache(TERMINAL_RESPONSE_CACHE_PREFIX + key, marker);
      marked = true;
    };
    // Kept from the raw reply before the client's session check can drop it.
    const observe: ReplyObserver = async ({ status, body }) => {
      if (status >= 200 && status <= 299) return mark(replyMarker(payload.provider, body));
      const providerIntentId = apiErrorFromBody(body, status).providerIntentId;
      if (providerIntentId !== undefined) await mark({ status: UNKNOWN_REPLY_STATUS, transactionId: null, providerIntentId });
    };
    try {
      const body: Record<string, unknown> = {
        amount: payload.cardAmountCents / CENTS_PER_PESO,
        reference: payload.orderNumber,
        terminalKey: payload.terminalKey,
        branchDocumentId: scope.branchId,
        expectedUserId: scope.userId,
      };
      if (this.gateway.client.isOrvixDevice) body.orderDocumentId = payload.existingOrderDocumentId;
      const reply = await this.gateway.client.chargeTerminal(payload.provider, body, observe);
      this.assertScope(scope);
      if (!isRecord(reply) || Array.isArray(reply)) throw new Error(CHARGE_UNCONFIRMED_MESSAGE);
      const approved = await reconcileCardIntent(this.gateway, scope, outbox, payload, key, () => this.assertScope(scope));
      return approved ?? { ...state, status: 'pending', message: CHARGE_RECEIVED_MESSAGE };
    } catch (failure) {
      const providerIntentId = failure instanceof QuolvaneApiError ? failure.providerIntentId : undefined;
      if (providerIntentId !== undefined) {
        if (!marked) await mark({ status: UNKNOWN_REPLY_STATUS, transactionId: null, providerIntentId });
        this.assertScope(scope);
      }
      const message = failureText(failure);
      if (failure instanceof QuolvaneApiError && failure.status === DECLINED_HTTP_STATUS) {
        await outbox.resolve(key, { status: DECLINED_STATUS, message });
        return { ...state, status: 'declined', message };
      }
      return { ...state, status: 'uncertain', message: CHARGE_UNCERTAIN_PREFIX + message };
    }
  }

  private async runRecovery(scope: OfflineScope, orderId: string, action: RecoveryAction): Promise<TerminalRecoveryOutcome> {
    const scopeKey = offlineScopeKey(scope);
    const outbox = await this.gateway.journal(scope);
    const entry = latestIntent(await outbox.view(), scopeKey, orderId);
    this.assertScope(scope);
    if (!entry) return { status: 'needs_review', payment: null };
    const { payload } = entry;
    if (this.charges.has(chargeKeyOf(scopeKey, orderId, payload.cardAmountCents))) throw new Error(CHARGE_RUNNING_MESSAGE);
    const approved = await this.reconcile(scope, outbox, entry);
    if (approved) return { status: 'paid', payment: approved };

    const key = entry.operation.idempotencyKey;
    const cancelName = TERMINAL_CANCEL_CACHE_PREFIX + key;
    const sent: RecoveryAction = action === 'cancel' && (await outbox.view()).cached(cancelName) === undefined ? 'cancel' : 'check';
    if (sent === 'cancel') {
      await outbox.cache(cancelName, {
        requestedAt: new Date(this.gateway.now()).toISOString(),
        localOrderId: payload.localOrderId,
        existingOrderDocumentId: payload.existingOrderDocumentId,
      });
      this.assertScope(scope);
    }
    const journal = await outbox.view();
    this.assertScope(scope);
    const cancelRequested = journal.cached(cancelName) !== undefined;
    const current = intentEntry(journal, key) ?? entry;
    const providerIntentId = extractProviderIntentId(payload.provider, journal.cached(TERMINAL_RESPONSE_CACHE_PREFIX + key));
    if (providerIntentId === null) return { status: 'needs_review', payment: intentState(current), cancelRequested };

    const reply = parseRecord(
      cardRecoveryReplySchema,
      await this.gateway.client.recoverTerminal({
        action: sent,
        provider: payload.provider,
        providerIntentId,
        orderDocumentId: payload.existingOrderDocumentId,
        terminalKey: payload.terminalKey,
        amountCents: payload.cardAmountCents,
        reference: payload.orderNumber,
        expectedUserId: scope.userId,
      }),
    );
    this.assertScope(scope);
    const matches =
      reply.orderDocumentId === payload.existingOrderDocumentId &&
      reply.reference === payload.orderNumber &&
      reply.amountCents === payload.cardAmountCents &&
      (reply.providerIntentId === null || reply.providerIntentId === providerIntentId);
    if (!matches) throw new Error(RECOVERY_MISMATCH_MESSAGE);
    await outbox.cache(TERMINAL_RECOVERY_CACHE_PREFIX + key, { ...reply, observedAt: new Date(this.gateway.now()).toISOString() });
    this.assertScope(scope);

    if (reply.status === 'paid') {
      const paid = await this.reconcile(scope, outbox, current);
      return { status: 'paid', payment: paid ?? intentState(current), cancelRequested };
    }
    const outcome: TerminalRecoveryOutcome = { status: reply.status, payment: intentState(current), cancelRequested };
    if (reply.status === 'not_charged' && reply.providerIntentId !== null) {
      outcome.evidence = evidenceOf(current, reply.providerIntentId);
    }
    return outcome;
  }
}

function evidenceOf({ operation, payload }: CardIntentEntry, providerIntentId: string): CancellationEvidence {
  return {
    localOrderId: payload.localOrderId,
    existingOrderDocumentId: payload.existingOrderDocumentId,
    terminalIntentKey: operation.idempotencyKey,
    scopeKey: payload.scopeKey,
    totalCents: payload.totalCents,
    amountCents: payload.cardAmountCents,
    reference: payload.orderNumber,
    provider: payload.provider,
    providerIntentId,
  };
}
