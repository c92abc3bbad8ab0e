import { describe, expect, it } from 'vitest';
import { QuolvaneApiError } from '../../service/apiError';
import { OutboxConflictError } from '../../service/outbox';
import { HANDOFF_CACHE_PREFIX } from '../core/gatewayContext';
import {
  CHECKOUT_PREPARED_MESSAGE,
  FOLIO_UNCONFIRMED_MESSAGE,
  HANDOFF_CHANGED_MESSAGE,
  HANDOFF_INVALID_MESSAGE,
  HANDOFF_NEEDS_PREVIEW_MESSAGE,
  HANDOFF_UNCONFIRMED_MESSAGE,
  MAX_COUNTER_LINES,
} from './counterHandoff';
import { cashPayment, confirmation, gatewayHarness, liveProduct, TENANT, terminalOrder } from '../core/gatewayTesting';
import { HANDOFF_IN_PROGRESS_MESSAGE } from '../checkout/checkout';

async function submitted(harness = gatewayHarness({ isOrvixDevice: true }), order = terminalOrder()) {
  const preview = await harness.gateway.preview(order);
  const handed = await harness.gateway.submitOrvixToCounter(order, preview);
  return { harness, order, preview, handed };
}

describe('counter hand-off', () => {
  it('sends one request for two submissions and returns the same folio', async () => {
    const { harness, order, preview, handed } = await submitted();
    const again = await harness.gateway.submitOrvixToCounter(order, preview);

    expect(harness.service.submits).toHaveLength(1);
    expect(harness.service.submits[0]).toEqual({
      registerDocumentId: 'register-1',
      localOrderId: order.id,
      fulfillment: 'takeaway',
      note: 'sin azúcar',
      lines: [{ productDocumentId: 'prod-1', quantity: 1 }],
      expectedTotalCents: 5000,
      expectedQuoteHash: 'ab'.repeat(32),
    });
    expect(handed.orvix).toMatchObject({
      submittedAt: '2026-03-01T12:00:00.000Z',
      receiptTotals: { totalCents: 5000 },
      remoteHandoff: { documentId: 'orvix-1', folio: 'K-0001', requestedTotalCents: 5000, status: 'pending' },
    });
    expect(again.orvix?.remoteHandoff?.folio).toBe('K-0001');
    expect(await harness.gateway.hasOrvixCounterSubmission(order.id)).toBe(true);
  });

  it('after a lost reply reads first, and sends the same request again only when the service lacks it', async () => {
    const harness = gatewayHarness({ isOrvixDevice: true });
    const order = terminalOrder();
    const preview = await harness.gateway.preview(order);

    harness.service.nextSubmit = 'lostReply';
    await expect(harness.gateway.submitOrvixToCounter(order, preview)).rejects.toThrow('No se pudo conectar con Quolvane.');
    const found = await harness.gateway.submitOrvixToCounter(order, null);
    expect(harness.service.submits).toHaveLength(1);
    expect(found.orvix?.remoteHandoff?.folio).toBe('K-0001');

    const other = terminalOrder();
    harness.service.nextSubmit = new QuolvaneApiError('No se pudo conectar con Quolvane.', 503);
    await expect(harness.gateway.submitOrvixToCounter(other, await harness.gateway.preview(other))).rejects.toThrow();
    await harness.gateway.submitOrvixToCounter(other, null);
    expect(harness.service.submits).toHaveLength(3);
    expect(harness.service.submits[2]).toEqual(harness.service.submits[1]);
  });

  it('stops when the service neither has the order nor says it is missing', async () => {
    const harness = gatewayHarness({ isOrvixDevice: true });
    const order = terminalOrder();
    harness.service.nextSubmit = new QuolvaneApiError('Sin red', 503);
    await expect(harness.gateway.submitOrvixToCounter(order, await harness.gateway.preview(order))).rejects.toThrow('Sin red');
    harness.client.orvixRead = async () => ({ data: null });
    await expect(harness.gateway.submitOrvixToCounter(order, null)).rejects.toThrow(
      new OutboxConflictError(HANDOFF_UNCONFIRMED_MESSAGE),
    );
  });

  it('refuses a changed line once the hand-off is journaled', async () => {
    const { harness, order } = await submitted();
    const changed = { ...order, lines: [{ ...order.lines[0]!, quantity: 3 }] };
    await expect(harness.gateway.submitOrvixToCounter(changed, null)).rejects.toThrow(new OutboxConflictError(HANDOFF_CHANGED_MESSAGE));
  });

  it.each([
    ['a discount', { discount: { kind: 'percent', basisPoints: 1000 } }],
    ['a named customer', { customer: { id: 'c-1', name: 'Lucía', remoteId: 'cust-1', remoteTenantId: TENANT } }],
    ['quote mode', { quoteMode: true }],
    [
      `more than ${MAX_COUNTER_LINES} lines`,
      { lines: Array.from({ length: MAX_COUNTER_LINES + 1 }, (_, index) => ({ product: liveProduct(index + 1), quantity: 1 })) },
    ],
  ])('refuses an order with %s before anything is kept', async (_case, overrides) => {
    const harness = gatewayHarness({ isOrvixDevice: true });
    const order = terminalOrder(overrides);
    await expect(harness.gateway.submitOrvixToCounter(order, undefined)).rejects.toThrow(HANDOFF_INVALID_MESSAGE);
    expect((await harness.gateway.outbox().snapshot()).cache).toEqual({});
    expect(harness.service.submits).toHaveLength(0);
  });

  it('needs the confirmed preview for the first submission', async () => {
    const harness = gatewayHarness({ isOrvixDevice: true });
    await expect(harness.gateway.submitOrvixToCounter(terminalOrder(), null)).rejects.toThrow(HANDOFF_NEEDS_PREVIEW_MESSAGE);
  });

  it('frees the order after a definite refusal the service confirms by saying the order is missing', async () => {
    const harness = gatewayHarness({ isOrvixDevice: true });
    const order = terminalOrder();
    harness.service.nextSubmit = new QuolvaneApiError('Producto no disponible', 422);
    await expect(harness.gateway.submitOrvixToCounter(order, await harness.gateway.preview(order))).rejects.toThrow(
      'Producto no disponible',
    );
    expect((await harness.gateway.outbox().snapshot()).cache[HANDOFF_CACHE_PREFIX + order.id]).toMatchObject({ refused: true });
    expect(await harness.gateway.hasOrvixCounterSubmission(order.id)).toBe(false);
    (await harness.gateway.acquireOrvixOrderMutation(order.id))();
  });

  it.each([
    ['a retryable status', new QuolvaneApiError('Demasiadas solicitudes', 429)],
    ['a changed scope', new QuolvaneApiError('La sesión cambió', 409, 'SCOPE_CHANGED')],
  ])('keeps the order locked after %s', async (_case, failure) => {
    const harness = gatewayHarness({ isOrvixDevice: true });
    const order = terminalOrder();
    harness.service.nextSubmit = failure;
    await expect(harness.gateway.submitOrvixToCounter(order, await harness.gateway.preview(order))).rejects.toBe(failure);
    expect(await harness.gateway.hasOrvixCounterSubmission(order.id)).toBe(true);
    await expect(harness.gateway.assertOrvixOrderMutable(order.id)).rejects.toThrow(CHECKOUT_PREPARED_MESSAGE);
  });
});

