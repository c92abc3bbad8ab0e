// A connected sale's PDF receipt, fetched through the real host from the fake service and checked before
// the page offers it.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { parseRecord, saleSchema, workspaceSettingsSchema, type Sale } from '../domain';
import { QuolvaneApiError } from '../service/apiError';
import type { ServiceOrder } from '../service/records';
import type { ServiceClient } from '../service/serviceClient';
import { pairedServiceClient, startPairedTerminal, type PairedTerminal } from '../service/testing/pairedTerminal';
import type { ReceiptDeliveryContext } from './deliveryContext';
import { pdfFolder } from './pdfTesting';
import {
  CONNECT_RECEIPT_SCOPE_MESSAGE,
  NOT_A_PDF_MESSAGE,
  ORDER_MISMATCH_MESSAGE,
  buildReceiptDocument,
} from './receiptDocument';
import { SCOPE_CHANGED_CODE } from './receiptScope';
import { saleRecord } from './testing';

const ORDERS = '/api/mobile/pos/orders';
const AMERICANO = { id: 101, sku: 'CAF-001', name: 'Café americano', price: 3800, qty: 1, taxCategory: 'IVA16' };

interface Counts {
  inner: Record<string, number>;
}

const writePdf = pdfFolder();

describe('the PDF receipt of a connected sale', { timeout: 60_000 }, () => {
  let terminal: PairedTerminal;
  let client: ServiceClient;
  let actorId: string;
  let branchId: string;
  let first: ServiceOrder;
  let second: ServiceOrder;
  const settings = parseRecord(workspaceSettingsSchema, {});

  const control = <T>(method: string, path: string, body?: unknown) => terminal.fake.control(method, path, body) as Promise<T>;
  const remissionCount = async (order: ServiceOrder) =>
    (await control<Counts>('GET', '/counts')).inner[`GET ${ORDERS}/${order.documentId}/remission`] ?? 0;

  function liveSale(order: ServiceOrder | null): Sale {
    const base = saleRecord();
    return parseRecord(saleSchema, {
      ...base,
      mode: 'live',
      idempotencyKey: `live:${base.order.id}`,
      ...(order ? { remoteDocumentId: order.documentId, remoteNumber: order.order_number } : {}),
      order: { ...base.order, scope: { ...base.order.scope, branchId } },
    });
  }

  function context(overrides: Partial<ReceiptDeliveryContext> = {}): ReceiptDeliveryContext {
    return { actorId, settings, assertCurrentScope: () => undefined, ...overrides };
  }

  async function createOrder(key: string): Promise<ServiceOrder> {
    const created = await client.createOrder({ lines: [AMERICANO], idempotencyKey: key });
    return (await client.order(created.data.documentId)).data;
  }

  beforeAll(async () => {
    terminal = await startPairedTerminal();
    client = pairedServiceClient(terminal);
    actorId = String(terminal.context.context.user.id);
    branchId = client.store.getState().scope!.branchId;
    await control('POST', '/session', { state: 'open' });
    first = await createOrder('receipt-document-first');
    second = await createOrder('receipt-document-second');
  }, 600_000);

  afterEach(async () => {
    await control('DELETE', '/remission');
  });

  afterAll(async () => {
    await terminal?.stop();
  });

  it('fetches the service’s PDF and names it after the order', async () => {
    const document = await buildReceiptDocument(liveSale(first), context(), client);
    expect(document).toMatchObject({
      fileName: `recibo_${first.order_number}.pdf`,
      title: `Recibo ${first.order_number}`,
      source: 'server',
    });
    const pdf = writePdf(document.base64);
    expect(pdf.run('qpdf', '--check', pdf.path)).toContain('No syntax or stream encoding errors found');
    expect(pdf.flatText()).toContain(`Recibo ${first.order_number}`);
  });

  it('accepts a PDF sent as a data URL with line breaks, and keeps only its base64', async () => {
    const plain = await buildReceiptDocument(liveSale(first), context(), client);
    await control('POST', '/remission', { variant: 'data-url' });
    const document = await buildReceiptDocument(liveSale(first), context(), client);
    expect(document.base64).toBe(plain.base64);
  });

  it.each([
    ['bytes that are not a PDF', 'not-pdf', NOT_A_PDF_MESSAGE],
    ['a document past the largest the service sends', 'oversized', /^Quolvane devolvió datos incompatibles/],
  ])('refuses %s', async (_case, variant, message) => {
    await control('POST', '/remission', { variant });
    await expect(buildReceiptDocument(liveSale(first), context(), client)).rejects.toThrow(message);
  });

  it('puts dashes for separators and controls in the received names, and falls back to its own', async () => {
    await control('POST', '/remission', { fileName: 'Recibo: V/2025\\copia.pdf', title: '\u0000 Recibo\nde venta ' });
    const named = await buildReceiptDocument(liveSale(first), context(), client);
    expect(named).toMatchObject({ fileName: 'Recibo- V-2025-copia.pdf', title: 'Recibo de venta' });
    await control('POST', '/remission', { fileName: '  ', title: '\u0085' });
    const unnamed = await buildReceiptDocument(liveSale(first), context(), client);
    expect(unnamed).toMatchObject({ fileName: `recibo_${first.order_number}.pdf`, title: `Recibo ${first.order_number}` });
    // A number the service wrote is made safe as a file name too.
    const oddNumber = await buildReceiptDocument({ ...liveSale(first), remoteNumber: 'V:1/A' }, context(), client);
    expect(oddNumber).toMatchObject({ fileName: 'recibo_V-1-A.pdf', title: 'Recibo V:1/A' });
  });

  it('refuses another order’s reply before the PDF is asked for', async () => {
    await control('POST', '/remission', { foreignOrder: true });
    const before = await remissionCount(first);
    await expect(buildReceiptDocument(liveSale(first), context(), client)).rejects.toThrow(ORDER_MISMATCH_MESSAGE);
    expect(await remissionCount(first)).toBe(before);
  });

  it.each([
    ['without the service’s document id', () => liveSale(null), {}],
    ['made by another user', () => liveSale(first), { actorId: '99999' }],
  ])('asks to connect the account and branch for a sale %s', async (_case, sale, overrides) => {
    const before = await remissionCount(first);
    const failure = buildReceiptDocument(sale(), context(overrides), client);
    await expect(failure).rejects.toBeInstanceOf(QuolvaneApiError);
    await expect(failure).rejects.toMatchObject({ message: CONNECT_RECEIPT_SCOPE_MESSAGE, status: 409, code: SCOPE_CHANGED_CODE });
    expect(await remissionCount(first)).toBe(before);
  });

  it('stops with the context’s error when the workspace changes after the order is read', async () => {
    const changed = new Error('El espacio o la caja cambió. Abre el comprobante desde su venta.');
    let calls = 0;
    const assertCurrentScope = () => {
      calls += 1;
      if (calls === 2) throw changed;
    };
    const before = await remissionCount(second);
    await expect(buildReceiptDocument(liveSale(second), context({ assertCurrentScope }), client)).rejects.toBe(changed);
    expect(await remissionCount(second)).toBe(before);
  });
});
