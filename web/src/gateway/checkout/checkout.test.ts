import { describe, expect, it } from 'vitest';
import { parseRecord, paymentSchema, type Payment } from '../../domain';
import { QuolvaneApiError } from '../../service/apiError';
import { OutboxConflictError } from '../../service/outbox';
import {
  AMOUNTS_MISMATCH_MESSAGE,
  CARD_CONFIRMATION_MESSAGE,
  CASH_SHORT_MESSAGE,
  checkoutResult,
  CREDIT_NEEDS_CUSTOMER_MESSAGE,
  PAYMENT_CHANGED_MESSAGE,
  realPayments,
  TERMINAL_CONFIRMATION_REQUIRED_MESSAGE,
} from './checkout';
import {
  cardPayment,
  cashPayment,
  confirmation,
  gatewayHarness,
  journalCardIntent,
  liveOrder,
  liveProduct,
  TENANT,
} from '../core/gatewayTesting';
import { saleKey, TERMINAL_CHECKOUT_CACHE_PREFIX } from '../core/gatewayContext';
import { NOTES_TOO_LONG_MESSAGE, TERMINAL_ORDER_CHANGED_MESSAGE } from '../core/salePreview';

const namedCustomer = { id: 'c-1', name: 'Lucía', remoteId: 'cust-1', remoteTenantId: TENANT };

describe('direct checkout', () => {
  it('creates the sale once under the sale key; a repeat returns the journaled result', async () => {
    const harness = gatewayHarness();
    const order = liveOrder({ lines: [{ product: liveProduct(1), quantity: 2 }] });
    const preview = await harness.gateway.preview(order);
    expect(preview.totals.totalCents).toBe(10_000);

    const first = await harness.gateway.createCheckout(order, cashPayment, confirmation(preview));
    const again = await harness.gateway.createCheckout(order, cashPayment, confirmation(preview));

    expect(harness.service.creates).toBe(1);
    expect(again).toEqual(first);
    expect(first).toMatchObject({ totalCents: 10_000, paidCents: 10_000, remainingCents: 0, status: 'completed' });
    expect(first.idempotencyKey).toBe(await saleKey(harness.gateway.offlineScope(), order.id));
  });

  it('refuses a total the operator did not confirm', async () => {
    const harness = gatewayHarness();
    const order = liveOrder();
    const preview = await harness.gateway.preview(order);
    harness.service.quoteHash = 'cd'.repeat(32);
    await expect(harness.gateway.createCheckout(order, cashPayment, confirmation(preview))).rejects.toMatchObject({
      code: 'TOTAL_CHANGED',
    });
    expect(harness.service.creates).toBe(0);
  });

  it('leaves a failed send retryable and fails with the send error', async () => {
    const harness = gatewayHarness();
    const order = liveOrder();
    const preview = await harness.gateway.preview(order);
    harness.service.failNextOrderRead = new QuolvaneApiError('Sin red', 503);
    await expect(harness.gateway.createCheckout(order, cashPayment, confirmation(preview))).rejects.toThrow('Sin red');
    const [operation] = (await harness.gateway.outbox().snapshot()).operations;
    expect(operation).toMatchObject({ kind: 'CREATE_SALE', status: 'failed', lastError: 'Sin red' });

    // The service de-duplicates the key: the retry finds the same order.
    const result = await harness.gateway.createCheckout(order, cashPayment, confirmation(preview));
    expect(result.documentId).toBe('order-1');
    expect(harness.service.orders.size).toBe(1);
  });
});

describe('notes of a sale', () => {
  // The signed-in user (id 7, "Ana") serves: no staff list is read.
  const serviceOrder = (nameLength: number) => {
    const service = liveProduct(2, { kind: 'service', trackInventory: false, name: 'S'.repeat(nameLength) });
    return liveOrder({ note: 'n'.repeat(1000), lines: [{ product: service, quantity: 1, responsibleId: '7', responsibleName: 'Ana' }] });
  };
  const lineOverhead = '\n'.length + ' | Staff: Ana'.length;

  it('passes at exactly 4000 characters and refuses 4001', async () => {
    const harness = gatewayHarness();
    const exact = serviceOrder(4000 - 1000 - lineOverhead);
    expect(await harness.gateway.serviceNotes(exact)).toHaveLength(4000);
    await expect(harness.gateway.serviceNotes(serviceOrder(4001 - 1000 - lineOverhead))).rejects.toThrow(NOTES_TOO_LONG_MESSAGE);
  });
});

