// The register's own operations of the live workspace adapter against the fake service, in-process:
// a signed-in register (the fake's desk users admin, supervisor and ventas) on the fake's register.
import { describe, expect, it } from 'vitest';
import { orderSchema, parseRecord, RecordValidationError, type Customer, type DiscountApproval, type Order, type Product, type Quote, type Sale } from '../domain';
import { QUOTE_DELIVERY_MESSAGE } from '../gateway/register/registerOperations';
import { LiveGateway, RECEIPT_UNVERIFIED_MESSAGE } from '../gateway';
import { failure } from '../service/testing';
import { FAKE_BRANCH, FAKE_REGISTER, FAKE_TENANT, InProcessFake, deskClient, type DeskUser } from '../service/testing/inProcessFake';
import { UNCONFIRMED_DELETE_MESSAGE } from '../workspace';
import { normalizeCatalogName } from './catalogNames';
import { createLiveWorkspaceAdapter, OWNER_CHANGED_TEXT } from './liveWorkspaceAdapter';
import {
  CATALOG_MANAGER_TEXT,
  CATALOG_PLACE_UNLINKED_TEXT,
  CATEGORY_REQUIRED_TEXT,
  CREATE_UNCERTAIN_TEXT,
  DELETE_ADMIN_TEXT,
  FOREIGN_CATALOG_PRODUCT_TEXT,
  OTHER_BRANCH_PRODUCT_TEXT,
  OTHER_TENANT_PRODUCT_TEXT,
  PRODUCT_UNCONFIRMED_TEXT,
  SUBCATEGORY_GONE_TEXT,
  TAX_BATCH_ADMIN_TEXT,
  TAX_TYPE_REQUIRED_TEXT,
  UPDATE_UNCERTAIN_TEXT,
} from './registerCatalog';
import { CUSTOMER_PENDING_TEXT, CUSTOMER_ROLE_TEXT, FULL_NAME_TEXT, OTHER_CUSTOMER_REPLY_TEXT, OTHER_TENANT_CUSTOMER_TEXT } from './registerCustomers';
import {
  ACCEPT_BY_CONVERSION_TEXT,
  APPROVAL_NOT_REQUIRED_TEXT,
  CANCEL_REASON_TEXT,
  UNLINKED_APPROVAL_TEXT,
  UNLINKED_QUOTE_TEXT,
  UNLINKED_SALE_TEXT,
} from './registerSales';

const P = '/api/mobile/pos';
const PRODUCTS = `${P}/products`;
const CATEGORIES = `${P}/categories`;
const SUBCATEGORIES = `${P}/subcategories`;
const ORDERS = `${P}/orders`;
const QUOTES = `${P}/quotes`;
const SCOPE = { branchId: FAKE_BRANCH, branchName: 'Sucursal Centro', registerId: FAKE_REGISTER, registerName: 'Caja 1' };
const ADMIN_ONLY_TEXT = 'Se requiere un administrador para gestionar el catálogo.';

function register(fake: InProcessFake, who: DeskUser = 'supervisor') {
  const { client, storage } = deskClient(fake, who);
  const gateway = new LiveGateway(client, storage);
  return { client, gateway, adapter: createLiveWorkspaceAdapter(gateway) };
}

/** The fake, with the replies to `route` ("METHOD path") rewritten; set before any client is made. */
function rewriting(fake: InProcessFake, route: string, rewrite: (body: any) => unknown): InProcessFake {
  const transport = fake.transport;
  Object.defineProperty(fake, 'transport', {
    value: async (request: Parameters<typeof transport>[0]) => {
      const answer = await transport(request);
      const matches = `${request.method} ${request.path.split('?')[0]}` === route;
      return matches ? { ...answer, body: rewrite(answer.body) } : answer;
    },
  });
  return fake;
}

/** The service's requests to `route` ("METHOD path") from `from` on, by their bodies. */
const bodiesSent = (fake: InProcessFake, route: string, from = 0) =>
  fake.sent.slice(from).filter((request) => `${request.method} ${request.path.split('?')[0]}` === route).map((request) => request.body as Record<string, any>);

async function catalogue(gateway: LiveGateway<any>): Promise<Map<string, Product>> {
  return new Map((await gateway.allProducts()).map((product: Product) => [product.remoteId!, product]));
}

function newProduct(overrides: Partial<Product> = {}): Product {
  return {
    id: crypto.randomUUID(),
    name: 'Té chai',
    description: '',
    images: [],
    imageIds: [],
    sku: 'TE-001',
    barcode: '7501234567890',
    category: ' bébidas ',
    subcategory: '',
    kind: 'product',
    trackInventory: true,
    isGlobal: false,
    costCents: 1_200,
    image: '/images/placeholder.svg',
    priceCents: 4_550,
    stock: 20,
    tax: { kind: 'included', basisPoints: 0 },
    taxCategoryCode: 'iva16',
    ...overrides,
  };
}

