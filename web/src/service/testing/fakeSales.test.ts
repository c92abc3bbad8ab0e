// The fake service's own rules for the register's calls a paired terminal makes, driven over HTTPS
// without the native host, and its replies read with the page's own records.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { totalsFromTaxQuote } from '../../domain/taxQuote';
import { creditPaymentReceiptSchema, listEnvelope, serviceOrderSchema, serviceProductSchema } from '../records';
import { pairFakeDevice as pair, type FakeDevice as Device } from './fakeDevice';
import { startFakeService, type FakeService } from './fakeService';

const CODES = ['K7M2Q9RT4WX8', 'P3N8V2HC6JZ4'];
const AMERICANO = { id: 101, documentId: 'prod-americano' };
const CONCHA = { id: 104, documentId: 'prod-concha' };
const P = '/api/mobile/pos';

/** The members of the service's replies these tests read. */
interface Refusal {
  error: string;
  code?: string;
}
interface Quote {
  total: number;
  quoteHash: string;
}
interface Order {
  documentId: string;
  order_number: string;
  orvixDeviceOrderId: string | null;
  paid: number | string;
  remaining: number | string;
}
interface Sold extends Refusal {
  data: Order;
  deduplicated: boolean;
}
interface Paid {
  data: { receipt: unknown; deduplicated: boolean };
}
interface Session {
  documentId: string;
  session_status: string;
}
interface Recovery {
  status: string;
}
type Data<T> = { data: T };

const line = (product: { id: number }, qty: number) => ({ id: product.id, sku: 'SKU', name: 'Producto', price: 100, qty, taxCategory: 'iva16' });