describe('payments sent with a sale', () => {
  const order = liveOrder();
  const credit = liveOrder({ customer: namedCustomer });
  const pay = (value: unknown) => parseRecord(paymentSchema, value) as Payment;

  it.each([
    ['a mixed payment short of the total', order, { method: 'mixed', simulationAcknowledged: true, parts: [{ method: 'cash', amountCents: 3000 }, { method: 'transfer', amountCents: 1000, reference: 'ref-1' }] }, AMOUNTS_MISMATCH_MESSAGE],
    ['parts above the total', credit, { method: 'credit', simulationAcknowledged: true, parts: [{ method: 'cash', amountCents: 6000 }] }, AMOUNTS_MISMATCH_MESSAGE],
    ['credit for the public customer', order, { method: 'credit', simulationAcknowledged: true }, CREDIT_NEEDS_CUSTOMER_MESSAGE],
    ['cash received short of its part', order, { method: 'cash', receivedCents: 4999 }, CASH_SHORT_MESSAGE],
    ['a card without its reference', order, { method: 'card', operatorConfirmed: true }, CARD_CONFIRMATION_MESSAGE],
  ])('refuses %s', (_case, sale, payment, message) => {
    expect(() => realPayments(sale, pay(payment), 5000, { transferConfirmed: true }, false)).toThrow(message);
  });

  it('gives a credit sale with a partial cash part a credit entry for the rest', () => {
    const payment = pay({ method: 'credit', simulationAcknowledged: true, parts: [{ method: 'cash', amountCents: 2000, receivedCents: 2000 }] });
    expect(realPayments(credit, payment, 5000, {}, false)).toEqual([
      { method: 'cash', amount: 20 },
      { method: 'store_credit', amount: 30 },
    ]);
  });

  it('sends a confirmed card and transfer with their references; a terminal card without one', () => {
    const mixed = pay({
      method: 'mixed',
      simulationAcknowledged: true,
      parts: [
        { method: 'card', amountCents: 3000 },
        { method: 'transfer', amountCents: 2000, reference: ' SPEI-9 ', attachmentId: 4 },
      ],
    });
    const confirmed = { cardConfirmed: true, cardReference: ' A-77 ', transferConfirmed: true };
    expect(realPayments(order, mixed, 5000, confirmed, false)).toEqual([
      { method: 'card', amount: 30, transactionId: 'A-77', confirmed: true },
      { method: 'transfer', amount: 20, transactionId: 'SPEI-9', confirmed: true, attachmentId: 4 },
    ]);
    expect(realPayments(order, mixed, 5000, { transferConfirmed: true }, true)[0]).toEqual({ method: 'card', amount: 30 });
  });
});

describe('balance of a service order', () => {
  const base = { documentId: 'order-1', order_number: 'V-1', total: 5000 };

  it.each([
    ['paid and remaining that do not add up', { ...base, paid: 3000, remaining: 1000 }, {}],
    ['no paid amount', { ...base, remaining: 5000 }, {}],
    ['a cancelled order outside a review', { ...base, order_status: 'canceled' }, {}],
  ])('refuses %s with PAYMENT_STATE_UNVERIFIED', (_case, order, options) => {
    expect(() => checkoutResult(order, 'zelto:key', options)).toThrow(
      expect.objectContaining({ code: 'PAYMENT_STATE_UNVERIFIED', status: 502 }),
    );
  });

  it('reads cents given as text and under their other names; a cancelled order passes its review', () => {
    expect(checkoutResult({ ...base, paid_cents: '2000', remaining_cents: 3000 }, 'zelto:key')).toMatchObject({
      paidCents: 2000,
      remainingCents: 3000,
      status: 'pending',
    });
    expect(checkoutResult({ ...base, order_status: 'canceled' }, 'zelto:key', { canceledRecovery: true }).status).toBe('canceled');
  });
});