function orderOf(lines: [Product, number][], discount: Order['discount'] = { kind: 'none' }): Order {
  return parseRecord(orderSchema, {
    id: crypto.randomUUID(),
    number: 1,
    createdAt: new Date().toISOString(),
    scope: SCOPE,
    customer: { id: 'public', name: 'Público general' },
    lines: lines.map(([product, quantity]) => ({ product, quantity })),
    discount,
    printReceipt: true,
  });
}

/** A sale of two lattes on account at the service, made by the supervisor: its document id. */
function orderOwing(fake: InProcessFake): string {
  const answer = fake.service.exchange({
    method: 'POST',
    path: ORDERS,
    headers: { Authorization: 'Bearer register-supervisor', 'X-Branch-DocumentId': FAKE_BRANCH },
    body: { idempotencyKey: `sale-on-account-${crypto.randomUUID()}`, lines: [{ id: 102, sku: 'CAF-002', name: 'Latte', price: 5200, qty: 2, taxCategory: 'IVA16' }] },
  });
  if ('lost' in answer || answer.status !== 200) throw new Error(`no order: ${JSON.stringify(answer)}`);
  return (answer.body as { data: { documentId: string } }).data.documentId;
}

// The adapter reads only a sale's mode and service order.
const liveSale = (remoteDocumentId?: string, mode: Sale['mode'] = 'live') => ({ mode, ...(remoteDocumentId && { remoteDocumentId }) }) as Sale;

describe('normalizeCatalogName', () => {
  it.each([
    [' bébidas ', 'bebidas'],
    ['BEBIDAS', 'bebidas'],
    ['Panadería', 'panaderia'],
    ['Piñatas', 'pinatas'],
    ['  Café  de  olla ', 'cafe  de  olla'],
  ])('%j compares as %j', (name, normal) => {
    expect(normalizeCatalogName(name)).toBe(normal);
  });
});

describe('classification in the branch categories', () => {
  it('finds a category whatever its accents and case, and makes a new one once', async () => {
    const fake = new InProcessFake();
    const { adapter } = register(fake, 'admin');
    // "Bebidas" is listed: " bébidas " is that category, which gets its "General" subcategory once.
    const general = await adapter.classification(newProduct({ category: ' bébidas ' }));
    expect(await adapter.classification(newProduct({ category: 'BEBIDAS', subcategory: ' general ' }))).toBe(general);
    expect(fake.count(`POST ${CATEGORIES}`)).toBe(0);
    expect(bodiesSent(fake, `POST ${SUBCATEGORIES}`)).toEqual([expect.objectContaining({ name: 'General', categoryDocumentId: 'cat-bebidas' })]);

    const made = await adapter.classification(newProduct({ category: 'Repostería', subcategory: 'Galletas' }));
    expect(await adapter.classification(newProduct({ category: ' REPOSTERIA ', subcategory: 'galletas' }))).toBe(made);
    expect(bodiesSent(fake, `POST ${CATEGORIES}`)).toEqual([expect.objectContaining({ name: 'Repostería' })]);
    expect(fake.count(`POST ${SUBCATEGORIES}`)).toBe(2);
  });

  it('takes a listed category of that name with its id over one listed without, and never makes a second', async () => {
    const fake = rewriting(new InProcessFake(), `GET ${CATEGORIES}`, (body) => ({
      ...body,
      data: [{ name: 'Bebidas', subcategories: [] }, ...body.data],
    }));
    const { adapter } = register(fake, 'admin');
    await expect(adapter.classification(newProduct({ category: 'bebidas', subcategory: 'Calientes' }))).resolves.toBe('sub-calientes');
    expect(fake.count(`POST ${CATEGORIES}`) + fake.count(`POST ${SUBCATEGORIES}`)).toBe(0);
  });

  it.each([
    ['a category', (data: any[]) => [{ name: 'Repostería', subcategories: [] }, ...data], { category: 'REPOSTERIA' }],
    [
      'a subcategory',
      (data: any[]) => data.map((entry) => (entry.documentId === 'cat-bebidas' ? { ...entry, subcategories: [{ name: 'Frías' }] } : entry)),
      { category: 'Bebidas', subcategory: 'frias' },
    ],
  ] as const)('refuses %s listed only without its id, and makes none of that name', async (_case, listing, overrides) => {
    const fake = rewriting(new InProcessFake(), `GET ${CATEGORIES}`, (body) => ({ ...body, data: listing(body.data) }));
    const { adapter } = register(fake, 'admin');
    const refused = await failure(adapter.classification(newProduct(overrides)));
    expect([refused.message, refused.status]).toEqual([CATALOG_PLACE_UNLINKED_TEXT, 409]);
    expect(fake.count(`POST ${CATEGORIES}`) + fake.count(`POST ${SUBCATEGORIES}`)).toBe(0);
  });

  it.each<[string, Partial<Product>, string | number]>([
    ['a chosen subcategory still listed under its category', { categoryDocumentId: 'cat-bebidas', subcategoryDocumentId: 'sub-calientes' }, 'sub-calientes'],
    ['a chosen subcategory listed under another category', { categoryDocumentId: 'cat-pan', subcategoryDocumentId: 'sub-calientes' }, SUBCATEGORY_GONE_TEXT],
    ['a chosen subcategory no longer listed', { subcategoryDocumentId: 'sub-borrada' }, SUBCATEGORY_GONE_TEXT],
    ['an empty category', { category: '   ' }, CATEGORY_REQUIRED_TEXT],
  ])('answers %s', async (_case, overrides, expected) => {
    const fake = new InProcessFake();
    const { adapter } = register(fake, 'admin');
    const answer = adapter.classification(newProduct(overrides));
    if (expected === 'sub-calientes') await expect(answer).resolves.toBe(expected);
    else expect((await failure(answer)).message).toBe(expected);
    expect(fake.count(`POST ${CATEGORIES}`) + fake.count(`POST ${SUBCATEGORIES}`)).toBe(0);
  });
});

