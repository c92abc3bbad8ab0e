import { describe, expect, it, vi } from 'vitest';
import { SETTLED_KEEP_COUNT, SETTLED_KEEP_MS } from '../../workspace';
import { offlineScopeKey } from '../../service/offlineScope';
import { OutboxConflictError } from '../../service/outbox';
import {
  cardPayment,
  cashPayment,
  confirmation,
  gatewayHarness,
  journalCardIntent,
  type GatewayHarness,
  liveOrder,
  terminalOrder,
} from '../core/gatewayTesting';
import type { Order } from '../../domain';
import { LiveWorkspaceRepository } from '../../service/liveWorkspaceRepository';
import { testSnapshot } from '../../workspace/testing/snapshots';
import type { NotChargedEvidence } from '../core/gatewayRecords';
import { LiveGateway } from '../core/liveGateway';
import { compactSettledEntries } from '../core/journalGrowth';
import { HANDOFF_CACHE_PREFIX, TERMINAL_CHECKOUT_CACHE_PREFIX, TERMINAL_RESPONSE_CACHE_PREFIX } from '../core/gatewayContext';
import {
  BANK_IDENTITY_CHANGED_MESSAGE,
  EVIDENCE_MISMATCH_MESSAGE,
  KEPT_FOR_REVIEW_MESSAGE,
  NO_FINAL_ANSWER_MESSAGE,
  NOTHING_TO_KEEP_MESSAGE,
  PAYMENT_EVIDENCE_MESSAGE,
  PROOF_MISMATCH_MESSAGE,
  REVIEW_RECORD_MISSING_MESSAGE,
} from './orvixRecovery';

/** A terminal sale prepared at the service with one unanswered card charge of its whole total. */
async function preparedWithIntent(order = liveOrder()) {
  const harness = gatewayHarness({ isOrvixDevice: true });
  const preview = await harness.gateway.preview(order);
  const result = await harness.gateway.prepareTerminalOrder(order, cardPayment, confirmation(preview));
  const key = await journalCardIntent(harness.gateway, order, preview, result, { amountCents: 5000, approved: false });
  const evidence: NotChargedEvidence = {
    localOrderId: order.id,
    existingOrderDocumentId: result.documentId,
    terminalIntentKey: key,
    scopeKey: offlineScopeKey(harness.gateway.offlineScope()),
    totalCents: 5000,
    amountCents: 5000,
    reference: result.orderNumber,
    provider: 'clip',
    providerIntentId: 'pi-1',
  };
  const notCharged = { status: 'not_charged', providerIntentId: 'pi-1', orderDocumentId: result.documentId, reference: result.orderNumber, amountCents: 5000, cancelRequested: false, message: '' };
  return { harness, order, preview, result, key, evidence, notCharged };
}