describe('terminal checkout', () => {
  async function prepared() {
    const harness = gatewayHarness();
    const order = liveOrder();
    const preview = await harness.gateway.preview(order);
    const result = await harness.gateway.prepareTerminalOrder(order, cardPayment, confirmation(preview));
    return { harness, order, preview, result };
  }

  it('prepares the service order once; a repeat returns the same result without a new creation', async () => {
    const { harness, order, preview, result } = await prepared();
    expect(result).toMatchObject({ documentId: 'order-1', totalCents: 5000, paidCents: 0, remainingCents: 5000 });
    expect(await harness.gateway.prepareTerminalOrder(order, cardPayment, confirmation(preview))).toEqual(result);
    expect(harness.service.creates).toBe(1);
    const cached = (await harness.gateway.outbox().snapshot()).cache[TERMINAL_CHECKOUT_CACHE_PREFIX + order.id];
    expect(cached).toMatchObject({ documentId: 'order-1', cardAmountCents: 5000, idempotencyKey: result.idempotencyKey });
  });

  it('keeps the service order as soon as it is created, so a failed check never creates a second one', async () => {
    const harness = gatewayHarness();
    const order = liveOrder();
    const preview = await harness.gateway.preview(order);
    harness.service.failNextOrderRead = new QuolvaneApiError('Sin red', 503);
    await expect(harness.gateway.prepareTerminalOrder(order, cardPayment, confirmation(preview))).rejects.toThrow('Sin red');
    const state = await harness.gateway.outbox().snapshot();
    expect(state.cache[TERMINAL_CHECKOUT_CACHE_PREFIX + order.id]).toMatchObject({ documentId: 'order-1' });

    await harness.gateway.prepareTerminalOrder(order, cardPayment, confirmation(preview));
    expect(harness.service.creates).toBe(1);
  });

  it('freezes the order once prepared and refuses another payment method', async () => {
    const { harness, order, preview } = await prepared();
    const changed = { ...order, lines: [{ ...order.lines[0]!, quantity: 2 }] };
    await expect(harness.gateway.preview(changed)).rejects.toMatchObject({ message: TERMINAL_ORDER_CHANGED_MESSAGE, code: 'TERMINAL_ORDER_CHANGED' });
    const mixed = parseRecord(paymentSchema, {
      method: 'mixed',
      simulationAcknowledged: true,
      parts: [{ method: 'card', amountCents: 4000 }, { method: 'cash', amountCents: 1000 }],
    });
    await expect(harness.gateway.prepareTerminalOrder(order, mixed, confirmation(preview))).rejects.toThrow(
      new OutboxConflictError(PAYMENT_CHANGED_MESSAGE),
    );
  });

  it('completes through the journaled approval only, never creating a second order', async () => {
    const { harness, order, preview, result } = await prepared();
    await expect(harness.gateway.createCheckout(order, cardPayment, confirmation(preview))).rejects.toMatchObject({
      code: 'TERMINAL_CONFIRMATION_REQUIRED',
      message: TERMINAL_CONFIRMATION_REQUIRED_MESSAGE,
    });

    const key = await journalCardIntent(harness.gateway, order, preview, result, { amountCents: 5000 });
    // Approved in the journal but not yet at the service: unverified.
    await expect(harness.gateway.createCheckout(order, cardPayment, confirmation(preview))).rejects.toMatchObject({
      code: 'TERMINAL_PAYMENT_UNVERIFIED',
    });

    harness.service.payByCard(result.documentId, 5000, 'tx-0');
    const done = await harness.gateway.createCheckout(order, cardPayment, confirmation(preview, { terminalIntentKey: key }));
    expect(done).toMatchObject({ documentId: 'order-1', paidCents: 5000, remainingCents: 0, status: 'completed' });
    expect(harness.service.creates).toBe(1);
    const sale = (await harness.gateway.outbox().snapshot()).operations.find((operation) => operation.kind === 'CREATE_SALE');
    expect(sale).toMatchObject({ status: 'synced', result: { paid: 5000 } });
  });

  it('refuses two approved intents, and a confirmation naming another service order', async () => {
    const { harness, order, preview, result } = await prepared();
    await journalCardIntent(harness.gateway, order, preview, result, { amountCents: 5000 });
    await journalCardIntent(harness.gateway, order, preview, result, { amountCents: 5000, attempt: 1 });
    harness.service.payByCard(result.documentId, 5000, 'tx-0');
    await expect(harness.gateway.createCheckout(order, cardPayment, confirmation(preview))).rejects.toMatchObject({
      code: 'TERMINAL_CONFIRMATION_REQUIRED',
    });
    await expect(
      harness.gateway.createCheckout(order, cardPayment, confirmation(preview, { existingOrderDocumentId: 'order-9' })),
    ).rejects.toBeInstanceOf(OutboxConflictError);
  });

  it('holds the order lock for the whole run', async () => {
    const harness = gatewayHarness();
    const order = liveOrder();
    const preview = await harness.gateway.preview(order);
    const running = harness.gateway.createCheckout(order, cashPayment, confirmation(preview));
    await expect(harness.gateway.prepareTerminalOrder(order, cardPayment, confirmation(preview))).rejects.toThrow(
      'El pedido tiene una operación en curso. Espera a que termine.',
    );
    await running;
    expect(harness.service.creates).toBe(1);
  });
});

describe('scope of a preview', () => {
  it('refuses amounts that arrive after the register changed', async () => {
    const harness = gatewayHarness();
    const quote = harness.client.taxQuote;
    harness.client.taxQuote = async (lines) => {
      const reply = await quote(lines);
      harness.switchRegister('register-2');
      return reply;
    };
    await expect(harness.gateway.preview(liveOrder())).rejects.toThrow(
      new OutboxConflictError('La sesión cambió antes de recibir los importes.'),
    );
  });

  it('refuses an order of another register and a customer of another tenant', async () => {
    const harness = gatewayHarness();
    await expect(harness.gateway.preview(liveOrder({ scope: { branchId: 'branch-centro', branchName: 'Centro', registerId: 'register-2', registerName: 'Caja 2' } }))).rejects.toMatchObject({ code: 'SCOPE_MISMATCH' });
    await expect(harness.gateway.preview(liveOrder({ customer: { ...namedCustomer, remoteTenantId: 'tenant-2' } }))).rejects.toMatchObject({
      code: 'CUSTOMER_SCOPE_MISMATCH',
    });
    await expect(
      harness.gateway.preview(liveOrder({ lines: [{ product: liveProduct(1, { remoteBranchId: 'branch-norte' }), quantity: 1 }] })),
    ).rejects.toMatchObject({ code: 'PRODUCT_SCOPE_MISMATCH' });
  });
});