describe('locks of a terminal order', () => {
  it('refuses changes while a hand-off exists and lets a register import only the confirmed folio', async () => {
    const { harness, order } = await submitted();
    await expect(harness.gateway.acquireOrvixOrderMutation(order.id)).rejects.toThrow(new OutboxConflictError(CHECKOUT_PREPARED_MESSAGE));
    await expect(harness.gateway.acquireOrvixCounterImport(order.id, 'orvix-9')).rejects.toThrow(FOLIO_UNCONFIRMED_MESSAGE);
    const release = await harness.gateway.acquireOrvixCounterImport(order.id, 'orvix-1');
    await expect(harness.gateway.acquireOrvixCounterImport(order.id, 'orvix-1')).rejects.toThrow(
      'El pedido tiene una operación en curso. Espera a que termine.',
    );
    release();
    release();
    (await harness.gateway.acquireOrvixCounterImport(order.id, 'orvix-1'))();
  });

  it('refuses to charge an order on its way to the counter', async () => {
    const { harness, order, preview } = await submitted();
    await expect(harness.gateway.createCheckout(order, cashPayment, confirmation(preview))).rejects.toThrow(
      new OutboxConflictError(HANDOFF_IN_PROGRESS_MESSAGE),
    );
  });

  it('frees the lock when its check fails, and an untouched order is mutable', async () => {
    const { harness, order } = await submitted();
    await expect(harness.gateway.assertOrvixOrderMutable(order.id)).rejects.toThrow(CHECKOUT_PREPARED_MESSAGE);
    await expect(harness.gateway.assertOrvixOrderMutable(order.id)).rejects.toThrow(CHECKOUT_PREPARED_MESSAGE);
    await harness.gateway.assertOrvixOrderMutable(terminalOrder().id);
  });
});