describe('proof of a terminal order', () => {
  it('gathers one service order, total and number from the journal', async () => {
    const { harness, order, result, key } = await preparedWithIntent();
    const proof = await harness.gateway.orvixRecoveryProof(harness.gateway.offlineScope(), order.id);
    expect(proof).toMatchObject({
      documentId: result.documentId,
      totalCents: 5000,
      orderNumber: result.orderNumber,
      terminalIntentKeys: [key],
      approvedAmountCents: 0,
      handoffOnly: false,
    });
    expect(proof?.fingerprint).toMatch(/^[0-9a-f]{64}$/);
    expect(await harness.gateway.orvixRecoveryProof(harness.gateway.offlineScope(), liveOrder().id)).toBeNull();
  });

  it('refuses evidence naming two totals', async () => {
    const harness = gatewayHarness({ isOrvixDevice: true });
    const order = liveOrder();
    const preview = await harness.gateway.preview(order);
    const result = await harness.gateway.prepareTerminalOrder(order, cardPayment, confirmation(preview));
    await journalCardIntent(harness.gateway, order, preview, result, { amountCents: 5000, totalCents: 5100, approved: false });
    await expect(harness.gateway.orvixRecoveryProof(harness.gateway.offlineScope(), order.id)).rejects.toThrow(
      new OutboxConflictError(PROOF_MISMATCH_MESSAGE),
    );
  });

  it('proves a hand-off alone once the counter linked its sale', async () => {
    const harness = gatewayHarness({ isOrvixDevice: true });
    const order = terminalOrder();
    await harness.gateway.submitOrvixToCounter(order, await harness.gateway.preview(order));
    const scope = harness.gateway.offlineScope();
    expect(await harness.gateway.orvixRecoveryProof(scope, order.id)).toBeNull();

    harness.service.createOrder({ idempotencyKey: 'register-sale', expectedTotalCents: 5000, payments: [] });
    Object.assign(harness.service.terminalOrders.get(order.id)!, {
      status: 'claimed',
      claim: { claimId: crypto.randomUUID(), actorId: '8', registerDocumentId: 'register-2' },
      orderDocumentId: 'order-1',
    });
    expect(await harness.gateway.orvixRecoveryProof(scope, order.id)).toMatchObject({
      documentId: 'order-1',
      totalCents: 5000,
      handoffOnly: true,
      terminalIntentKeys: [],
    });
  });
});

describe('keeping an order for review', () => {
  it('keeps nothing for an active order that is not cancelled', async () => {
    const { harness, order } = await preparedWithIntent();
    expect(await harness.gateway.reconcileOrvixRecovery(order.id)).toBeNull();
    expect(await harness.gateway.listOrvixRecoveries()).toEqual([]);
    expect(await harness.gateway.reconcileOrvixRecovery(liveOrder().id)).toBeNull();
  });

  it.each([
    ['never sent', 'noneRecorded', false],
    ['sent', 'unknown', true],
  ])('keeps an order the service shows cancelled; with its charge %s its payment reads %s', async (_, paymentState, sent) => {
    const { harness, order, result, key } = await preparedWithIntent();
    if (sent) await harness.gateway.outbox().claimNonIdempotent(key, 'Cobro enviado');
    harness.service.orders.get(result.documentId)!.order_status = 'canceled';
    const record = await harness.gateway.reconcileOrvixRecovery(order.id);
    expect(record).toMatchObject({
      localOrderId: order.id,
      remoteOrderDocumentId: result.documentId,
      outcome: 'canceledPos',
      remoteStatus: 'canceled',
      paymentState,
      terminalIntentKeys: [key],
      createdAt: '2026-03-01T12:00:00.000Z',
    });
  });

  // The next customer's order reconciles the current one as the page's own work: staff never wait on it.
  it.each([['background'], [undefined]] as const)('asks the service for the order and its payments as work of kind %s', async (kind) => {
    const { harness, order, result } = await preparedWithIntent();
    harness.service.orders.get(result.documentId)!.order_status = 'canceled';
    const reads = [vi.spyOn(harness.client, 'order'), vi.spyOn(harness.client, 'creditPayments')];
    expect(await harness.gateway.reconcileOrvixRecovery(order.id, kind)).toMatchObject({ outcome: 'canceledPos' });
    for (const read of reads) {
      expect(read).toHaveBeenCalled();
      expect(read.mock.calls.map((call) => call[1])).toEqual(read.mock.calls.map(() => kind));
    }
  });

  it('archives on request, records money seen, and freezes the order for good', async () => {
    const { harness, order, preview, result } = await preparedWithIntent();
    harness.service.payByCard(result.documentId, 2000, 'tx-a');
    const record = await harness.gateway.archiveOrvixRecoveryForReview(order.id);
    expect(record).toMatchObject({ outcome: 'pendingReview', paymentState: 'recorded', recordedPaymentCents: 2000, paymentDocumentIds: ['pay-1'] });
    await expect(harness.gateway.archiveOrvixRecoveryForReview(liveOrder().id)).rejects.toThrow(NOTHING_TO_KEEP_MESSAGE);

    await expect(harness.gateway.createCheckout(order, cashPayment, confirmation(preview))).rejects.toThrow(KEPT_FOR_REVIEW_MESSAGE);
    await expect(harness.gateway.acquireOrvixOrderMutation(order.id)).rejects.toThrow(KEPT_FOR_REVIEW_MESSAGE);
    (await harness.gateway.acquireOrvixRecoveryTransition(order.id))();
    await expect(harness.gateway.acquireOrvixRecoveryTransition(liveOrder().id)).rejects.toThrow(REVIEW_RECORD_MISSING_MESSAGE);
  });
});