describe('product saves', () => {
  it('creates a product under its category and updates one without touching its stock', async () => {
    const fake = new InProcessFake();
    const { adapter, gateway } = register(fake, 'admin');
    const created = await adapter.saveProduct(newProduct(), { updateStock: true });
    expect(created).toMatchObject({
      name: 'Té chai',
      priceCents: 4_550,
      costCents: 1_200,
      stock: 20,
      barcode: '7501234567890',
      taxCategoryCode: 'iva16',
      remoteTenantId: FAKE_TENANT,
      remoteBranchId: FAKE_BRANCH,
      category: 'bébidas',
      subcategory: 'General',
      categoryDocumentId: 'cat-bebidas',
    });
    const [sent] = bodiesSent(fake, `POST ${PRODUCTS}`);
    expect(sent).toMatchObject({ price: 45.5, cost: 12, gtin: '7501234567890', taxCategoryCode: 'IVA16', isGlobal: false, branchDocumentId: FAKE_BRANCH, stock: 20 });
    expect(sent).not.toHaveProperty('expectedStock');

    const latte = (await catalogue(gateway)).get('prod-latte')!;
    const supervisor = register(fake, 'supervisor').adapter;
    const updated = await supervisor.saveProduct({ ...latte, priceCents: 5_500, stock: 3 }, { updateStock: false });
    expect(updated).toMatchObject({ id: 'prod-latte', priceCents: 5_500, stock: 80, category: 'Bebidas', subcategory: 'Calientes' });
    expect(bodiesSent(fake, `PUT ${PRODUCTS}/prod-latte`)[0]).not.toHaveProperty('stock');
  });

  it('sends a service without stock and with its service record', async () => {
    const fake = new InProcessFake();
    const { adapter } = register(fake, 'admin');
    const service = newProduct({
      kind: 'service',
      name: 'Cata de café',
      sku: 'SRV-1',
      barcode: 'CATA',
      isGlobal: true,
      minStock: 3,
      serviceMeta: { durationMinutes: 45, requiresStaff: true, commissionPercent: null, notesTemplate: '  ' },
    });
    const saved = await adapter.saveProduct(service, { updateStock: true });
    expect(saved).toMatchObject({ kind: 'service', trackInventory: false, isGlobal: true });
    expect(bodiesSent(fake, `POST ${PRODUCTS}`)[0]).toMatchObject({
      stock: 0,
      isService: true,
      isGlobal: true,
      trackStock: false,
      gtin: null,
      barcodeText: 'CATA',
      service_meta: { duration_minutes: 45, requires_staff: true, commission_percent: null, notes_template: null },
    });
    expect(bodiesSent(fake, `POST ${PRODUCTS}`)[0]).not.toHaveProperty('min_stock');
  });

  it.each<[string, DeskUser, Partial<Product>, string, number]>([
    ['a sales user', 'ventas', {}, CATALOG_MANAGER_TEXT, 403],
    ['a product of another business', 'admin', { remoteTenantId: 'tenant-otro' }, OTHER_TENANT_PRODUCT_TEXT, 409],
    ['a product of another branch', 'admin', { remoteBranchId: 'branch-norte' }, OTHER_BRANCH_PRODUCT_TEXT, 409],
    ['a tax type the business does not have', 'admin', { taxCategoryCode: 'IVA8' }, TAX_TYPE_REQUIRED_TEXT, 400],
    ['a product without a tax type', 'admin', { taxCategoryCode: undefined }, TAX_TYPE_REQUIRED_TEXT, 400],
    ['a stale subcategory', 'admin', { subcategoryDocumentId: 'sub-borrada' }, SUBCATEGORY_GONE_TEXT, 409],
    ['a new category from a supervisor', 'supervisor', { category: 'Regalos' }, ADMIN_ONLY_TEXT, 403],
  ])('refuses %s and saves nothing', async (_case, who, overrides, text, status) => {
    const fake = new InProcessFake();
    const { adapter } = register(fake, who);
    const refused = await failure(adapter.saveProduct(newProduct(overrides), { updateStock: true }));
    expect([refused.message, refused.status]).toEqual([text, status]);
    expect(fake.count(`POST ${PRODUCTS}`)).toBe(0);
  });

  it("passes the service's definite refusal with its own message", async () => {
    const fake = new InProcessFake();
    const { adapter } = register(fake, 'admin');
    // A body the service call refuses is refused before it leaves: nothing is in doubt.
    await expect(adapter.saveProduct(newProduct({ priceCents: 0 }), { updateStock: true })).rejects.toThrow(RecordValidationError);
    expect(fake.count(`POST ${PRODUCTS}`)).toBe(0);
    fake.fault(PRODUCTS, 'reply', { status: 422, body: { error: 'El SKU ya existe.' } });
    expect(await failure(adapter.saveProduct(newProduct(), { updateStock: true }))).toMatchObject({ status: 422, message: 'El SKU ya existe.' });
  });

  it('reports a save it cannot confirm as uncertain, with the code of a creation or an edit', async () => {
    const fake = new InProcessFake();
    const { adapter, gateway, client } = register(fake, 'admin');
    const latte = (await catalogue(gateway)).get('prod-latte')!;
    const answered = (data: Record<string, unknown>) => ({ status: 200, body: { data: { ...latteWire, ...data } } });
    const latteWire = { id: 102, documentId: 'prod-latte', name: 'Latte', sku: 'CAF-002', price: 52, stock: 80, isService: false, kind: 'product', trackStock: true, isGlobal: false, branchDocumentId: FAKE_BRANCH, taxCategoryCode: 'IVA16' };
    const cases: [string, () => void, Product, string, number, string][] = [
      ['a creation answered with another tax code', () => fake.fault(PRODUCTS, 'reply', answered({ documentId: 'prod-nuevo', taxCategoryCode: 'EXENTO' })), newProduct(), PRODUCT_UNCONFIRMED_TEXT, 409, 'PRODUCT_CREATE_UNCERTAIN'],
      ['an edit answered for another product', () => fake.fault(`${PRODUCTS}/prod-latte`, 'reply', answered({ documentId: 'prod-otro' })), latte, PRODUCT_UNCONFIRMED_TEXT, 409, 'PRODUCT_UPDATE_UNCERTAIN'],
      ['an edit that timed out', () => fake.fault(`${PRODUCTS}/prod-latte`, 'reply', { status: 408, body: { error: 'Tiempo agotado' } }), latte, UPDATE_UNCERTAIN_TEXT, 408, 'PRODUCT_UPDATE_UNCERTAIN'],
      ['a creation answered by a server failure', () => fake.fault(PRODUCTS, 'reply', { status: 503, body: { error: 'Mantenimiento' } }), newProduct(), CREATE_UNCERTAIN_TEXT, 503, 'PRODUCT_CREATE_UNCERTAIN'],
      ['a creation whose reply was lost', () => fake.fault(PRODUCTS, 'lost-reply'), newProduct({ sku: 'TE-PERDIDO' }), CREATE_UNCERTAIN_TEXT, 0, 'PRODUCT_CREATE_UNCERTAIN'],
    ];
    for (const [name, arrange, product, text, status, code] of cases) {
      arrange();
      const refused = await failure(adapter.saveProduct(product, { updateStock: true }));
      expect([name, refused.message, refused.status, refused.code]).toEqual([name, text, status, code]);
    }
    // The lost creation did reach the service: the operator is told to look for it before creating it again.
    expect((await catalogue(gateway)).size).toBe(6);

    // An edit answered after the register changed is kept as uncertain too.
    const exchange = fake.service.exchange.bind(fake.service);
    fake.service.exchange = (request) => {
      const answer = exchange(request);
      if (request.method === 'PUT' && request.path.startsWith(`${PRODUCTS}/prod-latte`)) {
        client.store.setState((state) => ({ scope: { ...state.scope!, registerId: 'register-caja-2' } }));
      }
      return answer;
    };
    expect(await failure(adapter.saveProduct({ ...latte, priceCents: 6_000 }, { updateStock: false }))).toMatchObject({ message: UPDATE_UNCERTAIN_TEXT, status: 409, code: 'PRODUCT_UPDATE_UNCERTAIN' });
  });
});

