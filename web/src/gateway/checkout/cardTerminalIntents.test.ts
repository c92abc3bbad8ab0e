import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import type { Payment } from '../../domain';
import { QuolvaneApiError } from '../../service/apiError';
import { offlineScopeKey } from '../../service/offlineScope';
import { registerClient, ScriptedTransport, testScope } from '../../service/testing';
import type { ServiceResponse } from '../../service/transport';
import { cardAmountOf } from './cardAmount';
import {
  AWAITING_CONFIRMATION_MESSAGE,
  MIXED_AMOUNTS_MESSAGE,
  OTHER_REGISTER_INTENT_MESSAGE,
  TERMINAL_CANCEL_CACHE_PREFIX,
  TERMINAL_RECOVERY_CACHE_PREFIX,
  TERMINAL_RESPONSE_CACHE_PREFIX,
} from './cardIntentJournal';
import { cardIntentKey } from './cardIntentKey';
import { CLIP_TERMINAL, cardHarness, type CardHarness, type ChargeCall } from './cardIntentsTesting';
import { OTHER_SCOPE_INTENT_MESSAGE } from './cardReconciliation';
import {
  BALANCE_CHANGED_MESSAGE,
  CARD_SCOPE_CHANGED_MESSAGE,
  CHARGE_RECEIVED_MESSAGE,
  CHARGE_RELEASED_MESSAGE,
  CHARGE_RUNNING_MESSAGE,
  CHARGE_UNCERTAIN_PREFIX,
  CONFIRM_CARD_CHARGE_MESSAGE,
  RECOVERY_MISMATCH_MESSAGE,
  RECOVERY_RUNNING_MESSAGE,
} from './cardTerminalIntents';
import { extractProviderIntentId } from './providerIntentId';

const CLIP_INTENT = 'pinpad-7f3a9c';

/** The newest service order of the in-memory service: the one the charge pays. */
const lastOrderId = (harness: CardHarness) => [...harness.service.orders.keys()].at(-1)!;

/** A provider that charges the card: the service records the payment and the reply names it. */
const approve =
  (harness: CardHarness, method = 'card') =>
  (call: ChargeCall) => {
    harness.service.payByCard(lastOrderId(harness), Math.round((call.body.amount as number) * 100), 'tx-approved', 'completed', method);
    return { status: 200, body: { status: 'approved', transactionId: 'tx-approved', providerIntentId: CLIP_INTENT } };
  };

async function journal(harness: CardHarness) {
  return harness.cardGateway.outbox().snapshot();
}

describe('cardIntentKey', () => {
  const scope = testScope();
  it('hashes scope, order and amount in written order, 75 characters, with ":N" after the first attempt', async () => {
    const orderId = '190b2818-907b-478b-8389-c2843061e6e8';
    const { tenantId, branchId, userId, deviceId, registerId } = scope;
    const text = JSON.stringify({ scope: { tenantId, branchId, userId, deviceId, registerId }, orderId, amount: 9800 });
    const expected = `zelto-card:${createHash('sha256').update(text, 'utf8').digest('hex')}`;
    const first = await cardIntentKey(scope, orderId, 9800, 0);
    expect(first).toBe(expected);
    expect(first).toHaveLength(75);
    expect(await cardIntentKey(scope, orderId, 9800, 1)).toBe(`${expected}:1`);
    expect(await cardIntentKey(scope, orderId, 9800, 12)).toBe(`${expected}:12`);
    expect(await cardIntentKey(scope, orderId, 9801, 0)).not.toBe(expected);
  });
});