describe('cancelling a prepared order', () => {
  it('cancels on a final "not charged" with no payment evidence and keeps it as cancelled', async () => {
    const { harness, order, result, evidence, notCharged, key } = await preparedWithIntent();
    harness.service.recoveryReply = notCharged;
    const record = await harness.gateway.cancelPreparedOrvixOrder(order.id, evidence);
    expect(harness.service.cancels).toEqual([result.documentId]);
    expect(harness.service.recoveries).toEqual([
      {
        action: 'check',
        provider: 'clip',
        providerIntentId: 'pi-1',
        orderDocumentId: result.documentId,
        terminalKey: 'terminal-1',
        amountCents: 5000,
        reference: result.orderNumber,
        expectedUserId: '7',
      },
    ]);
    expect(record).toMatchObject({ outcome: 'canceledPos', paymentState: 'noneRecorded', recordedPaymentCents: 0, terminalIntentKeys: [key] });
  });

  it('accepts evidence without a provider intent id', async () => {
    const { harness, order, evidence, notCharged } = await preparedWithIntent();
    harness.service.recoveryReply = { ...notCharged, providerIntentId: null };
    const record = await harness.gateway.cancelPreparedOrvixOrder(order.id, { ...evidence, providerIntentId: null });
    expect(record.outcome).toBe('canceledPos');
  });

  it.each([
    ['the provider has no final answer', { status: 'pending' }, NO_FINAL_ANSWER_MESSAGE],
    ['the answer names another amount', { amountCents: 4000 }, NO_FINAL_ANSWER_MESSAGE],
  ])('refuses when %s', async (_case, reply, message) => {
    const { harness, order, evidence, notCharged } = await preparedWithIntent();
    harness.service.recoveryReply = { ...notCharged, ...reply };
    await expect(harness.gateway.cancelPreparedOrvixOrder(order.id, evidence)).rejects.toThrow(new OutboxConflictError(message));
    expect(harness.service.cancels).toEqual([]);
  });

  it('refuses while any completed payment exists, before asking the provider', async () => {
    const { harness, order, result, evidence, notCharged } = await preparedWithIntent();
    harness.service.recoveryReply = notCharged;
    harness.service.payByCard(result.documentId, 5000, 'tx-b');
    await expect(harness.gateway.cancelPreparedOrvixOrder(order.id, evidence)).rejects.toThrow(PAYMENT_EVIDENCE_MESSAGE);
    expect(harness.service.recoveries).toEqual([]);
    expect(harness.service.cancels).toEqual([]);
  });

  it('refuses evidence of another amount or bank identity', async () => {
    const { harness, order, evidence, key } = await preparedWithIntent();
    await expect(harness.gateway.cancelPreparedOrvixOrder(order.id, { ...evidence, amountCents: 4000 })).rejects.toThrow(
      EVIDENCE_MISMATCH_MESSAGE,
    );
    await expect(harness.gateway.cancelPreparedOrvixOrder(order.id, { ...evidence, providerIntentId: ' ' })).rejects.toThrow(
      EVIDENCE_MISMATCH_MESSAGE,
    );
    await harness.gateway.outbox().cache(TERMINAL_RESPONSE_CACHE_PREFIX + key, { status: 'pending', transactionId: '', providerIntentId: 'pi-2' });
    await expect(harness.gateway.cancelPreparedOrvixOrder(order.id, evidence)).rejects.toThrow(BANK_IDENTITY_CHANGED_MESSAGE);
  });

  it('keeps an order already cancelled at the service without cancelling it again', async () => {
    const { harness, order, result, evidence } = await preparedWithIntent();
    harness.service.orders.get(result.documentId)!.order_status = 'canceled';
    expect((await harness.gateway.cancelPreparedOrvixOrder(order.id, evidence)).outcome).toBe('canceledPos');
    expect(harness.service.cancels).toEqual([]);
    expect(harness.service.recoveries).toEqual([]);
  });
});