describe('product deletions and tax treatments', () => {
  it("deletes a product of the owner's catalogue for an administrator", async () => {
    const fake = new InProcessFake();
    const { adapter, gateway } = register(fake, 'admin');
    const concha = (await catalogue(gateway)).get('prod-concha')!;
    await expect(adapter.deleteProduct(concha)).resolves.toEqual({ documentId: 'prod-concha' });
    expect((await catalogue(gateway)).has('prod-concha')).toBe(false);
  });

  it.each<[string, DeskUser, (product: Product) => Product, () => [string, string, Record<string, unknown>?] | null, string, number]>([
    ['a supervisor', 'supervisor', (product) => product, () => null, DELETE_ADMIN_TEXT, 403],
    ['a product never sent to the service', 'admin', ({ remoteId: _id, ...product }) => product as Product, () => null, FOREIGN_CATALOG_PRODUCT_TEXT, 409],
    ['a product of another branch', 'admin', (product) => ({ ...product, remoteBranchId: 'branch-norte' }), () => null, FOREIGN_CATALOG_PRODUCT_TEXT, 409],
    ['a product the service no longer has', 'admin', (product) => product, () => [`${PRODUCTS}/prod-concha`, 'reply', { status: 404, body: { error: 'El producto no existe.' } }], 'El producto no existe.', 404],
    ['a reply naming another product', 'admin', (product) => product, () => [`${PRODUCTS}/prod-concha`, 'reply', { status: 200, body: { data: { documentId: 'prod-otro' } } }], UNCONFIRMED_DELETE_MESSAGE, 503],
    ['a lost reply', 'admin', (product) => product, () => [`${PRODUCTS}/prod-concha`, 'lost-reply'], UNCONFIRMED_DELETE_MESSAGE, 503],
  ])('refuses or doubts the deletion by %s', async (_case, who, change, fault, text, status) => {
    const fake = new InProcessFake();
    const { adapter, gateway } = register(fake, who);
    const concha = change((await catalogue(gateway)).get('prod-concha')!);
    const arranged = fault();
    if (arranged) fake.fault(...arranged);
    const refused = await failure(adapter.deleteProduct(concha));
    expect([refused.message, refused.status]).toEqual([text, status]);
    if (status === 503) expect(refused.code).toBe('CATALOG_WRITE_UNCERTAIN');
  });

  it('gives a selection one tax treatment for an administrator only', async () => {
    const fake = new InProcessFake();
    const refused = await failure(register(fake, 'supervisor').adapter.assignProductTaxBatch(['prod-concha'], 'tax-iva16'));
    expect([refused.message, refused.status]).toEqual([TAX_BATCH_ADMIN_TEXT, 403]);
    const { adapter, gateway } = register(fake, 'admin');
    await expect(adapter.assignProductTaxBatch(['prod-concha', 'prod-latte'], 'tax-iva16')).resolves.toMatchObject({ matchedCount: 2, updatedCount: 1, unchangedCount: 1 });
    expect((await catalogue(gateway)).get('prod-concha')?.taxCategoryCode).toBe('iva16');
  });
});