describe('the fake service behind a paired terminal', { timeout: 60_000 }, () => {
  let fake: FakeService;
  let device: Device;
  const control = (method: string, path: string, body?: unknown) => fake.control(method, path, body);

  /** A sale of the lines at the fake's current quote. */
  async function sale(lines: ReturnType<typeof line>[], extra: Record<string, unknown> = {}) {
    const quote = (await device.call<Quote>('POST', '/api/mobile/tax/quote', { lines })).body;
    const body: Record<string, unknown> = {
      lines,
      expectedTotalCents: quote.total,
      expectedQuoteHash: quote.quoteHash,
      idempotencyKey: `zelto:${randomUUID()}`,
      ...extra,
    };
    return { quote, body, reply: await device.call<Sold>('POST', `${P}/orders`, body) };
  }

  beforeAll(async () => {
    fake = await startFakeService({ pairingCodes: CODES });
    device = await pair(fake, CODES[0]!);
  });

  afterAll(() => fake?.stop());

  beforeEach(async () => {
    await control('DELETE', '/catalogue');
    await control('POST', '/session', { state: 'open' });
  });

  it('pages a generated catalogue of thousands, searches it and gives one product and the categories', async () => {
    await control('POST', '/catalogue', { count: 2_345 });
    const page = async (query: string) =>
      listEnvelope(serviceProductSchema).parse((await device.call<unknown>('GET', `${P}/products${query}`)).body);
    expect((await page('')).meta).toEqual({ pagination: { page: 1, pageSize: 100, pageCount: 24, total: 2_345 } });
    expect((await page('?page=24&pageSize=100')).data).toHaveLength(45);
    expect((await page('?q=producto%202344')).data.map((item) => item.name)).toEqual(['Producto 2344']);

    await control('DELETE', '/catalogue');
    expect((await device.call<Data<unknown>>('GET', `${P}/products/prod-latte`)).body.data).toMatchObject({ id: 102, name: 'Latte' });
    expect((await device.call('GET', `${P}/products/prod-nada`)).status).toBe(404);
    const categories = (await device.call<Data<unknown[]>>('GET', `${P}/categories`)).body.data;
    expect(categories[0]).toMatchObject({ id: 1, subcategories: [{ id: 11, documentId: 'sub-calientes' }] });
  });

  it('quotes at its own prices with tax included, and names the quote by what it was made of', async () => {
    const lines = [line(AMERICANO, 2), { ...line(CONCHA, 1), productDocumentId: CONCHA.documentId }];
    const { body: quote } = await device.call<Quote>('POST', '/api/mobile/tax/quote', { lines });
    // 2 × $38 with 16% inside: 7600 = 6552 + 1048; a concha of $22 is exempt.
    expect(quote).toMatchObject({ subtotal: 8752, taxTotal: 1048, total: 9800, version: 2, pricingMode: 'taxInclusive' });
    const refs = lines.map((item) => ({ productId: String(item.id), remoteId: item.id, discountCents: 0 }));
    expect(totalsFromTaxQuote(quote, refs, 3).fiscal?.quoteHash).toBe(quote.quoteHash);
    expect((await device.call<Quote>('POST', '/api/mobile/tax/quote', { lines })).body.quoteHash).toBe(quote.quoteHash);

    await control('POST', '/catalogue/products', { documentId: AMERICANO.documentId, price: 40 });
    const repriced = (await device.call<Quote>('POST', '/api/mobile/tax/quote', { lines })).body;
    expect([repriced.total, repriced.quoteHash === quote.quoteHash]).toEqual([10_200, false]);
    expect((await device.call('POST', '/api/mobile/tax/quote', { lines: [{ id: 999, qty: 1 }] })).status).toBe(404);
  });

  it('makes one order per idempotency key, refuses a changed total or missing stock, and records payments', async () => {
    const { quote, body, reply } = await sale([line(AMERICANO, 2)], {
      orvixDeviceOrderId: randomUUID(),
      payments: [{ amount: 50, method: 'cash' }],
    });
    expect(reply.status).toBe(200);
    const order = serviceOrderSchema.parse(reply.body.data);
    expect(order).toMatchObject({ total: quote.total, paid: 5000, remaining: 2600, order_status: 'pending' });
    expect(reply.body.data.orvixDeviceOrderId).toBe(body.orvixDeviceOrderId);

    const repeated = await device.call<Sold>('POST', `${P}/orders`, body);
    expect([repeated.body.data.documentId, repeated.body.deduplicated]).toEqual([order.documentId, true]);
    const reused = await device.call('POST', `${P}/orders`, { ...body, notes: 'otra' });
    expect(reused.status).toBe(409);

    await control('POST', '/catalogue/products', { documentId: AMERICANO.documentId, price: 39 });
    const stale = await device.call('POST', `${P}/orders`, { ...body, idempotencyKey: `zelto:${randomUUID()}` });
    expect([stale.status, stale.body.code]).toEqual([409, 'TOTAL_CHANGED']);

    await control('POST', '/catalogue/products', { documentId: CONCHA.documentId, stock: 1 });
    const short = await sale([line(CONCHA, 2)]);
    expect([short.reply.status, short.reply.body.code]).toEqual([409, 'STOCK_INSUFFICIENT']);
    expect((await sale([line(CONCHA, 2)], { allowOutOfStock: true })).reply.status).toBe(200);

    await control('POST', '/sales/amounts', { as: 'text' });
    const read = await device.call<Data<Order>>('GET', `${P}/orders/${order.documentId}?branch=branch-centro`);
    await control('POST', '/sales/amounts', { as: 'number' });
    expect([read.body.data.paid, read.body.data.remaining]).toEqual(['5000', '2600']);
    expect(serviceOrderSchema.parse(read.body.data)).toMatchObject({ paid: 5000, remaining: 2600 });
  });

  it('links the sale of a claimed terminal order to it, for the claim that took it only', async () => {
    const register = 'register-caja-1';
    const localOrderId = randomUUID();
    const submitted = await device.call<Data<{ documentId: string }>>('POST', `${P}/orvix/submit`, {
      registerDocumentId: register,
      localOrderId,
      fulfillment: 'takeaway',
      note: '',
      lines: [{ productDocumentId: AMERICANO.documentId, quantity: 1 }],
      expectedTotalCents: 3_800,
      expectedQuoteHash: 'hash',
    });
    const claim = { documentId: submitted.body.data.documentId, registerDocumentId: register, claimId: randomUUID() };
    await device.call('POST', `${P}/orvix/claim`, claim);

    const foreign = await sale([line(AMERICANO, 1)], { orvixHandoff: { ...claim, claimId: randomUUID() } });
    expect(foreign.reply.status).toBe(409);
    const { reply } = await sale([line(AMERICANO, 1)], { orvixHandoff: claim });
    expect(reply.status).toBe(200);
    const read = await device.call<Data<{ status: string; orderDocumentId: string }>>('POST', `${P}/orvix/read`, {
      localOrderId,
      registerDocumentId: register,
    });
    expect(read.body.data).toMatchObject({ status: 'completed', orderDocumentId: reply.body.data.documentId });
    expect((await sale([line(AMERICANO, 1)], { orvixHandoff: claim })).reply.status).toBe(409);
  });

  it('takes balance payments once per key and lists every payment as a receipt', async () => {
    const { reply } = await sale([line(AMERICANO, 1)]);
    const path = `${P}/orders/${reply.body.data.documentId}/credit-payments?branch=branch-centro`;
    const payment = { amountCents: 1_000, method: 'debit_card', reference: 'AUT-1', idempotencyKey: `pay:${randomUUID()}`, confirmed: true };
    const first = await device.call<Paid>('POST', path, payment);
    const receipt = creditPaymentReceiptSchema.parse(first.body.data.receipt);
    expect(receipt).toMatchObject({
      payment: { amount: 1_000, transactionId: 'AUT-1', status: 'completed' },
      order: { paid: 1_000, remaining: 2_800 },
    });
    const again = await device.call<Paid>('POST', path, payment);
    expect(again.body.data).toEqual({ receipt: first.body.data.receipt, deduplicated: true });

    const cases: [string, Record<string, unknown>, number][] = [
      ['the same key with another amount', { ...payment, amountCents: 900 }, 409],
      ['more than the balance', { ...payment, amountCents: 2_801, idempotencyKey: `pay:${randomUUID()}` }, 409],
      ['a method the service does not know', { ...payment, method: 'vales', idempotencyKey: `pay:${randomUUID()}` }, 400],
      ['an attachment on a card payment', { ...payment, attachmentId: 3, idempotencyKey: `pay:${randomUUID()}` }, 400],
    ];
    for (const [name, body, status] of cases) expect([name, (await device.call('POST', path, body)).status]).toEqual([name, status]);

    const listed = await device.call<unknown>('GET', path);
    expect(listEnvelope(creditPaymentReceiptSchema).parse(listed.body).data.map((item) => item.payment.amount)).toEqual([1_000]);
  });

  it('cancels only the orders its terminal made and puts their stock back', async () => {
    const stockOf = async () => (await device.call<Data<{ stock: number }>>('GET', `${P}/products/${AMERICANO.documentId}`)).body.data.stock;
    const before = await stockOf();
    const { reply } = await sale([line(AMERICANO, 3)]);
    const path = `${P}/orders/${reply.body.data.documentId}`;
    expect(await stockOf()).toBe(before - 3);
    const other = await pair(fake, CODES[1]!);
    expect((await other.call('PUT', path, { order_status: 'canceled' })).status).toBe(403);
    expect((await device.call('PUT', path, { order_status: 'completed' })).status).toBe(400);
    const canceled = await device.call<Data<Order>>('PUT', path, { order_status: 'canceled' });
    expect(canceled.body.data).toMatchObject({ documentId: reply.body.data.documentId, order_status: 'canceled' });
    expect(await stockOf()).toBe(before);
  });

  it('reports the register session the tests set, for the terminal register only', async () => {
    const current = () => device.call<Data<Session | null>>('GET', `${P}/sessions/current?branch=branch-centro&register=register-caja-1`);
    const open = (await current()).body.data!;
    expect(open).toMatchObject({ session_status: 'open', approval_status: 'none' });
    expect(open).not.toHaveProperty('pending_close_payload_json');
    await control('POST', '/session', { state: 'close-pending' });
    expect((await current()).body.data).toMatchObject({
      documentId: open.documentId,
      pending_close_payload_json: { counted_cash_cents: 50_000 },
    });
    await control('POST', '/session', { state: 'approval-pending' });
    expect((await current()).body.data).toMatchObject({ documentId: open.documentId, approval_status: 'pending' });
    await control('POST', '/session', { state: 'closed' });
    expect((await current()).body.data?.session_status).toBe('closed');
    await control('POST', '/session', { state: 'open' });
    expect((await current()).body.data?.documentId).not.toBe(open.documentId);
    await control('POST', '/session', { state: 'none' });
    expect((await current()).body).toEqual({ data: null });
    const foreign = await device.call('GET', `${P}/sessions/current?branch=branch-centro&register=register-caja-2`);
    expect(foreign.status).toBe(400);
  });

  it('gives the card terminals, the provider word on a lost charge, and the branding the tests set', async () => {
    const none = await device.call<unknown>('GET', `${P}/card/availability`);
    expect(none.body).toEqual({ cardProvider: 'manual', manualCardEnabled: true, cardProviderEnabled: false, terminals: [] });
    await control('POST', '/card-availability', { cardProvider: 'clip', terminals: ['disabled', 'branch'] });
    const availability = await device.call<{ terminals: { assignment: string; enabled: boolean }[] }>('GET', `${P}/card/availability`);
    expect(availability.body.terminals.map((item) => [item.assignment, item.enabled])).toEqual([
      ['personal', false],
      ['branch', true],
    ]);

    const { reply } = await sale([line(AMERICANO, 1)]);
    const orderDocumentId = reply.body.data.documentId;
    const ask = (action: string) =>
      device.call<Recovery>('POST', `${P}/terminal-recovery`, {
        action,
        provider: 'clip',
        providerIntentId: 'pi-1',
        orderDocumentId,
        terminalKey: 'clip-ana',
        amountCents: 3_800,
        reference: reply.body.data.order_number,
      });
    expect((await ask('check')).body).toMatchObject({
      status: 'pending',
      providerIntentId: 'pi-1',
      orderDocumentId,
      amountCents: 3_800,
      cancelRequested: false,
    });
    expect((await ask('cancel')).body).toMatchObject({ status: 'not_charged', cancelRequested: true });
    await control('POST', '/sales/terminal-charges', { documentId: orderDocumentId, amountCents: 3_800, transactionId: 'CLIP-TX-1' });
    expect((await ask('check')).body.status).toBe('paid');
    await control('POST', '/terminal-recovery', { orderDocumentId, status: 'needs_review', providerIntentId: 'pi-2' });
    expect((await ask('check')).body).toMatchObject({ status: 'needs_review', providerIntentId: 'pi-2' });

    const branding = { businessName: 'Café Sur', logoUrl: 'https://cdn.example/logo.png' };
    await control('PUT', '/branding', branding);
    expect((await device.call<unknown>('GET', `${P}/tenant/branding`)).body).toEqual(branding);
  });
});
