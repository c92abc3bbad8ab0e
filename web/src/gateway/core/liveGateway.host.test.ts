// The live gateway of a paired terminal against the fake service, through the real native host: every
// request travels as the terminal's device request, as in the program.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { orderSchema, parseRecord, type Order, type Product } from '../../domain';
import { offlineScopeKey } from '../../service/offlineScope';
import type { ServiceClient } from '../../service/serviceClient';
import type { PairedTerminal } from '../../service/testing/pairedTerminal';
import { HANDOFF_CHANGED_MESSAGE } from '../handoff/counterHandoff';
import { cardPayment, confirmation, journalCardIntent } from './gatewayTesting';
import type { CheckoutResult, NotChargedEvidence } from './gatewayRecords';
import { type LiveGateway } from './liveGateway';
import { saleKey } from './gatewayContext';
import { startPairedGateway } from './pairedGatewayTesting';
import { NO_FINAL_ANSWER_MESSAGE, PAYMENT_EVIDENCE_MESSAGE } from '../recovery/orvixRecovery';

const ORDERS = '/api/mobile/pos/orders';
const SUBMIT = '/api/mobile/pos/orvix/submit';
const PROVIDER_INTENT = 'pi-e2e-1';

interface FakeCounts {
  inner: Record<string, number>;
  keys: Record<string, number>;
}

interface FakeSale {
  documentId: string;
  order_status?: string;
  orvixDeviceOrderId?: string;
}