describe('extractProviderIntentId', () => {
  it.each<[string, 'clip' | 'mercado_pago_point', unknown, string | null]>([
    ['the reply id', 'clip', { providerIntentId: 'abc_DEF-1', transactionId: 'pinpad-x' }, 'abc_DEF-1'],
    ['a clip transaction id', 'clip', { transactionId: 'pinpad-42' }, 'pinpad-42'],
    ['not a clip id of another form', 'clip', { transactionId: 'ORD123' }, null],
    ['a point order id', 'mercado_pago_point', { transactionId: 'ORD01JQ' }, 'ORD01JQ'],
    ['a point order id without its prefix', 'mercado_pago_point', { transactionId: 'MP-ORDER-ORD01JQ' }, 'ORD01JQ'],
    ['not a point id of the clip form', 'mercado_pago_point', { transactionId: 'MP-ORDER-pinpad-1' }, null],
    ['an id with a space falls back to the transaction', 'clip', { providerIntentId: 'a b', transactionId: 'pinpad-1' }, 'pinpad-1'],
    ['an id above 200 characters', 'clip', { providerIntentId: 'a'.repeat(201) }, null],
    ['a clip id above 190 characters after its prefix', 'clip', { transactionId: `pinpad-${'a'.repeat(191)}` }, null],
    ['a list', 'clip', [{ providerIntentId: 'abc' }], null],
    ['nothing', 'clip', null, null],
  ])('%s', (_name, provider, reply, expected) => {
    expect(extractProviderIntentId(provider, reply)).toBe(expected);
  });
});

describe('cardAmountOf', () => {
  it.each<[string, Payment, number]>([
    ['a card payment charges the whole total', { method: 'card', operatorConfirmed: true }, 9800],
    ['cash charges nothing', { method: 'cash', receivedCents: 10_000 }, 0],
    [
      'a mixed payment charges its card parts',
      { method: 'mixed', simulationAcknowledged: true, parts: [{ method: 'cash', amountCents: 1800 }, { method: 'card', amountCents: 8000 }] },
      8000,
    ],
  ])('%s', (_name, payment, expected) => {
    expect(cardAmountOf(payment, 9800)).toBe(expected);
  });
});