describe('customer saves', () => {
  const customer = (overrides: Partial<Customer> = {}): Customer => ({
    id: crypto.randomUUID(),
    name: 'Luis Pérez Gómez',
    email: 'luis@example.com',
    phone: '5550001111',
    whatsapp: '',
    address: 'Av. Juárez 10',
    creditEnabled: false,
    creditLimitCents: 0,
    creditBalanceCents: 0,
    ...overrides,
  });

  it('creates a customer with the first word as first name, and keeps the service split of a known one', async () => {
    const fake = new InProcessFake();
    const created = await register(fake, 'ventas').adapter.saveCustomer(customer({ creditEnabled: true, creditLimitCents: 50_000 }));
    expect(created).toMatchObject({ name: 'Luis Pérez Gómez', remoteTenantId: FAKE_TENANT, address: 'Av. Juárez 10', creditLimitCents: 50_000 });
    expect(bodiesSent(fake, 'POST /api/crm/customers')[0]).toMatchObject({ firstName: 'Luis', lastName: 'Pérez Gómez', creditLimit: 500, branch: FAKE_BRANCH });
    expect(bodiesSent(fake, 'POST /api/crm/customers')[0]).not.toHaveProperty('tax_customer_type');

    const { adapter } = register(fake, 'admin');
    const eva = customer({ id: 'cus-eva', remoteId: 'cus-eva', remoteTenantId: FAKE_TENANT, name: ' Eva  María Ruiz ', address: 'Calle 2' });
    await expect(adapter.saveCustomer(eva)).resolves.toMatchObject({ id: 'cus-eva', name: 'Eva María Ruiz', address: 'Calle 2', tax_customer_type: 'business' });
    expect(bodiesSent(fake, 'PUT /api/crm/customers/cus-eva')[0]).toMatchObject({
      firstName: 'Eva María',
      lastName: 'Ruiz',
      address: { street: 'Calle 2', city: 'Monterrey', zip: '64000' },
      tax_customer_type: 'business',
      tax_exempt: false,
    });
    // Another name is split again.
    await adapter.saveCustomer({ ...eva, name: 'Eva Ruiz Soto' });
    expect(bodiesSent(fake, 'PUT /api/crm/customers/cus-eva')[1]).toMatchObject({ firstName: 'Eva', lastName: 'Ruiz Soto' });
  });

  it.each<[string, string, Partial<Customer>, string, number]>([
    ['an accountant', 'contador', {}, CUSTOMER_ROLE_TEXT, 403],
    ['a customer of another business', 'ventas', { remoteTenantId: 'tenant-otro', remoteId: 'cus-otro' }, OTHER_TENANT_CUSTOMER_TEXT, 409],
    ['a name without a last name', 'ventas', { name: '  Luis ' }, FULL_NAME_TEXT, 400],
  ])('refuses %s before anything is sent', async (_case, role, overrides, text, status) => {
    const fake = new InProcessFake();
    const { client, storage } = deskClient(fake, 'ventas');
    client.store.setState((state) => ({ context: { ...state.context!, user: { ...state.context!.user, role } } }));
    const adapter = createLiveWorkspaceAdapter(new LiveGateway(client, storage));
    const refused = await failure(adapter.saveCustomer(customer(overrides)));
    expect([refused.message, refused.status]).toEqual([text, status]);
    expect(fake.sent).toEqual([]);
  });

  it.each([
    ['another customer', { documentId: 'cus-otro' }],
    ['no customer', {}],
  ])('refuses an update the service answers for %s', async (_case, data) => {
    const fake = rewriting(new InProcessFake(), 'PUT /api/crm/customers/cus-eva', (body) => ({ ...body, data: { ...body.data, documentId: undefined, ...data } }));
    const eva = customer({ id: 'cus-eva', remoteId: 'cus-eva', remoteTenantId: FAKE_TENANT, name: 'Eva María Ruiz' });
    const refused = await failure(register(fake, 'admin').adapter.saveCustomer(eva));
    expect([refused.message, refused.status, refused.code]).toEqual([OTHER_CUSTOMER_REPLY_TEXT, 409, 'CUSTOMER_MISMATCH']);
    // Nothing read back after the refused reply.
    expect(fake.count('GET /api/crm/customers/cus-eva')).toBe(1);
  });

  it('fails a change that waits for approval and keeps nothing', async () => {
    const fake = new InProcessFake();
    fake.control('POST', '/register/customer-fault', { fault: 'pending-approval' });
    const refused = await failure(register(fake, 'ventas').adapter.saveCustomer(customer()));
    expect([refused.message, refused.status, refused.code]).toEqual([CUSTOMER_PENDING_TEXT, 202, 'CUSTOMER_APPROVAL_PENDING']);
    expect(fake.control('GET', '/register/customers')).toHaveLength(1);
  });
});

