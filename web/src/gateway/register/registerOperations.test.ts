// The register's quotes and balance payments against the fake service, in-process.
import { describe, expect, it, vi } from 'vitest';
import { MemoryScopedStorage, ScriptedTransport, failure, registerClient } from '../../service/testing';
import { FAKE_BRANCH, FAKE_REGISTER, FAKE_TENANT, InProcessFake, deskClient } from '../../service/testing/inProcessFake';
import { Outbox, OutboxConflictError } from '../../service/outbox';
import { liveOrder, liveProduct } from '../core/gatewayTesting';
import { LiveGateway } from '../core/liveGateway';
import { BALANCE_KEY_REUSED_MESSAGE, QUOTE_ACTIVE_MESSAGE, QUOTE_UNCERTAIN_MESSAGE } from './registerOperations';

const QUOTES = '/api/mobile/pos/quotes';
const ORDERS = '/api/mobile/pos/orders';

function registerGateway(fake: InProcessFake) {
  const storage = new MemoryScopedStorage();
  const { client } = deskClient(fake, 'supervisor', storage);
  return new LiveGateway(client, storage);
}

function latteOrder() {
  const latte = liveProduct(102, {
    id: 'product-latte',
    remoteId: 'prod-latte',
    remoteTenantId: FAKE_TENANT,
    remoteBranchId: FAKE_BRANCH,
    name: 'Latte',
    sku: 'CAF-002',
    priceCents: 5200,
  });
  return liveOrder({
    scope: { branchId: FAKE_BRANCH, branchName: 'Sucursal Centro', registerId: FAKE_REGISTER, registerName: 'Caja 1' },
    lines: [{ product: latte, quantity: 2 }],
  });
}

describe('quotes sent at most once', () => {
  it('after a lost reply refuses to create the quote again until the created one is linked', async () => {
    const fake = new InProcessFake();
    const gateway = registerGateway(fake);
    const order = latteOrder();
    // Every read goes through the outbox's indexes: none rebuilds its whole state.
    const wholeReads = vi.spyOn(Outbox.prototype, 'snapshot');
    fake.fault(QUOTES, 'lost-reply');
    await expect(gateway.createQuote(order)).rejects.toThrow();
    expect(await gateway.quoteCreationUncertain(order.id)).toBe(true);

    const again = await failure(gateway.createQuote(order));
    expect([again.code, again.message]).toEqual(['QUOTE_CREATE_UNCERTAIN', QUOTE_UNCERTAIN_MESSAGE]);
    expect(fake.count(`POST ${QUOTES}`)).toBe(1);

    const [made] = fake.control('GET', '/register/quotes') as { documentId: string }[];
    await expect(gateway.linkCreatedQuote(order.id, made!.documentId)).resolves.toMatchObject({ quote_status: 'draft' });
    expect(await gateway.quoteCreationUncertain(order.id)).toBe(false);
    const linked = await gateway.createQuote(order);
    expect(linked).toMatchObject({ documentId: made!.documentId, number: 'COT-000001', totals: { totalCents: 10_400 } });
    expect(fake.count(`POST ${QUOTES}`)).toBe(1);
    expect(wholeReads).not.toHaveBeenCalled();
    wholeReads.mockRestore();
  });

  it('refuses to link a quote that already has commercial activity', async () => {
    const fake = new InProcessFake();
    const gateway = registerGateway(fake);
    const order = latteOrder();
    fake.fault(QUOTES, 'lost-reply');
    await expect(gateway.createQuote(order)).rejects.toThrow();
    const [made] = fake.control('GET', '/register/quotes') as { documentId: string }[];
    await gateway.client.rejectQuote(made!.documentId);
    const refused = gateway.linkCreatedQuote(order.id, made!.documentId);
    await expect(refused).rejects.toThrow(OutboxConflictError);
    await expect(refused).rejects.toThrow(QUOTE_ACTIVE_MESSAGE);
    expect(await gateway.quoteCreationUncertain(order.id)).toBe(true);
  });

  it('refuses a validity date that is not a real calendar date', async () => {
    const gateway = registerGateway(new InProcessFake());
    await expect(gateway.createQuote(latteOrder(), '2027-02-30')).rejects.toThrow('La vigencia de cotización no es válida.');
    await expect(gateway.createQuote(latteOrder(), '2028-02-29')).resolves.toMatchObject({ number: 'COT-000001' });
  });
});

