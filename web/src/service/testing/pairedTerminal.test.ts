// A terminal paired against the fake service through the real native device exchange reads the
// catalogue and a tax quote with the page's device client.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { totalsFromTaxQuote } from '../../domain/taxQuote';
import { orvixDeviceClient } from '../orvixDeviceClient';
import { listEnvelope, serviceProductSchema } from '../records';
import { startPairedTerminal, type PairedTerminal } from './pairedTerminal';

describe('a paired terminal over the fake service', { timeout: 60_000 }, () => {
  let terminal: PairedTerminal;
  const request = (path: string, method = 'GET', body?: unknown) =>
    orvixDeviceClient.request({ path, method, body }, terminal.context.device.documentId);

  beforeAll(async () => {
    terminal = await startPairedTerminal();
  });

  afterAll(() => terminal?.stop());

  it('pairs, then reads a product page and a tax quote through the device exchange', async () => {
    expect(terminal.context.device).toMatchObject({ status: 'active', registerDocumentId: terminal.context.registerId });
    await terminal.fake.control('POST', '/catalogue', { count: 250 });
    const page = await request('/api/mobile/pos/products?page=3&pageSize=100');
    expect(page.status).toBe(200);
    const products = listEnvelope(serviceProductSchema).parse(page.body);
    expect(products.data).toHaveLength(50);
    expect(products.meta).toMatchObject({ pagination: { page: 3, pageCount: 3, total: 250 } });

    const lines = products.data.slice(0, 2).map((product) => ({ id: product.id!, qty: 2, taxCategory: product.taxCategoryCode }));
    const quote = await request('/api/mobile/tax/quote', 'POST', { lines });
    expect(quote.status).toBe(200);
    const refs = lines.map((line) => ({ productId: String(line.id), remoteId: line.id, discountCents: 0 }));
    const totals = totalsFromTaxQuote(quote.body, refs, 4);
    const cents = products.data.slice(0, 2).reduce((sum, product) => sum + Math.round(product.price * 100) * 2, 0);
    expect(totals.totalCents).toBe(cents);
    expect(totals.fiscal?.quoteHash).toMatch(/^[0-9a-f]{64}$/);
  });
});