describe('balance payments and cancellations', () => {
  it('pays a balance in two parts, one after the other, each under the key and its index', async () => {
    const fake = new InProcessFake();
    const { adapter } = register(fake, 'supervisor');
    const orderId = orderOwing(fake);
    const parts = [
      { method: 'cash' as const, amountCents: 3_000, receivedCents: 5_000 },
      { method: 'card' as const, amountCents: 2_000, reference: ' AUT-77 ' },
    ];
    const confirmation = { operatorConfirmed: true as const, cardConfirmed: true };
    const receipts = await adapter.payBalance(liveSale(orderId), parts, 'abono-K', confirmation);
    expect(receipts.map((receipt) => receipt.order.remaining)).toEqual([7_400, 5_400]);
    const sent = bodiesSent(fake, `POST ${ORDERS}/${orderId}/credit-payments`);
    expect(sent.map((body) => [body.idempotencyKey, body.method, body.reference])).toEqual([
      ['abono-K:0', 'cash', undefined],
      ['abono-K:1', 'card', 'AUT-77'],
    ]);
    // The whole payment again: every part answers from its journal, nothing is sent.
    await expect(adapter.payBalance(liveSale(orderId), parts, 'abono-K', confirmation)).resolves.toEqual(receipts);
    expect(fake.count(`POST ${ORDERS}/${orderId}/credit-payments`)).toBe(2);
  });

  it('stops at the first part the service does not confirm, leaving the later parts unsent', async () => {
    const fake = new InProcessFake();
    const { adapter } = register(fake, 'supervisor');
    const orderId = orderOwing(fake);
    // The service answers the first part with a receipt of another amount.
    const receipt = {
      payment: { documentId: 'pay-1', transactionId: 'TX-1', amount: 2_999, method: 'cash', status: 'completed', purpose: 'credit_payment', createdAt: new Date().toISOString() },
      order: { documentId: orderId, orderNumber: 'V-000001', total: 10_400, paid: 2_999, remaining: 7_401 },
      customer: null,
      branch: { documentId: FAKE_BRANCH },
      tenant: { tenantId: FAKE_TENANT },
    };
    fake.fault(`${ORDERS}/${orderId}/credit-payments`, 'reply', { status: 200, body: { data: { receipt, deduplicated: false } } });
    const parts = [
      { method: 'cash' as const, amountCents: 3_000 },
      { method: 'cash' as const, amountCents: 2_000 },
    ];
    const refused = await failure(adapter.payBalance(liveSale(orderId), parts, 'abono-L', { operatorConfirmed: true }));
    expect([refused.message, refused.code]).toEqual([RECEIPT_UNVERIFIED_MESSAGE, 'PAYMENT_STATE_UNVERIFIED']);
    expect(fake.count(`POST ${ORDERS}/${orderId}/credit-payments`)).toBe(1);
  });

  it('cancels the service order of a live sale', async () => {
    const fake = new InProcessFake();
    const { adapter } = register(fake, 'supervisor');
    const orderId = orderOwing(fake);
    await expect(adapter.cancelSale(liveSale(orderId), '  Cliente se arrepintió ')).resolves.toMatchObject({ documentId: orderId, order_status: 'canceled' });
  });

  it.each<[string, Sale, string]>([
    ['a local sale', liveSale('order-1', 'local'), UNLINKED_SALE_TEXT],
    ['a live sale without its service order', liveSale(undefined), UNLINKED_SALE_TEXT],
  ])('refuses to pay or cancel %s', async (_case, sale, text) => {
    const fake = new InProcessFake();
    const { adapter } = register(fake);
    expect((await failure(adapter.payBalance(sale, [{ method: 'cash', amountCents: 100 }], 'abono-M', { operatorConfirmed: true }))).message).toBe(text);
    expect((await failure(adapter.cancelSale(sale, 'Error de captura'))).message).toBe(text);
    expect(fake.sent).toEqual([]);
  });

  it('refuses a cancellation reason shorter than three characters', async () => {
    const fake = new InProcessFake();
    const { adapter } = register(fake);
    for (const reason of ['  ', ' no ', '😀😀']) expect((await failure(adapter.cancelSale(liveSale('order-1'), reason))).message).toBe(CANCEL_REASON_TEXT);
    expect(fake.sent).toEqual([]);
  });
});