// One paired terminal for the file: pairing through the keyring is the slow part.
describe('the live gateway of a paired terminal against the service', { timeout: 60_000 }, () => {
  let terminal: PairedTerminal;
  let client: ServiceClient;
  let gateway: LiveGateway;
  let catalogue: Map<string, Product>;

  const control = <T>(method: string, path: string, body?: unknown) => terminal.fake.control(method, path, body) as Promise<T>;
  const deviceFault = (innerPath: string, fault: Record<string, unknown>) =>
    control('POST', '/faults', { path: '/api/orvix/pos', innerPath, ...fault });
  const salesOf = async (order: Order) =>
    (await control<FakeSale[]>('GET', '/sales')).filter((sale) => sale.orvixDeviceOrderId === order.id);

  function terminalOrder(lines: [string, number][]): Order {
    return parseRecord(orderSchema, {
      id: crypto.randomUUID(),
      number: 1,
      createdAt: new Date().toISOString(),
      scope: gateway.scope(),
      customer: { id: 'public', name: 'Público general' },
      lines: lines.map(([documentId, quantity]) => ({ product: catalogue.get(documentId), quantity })),
      discount: { kind: 'none' },
      printReceipt: true,
      orvix: { fulfillment: 'takeaway', note: 'Sin azúcar' },
    });
  }

  async function prepared(lines: [string, number][]) {
    const order = terminalOrder(lines);
    const preview = await gateway.preview(order);
    const result = await gateway.prepareTerminalOrder(order, cardPayment, confirmation(preview));
    const amountCents = preview.totals.totalCents;
    const key = await journalCardIntent(gateway, order, preview, result, { amountCents, approved: false });
    const evidence: NotChargedEvidence = {
      localOrderId: order.id,
      existingOrderDocumentId: result.documentId,
      terminalIntentKey: key,
      scopeKey: offlineScopeKey(gateway.offlineScope()),
      totalCents: amountCents,
      amountCents,
      reference: result.orderNumber,
      provider: 'clip',
      providerIntentId: PROVIDER_INTENT,
    };
    return { order, result, evidence };
  }

  const recoveryAnswer = (result: CheckoutResult, status: string) =>
    control('POST', '/terminal-recovery', {
      orderDocumentId: result.documentId,
      status,
      providerIntentId: PROVIDER_INTENT,
      reference: result.orderNumber,
      amountCents: result.totalCents,
    });

  beforeAll(async () => {
    ({ terminal, client, gateway, catalogue } = await startPairedGateway());
  }, 600_000);

  afterAll(async () => {
    await terminal?.stop();
  });

  it('prepares a previewed order once: a lost reply on creation and a retry leave one service order', async () => {
    const order = terminalOrder([['prod-americano', 2], ['prod-concha', 1]]);
    const preview = await gateway.preview(order);
    expect(preview.totals.totalCents).toBe(2 * 3800 + 2200);
    await deviceFault(ORDERS, { mode: 'lost-reply' });
    await expect(gateway.prepareTerminalOrder(order, cardPayment, confirmation(preview))).rejects.toThrow();
    const result = await gateway.prepareTerminalOrder(order, cardPayment, confirmation(preview));

    const sales = await salesOf(order);
    expect(sales.map((sale) => sale.documentId)).toEqual([result.documentId]);
    expect(result).toMatchObject({ totalCents: 9800, paidCents: 0, remainingCents: 9800 });
    const counts = await control<FakeCounts>('GET', '/counts');
    expect(counts.keys[await saleKey(gateway.offlineScope(), order.id)]).toBe(2);
    // Prepared once, the same order is answered again without a third creation.
    expect(await gateway.prepareTerminalOrder(order, cardPayment, confirmation(preview))).toEqual(result);
    expect((await control<FakeCounts>('GET', '/counts')).keys[result.idempotencyKey]).toBe(2);
  });

  it('refuses a preparation after the price changed since the preview', async () => {
    const order = terminalOrder([['prod-latte', 1]]);
    const preview = await gateway.preview(order);
    await control('POST', '/catalogue/products', { documentId: 'prod-latte', price: 55 });
    try {
      await expect(gateway.prepareTerminalOrder(order, cardPayment, confirmation(preview))).rejects.toMatchObject({
        code: 'TOTAL_CHANGED',
        status: 409,
        message: 'La orden cambió. Confirma otra vez sus importes antes de enviar a terminal.',
      });
      expect(await salesOf(order)).toEqual([]);
    } finally {
      await control('POST', '/catalogue/products', { documentId: 'prod-latte', price: 52 });
    }
  });

  it('hands an order to the counter once after a lost reply, keeps its folio and freezes its lines', async () => {
    const order = terminalOrder([['prod-chocolate', 1], ['prod-cuernito', 2]]);
    const preview = await gateway.preview(order);
    await deviceFault(SUBMIT, { mode: 'lost-reply' });
    await expect(gateway.submitOrvixToCounter(order, preview)).rejects.toThrow();
    const handed = await gateway.submitOrvixToCounter(order, preview);
    const again = await gateway.submitOrvixToCounter(order, preview);

    expect(again.orvix?.remoteHandoff?.folio).toBe(handed.orvix?.remoteHandoff?.folio);
    expect(handed.orvix?.remoteHandoff).toMatchObject({ requestedTotalCents: preview.totals.totalCents, status: 'pending' });
    expect((await control<FakeCounts>('GET', '/counts')).keys[order.id]).toBe(1);

    const changed = { ...order, lines: order.lines.map((line, index) => (index === 0 ? { ...line, quantity: 2 } : line)) };
    await expect(gateway.submitOrvixToCounter(changed, preview)).rejects.toThrow(HANDOFF_CHANGED_MESSAGE);
    await expect(gateway.assertOrvixOrderMutable(order.id)).rejects.toThrow();
  });

  it('no longer locks an order the counter refused for good', async () => {
    const order = terminalOrder([['prod-concha', 3]]);
    const preview = await gateway.preview(order);
    await deviceFault(SUBMIT, { mode: 'reply', status: 422, body: { error: 'Producto no disponible para caja.' } });
    await expect(gateway.submitOrvixToCounter(order, preview)).rejects.toThrow('Producto no disponible para caja.');
    expect(await gateway.hasOrvixCounterSubmission(order.id)).toBe(false);
    await gateway.assertOrvixOrderMutable(order.id);
  });

  it('keeps a service order cancelled at the service as cancelled on the review list', async () => {
    const { order, result } = await prepared([['prod-americano', 1]]);
    await client.cancelOrder(result.documentId);
    const record = await gateway.reconcileOrvixRecovery(order.id);
    expect(record).toMatchObject({ outcome: 'canceledPos', remoteOrderDocumentId: result.documentId, localOrderId: order.id });
    expect((await gateway.listOrvixRecoveries()).map((kept) => kept.localOrderId)).toContain(order.id);
  });

  it('cancels a prepared order on a final "not charged", with the evidence', async () => {
    const { order, result, evidence } = await prepared([['prod-latte', 2]]);
    await recoveryAnswer(result, 'not_charged');
    const record = await gateway.cancelPreparedOrvixOrder(order.id, evidence);
    expect(record).toMatchObject({ outcome: 'canceledPos', paymentState: 'noneRecorded' });
    const [sale] = await salesOf(order);
    expect(sale?.order_status).toBe('canceled');
  });

  it('refuses the cancellation on a pending answer, or once any payment was received', async () => {
    const pending = await prepared([['prod-chocolate', 2]]);
    await recoveryAnswer(pending.result, 'pending');
    await expect(gateway.cancelPreparedOrvixOrder(pending.order.id, pending.evidence)).rejects.toThrow(NO_FINAL_ANSWER_MESSAGE);

    const paid = await prepared([['prod-cuernito', 1]]);
    await recoveryAnswer(paid.result, 'not_charged');
    await control('POST', '/sales/terminal-charges', { documentId: paid.result.documentId, amountCents: paid.result.totalCents });
    await expect(gateway.cancelPreparedOrvixOrder(paid.order.id, paid.evidence)).rejects.toThrow(PAYMENT_EVIDENCE_MESSAGE);
    for (const { order } of [pending, paid]) expect((await salesOf(order))[0]?.order_status).not.toBe('canceled');
  });
});