describe('balance payments', () => {
  async function orderOwing(fake: InProcessFake): Promise<string> {
    const answer = fake.service.exchange({
      method: 'POST',
      path: ORDERS,
      headers: { Authorization: 'Bearer register-supervisor', 'X-Branch-DocumentId': FAKE_BRANCH },
      body: { idempotencyKey: 'sale-on-account-1', lines: [{ id: 102, sku: 'CAF-002', name: 'Latte', price: 52, qty: 2, taxCategory: 'IVA16' }] },
    });
    if ('lost' in answer || answer.status !== 200) throw new Error(`no order: ${JSON.stringify(answer)}`);
    return (answer.body as { data: { documentId: string } }).data.documentId;
  }

  it('answers a repeated payment from its journal without sending it again', async () => {
    const fake = new InProcessFake();
    const gateway = registerGateway(fake);
    const orderId = await orderOwing(fake);
    const part = { method: 'cash' as const, amountCents: 4_000, receivedCents: 5_000 };
    const confirmation = { operatorConfirmed: true as const, idempotencyKey: 'balance-0001:0' };
    const wholeReads = vi.spyOn(Outbox.prototype, 'snapshot');

    const receipt = await gateway.applyPayment(orderId, part, confirmation);
    expect(receipt).toMatchObject({ payment: { amount: 4_000, method: 'cash', status: 'completed' }, order: { paid: 4_000, remaining: 6_400 } });
    const sent = fake.sent.length;

    await expect(gateway.applyPayment(orderId, part, confirmation)).resolves.toEqual(receipt);
    expect(fake.sent.length).toBe(sent);
    expect(fake.count(`POST ${ORDERS}/${orderId}/credit-payments`)).toBe(1);

    // The key names that payment only: another amount under it is refused before anything is sent.
    const other = gateway.applyPayment(orderId, { ...part, amountCents: 3_000 }, confirmation);
    await expect(other).rejects.toThrow(BALANCE_KEY_REUSED_MESSAGE);
    // A key that merely starts with the first one is a key of its own.
    await expect(gateway.applyPayment(orderId, { ...part, amountCents: 1_000 }, { ...confirmation, idempotencyKey: 'balance-0001:01' })).resolves.toMatchObject({
      order: { remaining: 5_400 },
    });
    expect(wholeReads).not.toHaveBeenCalled();
    wholeReads.mockRestore();
  });
});

describe('the balance receipt check', () => {
  it.each([
    ['debit', true],
    ['credit_card', true],
    ['cash', false],
  ])('takes a card payment answered with method %s: %s', async (method, accepted) => {
    const fake = new InProcessFake();
    const gateway = registerGateway(fake);
    const orderId = 'order-answered';
    const receipt = {
      payment: { documentId: 'pay-1', transactionId: 'TX-1', amount: 4_000, method, status: 'completed', purpose: 'credit_payment', createdAt: '2026-03-01T12:00:00.000Z' },
      order: { documentId: orderId, orderNumber: 'V-000001', total: 10_400, paid: 4_000, remaining: 6_400 },
      customer: null,
      branch: { documentId: FAKE_BRANCH },
      tenant: { tenantId: FAKE_TENANT },
    };
    fake.fault(`${ORDERS}/${orderId}/credit-payments`, 'reply', { status: 200, body: { data: { receipt, deduplicated: false } } });
    const paying = gateway.applyPayment(
      orderId,
      { method: 'card', amountCents: 4_000 },
      { operatorConfirmed: true, cardConfirmed: true, cardReference: ' AUT-1 ', idempotencyKey: `card-${method}:0` },
    );
    if (accepted) await expect(paying).resolves.toMatchObject({ payment: { method } });
    else expect((await failure(paying)).code).toBe('PAYMENT_STATE_UNVERIFIED');
    const [sent] = fake.sent.filter((request) => request.path.split('?')[0]!.endsWith('/credit-payments'));
    expect(sent?.body).toMatchObject({ method: 'card', reference: 'AUT-1', confirmed: true });
  });
});

describe('catalogue reads', () => {
  it('reads a catalogue of exactly 100 products in one page when the reply counts one, mapped to the branch', async () => {
    const fake = new InProcessFake();
    fake.control('POST', '/catalogue', { count: 100 });
    const gateway = registerGateway(fake);
    const products = await gateway.allProducts();
    expect(products).toHaveLength(100);
    expect(products[0]).toMatchObject({ remoteId: 'prod-gen-1', remoteBranchId: FAKE_BRANCH, remoteTenantId: FAKE_TENANT });
    expect(fake.sent.filter((request) => request.path.startsWith('/api/mobile/pos/products?')).map((request) => new URLSearchParams(request.path.split('?')[1]).get('page'))).toEqual(['1']);
  });
});

describe('customer reads', () => {
  const listed = (documentId: string) => ({ documentId, name: `Cliente ${documentId}`, credit_balance: -1_500 });

  it('falls back to the plain customer list when the list with credit is refused with 403', async () => {
    const transport = new ScriptedTransport()
      .answer('GET /api/crm/customers', { status: 403, body: { error: 'Sin permiso de crédito.' } })
      .answer('GET /api/mobile/pos/customers', { status: 200, body: { data: [listed('cus-1')] } });
    const { client } = registerClient(transport);
    const customers = await new LiveGateway(client, new MemoryScopedStorage()).customers('Cli');
    expect(customers.map((customer) => customer.remoteId)).toEqual(['cus-1']);
    expect(transport.sent.map((request) => request.path.split('?')[0])).toEqual(['/api/crm/customers', '/api/mobile/pos/customers']);
  });

  it('passes any other refusal and refuses a detail of another customer', async () => {
    const transport = new ScriptedTransport()
      .answer('GET /api/crm/customers', { status: 500, body: { error: 'Falla' } })
      .answer('GET /api/crm/customers/cus-1', { status: 200, body: { data: listed('cus-2') } });
    const { client } = registerClient(transport);
    const gateway = new LiveGateway(client, new MemoryScopedStorage());
    expect((await failure(gateway.customers())).status).toBe(500);
    expect((await failure(gateway.customer('cus-1'))).code).toBe('CUSTOMER_MISMATCH');
  });
});
