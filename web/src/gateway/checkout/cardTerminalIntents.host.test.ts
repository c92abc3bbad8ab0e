// Card charges of a paired terminal against the fake service and its card provider, through the real
// native host: every charge, read and recovery travels as the terminal's device request.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { orderSchema, parseRecord, type Order, type Product } from '../../domain';
import { createOperationGuard } from '../../shell';
import type { ServiceClient } from '../../service/serviceClient';
import type { PairedTerminal } from '../../service/testing/pairedTerminal';
import { TERMINAL_RESPONSE_CACHE_PREFIX } from './cardIntentJournal';
import type { CardChargeRequest } from './cardIntentTypes';
import {
  CardTerminalIntents,
  CARD_SCOPE_CHANGED_MESSAGE,
  CHARGE_RECEIVED_MESSAGE,
  CHARGE_UNCERTAIN_PREFIX,
  RECOVERY_MISMATCH_MESSAGE,
} from './cardTerminalIntents';
import { selectCardTerminal, type CardTerminal } from './cardTerminals';
import { cardPayment, confirmation } from '../core/gatewayTesting';
import type { LiveGateway } from '../core/liveGateway';
import { startPairedGateway } from '../core/pairedGatewayTesting';

const POS = '/api/orvix/pos';
const CLIP_PAYMENT = '/api/mobile/clip/payment';
const RECOVERY = '/api/mobile/pos/terminal-recovery';

interface ProviderIntent {
  id: string;
  orderDocumentId: string;
  state: string;
}

interface ProviderView {
  intents: ProviderIntent[];
  charges: Record<string, number>;
  recoveries: Record<string, number>;
}