describe('CardTerminalIntents.start', () => {
  it('journals and releases the charge before it leaves, and reports it approved once the service records it', async () => {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    let releasedBeforeSend = false;
    harness.script.push(async (call) => {
      const entry = (await journal(harness)).operations.find((operation) => operation.kind === 'CARD_INTENT');
      releasedBeforeSend = entry?.status === 'conflict' && entry.lastError === CHARGE_RELEASED_MESSAGE;
      return approve(harness)(call);
    });
    const prepared: unknown[] = [];
    const state = await harness.intents.start({ ...request, onPrepared: (base) => prepared.push(base) });

    const scope = harness.cardGateway.offlineScope();
    const key = await cardIntentKey(scope, request.order.id, 5000, 0);
    const documentId = lastOrderId(harness);
    expect(releasedBeforeSend).toBe(true);
    expect(state).toEqual({
      localOrderId: request.order.id,
      previewSignature: request.confirmation.preview!.signature,
      scopeKey: offlineScopeKey(scope),
      totalCents: 5000,
      existingOrderDocumentId: documentId,
      orderNumber: harness.service.orders.get(documentId)!.order_number,
      amountCents: 5000,
      status: 'approved',
      terminalIntentKey: key,
      transactionId: 'tx-approved',
    });
    expect(prepared).toHaveLength(1);
    expect(harness.charges).toEqual([
      {
        provider: 'clip',
        body: { amount: 50, reference: state.orderNumber, terminalKey: 'clip-ana', branchDocumentId: scope.branchId, expectedUserId: scope.userId },
      },
    ]);
    const stored = await journal(harness);
    const entry = stored.operations.find((operation) => operation.idempotencyKey === key)!;
    expect(entry).toMatchObject({ status: 'synced', result: { ...state, paymentDocumentId: 'pay-1' } });
    // Sorted members: the journal compares a repeated payload by its text.
    expect(Object.keys(entry.payload)).toEqual([...Object.keys(entry.payload)].sort());
    expect(stored.cache[TERMINAL_RESPONSE_CACHE_PREFIX + key]).toEqual({ status: 'approved', transactionId: 'tx-approved', providerIntentId: CLIP_INTENT });
    // A start again only reads it back.
    expect(await harness.intents.start(request)).toEqual(state);
    expect(harness.charges).toHaveLength(1);
  });

  it('runs two starts of one order and amount as one: one preparation, one entry, one request', async () => {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    harness.script.push(approve(harness));
    const [first, second] = await Promise.all([harness.intents.start(request), harness.intents.start(request)]);
    expect(second).toBe(first);
    expect(harness.service.creates).toBe(1);
    expect(harness.charges).toHaveLength(1);
    expect((await journal(harness)).operations.filter((operation) => operation.kind === 'CARD_INTENT')).toHaveLength(1);
  });

  it('keeps a reply without status or transaction as pending until the service records the payment', async () => {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    harness.script.push(() => ({ status: 200, body: {} }));
    const state = await harness.intents.start(request);
    expect(state).toMatchObject({ status: 'pending', message: CHARGE_RECEIVED_MESSAGE });
    expect((await journal(harness)).cache[TERMINAL_RESPONSE_CACHE_PREFIX + state.terminalIntentKey]).toEqual({
      status: 'unknown',
      transactionId: null,
      providerIntentId: null,
    });
    expect(await harness.intents.restore(request.order.id, 5000)).toMatchObject({ status: 'uncertain', message: CHARGE_RELEASED_MESSAGE });

    harness.service.payByCard(state.existingOrderDocumentId, 5000, 'tx-late');
    expect(await harness.intents.check(request.order.id, 5000)).toMatchObject({ status: 'approved', transactionId: 'tx-late' });
    expect(await harness.intents.restoreForOrder(request.order.id)).toMatchObject({ status: 'approved', transactionId: 'tx-late' });
    expect(harness.charges).toHaveLength(1);
  });

  it('records a 402 as declined, sends nothing more unless asked, and retries under the next key', async () => {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    const refusal = { error: 'Tarjeta rechazada por el banco.', providerIntentId: CLIP_INTENT };
    harness.script.push(() => ({ status: 402, body: refusal }));
    const declined = await harness.intents.start(request);
    expect(declined).toMatchObject({ status: 'declined', message: 'Tarjeta rechazada por el banco.' });
    const stored = await journal(harness);
    expect(stored.cache[TERMINAL_RESPONSE_CACHE_PREFIX + declined.terminalIntentKey]).toEqual({
      status: 'unknown',
      transactionId: null,
      providerIntentId: CLIP_INTENT,
    });
    expect(stored.operations.at(-1)).toMatchObject({ status: 'synced', result: { status: 'declined', message: refusal.error } });

    expect(await harness.intents.start(request)).toEqual(declined);
    expect(harness.charges).toHaveLength(1);

    harness.script.push(() => ({ status: 402, body: { error: 'Fondos insuficientes.' } }), approve(harness));
    const second = await harness.intents.start({ ...request, retryAfterDecline: true });
    expect(second.terminalIntentKey).toBe(`${declined.terminalIntentKey}:1`);
    const third = await harness.intents.start({ ...request, retryAfterDecline: true });
    expect(third).toMatchObject({ status: 'approved', terminalIntentKey: `${declined.terminalIntentKey}:2` });
    const attempts = (await journal(harness)).operations.map((operation) => operation.payload.attempt);
    expect(attempts.slice(-3)).toEqual([0, 1, 2]);
    expect(harness.charges).toHaveLength(3);
  });

  it('makes no new attempt after a decline once a cancellation was asked', async () => {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    harness.script.push(() => ({ status: 402, body: { error: 'Rechazada.' } }));
    const declined = await harness.intents.start(request);
    await harness.intents.recover(request.order.id, 'cancel');
    expect(await harness.intents.start({ ...request, retryAfterDecline: true })).toEqual(declined);
    expect(harness.charges).toHaveLength(1);
  });

  it('reports a lost reply as uncertain and never sends the charge again', async () => {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    harness.script.push(() => new QuolvaneApiError('No se pudo conectar con Quolvane.', 503));
    const state = await harness.intents.start(request);
    expect(state).toMatchObject({ status: 'uncertain', message: `${CHARGE_UNCERTAIN_PREFIX}No se pudo conectar con Quolvane.` });
    expect(await harness.intents.start(request)).toMatchObject({ status: 'uncertain', message: CHARGE_RELEASED_MESSAGE });
    expect(await harness.intents.start({ ...request, retryAfterDecline: true })).toMatchObject({ status: 'uncertain' });
    expect(harness.charges).toHaveLength(1);
  });

  it.each<[string, (request: Awaited<ReturnType<CardHarness['chargeRequest']>>) => object]>([
    ['a payment with no card part', () => ({ payment: { method: 'cash', receivedCents: 10_000 } })],
    ['an unconfirmed operator', (request) => ({ confirmation: { ...request.confirmation, operatorConfirmed: false } })],
    ['a confirmation without the preview', (request) => ({ confirmation: { ...request.confirmation, preview: undefined } })],
    ['a disabled terminal', () => ({ terminal: { ...CLIP_TERMINAL, enabled: false } })],
    ['a terminal not configured', () => ({ terminal: { ...CLIP_TERMINAL, configured: false } })],
  ])('refuses %s before any request', async (_name, change) => {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    await expect(harness.intents.start({ ...request, ...change(request) })).rejects.toThrow(CONFIRM_CARD_CHARGE_MESSAGE);
    expect(harness.service.creates).toBe(0);
    expect(harness.charges).toHaveLength(0);
  });

  it('refuses a charge above what the prepared order still owes', async () => {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    const client = harness.cardGateway.client;
    const create = client.createOrder;
    // The service takes a payment of its own with the order: less remains than the card would pay.
    client.createOrder = async (body) => {
      const created = await create(body);
      Object.assign(harness.service.orders.get(created.data.documentId)!, { paid: 1000, remaining: 4000 });
      return created;
    };
    await expect(harness.intents.start(request)).rejects.toThrow(BALANCE_CHANGED_MESSAGE);
    expect((await journal(harness)).operations.some((operation) => operation.kind === 'CARD_INTENT')).toBe(false);
    expect(harness.charges).toHaveLength(0);
  });

  it('sends a journalled charge that was never released on the next start, once', async () => {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    let checks = 0;
    // The last step check before the claim stops the first start.
    const stopBeforeClaim = () => {
      checks += 1;
      if (checks === 4) throw new Error('Se canceló el cobro.');
    };
    await expect(harness.intents.start({ ...request, stepCheck: stopBeforeClaim })).rejects.toThrow('Se canceló el cobro.');
    // Read back as never sent: it cannot have reached the provider.
    expect(await harness.intents.restoreForOrder(request.order.id)).toMatchObject({
      status: 'pending',
      message: AWAITING_CONFIRMATION_MESSAGE,
      unsent: true,
    });
    expect(harness.charges).toHaveLength(0);

    harness.script.push(approve(harness));
    const state = await harness.intents.start(request);
    expect(state.status).toBe('approved');
    expect(state.terminalIntentKey).toBe(await cardIntentKey(harness.cardGateway.offlineScope(), request.order.id, 5000, 0));
    expect(harness.charges).toHaveLength(1);
    expect((await harness.intents.restoreForOrder(request.order.id))?.unsent).toBeUndefined();
  });

  it('fails with the scope text when the register changes before the release, and sends nothing', async () => {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    const start = harness.intents.start({ ...request, onPrepared: () => harness.switchRegister('register-2') });
    await expect(start).rejects.toThrow(CARD_SCOPE_CHANGED_MESSAGE);
    expect(harness.charges).toHaveLength(0);
  });

  it.each<[string, { status: number; body: Record<string, unknown> }, boolean]>([
    ['a reply: the charge stays uncertain', { status: 200, body: { status: 'pending', providerIntentId: CLIP_INTENT } }, false],
    ['a refusal naming an intent: the start fails', { status: 402, body: { error: 'Rechazada.', providerIntentId: CLIP_INTENT } }, true],
  ])('keeps the marker of %s once the register changed meanwhile, and the entry released', async (_name, reply, fails) => {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    const scope = harness.cardGateway.offlineScope();
    harness.script.push(() => {
      harness.switchRegister('register-2');
      return reply;
    });
    const start = harness.intents.start(request);
    if (fails) await expect(start).rejects.toThrow(CARD_SCOPE_CHANGED_MESSAGE);
    else await expect(start).resolves.toMatchObject({ status: 'uncertain', message: CHARGE_UNCERTAIN_PREFIX + CARD_SCOPE_CHANGED_MESSAGE });
    const stored = await harness.cardGateway.outbox(scope).snapshot();
    const entry = stored.operations.at(-1)!;
    expect(entry).toMatchObject({ kind: 'CARD_INTENT', status: 'conflict' });
    expect(stored.cache[TERMINAL_RESPONSE_CACHE_PREFIX + entry.idempotencyKey]).toMatchObject({ providerIntentId: CLIP_INTENT });
  });
});