describe('growth of the journal', () => {
  const DAY_MS = 24 * 60 * 60 * 1000;

  it('asks its retention rule only once something is old enough to compact, and then once per synced operation at most', async () => {
    const harness = gatewayHarness({ isOrvixDevice: true });
    const outbox = harness.gateway.outbox();
    const synced = SETTLED_KEEP_COUNT + 2;
    const settledAt = new Date(harness.clock.ms).toISOString();
    await outbox.transaction((state) => {
      for (let index = 0; index < synced; index += 1) {
        state.operations.push({
          id: crypto.randomUUID(),
          idempotencyKey: `synced-sale-${index}`,
          kind: 'CREATE_SALE',
          payload: {},
          dependencies: [],
          status: 'synced',
          attempts: 1,
          nextAttemptAt: 0,
          lastError: '',
          createdAt: settledAt,
          result: null,
          settledAt,
        });
      }
    });
    // Every step of every payment asks the gateway for its outbox.
    for (let asked = 0; asked < 50; asked += 1) expect(harness.gateway.outbox()).toBe(outbox);
    const rules = (harness.gateway as unknown as { retainedKeys: Map<string, Set<string>> }).retainedKeys;
    const asked = vi.spyOn(rules, 'get');
    await outbox.saveDraft('any', 1);
    expect(asked).not.toHaveBeenCalled();
    harness.clock.ms += SETTLED_KEEP_MS + 1;
    await outbox.saveDraft('any', 2);
    expect(asked.mock.calls.length).toBeGreaterThan(0);
    expect(asked.mock.calls.length).toBeLessThanOrEqual(synced);
  });

  /** Ways an order is kept unresolved: each answers the gateway whose retention then holds. */
  const keptOrders: [string, (harness: GatewayHarness, order: Order) => Promise<LiveGateway>][] = [
    [
      'kept for review',
      async (harness, order) => {
        await harness.gateway.archiveOrvixRecoveryForReview(order.id);
        return harness.gateway;
      },
    ],
    [
      'parked by staff in this session',
      async (harness, order) => {
        await harness.gateway.retainOrders(harness.gateway.offlineScope(), [order.id]);
        return harness.gateway;
      },
    ],
    [
      'parked by staff before a restart',
      async (harness, order) => {
        const scope = harness.gateway.offlineScope();
        const workspace = testSnapshot({ mode: 'live', currentOrder: terminalOrder(), heldOrders: [order] });
        await new LiveWorkspaceRepository(scope, harness.storage).save(workspace, 0);
        const restarted = new LiveGateway(harness.client, harness.storage, { now: harness.clock.now });
        await restarted.journal(scope);
        return restarted;
      },
    ],
  ];

  it.each(keptOrders)('never compacts the operations and charge markers of an order %s', async (_, keep) => {
    const { harness, order, preview, result, key } = await preparedWithIntent(terminalOrder());
    const approvedKey = await journalCardIntent(harness.gateway, order, preview, result, { amountCents: 5000, attempt: 1 });
    const outbox = harness.gateway.outbox();
    await outbox.cache(TERMINAL_RESPONSE_CACHE_PREFIX + key, { status: 'unknown', transactionId: null, providerIntentId: 'pi-1' });
    await outbox.resolve(key, { status: 'declined', message: 'Rechazado' });
    const other = liveOrder();
    const otherPreview = await harness.gateway.preview(other);
    await harness.gateway.prepareTerminalOrder(other, cardPayment, confirmation(otherPreview));
    const gateway = await keep(harness, order);

    // Newer settled history than both orders, enough to push them past the kept count.
    harness.clock.ms += 1;
    for (let index = 0; index < 500; index += 1) {
      const cashKey = `cash-${index.toString().padStart(4, '0')}`;
      await outbox.enqueue('CASH_COMMAND', { index }, cashKey);
      await outbox.resolve(cashKey, { documentId: `cash-${index}` });
    }
    harness.clock.ms += 8 * DAY_MS;
    await gateway.outbox().cache('touch', true);
    const { operations, cache } = await outbox.snapshot();
    const keys = operations.map((operation) => operation.idempotencyKey);
    expect(keys).toEqual(expect.arrayContaining([key, approvedKey, result.idempotencyKey]));
    expect(cache[TERMINAL_RESPONSE_CACHE_PREFIX + key]).toBeDefined();
    // The other order is settled history and is compacted.
    expect(operations.filter((operation) => operation.kind === 'CREATE_SALE')).toHaveLength(1);
  }, 600_000);

  it('drops the preparations of compacted sales and the oldest settled hand-offs, never those of kept orders', async () => {
    const { harness, order } = await preparedWithIntent();
    const counter = terminalOrder();
    await harness.gateway.submitOrvixToCounter(counter, await harness.gateway.preview(counter));
    const outbox = harness.gateway.outbox();
    const stored = await outbox.snapshot();
    const prepared = stored.cache[TERMINAL_CHECKOUT_CACHE_PREFIX + order.id] as { idempotencyKey: string };
    const handoff = stored.cache[HANDOFF_CACHE_PREFIX + counter.id] as { response: { createdAt: string } };
    const now = Date.parse('2026-06-01T00:00:00.000Z');
    const answeredAt = (day: number) => ({ ...handoff, response: { ...handoff.response, createdAt: `2026-03-${String(day).padStart(2, '0')}T12:00:00Z` } });

    const names = await outbox.transaction((state) => {
      // 500 newer hand-offs of other orders, then two old ones, one pending and one of a kept order.
      for (let index = 0; index < 500; index += 1) state.cache[`${HANDOFF_CACHE_PREFIX}newer-${index}`] = answeredAt(20);
      state.cache[`${HANDOFF_CACHE_PREFIX}old`] = answeredAt(2);
      state.cache[`${HANDOFF_CACHE_PREFIX}kept`] = answeredAt(1);
      state.cache[`${HANDOFF_CACHE_PREFIX}pending`] = { ...handoff, response: undefined };
      state.cache[`${TERMINAL_CHECKOUT_CACHE_PREFIX}kept`] = prepared;
      state.tombstones.push({ key: prepared.idempotencyKey, status: 'synced', documentId: 'order-1', settledAt: '2026-03-02T00:00:00.000Z' });

      compactSettledEntries(state, now, new Set(['kept']));
      return Object.keys(state.cache);
    });
    expect(names).not.toContain(TERMINAL_CHECKOUT_CACHE_PREFIX + order.id);
    expect(names).not.toContain(`${HANDOFF_CACHE_PREFIX}old`);
    expect(names).not.toContain(HANDOFF_CACHE_PREFIX + counter.id);
    expect(names).toEqual(
      expect.arrayContaining([
        `${TERMINAL_CHECKOUT_CACHE_PREFIX}kept`,
        `${HANDOFF_CACHE_PREFIX}kept`,
        `${HANDOFF_CACHE_PREFIX}pending`,
        `${HANDOFF_CACHE_PREFIX}newer-499`,
      ]),
    );
  }, 600_000);
});