describe('quotes', () => {
  async function savedQuote(fake: InProcessFake) {
    const { adapter, gateway } = register(fake, 'supervisor');
    const latte = (await catalogue(gateway)).get('prod-latte')!;
    const order = orderOf([[latte, 2]]);
    const saved = await adapter.saveQuote(order, '2030-01-31');
    const quote = { id: crypto.randomUUID(), remoteId: saved.documentId, status: 'draft' } as Quote;
    return { adapter, saved, quote };
  }

  it('saves a quote, converts it into one service order and refuses to accept it by hand', async () => {
    const fake = new InProcessFake();
    const { adapter, saved, quote } = await savedQuote(fake);
    expect(saved.totals.totalCents).toBe(10_400);
    const refused = await failure(adapter.quoteStatus(quote, 'accepted'));
    expect([refused.message, refused.status]).toEqual([ACCEPT_BY_CONVERSION_TEXT, 400]);
    const converted = await adapter.convertQuote(quote);
    expect(converted).toMatchObject({ documentId: expect.stringMatching(/^order-/), orderNumber: expect.stringMatching(/^V-/) });
    await expect(adapter.convertQuote(quote)).resolves.toEqual(converted);
  });

  it('rejects a quote and refuses to mark it sent without a delivery', async () => {
    const fake = new InProcessFake();
    const { adapter, quote } = await savedQuote(fake);
    expect((await failure(adapter.quoteStatus(quote, 'sent'))).message).toBe(QUOTE_DELIVERY_MESSAGE);
    await expect(adapter.quoteStatus(quote, 'rejected')).resolves.toMatchObject({ quote: { quote_status: 'rejected' }, order: null });
  });

  it('refuses every change of a quote the service does not have', async () => {
    const fake = new InProcessFake();
    const { adapter } = register(fake);
    const unlinked = { id: crypto.randomUUID(), status: 'draft' } as Quote;
    for (const change of [adapter.convertQuote(unlinked), adapter.quoteStatus(unlinked, 'rejected')]) {
      expect(await failure(change)).toMatchObject({ message: UNLINKED_QUOTE_TEXT, status: 409 });
    }
    expect(fake.sent).toEqual([]);
  });

  it("refuses a quote of another register before it is sent", async () => {
    const fake = new InProcessFake();
    const { adapter, gateway, client } = register(fake);
    const latte = (await catalogue(gateway)).get('prod-latte')!;
    client.store.setState((state) => ({ scope: { ...state.scope!, registerId: 'register-caja-2' } }));
    expect((await failure(adapter.saveQuote(orderOf([[latte, 1]]), '2030-01-31'))).message).toBe(OWNER_CHANGED_TEXT);
    expect(fake.count(`POST ${QUOTES}`)).toBe(0);
  });
});