describe('reconciliation of a charge', () => {
  async function uncertainCharge() {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    harness.script.push(() => new Error('Sin conexión.'));
    const state = await harness.intents.start(request);
    return { harness, request, state, order: harness.service.orders.get(state.existingOrderDocumentId)! };
  }

  it.each<[string, string, boolean]>([
    ['card', 'card', true],
    ['debit', 'debit', true],
    ['debit_card', 'debit_card', true],
    ['credit_card', 'credit_card', true],
    ['cash', 'cash', false],
  ])('accepts a completed payment of method %s: %s', async (_name, method, accepted) => {
    const { harness, request, state } = await uncertainCharge();
    harness.service.payByCard(state.existingOrderDocumentId, 5000, 'tx-1', 'completed', method);
    expect((await harness.intents.check(request.order.id, 5000))?.status).toBe(accepted ? 'approved' : 'uncertain');
  });

  it.each<[string, (context: Awaited<ReturnType<typeof uncertainCharge>>) => void]>([
    ['paid and remaining that do not add up to the total', ({ order }) => Object.assign(order, { remaining: 100 })],
    ['a remaining balance above the expected one', ({ order }) => Object.assign(order, { paid: 0, remaining: 5000 })],
    ['a cancelled order', ({ order }) => Object.assign(order, { order_status: 'canceled' })],
    ['a refunded order', ({ order }) => Object.assign(order, { order_status: 'refunded' })],
    ['a payment of another purpose', ({ harness }) => (harness.service.receipts[0]!.payment.purpose = 'credit_payment')],
    ['a payment of another branch', ({ harness }) => (harness.service.receipts[0]!.branch.documentId = 'branch-otra')],
    ['a payment of another tenant', ({ harness }) => (harness.service.receipts[0]!.tenant.tenantId = 'tenant-2')],
    ['a payment not completed', ({ harness }) => (harness.service.receipts[0]!.payment.status = 'pending')],
    ['a blank transaction id', ({ harness }) => (harness.service.receipts[0]!.payment.transactionId = '  ')],
    ['a payment of another amount', ({ harness }) => (harness.service.receipts[0]!.payment.amount = 4999)],
  ])('finds no charge with %s', async (_name, change) => {
    const context = await uncertainCharge();
    context.harness.service.payByCard(context.state.existingOrderDocumentId, 5000, 'tx-1', 'completed', 'card');
    change(context);
    expect(await context.harness.intents.check(context.request.order.id, 5000)).toMatchObject({ status: 'uncertain' });
  });
});