describe('card charges of a paired terminal', { timeout: 60_000 }, () => {
  let terminal: PairedTerminal;
  let client: ServiceClient;
  let gateway: LiveGateway<ServiceClient>;
  let intents: CardTerminalIntents;
  let clip: CardTerminal;
  let point: CardTerminal;
  let products: Product[];

  const control = <T>(method: string, path: string, body?: unknown) => terminal.fake.control(method, path, body) as Promise<T>;
  const outcomes = (...list: Record<string, unknown>[]) => control('POST', '/card-provider/outcomes', { outcomes: list });
  const provider = () => control<ProviderView>('GET', '/card-provider');
  const intentsOf = async (documentId: string) => (await provider()).intents.filter((intent) => intent.orderDocumentId === documentId);
  const chargesOf = async (documentId: string, amountCents: number) => (await provider()).charges[`${documentId} ${amountCents}`] ?? 0;
  const recoveryRequests = async () => (await control<{ inner: Record<string, number> }>('GET', '/counts')).inner[`POST ${RECOVERY}`] ?? 0;

  /** A fresh terminal order of one product (a different one each time, so stock never runs out). */
  async function chargeRequest(card: CardTerminal = clip): Promise<CardChargeRequest> {
    const product = products[Math.floor(Math.random() * products.length)]!;
    const order: Order = parseRecord(orderSchema, {
      id: crypto.randomUUID(),
      number: 1,
      createdAt: new Date().toISOString(),
      scope: gateway.scope(),
      customer: { id: 'public', name: 'Público general' },
      lines: [{ product, quantity: 1 }],
      discount: { kind: 'none' },
      printReceipt: true,
      orvix: { fulfillment: 'takeaway', note: '' },
    });
    const preview = await gateway.preview(order);
    return { order, payment: cardPayment, confirmation: confirmation(preview), terminal: card };
  }

  beforeAll(async () => {
    let catalogue: Map<string, Product>;
    ({ terminal, client, gateway, catalogue } = await startPairedGateway());
    products = [...catalogue.values()];
    intents = new CardTerminalIntents(gateway, createOperationGuard());
    await control('POST', '/catalogue/products', { documentId: 'prod-americano', stock: 1000 });
    await control('POST', '/card-availability', { cardProvider: 'mercado_pago_point', terminals: ['branch', 'personal'] });
    const settings = await intents.availability();
    clip = selectCardTerminal(settings)!;
    point = settings.terminals.find((candidate) => candidate.provider === 'mercado_pago_point')!;
  }, 600_000);

  afterAll(async () => {
    await terminal?.stop();
  });

  it('runs two starts of one order as one charge, and reports it approved once the service records it', async () => {
    expect(clip).toMatchObject({ provider: 'clip', assignment: 'personal' });
    const request = await chargeRequest();
    await outcomes({ outcome: 'approved' });
    const [first, second] = await Promise.all([intents.start(request), intents.start(request)]);
    expect(second).toEqual(first);
    expect(first).toMatchObject({ status: 'approved', amountCents: request.confirmation.preview!.totals.totalCents });
    const sales = (await control<{ documentId: string; orvixDeviceOrderId: string }[]>('GET', '/sales')).filter(
      (sale) => sale.orvixDeviceOrderId === request.order.id,
    );
    expect(sales.map((sale) => sale.documentId)).toEqual([first.existingOrderDocumentId]);
    expect(await chargesOf(first.existingOrderDocumentId, first.amountCents)).toBe(1);
    const journal = await gateway.outbox().snapshot();
    expect(journal.operations.filter((operation) => operation.payload.localOrderId === request.order.id && operation.kind === 'CARD_INTENT')).toHaveLength(1);
    const [intent] = await intentsOf(first.existingOrderDocumentId);
    expect(first.transactionId).toBe(intent!.id);
  });

  it('reads a Point order id from its reply and reconciles its "MP-ORDER-" transaction', async () => {
    const request = await chargeRequest(point);
    await outcomes({ outcome: 'pending' });
    const pending = await intents.start(request);
    expect(pending).toMatchObject({ status: 'pending', message: CHARGE_RECEIVED_MESSAGE });
    const [intent] = await intentsOf(pending.existingOrderDocumentId);
    expect(intent!.id).toMatch(/^ORD/);
    expect((await gateway.outbox().snapshot()).cache[TERMINAL_RESPONSE_CACHE_PREFIX + pending.terminalIntentKey]).toEqual({
      status: 'pending',
      transactionId: null,
      providerIntentId: intent!.id,
    });
    await control('POST', '/card-provider/tap', { providerIntentId: intent!.id, method: 'debit' });
    expect(await intents.check(request.order.id, pending.amountCents)).toMatchObject({
      status: 'approved',
      transactionId: `MP-ORDER-${intent!.id}`,
    });
  });

  it('keeps a declined charge, then charges again under the next key when asked', async () => {
    const request = await chargeRequest();
    await outcomes({ outcome: 'declined' }, { outcome: 'approved' });
    const declined = await intents.start(request);
    expect(declined).toMatchObject({ status: 'declined', message: 'La terminal rechazó el cobro.' });
    expect(await intents.start(request)).toEqual(declined);
    const approved = await intents.start({ ...request, retryAfterDecline: true });
    expect(approved).toMatchObject({ status: 'approved', terminalIntentKey: `${declined.terminalIntentKey}:1` });
    expect(await chargesOf(declined.existingOrderDocumentId, declined.amountCents)).toBe(2);
  });

  it('answers a lost reply as uncertain, and after the card is tapped finds the payment without charging again', async () => {
    const request = await chargeRequest();
    await control('POST', '/faults', { path: POS, innerPath: CLIP_PAYMENT, mode: 'lost-reply' });
    const lost = await intents.start(request);
    expect(lost.status).toBe('uncertain');
    expect(lost.message).toMatch(new RegExp(`^${CHARGE_UNCERTAIN_PREFIX}`));
    expect(await intents.start(request)).toMatchObject({ status: 'uncertain' });

    // Nothing names the provider's intent: a cancellation is only noted, nothing is asked.
    const before = await recoveryRequests();
    expect(await intents.recover(request.order.id, 'cancel')).toMatchObject({ status: 'needs_review', cancelRequested: true });
    expect(await recoveryRequests()).toBe(before);

    const [intent] = await intentsOf(lost.existingOrderDocumentId);
    await control('POST', '/card-provider/tap', { providerIntentId: intent!.id, method: 'debit' });
    expect(await intents.check(request.order.id, lost.amountCents)).toMatchObject({ status: 'approved', transactionId: intent!.id });
    expect(await chargesOf(lost.existingOrderDocumentId, lost.amountCents)).toBe(1);
  });

  it('cancels a waiting charge once, gives the evidence, and afterwards only checks', async () => {
    const request = await chargeRequest();
    await outcomes({ outcome: 'pending' });
    const pending = await intents.start(request);
    const [intent] = await intentsOf(pending.existingOrderDocumentId);

    const cancelled = await intents.recover(request.order.id, 'cancel');
    expect(cancelled).toMatchObject({ status: 'not_charged', cancelRequested: true, evidence: { providerIntentId: intent!.id } });
    const again = await intents.recover(request.order.id, 'cancel');
    expect(again).toMatchObject({ status: 'not_charged', cancelRequested: true });
    expect((await provider()).recoveries[intent!.id]).toBe(2);
    const requests = await control<{ body: string }[]>('GET', '/requests');
    const actions = requests
      .map((entry) => (entry.body ? (JSON.parse(entry.body) as { path?: string; body?: { action?: string; providerIntentId?: string } }) : {}))
      .filter((body) => body.path === RECOVERY && body.body?.providerIntentId === intent!.id)
      .map((body) => body.body?.action);
    expect(actions).toEqual(['cancel', 'check']);
    // The order and the evidence close it at the service.
    const record = await gateway.cancelPreparedOrvixOrder(request.order.id, cancelled.evidence!);
    expect(record).toMatchObject({ outcome: 'canceledPos' });
  });

  it('keeps the intent a failed charge names, and learns from the provider once it expired', async () => {
    const request = await chargeRequest();
    await outcomes({ outcome: 'error', status: 503 });
    const failed = await intents.start(request);
    expect(failed).toMatchObject({ status: 'uncertain', message: `${CHARGE_UNCERTAIN_PREFIX}El proveedor de la terminal no respondió.` });
    const [intent] = await intentsOf(failed.existingOrderDocumentId);
    expect(await intents.recover(request.order.id, 'check')).toMatchObject({ status: 'pending', cancelRequested: false });
    await control('POST', '/card-provider/expire', { providerIntentId: intent!.id });
    const expired = await intents.recover(request.order.id, 'check');
    expect(expired).toMatchObject({ status: 'not_charged', cancelRequested: false, evidence: { providerIntentId: intent!.id } });
    expect(await chargesOf(failed.existingOrderDocumentId, failed.amountCents)).toBe(1);
  });

  it('refuses a recovery answer about another reference', async () => {
    const request = await chargeRequest();
    await outcomes({ outcome: 'pending' });
    const pending = await intents.start(request);
    await control('POST', '/terminal-recovery', { orderDocumentId: pending.existingOrderDocumentId, status: 'paid', reference: 'V-999999' });
    try {
      await expect(intents.recover(request.order.id, 'check')).rejects.toThrow(RECOVERY_MISMATCH_MESSAGE);
    } finally {
      await control('DELETE', '/terminal-recovery');
    }
  });

  it('stops before the charge leaves when the signed-in user changes, with the scope text', async () => {
    const request = await chargeRequest();
    const { store } = client;
    const saved = store.getState().context!;
    const otherUser = () => store.setState({ context: { ...saved, user: { ...saved.user, id: 'otra-persona' } } });
    const start = intents.start({ ...request, onPrepared: otherUser });
    try {
      await expect(start).rejects.toThrow(CARD_SCOPE_CHANGED_MESSAGE);
    } finally {
      store.setState({ context: saved });
    }
    const [sale] = (await control<{ documentId: string; orvixDeviceOrderId: string }[]>('GET', '/sales')).filter(
      (candidate) => candidate.orvixDeviceOrderId === request.order.id,
    );
    expect(await intentsOf(sale!.documentId)).toEqual([]);
    expect(await intents.restoreForOrder(request.order.id)).toBeNull();
  });
});
