// Category writes, stock movements and the gated request families against the fake service, in-process.
import { z } from 'zod';
import { describe, expect, it } from 'vitest';
import { CATALOG_WRITE_UNCERTAIN_MESSAGE, CatalogWriteUncertainError } from '../writeJournals';
import { InProcessFake, deskClient } from '../testing/inProcessFake';
import { ScriptedTransport, failure, registerClient } from '../testing';
import {
  ADMINISTRATION_ROLE_MESSAGE,
  ADMINISTRATION_ROUTE_MESSAGE,
  INVOICE_ROLE_MESSAGE,
  INVOICE_ROUTE_MESSAGE,
  SUPPORT_ROUTE_MESSAGE,
} from './gatedRequests';
import { CATALOG_CHANGE_UNCONFIRMED_MESSAGE, CHOOSE_RECORD_MESSAGE } from './catalogWrites';
import { STOCK_ROLE_MESSAGE } from './stockMovements';
import { STOCK_MOVEMENT_PENDING_MESSAGE } from '../writeJournals';

const anyReply = z.unknown();
const CATEGORIES = '/api/mobile/pos/categories';
const STOCK = '/api/mobile/pos/stock/movements';

describe('journaled category writes', () => {
  it('keeps a creation answered with another branch record uncertain, blocks the next write, and reconciles it', async () => {
    const fake = new InProcessFake();
    const { client } = deskClient(fake, 'admin');
    fake.control('POST', '/register/catalogue-fault', { fault: 'foreign-branch' });

    const error = await failure(client.createCategory('  Postres ', false, 'Dulces'));
    expect([error.code, error.status, error.message]).toEqual(['CATALOG_WRITE_UNCERTAIN', 503, CATALOG_CHANGE_UNCONFIRMED_MESSAGE]);
    const [intent] = await client.pendingCatalogWrites();
    expect(intent).toMatchObject({ resource: 'categories', action: 'create', status: 'uncertain', payload: { name: 'Postres' } });

    // Nothing more of the resource goes out while the outcome is unknown.
    const sentBefore = fake.count(`POST ${CATEGORIES}`);
    const blocked = await failure(client.createCategory('Otra'));
    expect(blocked).toBeInstanceOf(CatalogWriteUncertainError);
    expect(blocked.message).toBe(CATALOG_WRITE_UNCERTAIN_MESSAGE);
    expect(fake.count(`POST ${CATEGORIES}`)).toBe(sentBefore);

    // The service did make it, in this branch: it is found and confirmed only when chosen.
    const candidates = await client.catalogWriteCandidates(intent!.id);
    expect(candidates.map((record) => record.name)).toEqual(['Postres']);
    expect((await failure(client.reconcileCatalogWrite(intent!.id))).message).toBe(CHOOSE_RECORD_MESSAGE);
    const outcome = await client.reconcileCatalogWrite(intent!.id, candidates[0]!.documentId);
    expect(outcome).toMatchObject({ confirmed: true, missing: false });
    expect(await client.pendingCatalogWrites()).toEqual([]);
    await expect(client.createCategory('Otra')).resolves.toMatchObject({ data: { name: 'Otra' } });
  });

  it('finishes the intent on a definite refusal and keeps it on a lost reply', async () => {
    const fake = new InProcessFake();
    const { client } = deskClient(fake, 'admin');
    const created = await client.createCategory('Snacks');

    // 404: the service refused it, nothing is pending.
    const refused = await failure(client.updateCategory('cat-unknown', { name: 'X' }));
    expect(refused.status).toBe(404);
    expect(await client.pendingCatalogWrites()).toEqual([]);

    fake.fault(`${CATEGORIES}/${created.data.documentId}`, 'lost-reply');
    const lost = await failure(client.updateCategory(created.data.documentId, { name: 'Botanas' }));
    expect(lost.message).toBe(CATALOG_CHANGE_UNCONFIRMED_MESSAGE);
    const [intent] = await client.pendingCatalogWrites();
    await expect(client.reconcileCatalogWrite(intent!.id)).resolves.toMatchObject({ confirmed: true });
    expect(await client.pendingCatalogWrites()).toEqual([]);
  });

  it('finishes the intent when the service itself refuses the role', async () => {
    const fake = new InProcessFake();
    // The page believes the user administers the catalogue; the service knows a supervisor.
    const { client } = deskClient(fake, 'supervisor');
    client.store.setState((state) => ({ context: state.context && { ...state.context, user: { ...state.context.user, role: 'admin' } } }));
    const refused = await failure(client.createCategory('Postres'));
    expect([refused.status, refused.message]).toEqual([403, 'Se requiere un administrador.']);
    expect(await client.pendingCatalogWrites()).toEqual([]);
    expect(fake.count(`POST ${CATEGORIES}`)).toBe(1);
  });

  it('lets an administrator discard an intent the service never applied, and only then', async () => {
    const fake = new InProcessFake();
    const { client } = deskClient(fake, 'admin');
    fake.fault(CATEGORIES, 'drop');
    await failure(client.createCategory('Nunca'));
    const [intent] = await client.pendingCatalogWrites();
    await client.discardCatalogWrite(intent!.id);
    expect(await client.pendingCatalogWrites()).toEqual([]);

    fake.fault(CATEGORIES, 'lost-reply');
    await failure(client.createCategory('Sí llegó'));
    const [applied] = await client.pendingCatalogWrites();
    expect((await failure(client.discardCatalogWrite(applied!.id))).status).toBe(409);
    expect(await client.pendingCatalogWrites()).toHaveLength(1);
  });
});