describe('the journal of an order', () => {
  async function withIntent(change: (payload: Record<string, unknown>) => void) {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    harness.script.push(() => new Error('Sin conexión.'));
    await harness.intents.start(request);
    const outbox = harness.cardGateway.outbox();
    await outbox.transaction((state) => {
      const copy = { ...structuredClone(state.operations.at(-1)!), id: crypto.randomUUID() };
      copy.idempotencyKey = `${copy.idempotencyKey}:9`;
      copy.payload.attempt = 9;
      change(copy.payload);
      state.operations.push(copy);
    });
    return { harness, request };
  }

  it('refuses an order with an intent of another register', async () => {
    const { harness, request } = await withIntent((payload) => (payload.scopeKey = offlineScopeKey(testScope())));
    await expect(harness.intents.restoreForOrder(request.order.id)).rejects.toThrow(OTHER_REGISTER_INTENT_MESSAGE);
    // With its amount the newest intent is still read.
    await expect(harness.intents.restore(request.order.id, 5000)).resolves.toMatchObject({ status: 'uncertain' });
    await expect(harness.intents.check(request.order.id, 5000)).rejects.toThrow(OTHER_SCOPE_INTENT_MESSAGE);
  });

  it('refuses an order with intents of different amounts', async () => {
    const { harness, request } = await withIntent((payload) => (payload.cardAmountCents = 4000));
    await expect(harness.intents.restoreForOrder(request.order.id)).rejects.toThrow(MIXED_AMOUNTS_MESSAGE);
    await expect(harness.intents.recover(request.order.id, 'check')).rejects.toThrow(MIXED_AMOUNTS_MESSAGE);
  });

  it('answers nothing for an order without intents', async () => {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    expect(await harness.intents.restoreForOrder(request.order.id)).toBeNull();
    expect(await harness.intents.check(request.order.id, 5000)).toBeNull();
    expect(await harness.intents.recover(request.order.id, 'cancel')).toEqual({ status: 'needs_review', payment: null });
  });
});