describe('discount approvals', () => {
  it("requests an approval above the role's limit, has it decided, and is told when none is needed", async () => {
    const fake = new InProcessFake();
    const ventas = register(fake, 'ventas');
    const latte = (await catalogue(ventas.gateway)).get('prod-latte')!;
    const requested = await ventas.adapter.requestApproval(orderOf([[latte, 2]], { kind: 'percent', basisPoints: 2_000 }), 'Cliente frecuente');
    expect(requested).toEqual({ id: expect.stringMatching(/^apr-/), expiresAt: expect.any(String) });
    const [sent] = bodiesSent(fake, `POST ${P}/discount-approvals`);
    expect(sent).toMatchObject({ reason: 'Cliente frecuente', lines: [{ id: 102, qty: 2, discountCents: 2_080 }] });
    expect(sent!.lines[0]).not.toHaveProperty('productDocumentId');

    const approval = { remoteId: requested.id } as DiscountApproval;
    await register(fake, 'supervisor').adapter.decideApproval(approval, 'approved', 'Autorizado');
    expect(fake.control('GET', '/register/approvals')).toEqual([expect.objectContaining({ documentId: requested.id, status: 'approved', comment: 'Autorizado' })]);

    const small = await failure(ventas.adapter.requestApproval(orderOf([[latte, 2]]), 'Sin descuento'));
    expect([small.message, small.status, small.code]).toEqual([APPROVAL_NOT_REQUIRED_TEXT, 409, 'APPROVAL_NOT_REQUIRED']);
  });

  it('hands the client the prepared lines with their product document ids', async () => {
    const fake = new InProcessFake();
    const ventas = register(fake, 'ventas');
    const latte = (await catalogue(ventas.gateway)).get('prod-latte')!;
    const handed: unknown[] = [];
    const request = ventas.client.requestApproval.bind(ventas.client);
    ventas.client.requestApproval = (lines, reason) => {
      handed.push(lines);
      return request(lines, reason);
    };
    await ventas.adapter.requestApproval(orderOf([[latte, 1]], { kind: 'percent', basisPoints: 2_000 }), 'Cliente frecuente');
    expect(handed).toEqual([[expect.objectContaining({ id: 102, productDocumentId: 'prod-latte' })]]);
  });

  it('lists the states of the approvals as the service writes them, an unknown status included', async () => {
    const fake = rewriting(new InProcessFake(), `GET ${P}/discount-approvals`, (body) => ({
      ...body,
      data: body.data.map((approval: any, index: number) => (index === 0 ? { ...approval, status: 'expired' } : approval)),
    }));
    const ventas = register(fake, 'ventas');
    const latte = (await catalogue(ventas.gateway)).get('prod-latte')!;
    const order = orderOf([[latte, 2]], { kind: 'percent', basisPoints: 2_000 });
    const first = await ventas.adapter.requestApproval(order, 'Cliente frecuente');
    const second = await ventas.adapter.requestApproval(order, 'Cliente frecuente');
    await expect(ventas.adapter.approvalStates()).resolves.toEqual([
      { id: first.id, status: 'expired', expiresAt: first.expiresAt },
      { id: second.id, status: 'pending', expiresAt: second.expiresAt },
    ]);
  });

  it('refuses to decide an approval the service does not have', async () => {
    const fake = new InProcessFake();
    const refused = await failure(register(fake).adapter.decideApproval({ remoteId: undefined } as DiscountApproval, 'rejected', 'No procede'));
    expect([refused.message, refused.status]).toEqual([UNLINKED_APPROVAL_TEXT, 409]);
    expect(fake.sent).toEqual([]);
  });
});