describe('manual stock movements', () => {
  const request = (overrides: Record<string, unknown> = {}) => ({
    requestId: crypto.randomUUID(),
    productDocumentId: 'prod-latte',
    kind: 'out',
    quantity: 3,
    reason: 'Merma del día',
    ...overrides,
  });

  it('keeps a movement whose reply timed out, refuses another, and recovers its receipt', async () => {
    const fake = new InProcessFake();
    const { client } = deskClient(fake, 'supervisor');
    const first = request();
    fake.fault(STOCK, 'lost-reply');
    await expect(client.sendStockMovement(first)).rejects.toThrow();
    expect(await client.pendingStockMovement()).toEqual(first);

    await expect(client.sendStockMovement(request())).rejects.toThrow(STOCK_MOVEMENT_PENDING_MESSAGE);
    const recovered = await client.recoverStockMovement();
    expect(recovered).toMatchObject({ input: first, missing: false, data: { requestId: first.requestId, delta: -3, quantityAfter: 77 } });
    expect(await client.pendingStockMovement()).toBeNull();
    await expect(client.sendStockMovement(request({ kind: 'in', unitCostCents: 1200 }))).resolves.toMatchObject({ delta: 3 });
  });

  it('clears the journal on a definite stock refusal, and refuses roles without stock rights', async () => {
    const fake = new InProcessFake();
    const { client } = deskClient(fake, 'admin');
    const error = await failure(client.sendStockMovement(request({ quantity: 10_000 })));
    expect([error.status, error.code]).toEqual([409, 'STOCK_INSUFFICIENT']);
    expect(await client.pendingStockMovement()).toBeNull();

    const seller = deskClient(new InProcessFake(), 'ventas').client;
    const refused = await failure(seller.sendStockMovement(request()));
    expect([refused.status, refused.message]).toEqual([403, STOCK_ROLE_MESSAGE]);
  });
});