describe('CardTerminalIntents.recover', () => {
  async function uncertain(reply: Record<string, unknown> | Error) {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    harness.script.push(() => (reply instanceof Error ? reply : { status: 200, body: reply }));
    const state = await harness.intents.start(request);
    const recoveryReply = (status: string, overrides: Record<string, unknown> = {}) => {
      harness.service.recoveryReply = {
        status,
        providerIntentId: CLIP_INTENT,
        orderDocumentId: state.existingOrderDocumentId,
        reference: state.orderNumber,
        amountCents: 5000,
        cancelRequested: false,
        message: 'Respuesta del proveedor.',
        ...overrides,
      };
    };
    return { harness, request, state, recoveryReply };
  }

  it('asks the provider with the journalled intent and keeps its answer', async () => {
    const { harness, request, state, recoveryReply } = await uncertain({ status: 'pending', providerIntentId: CLIP_INTENT });
    recoveryReply('pending');
    const outcome = await harness.intents.recover(request.order.id, 'check');
    expect(outcome).toEqual({ status: 'pending', payment: { ...state, status: 'uncertain', message: CHARGE_RELEASED_MESSAGE }, cancelRequested: false });
    const scope = harness.cardGateway.offlineScope();
    expect(harness.service.recoveries).toEqual([
      {
        action: 'check',
        provider: 'clip',
        providerIntentId: CLIP_INTENT,
        orderDocumentId: state.existingOrderDocumentId,
        terminalKey: 'clip-ana',
        amountCents: 5000,
        reference: state.orderNumber,
        expectedUserId: scope.userId,
      },
    ]);
    const marker = (await journal(harness)).cache[TERMINAL_RECOVERY_CACHE_PREFIX + state.terminalIntentKey];
    expect(marker).toMatchObject({ status: 'pending', providerIntentId: CLIP_INTENT, observedAt: '2026-03-01T12:00:00.000Z' });
  });

  it('cancels once, then only checks, and gives the evidence of a charge not made', async () => {
    const { harness, request, state, recoveryReply } = await uncertain({ status: 'pending', transactionId: CLIP_INTENT });
    recoveryReply('pending');
    expect(await harness.intents.recover(request.order.id, 'cancel')).toMatchObject({ status: 'pending', cancelRequested: true });
    recoveryReply('not_charged', { cancelRequested: true });
    const outcome = await harness.intents.recover(request.order.id, 'cancel');
    expect(harness.service.recoveries.map((body) => body.action)).toEqual(['cancel', 'check']);
    expect(outcome).toMatchObject({ status: 'not_charged', cancelRequested: true });
    expect(outcome.evidence).toEqual({
      localOrderId: request.order.id,
      existingOrderDocumentId: state.existingOrderDocumentId,
      terminalIntentKey: state.terminalIntentKey,
      scopeKey: state.scopeKey,
      totalCents: 5000,
      amountCents: 5000,
      reference: state.orderNumber,
      provider: 'clip',
      providerIntentId: CLIP_INTENT,
    });
    expect((await journal(harness)).cache[TERMINAL_CANCEL_CACHE_PREFIX + state.terminalIntentKey]).toEqual({
      requestedAt: '2026-03-01T12:00:00.000Z',
      localOrderId: request.order.id,
      existingOrderDocumentId: state.existingOrderDocumentId,
    });
  });

  it('sends nothing without a provider intent on record, but keeps the cancellation asked', async () => {
    const { harness, request } = await uncertain(new Error('Sin conexión.'));
    const outcome = await harness.intents.recover(request.order.id, 'cancel');
    expect(outcome).toMatchObject({ status: 'needs_review', cancelRequested: true, payment: { status: 'uncertain' } });
    expect(outcome.evidence).toBeUndefined();
    expect(harness.service.recoveries).toHaveLength(0);
  });

  it('answers paid from the service record, before and after asking the provider', async () => {
    const { harness, request, state, recoveryReply } = await uncertain({ status: 'pending', providerIntentId: CLIP_INTENT });
    recoveryReply('paid');
    expect(await harness.intents.recover(request.order.id, 'check')).toMatchObject({
      status: 'paid',
      payment: { status: 'uncertain' },
      cancelRequested: false,
    });
    harness.service.payByCard(state.existingOrderDocumentId, 5000, 'tx-paid');
    expect(await harness.intents.recover(request.order.id, 'cancel')).toEqual({
      status: 'paid',
      payment: { ...state, status: 'approved', transactionId: 'tx-paid', message: undefined },
    });
    expect(harness.service.recoveries).toHaveLength(1);
  });

  it.each<[string, Record<string, unknown>]>([
    ['another order', { orderDocumentId: 'order-99' }],
    ['another reference', { reference: 'V-99' }],
    ['another amount', { amountCents: 4999 }],
    ['another provider intent', { providerIntentId: 'pinpad-otro' }],
  ])('refuses a reply for %s', async (_name, overrides) => {
    const { harness, request, state, recoveryReply } = await uncertain({ status: 'pending', providerIntentId: CLIP_INTENT });
    recoveryReply('not_charged', overrides);
    await expect(harness.intents.recover(request.order.id, 'check')).rejects.toThrow(RECOVERY_MISMATCH_MESSAGE);
    expect((await journal(harness)).cache[TERMINAL_RECOVERY_CACHE_PREFIX + state.terminalIntentKey]).toBeUndefined();
  });

  it('keeps a charge and a recovery of one order apart', async () => {
    const harness = cardHarness();
    const request = await harness.chargeRequest();
    let answer!: () => void;
    harness.script.push(() => new Promise((resolve) => (answer = () => resolve({ status: 200, body: { status: 'pending' } }))));
    const charge = harness.intents.start(request);
    await expect.poll(() => harness.charges.length).toBe(1);
    await expect(harness.intents.recover(request.order.id, 'check')).rejects.toThrow(CHARGE_RUNNING_MESSAGE);
    answer();
    await charge;

    let release: (() => void) | undefined;
    const client = harness.cardGateway.client;
    const read = client.order;
    client.order = async (id) => {
      await new Promise<void>((resolve) => (release = resolve));
      return read(id);
    };
    const recovery = harness.intents.recover(request.order.id, 'check');
    const joined = harness.intents.recover(request.order.id, 'check');
    await expect(harness.intents.start(request)).rejects.toThrow(RECOVERY_RUNNING_MESSAGE);
    await expect.poll(() => release !== undefined).toBe(true);
    release!();
    expect(await joined).toBe(await recovery);
  });
});

describe('a charge through the service client', () => {
  it.each<[string, ServiceResponse]>([
    ['a reply', { status: 200, body: { status: 'pending', providerIntentId: CLIP_INTENT } }],
    ['a refusal', { status: 402, body: { error: 'Rechazada.', providerIntentId: CLIP_INTENT } }],
  ])('hands over %s before a session change drops it', async (_name, response) => {
    const transport = new ScriptedTransport();
    const { client } = registerClient(transport);
    transport.answer('POST /api/mobile/clip/payment', () => {
      client.disconnect();
      return response;
    });
    const seen: ServiceResponse[] = [];
    const charge = client.chargeTerminal('clip', { amount: 50 }, async (reply) => {
      seen.push(reply);
    });
    await expect(charge).rejects.toMatchObject({ code: 'SCOPE_CHANGED' });
    expect(seen).toEqual([response]);
  });
});