describe('gated request families', () => {
  it.each([
    ['support: tickets followed by a letter', 'supportRequest', '/ticketsx', SUPPORT_ROUTE_MESSAGE],
    ['support: an unknown section', 'supportRequest', '/admin', SUPPORT_ROUTE_MESSAGE],
    ['support: a dot segment', 'supportRequest', '/tickets/../../admin', SUPPORT_ROUTE_MESSAGE],
    ['support: an escaped slash', 'supportRequest', '/tickets/%2F..', SUPPORT_ROUTE_MESSAGE],
    ['administration: a route not listed', 'posAdministrationRequest', '/api/branches/b-1/delete', ADMINISTRATION_ROUTE_MESSAGE],
    ['administration: an id with an escaped dot', 'posAdministrationRequest', '/api/mobile/team/members/%2E%2E', ADMINISTRATION_ROUTE_MESSAGE],
    ['invoicing: another service', 'posInvoiceRequest', '/api/accounting/payroll', INVOICE_ROUTE_MESSAGE],
    ['invoicing: a second segment', 'posInvoiceRequest', '/api/accounting/invoicing/a/b', INVOICE_ROUTE_MESSAGE],
    ['invoicing: an escaped slash in lower case', 'posInvoiceRequest', '/api/accounting/invoicing/a%2fb', INVOICE_ROUTE_MESSAGE],
    ['invoicing: an escaped dot in upper case', 'posInvoiceRequest', '/api/accounting/invoicing/%2E%2E', INVOICE_ROUTE_MESSAGE],
  ] as const)('refuses %s before sending', async (_case, call, path, message) => {
    const fake = new InProcessFake();
    const { client } = deskClient(fake, 'admin');
    const error = await failure(client[call](path, anyReply));
    expect([error.status, error.message]).toEqual([400, message]);
    expect(fake.sent).toEqual([]);
  });

  it('admits their paths, adds posOperatorsOnly to team writes and sends previews read-only', async () => {
    const fake = new InProcessFake();
    const { client } = deskClient(fake, 'admin');
    await client.supportRequest('/tickets?page=2', anyReply);
    await client.posAdministrationRequest('/api/mobile/team/members/u_7', anyReply, 'PATCH', { role: 'ventas' });
    await client.posAdministrationRequest('/api/branches', anyReply);
    await client.posInvoiceRequest('/api/accounting/invoicing/cfdi%20A-1', anyReply);
    expect(fake.sent.map(({ method, path, body }) => [method, path, body])).toEqual([
      ['GET', '/api/support/tickets?page=2', undefined],
      ['PATCH', '/api/mobile/team/members/u_7', { role: 'ventas', posOperatorsOnly: true }],
      ['GET', '/api/branches', undefined],
      ['GET', '/api/accounting/invoicing/cfdi%20A-1', undefined],
    ]);
  });

  it('refuses by role: administration for administrators, invoicing for its roles', async () => {
    const fake = new InProcessFake();
    const supervisor = deskClient(fake, 'supervisor').client;
    const admin = await failure(supervisor.posAdministrationRequest('/api/branches', anyReply));
    expect([admin.status, admin.message]).toEqual([403, ADMINISTRATION_ROLE_MESSAGE]);
    await expect(supervisor.posInvoiceRequest('/api/accounting/invoicing', anyReply)).resolves.toBeDefined();

    supervisor.store.setState((state) => ({ context: state.context && { ...state.context, user: { ...state.context.user, role: 'cajero' } } }));
    const invoice = await failure(supervisor.posInvoiceRequest('/api/accounting/invoicing', anyReply));
    expect([invoice.status, invoice.message]).toEqual([403, INVOICE_ROLE_MESSAGE]);
    expect(fake.count('GET /api/branches')).toBe(0);
  });
});

describe('assignProductTaxBatch', () => {
  const result = (ids: string[], overrides: Record<string, unknown> = {}) => ({
    data: {
      productDocumentIds: ids,
      matchedCount: ids.length,
      updatedCount: ids.length - 1,
      unchangedCount: 1,
      taxCategory: { documentId: 'tax-iva16', code: 'IVA16', name: 'IVA 16%' },
      ...overrides,
    },
  });

  it.each([
    ['every id accounted for', result(['p-1', 'p-2']), null],
    ['an id missing from the reply', result(['p-1']), 'PRODUCT_TAX_BATCH_UNCERTAIN'],
    ['another tax category', result(['p-1', 'p-2'], { taxCategory: { documentId: 'tax-0', code: 'EXENTO', name: 'Exento' } }), 'PRODUCT_TAX_BATCH_UNCERTAIN'],
    ['counts that do not add up', result(['p-1', 'p-2'], { unchangedCount: 0 }), 'PRODUCT_TAX_BATCH_UNCERTAIN'],
  ])('sends the distinct ids once and checks the reply: %s', async (_case, body, code) => {
    const transport = new ScriptedTransport().answer('POST /api/mobile/pos/products/tax-treatment-batch', { status: 200, body });
    const { client } = registerClient(transport);
    const sending = client.assignProductTaxBatch(['p-1', 'p-2', 'p-1'], 'tax-iva16');
    if (code === null) await expect(sending).resolves.toMatchObject({ matchedCount: 2 });
    else expect((await failure(sending)).code).toBe(code);
    expect(transport.sent[0]?.body).toEqual({ productDocumentIds: ['p-1', 'p-2'], taxCategoryDocumentId: 'tax-iva16' });
  });
});
