import { describe, expect, it } from 'vitest';
import { RecordValidationError } from '../../domain';
import { INVALID_REMOTE_ID_MESSAGE } from '../endpoints';
import { TRANSFER_REFERENCE_MESSAGE } from '../records';
import type { ServiceClient } from '../serviceClient';
import { ScriptedTransport, failure, registerClient } from '../testing';
import type { ServiceRequest } from '../transport';
import { CATALOG_ADMINISTRATOR_MESSAGE, CATALOG_TOO_LARGE_MESSAGE, MAX_CATALOG_PAGES } from './catalog';
import { OTHER_CUSTOMER_DETAIL_MESSAGE, OTHER_CUSTOMER_STATEMENT_MESSAGE } from './customers';
import { MOVEMENT_REASON_REQUIRED_MESSAGE, SELECT_BRANCH_REGISTER_MESSAGE, SELECT_REGISTER_MESSAGE } from './registerSessions';
import { INVERTED_RANGE_MESSAGE, OVERVIEW_SCOPE_MESSAGE } from './sales';

const BRANCH = 'branch=branch-centro';
const DAY = '2026-12-14';
const ok = (body: unknown) => ({ status: 200, body });

// Replies as the service sends them, one of each shape the calls read.
const list = { data: [] };
const reference = { data: { documentId: 'doc-1' } };
const someSession = { data: {} };
const noSession = { data: null };
const documentFile = { base64: 'JVBERi0=', fileName: 'remision.pdf' };
const serviceOrder = { documentId: 'order-1', order_number: 'A-1', total: '1200' };
const customer = { documentId: 'cust-1', name: 'Ana Ruiz', credit_balance: -700 };
const product = { documentId: 'p-cafe', name: 'Café', sku: 'CAF', price: 35, stock: 3, isService: false, kind: 'product', trackStock: true, isGlobal: false };
const pagination = (page: number, pageSize: number) => ({ page, pageSize, pageCount: 2, total: pageSize + 1 });
const policy = { enabled: true, requireReason: true, requestExpiresMinutes: 30, maxDiscountBasisPoints: 1500 };
const approval = { documentId: 'approval-1', status: 'rejected', grossCents: 1000, discountCents: 100, discountBasisPoints: 1000, expiresAt: '2026-12-14T11:00:00Z' };
const section = { title: 'Caja', description: 'Reglas de caja', scope: 'branch', branchDocumentId: null, fields: [], values: { warningDifferenceCents: 1000 } };
const onboarding = {
  version: 1,
  tenantDocumentId: 'tenant-1',
  branchDocumentId: 'branch-centro',
  introSeen: true,
  canManage: true,
  completed: false,
  steps: { business: 'reviewed', payments: 'pending', operations: 'pending' },
};
const creditReceipt = {
  payment: { documentId: 'pay-1', transactionId: 'txn-1', amount: 500, method: 'cash', status: 'completed', purpose: 'balance', createdAt: '2026-12-14T10:00:00Z' },
  order: { documentId: 'order-1', orderNumber: 'A-1', total: 1200, paid: 500, remaining: 700 },
  customer: null,
  branch: { documentId: 'branch-centro' },
  tenant: { tenantId: 'tenant-1' },
};
const accountReceipt = {
  documentId: 'receipt-1',
  createdAt: '2026-12-14T10:00:00Z',
  customerDocumentId: 'cust-1',
  branchDocumentId: 'branch-centro',
  amountCents: 500,
  method: 'transfer',
  reference: 'SPEI-1',
  appliedOrders: [{ documentId: 'order-1', orderNumber: 'A-1', amountCents: 500 }],
  standaloneAmountCents: 0,
  customerBalanceCents: 0,
};
const statement = (customerId = 'cust-1') => ({
  data: {
    generatedAt: '2026-12-14T10:00:00Z',
    currency: 'MXN',
    locale: 'es-MX',
    timezone: 'America/Mexico_City',
    business: { name: 'Café del Norte', branchName: 'Centro' },
    customer: { documentId: customerId, name: 'Ana Ruiz' },
    orders: [],
    summary: { orderCount: 0, orderOutstandingCents: 0, accountBalanceCents: 0, totalDebtCents: 0 },
  },
});
const commercialDetail = (customerId = 'cust-1') => ({ data: { ...customer, documentId: customerId, orders: [], ordersMeta: pagination(2, 10) } });
const overview = (meta: Record<string, unknown> = {}) => ({
  data: { period: { key: 'custom', dayKey: DAY, fromUtc: '2026-12-14T06:00:00Z', toUtc: '2026-12-15T06:00:00Z' }, metrics: null, trends: null, topProducts: [] },
  meta: {
    tenantId: 'tenant-1',
    branchDocumentId: 'branch-centro',
    timezone: 'America/Mexico_City',
    locale: 'es-MX',
    currencyCode: 'MXN',
    permissions: { canViewOperations: true, canViewSensitiveData: false },
    sectionErrors: [],
    ...meta,
  },
});
const reportPage = {
  data: [],
  meta: {
    pagination: pagination(2, 100),
    report: {
      version: 1,
      tenantId: 'tenant-1',
      branchDocumentId: 'branch-centro',
      fromDay: '2026-12-01',
      toDay: DAY,
      status: 'completed',
      paymentMethod: '',
      query: 'café',
      asOf: '2026-12-14T10:00:00Z',
      timezone: 'America/Mexico_City',
      currency: 'MXN',
      locale: 'es-MX',
    },
  },
};

/** A prepared line as the live gateway builds it: the product document id is the page's own. */
const preparedLine = { id: 11, sku: 'CAF', name: 'Café', price: 3500, qty: 2, taxCategory: 'iva16', productDocumentId: 'p-cafe' };
const { productDocumentId: _pageOnly, ...sentLine } = preparedLine;
const quoteLine = { name: 'Café', sku: 'CAF', qty: 2, unit_price_cents: 3500, tax_category_code: 'iva16', productDocumentId: 'p-cafe' };

/** A register session of an administrator, who may also read the catalogue's classifications. */
function adminClient(transport = new ScriptedTransport()) {
  const session = registerClient(transport);
  const { context } = session.client.store.getState();
  session.client.store.setState({ context: { ...context!, user: { ...context!.user, role: ' Administrador ' } } });
  return session;
}

type Call = (client: ServiceClient) => Promise<unknown>;

// [call, what it sends ("METHOD path?query"), the service's reply, the body it sends when it sends one]
const CALLS: [string, Call, string, unknown, unknown?][] = [
  ['orders', (c) => c.orders('pending', 'café', 2), `GET /api/mobile/pos/orders?status=pending&q=caf%C3%A9&page=2&pageSize=100&${BRANCH}`, list],
  ['order', (c) => c.order('order-1'), `GET /api/mobile/pos/orders/order-1?${BRANCH}`, { data: serviceOrder }],
  ['createOrder', (c) => c.createOrder({ lines: [preparedLine], idempotencyKey: 'zelto:0123abcd' }), 'POST /api/mobile/pos/orders', reference, { lines: [sentLine], idempotencyKey: 'zelto:0123abcd' }],
  ['cancelOrder', (c) => c.cancelOrder('order-1'), 'PUT /api/mobile/pos/orders/order-1', reference, { order_status: 'canceled' }],
  ['payments', (c) => c.payments('order-1'), 'GET /api/mobile/pos/payments?orderDocumentId=order-1&page=1&pageSize=100', list],
  [
    'applyCreditPayment',
    (c) => c.applyCreditPayment('order-1', { amountCents: 500, method: 'cash', idempotencyKey: 'balance-0001', confirmed: true }),
    `POST /api/mobile/pos/orders/order-1/credit-payments?${BRANCH}`,
    { data: { receipt: creditReceipt, deduplicated: false } },
    { amountCents: 500, method: 'cash', idempotencyKey: 'balance-0001', confirmed: true },
  ],
  ['creditPayments', (c) => c.creditPayments('order-1'), `GET /api/mobile/pos/orders/order-1/credit-payments?${BRANCH}`, { data: [creditReceipt] }],
  ['remission', (c) => c.remission('order-1'), 'GET /api/mobile/pos/orders/order-1/remission', documentFile],
  ['sendDocument of a quote', (c) => c.sendDocument('quote', 'quote-1', { email: 'ana@example.mx' }), 'POST /api/sales/quotes/quote-1/send', {}, { email: 'ana@example.mx' }],
  ['sendDocument of an order', (c) => c.sendDocument('order', 'order-1', {}), 'POST /api/pos/orders/order-1/send', {}, {}],
  ['sales', (c) => c.sales(DAY), `GET /api/mobile/pos/sales?day=${DAY}&${BRANCH}`, { data: {} }],
  ['sessionSales', (c) => c.sessionSales('session-1'), `GET /api/mobile/pos/sales?session=session-1&${BRANCH}`, { data: {}, meta: { scope: 'session' } }],
  ['salesOverview', (c) => c.salesOverview({ fromDay: '2026-12-01', toDay: DAY }), `GET /api/mobile/home?fromDay=2026-12-01&toDay=${DAY}`, overview()],
  [
    'salesReportOrders',
    (c) => c.salesReportOrders({ fromDay: '2026-12-01', toDay: DAY, query: ' café ', status: 'completed' }, 2, '2026-12-14T10:00:00Z'),
    `GET /api/mobile/pos/orders?report=1&page=2&pageSize=100&${BRANCH}&fromDay=2026-12-01&toDay=${DAY}&q=caf%C3%A9&status=completed&paymentMethod=&asOf=2026-12-14T10%3A00%3A00Z`,
    reportPage,
  ],

  ['createQuote', (c) => c.createQuote({ lines: [quoteLine], notes: 'Entrega el lunes' }), 'POST /api/mobile/pos/quotes', { data: { documentId: 'quote-1', quote_number: 'COT-1', quote_status: 'draft' } }, { lines: [quoteLine], notes: 'Entrega el lunes' }],
  ['quoteDetail', (c) => c.quoteDetail('quote-1'), 'GET /api/sales/quotes/quote-1', { data: { documentId: 'quote-1', title: 'Boda', lines: [] } }],
  ['updateFullQuote', (c) => c.updateFullQuote('quote-1', { title: ' Boda ', lines: [quoteLine] }), 'PUT /api/sales/quotes/quote-1', reference, { title: 'Boda', lines: [quoteLine] }],
  ['acceptQuote', (c) => c.acceptQuote('quote-1'), 'POST /api/sales/quotes/quote-1/accept', { data: { documentId: 'quote-1' }, order: { documentId: 'order-9' } }],
  ['rejectQuote', (c) => c.rejectQuote('quote-1'), 'POST /api/sales/quotes/quote-1/reject', reference],
  ['dailyQuotes', (c) => c.dailyQuotes(DAY), `GET /api/sales/quotes?day=${DAY}&${BRANCH}&pageSize=100`, list],
  ['listQuotes keeps the scope branch', (c) => c.listQuotes({ status: 'draft', branch: 'branch-sur' }), `GET /api/sales/quotes?status=draft&${BRANCH}`, list],
  ['convertQuote', (c) => c.convertQuote('quote-1'), `POST /api/mobile/pos/quotes/quote-1/convert?${BRANCH}`, reference],
  ['deleteQuote', (c) => c.deleteQuote('quote-1'), 'DELETE /api/mobile/pos/quotes/quote-1', {}],
  ['quoteDocument', (c) => c.quoteDocument('quote-1'), 'GET /api/mobile/pos/quotes/quote-1/pdf', documentFile],
  ['quoteSettings', (c) => c.quoteSettings(), 'GET /api/tenant/quote-settings', { settings: { default_validity_days: 15 } }],

  ['customers', (c) => c.customers('ana'), 'GET /api/mobile/pos/customers?q=ana', { data: [customer] }],
  ['createCustomer', (c) => c.createCustomer({ firstName: ' Ana ', lastName: 'Ruiz' }), 'POST /api/mobile/pos/customers', { data: customer }, { firstName: 'Ana', lastName: 'Ruiz', branch: 'branch-centro' }],
  ['customerCredit', (c) => c.customerCredit('cust-1'), 'GET /api/crm/customers/cust-1', { data: customer }],
  ['customersWithCredit', (c) => c.customersWithCredit('ana', 2), `GET /api/crm/customers?q=ana&page=2&pageSize=100&${BRANCH}`, list],
  ['commercialCustomers', (c) => c.commercialCustomers('ana'), `GET /api/crm/customers?q=ana&page=1&pageSize=30&${BRANCH}`, { data: [], meta: { pagination: pagination(1, 30) } }],
  ['customerCommercialDetail', (c) => c.customerCommercialDetail('cust-1', 2), `GET /api/crm/customers/cust-1?${BRANCH}&ordersPage=2&ordersPageSize=10`, commercialDetail()],
  ['customerQuotes', (c) => c.customerQuotes('cust-1', 2), `GET /api/crm/customers/cust-1/quotes?${BRANCH}&page=2&pageSize=10`, { data: [], meta: { pagination: pagination(2, 10) } }],
  ['customerStatement', (c) => c.customerStatement('cust-1'), `GET /api/crm/customers/cust-1/statement?${BRANCH}&format=json`, statement()],
  ['customerStatement raw', (c) => c.customerStatement('cust-1', true), `GET /api/crm/customers/cust-1/statement?${BRANCH}`, statement()],
  [
    'customerAccountPayment',
    (c) => c.customerAccountPayment('cust-1', { amountCents: 500, method: 'transfer', reference: ' SPEI-1 ', confirmed: true, idempotencyKey: 'abono-1' }),
    `POST /api/crm/customers/cust-1/credit-payments?${BRANCH}`,
    { data: { receipt: accountReceipt, deduplicated: false } },
    { amountCents: 500, method: 'transfer', reference: 'SPEI-1', confirmed: true, idempotencyKey: 'abono-1' },
  ],
  ['saveCustomerRecord, new', (c) => c.saveCustomerRecord({ firstName: 'Ana', lastName: ' Ruiz ', creditLimit: 0, phone: '5512345678' }), 'POST /api/crm/customers', {}, { firstName: 'Ana', lastName: 'Ruiz', creditLimit: 0, phone: '5512345678' }],
  ['saveCustomerRecord, existing', (c) => c.saveCustomerRecord({ firstName: 'Ana', lastName: 'Ruiz' }, 'cust-1'), 'PUT /api/crm/customers/cust-1', {}, { firstName: 'Ana', lastName: 'Ruiz' }],
  ['responsibles', (c) => c.responsibles(), 'GET /api/crm/chat/users', { users: [{ id: 7, name: 'Ana', branchName: 'Centro' }, { id: 'u-8', name: 'Luis', branchName: 'Centro' }], canAssignOthers: true }],

  ['currentSession', (c) => c.currentSession(), `GET /api/mobile/pos/sessions/current?${BRANCH}&register=register-1`, noSession],
  ['openSession', (c) => c.openSession(50_000), 'POST /api/mobile/pos/sessions/open', someSession, { registerDocumentId: 'register-1', branchDocumentId: 'branch-centro', openingCashCents: 50_000, note: '' }],
  ['closedSession', (c) => c.closedSession(DAY, 'register-1'), `GET /api/mobile/pos/sessions/closed-by-day?day=${DAY}&${BRANCH}&register=register-1`, noSession],
  ['openingCash', (c) => c.openingCash(DAY, 'register-1'), `GET /api/mobile/pos/opening-cash?day=${DAY}&${BRANCH}&register=register-1`, noSession],
  ['saveOpeningCash', (c) => c.saveOpeningCash(50_000, DAY, 'register-1'), 'POST /api/mobile/pos/opening-cash', noSession, { amount_cents: 50_000, day: DAY, branchDocumentId: 'branch-centro', registerDocumentId: 'register-1' }],
  ['sessionHistory', (c) => c.sessionHistory('session-1'), 'GET /api/mobile/pos/sessions/session-1/history?limit=50', { data: [] }],
  ['sessionMovements', (c) => c.sessionMovements('session-1'), 'GET /api/mobile/pos/sessions/session-1/movements', list],
  ['createMovement', (c) => c.createMovement('session-1', 'withdraw', 2_000, ' Pago a proveedor ', 'F-1'), 'POST /api/mobile/pos/sessions/session-1/movements', someSession, { movement_type: 'withdraw', amount_cents: 2_000, reason: 'Pago a proveedor', reference: 'F-1' }],
  ['createMovement, a deposit without reason', (c) => c.createMovement('session-1', 'deposit', 2_000), 'POST /api/mobile/pos/sessions/session-1/movements', someSession, { movement_type: 'deposit', amount_cents: 2_000, reason: '', reference: '' }],
  ['denominations', (c) => c.denominations('session-1'), 'GET /api/mobile/pos/sessions/session-1/denominations', list],
  [
    'saveDenominations',
    (c) => c.saveDenominations('session-1', [{ denom: 0.5, qty: 3 }, { denom: 200, qty: 1 }]),
    'POST /api/mobile/pos/sessions/session-1/denominations',
    someSession,
    { items: [{ denom: 0.5, qty: 3 }, { denom: 200, qty: 1 }], total_cents: 20_150 },
  ],
  ['closeSession', (c) => c.closeSession('session-1', { counted_cash_cents: 100 }), 'POST /api/mobile/pos/sessions/session-1/close', someSession, { counted_cash_cents: 100 }],
  ['adjustClose', (c) => c.adjustClose('session-1', { counted_cash_cents: 90 }), 'PUT /api/mobile/pos/sessions/session-1/close', someSession, { counted_cash_cents: 90 }],
  ['reopenSession', (c) => c.reopenSession('session-1', ' Conteo erróneo '), 'POST /api/mobile/pos/sessions/session-1/reopen', someSession, { reason: 'Conteo erróneo' }],
  ['invalidateSession', (c) => c.invalidateSession('session-1', 'Duplicada'), 'POST /api/mobile/pos/sessions/session-1/invalidate', someSession, { reason: 'Duplicada' }],
  [
    'cashControlSettings',
    (c) => c.cashControlSettings(),
    'GET /api/mobile/pos/cash-control/settings',
    { data: { warningDifferenceCents: 1000, noteRequiredDifferenceCents: 3000, approvalRequiredDifferenceCents: 10_000, extraordinaryWithdrawCents: 10_000 } },
  ],

  ['configuration', (c) => c.configuration('cash'), 'GET /api/mobile/pos/configuration/cash', section],
  ['configuration of every branch', (c) => c.configuration('quotes', true), 'GET /api/mobile/pos/configuration/quotes?branch=all', section],
  ['saveConfiguration', (c) => c.saveConfiguration('cash', { warningDifferenceCents: 500 }), 'PUT /api/mobile/pos/configuration/cash', section, { warningDifferenceCents: 500 }],
  ['onboarding', (c) => c.onboarding(), 'GET /api/mobile/pos/onboarding', onboarding],
  ['updateOnboarding', (c) => c.updateOnboarding('review', 'business'), 'PATCH /api/mobile/pos/onboarding', onboarding, { action: 'review', step: 'business' }],
  ['policy', (c) => c.policy(), 'GET /api/mobile/pos/discount-approvals/settings', { data: policy }],
  ['savePolicy', (c) => c.savePolicy(policy), 'PUT /api/mobile/pos/discount-approvals/settings', { data: policy }, policy],
  ['approvals', (c) => c.approvals(), 'GET /api/mobile/pos/discount-approvals?scope=mine', { data: [approval] }],
  ['requestApproval', (c) => c.requestApproval([preparedLine], 'Cliente frecuente'), 'POST /api/mobile/pos/discount-approvals', { approval: null, policy, outcome: 'not_required' }, { lines: [sentLine], reason: 'Cliente frecuente' }],
  ['decideApproval', (c) => c.decideApproval('approval-1', false), 'POST /api/mobile/pos/discount-approvals/approval-1/decision', { data: approval }, { decision: 'rejected', comment: '' }],
  ['cancelApproval', (c) => c.cancelApproval('approval-1'), 'POST /api/mobile/pos/discount-approvals/approval-1/cancel', { data: approval }],
  ['branding', (c) => c.branding(), 'GET /api/mobile/pos/tenant/branding', {}],
  ['realtimeConfiguration', (c) => c.realtimeConfiguration(), 'GET /api/mobile/realtime/pusher/config', {}],
  ['authorizeRealtime', (c) => c.authorizeRealtime('123.456', 'private-branch-centro'), 'POST /api/mobile/realtime/pusher/auth', {}, { socket_id: '123.456', channel_name: 'private-branch-centro' }],

  [
    'taxQuote',
    (c) => c.taxQuote([sentLine], { documentId: 'cust-1' }),
    'POST /api/mobile/tax/quote',
    { subtotal: 6034, taxTotal: 966, total: 7000, lines: [], taxSummary: [] },
    { lines: [sentLine], customer: { documentId: 'cust-1' } },
  ],
  ['taxCategories', (c) => c.taxCategories(), 'GET /api/mobile/tax/categories', { data: [{ documentId: 'tax-1', code: 'iva16', name: 'IVA 16 %' }] }],
  ['fiscalSettings', (c) => c.fiscalSettings(), 'GET /api/mobile/tax/tenant-tax-settings/current', { data: null }],
  ['fiscalRules', (c) => c.fiscalRules('MX-CMX'), 'GET /api/mobile/tax/rules?zone=MX-CMX&page=1&pageSize=200', { data: [], meta: { pagination: { page: 1, pageCount: 0 } } }],
  ['fiscalRates', (c) => c.fiscalRates(2), 'GET /api/mobile/tax/rates?page=2&pageSize=200', { data: [], meta: { pagination: { page: 2, pageCount: 2 } } }],

  ['transferSettings', (c) => c.transferSettings(), 'GET /api/mobile/pos/transfer/settings', { settings: {} }],
  ['cardAvailability', (c) => c.cardAvailability(), 'GET /api/mobile/pos/card/availability', { cardProvider: 'manual', manualCardEnabled: true, terminals: [] }],
  ['chargeTerminal, clip', (c) => c.chargeTerminal('clip', { amount: 70 }), 'POST /api/mobile/clip/payment', { status: 'pending' }, { amount: 70 }],
  ['chargeTerminal, point', (c) => c.chargeTerminal('mercado_pago_point', { amount: 70 }), 'POST /api/mobile/mercado-pago-point/payment', { status: 'pending' }, { amount: 70 }],
  [
    'recoverTerminal',
    (c) =>
      c.recoverTerminal({ action: 'check', provider: 'clip', providerIntentId: 'pi_1', orderDocumentId: 'order-1', terminalKey: 'clip-1', amountCents: 7000, reference: 'A-1', expectedUserId: '7' }),
    'POST /api/mobile/pos/terminal-recovery',
    { status: 'not_charged' },
    { action: 'check', provider: 'clip', providerIntentId: 'pi_1', orderDocumentId: 'order-1', terminalKey: 'clip-1', amountCents: 7000, reference: 'A-1', expectedUserId: '7' },
  ],

  ['products', (c) => c.products('pan', 2, 50), `GET /api/mobile/pos/products?q=pan&page=2&pageSize=50&${BRANCH}`, { data: [product] }],
  ['product', (c) => c.product('p-cafe'), `GET /api/mobile/pos/products/p-cafe?${BRANCH}`, { data: product }],
  ['categories', (c) => c.categories(), `GET /api/mobile/pos/categories?includeProducts=0&${BRANCH}`, { data: [{ documentId: 'cat-1', subcategories: [] }] }],
  ['catalogCategories', (c) => c.catalogCategories(2), `GET /api/mobile/pos/categories?${BRANCH}&includeProducts=0&page=2&pageSize=200`, { data: [{ documentId: 'cat-1', name: 'Bebidas' }] }],
  ['catalogSubcategories', (c) => c.catalogSubcategories('cat-1'), `GET /api/mobile/pos/subcategories?${BRANCH}&categoryDocumentId=cat-1&page=1&pageSize=200`, list],
];

const routeOf = (sent: string) => sent.split('?')[0]!;
const sentLineOf = (request: ServiceRequest) => `${request.method} ${request.path}`;

describe('the service calls', () => {
  it.each(CALLS)('%s sends its method, path and query and takes the reply', async (_name, call, sends, reply, body) => {
    const { client, transport } = adminClient(new ScriptedTransport().answer(routeOf(sends), ok(reply)));
    await expect(call(client)).resolves.toBeDefined();
    expect(transport.sent.map(sentLineOf)).toEqual([sends]);
    const [request] = transport.sent;
    if (body === undefined) expect('body' in request!).toBe(false);
    else expect(request!.body).toEqual(body);
    expect(request!.headers.Authorization).toBe('Bearer access-1');
  });

  it('sends a tax quote and a channel authorization while writes are off, and refuses a write', async () => {
    const transport = new ScriptedTransport()
      .answer('POST /api/mobile/tax/quote', ok({ subtotal: 0, taxTotal: 0, total: 0, lines: [], taxSummary: [] }))
      .answer('POST /api/mobile/realtime/pusher/auth', ok({ auth: 'signed' }));
    const { client } = registerClient(transport);
    client.store.setState({ mutationsEnabled: false });
    await client.taxQuote([sentLine]);
    await client.authorizeRealtime('1.2', 'private-branch-centro');
    expect((await failure(client.cancelOrder('order-1'))).code).toBe('REAL_OPERATIONS_DISABLED');
    expect(transport.sent.map((request) => request.path)).toEqual(['/api/mobile/tax/quote', '/api/mobile/realtime/pusher/auth']);
  });

  it('reads a payment on account by its key with the key as a header, once, even after a 401', async () => {
    const route = 'GET /api/crm/customers/cust-1/credit-payments';
    const transport = new ScriptedTransport().answer(route, ok({ data: accountReceipt }), ok({ data: null }), { status: 401, body: {} });
    const { client } = registerClient(transport);
    expect((await client.customerAccountReceipt('cust-1', 'abono-1')).data?.documentId).toBe('receipt-1');
    expect(transport.sent[0]!.path).toBe(`/api/crm/customers/cust-1/credit-payments?${BRANCH}`);
    expect(transport.sent[0]!.headers['Idempotency-Key']).toBe('abono-1');
    expect((await client.customerAccountReceipt('cust-1', 'abono-2')).data).toBeNull();
    expect((await failure(client.customerAccountReceipt('cust-1', 'abono-3'))).status).toBe(401);
    expect(transport.count(route)).toBe(3);
    expect(transport.count('POST /api/mobile/auth/refresh')).toBe(0);
  });
});

describe('arguments refused before anything is sent', () => {
  // [case, call, the message, or null for a record that fails its schema]
  const REFUSED: [string, Call, string | null][] = [
    ['a withdrawal with a two-letter reason', (c) => c.createMovement('session-1', 'withdraw', 2_000, 'no'), MOVEMENT_REASON_REQUIRED_MESSAGE],
    ['an adjustment whose reason is short once trimmed', (c) => c.createMovement('session-1', 'adjust', 2_000, '  ab  '), MOVEMENT_REASON_REQUIRED_MESSAGE],
    ['a movement of no money', (c) => c.createMovement('session-1', 'deposit', 0), null],
    ['a count with a denomination of 0', (c) => c.saveDenominations('session-1', [{ denom: 0, qty: 3 }]), null],
    ['a count with half a coin', (c) => c.saveDenominations('session-1', [{ denom: 10, qty: 1.5 }]), null],
    ['a reopening without a reason', (c) => c.reopenSession('session-1', '  '), null],
    ['a history longer than 200', (c) => c.sessionHistory('session-1', 201), null],
    ['an opening of a fraction of a cent', (c) => c.openSession(12.5), null],
    ['an unknown configuration section', (c) => c.configuration('ventas'), null],
    ['an unknown card provider', (c) => c.chargeTerminal('stripe' as never, {}), null],
    ['a recovery of another action', (c) => c.recoverTerminal({ action: 'refund', provider: 'clip', providerIntentId: 'pi_1', orderDocumentId: 'order-1', terminalKey: 'clip-1', amountCents: 1, reference: 'A-1' }), null],
    ['an overview that ends before it starts', (c) => c.salesOverview({ fromDay: '2026-12-15', toDay: DAY }), INVERTED_RANGE_MESSAGE],
    ['a report page above 500', (c) => c.salesReportOrders({ fromDay: DAY, toDay: DAY }, 501), null],
    ['a report of an unknown status', (c) => c.salesReportOrders({ fromDay: DAY, toDay: DAY, status: 'paid' }), null],
    ['a day that does not exist', (c) => c.sales('2026-02-30'), null],
    ['a transfer on account with a two-letter reference', (c) => c.customerAccountPayment('cust-1', { amountCents: 500, method: 'transfer', reference: ' ab ', confirmed: true, idempotencyKey: 'abono-1' }), TRANSFER_REFERENCE_MESSAGE],
    ['a customer without a last name', (c) => c.createCustomer({ firstName: 'Ana', lastName: ' ' }), null],
    ['a quote without lines', (c) => c.createQuote({ lines: [] }), null],
    ['a quote whose hash is not lower-case hex', (c) => c.createQuote({ lines: [quoteLine], expectedQuoteHash: 'A'.repeat(64) }), null],
    ['a full quote with a blank title', (c) => c.updateFullQuote('quote-1', { title: '  ', lines: [quoteLine] }), null],
    ['a sale without an idempotency key', (c) => c.createOrder({ lines: [preparedLine] }), null],
    ['a tax quote of no lines', (c) => c.taxQuote([]), null],
    ['an approval request of no lines', (c) => c.requestApproval([], 'Cliente frecuente'), null],
    ['an order id with a slash', (c) => c.order('order/1'), INVALID_REMOTE_ID_MESSAGE],
    ['a session id of 201 characters', (c) => c.sessionMovements('s'.repeat(201)), INVALID_REMOTE_ID_MESSAGE],
    ['a products page of 201', (c) => c.products(undefined, 1, 201), null],
  ];

  it.each(REFUSED)('%s', async (_name, call, message) => {
    const { client, transport } = adminClient();
    const refusal = await call(client).then(
      () => new Error('sent'),
      (reason: unknown) => reason,
    );
    if (message === null) expect(refusal).toBeInstanceOf(RecordValidationError);
    else expect(refusal).toHaveProperty('message', message);
    expect(transport.sent).toHaveLength(0);
  });

  it('asks for a selected register of this branch before any register-session call', async () => {
    const { client, transport } = adminClient();
    client.store.setState({
      registers: [...client.store.getState().registers, { documentId: 'register-9', name: 'Caja Sur', code: 'S1', active: true, branchDocumentId: 'branch-sur' }],
    });
    const foreign = await failure(client.closedSession(DAY, 'register-9'));
    expect([foreign.status, foreign.message]).toEqual([400, SELECT_BRANCH_REGISTER_MESSAGE]);

    client.store.setState({ registerId: null });
    for (const call of [client.currentSession(), client.openSession(100)]) {
      const refused = await failure(call);
      expect([refused.status, refused.message]).toEqual([400, SELECT_REGISTER_MESSAGE]);
    }
    for (const call of [client.sessionMovements('session-1'), client.saveDenominations('session-1', []), client.cashControlSettings()]) {
      expect((await failure(call)).message).toBe(SELECT_BRANCH_REGISTER_MESSAGE);
    }
    expect(transport.sent).toHaveLength(0);
  });

  it('leaves the classifications to catalogue administrators', async () => {
    const { client, transport } = registerClient();
    const refused = await failure(client.catalogSubcategories('cat-1'));
    expect([refused.status, refused.message]).toEqual([403, CATALOG_ADMINISTRATOR_MESSAGE]);
    expect(transport.sent).toHaveLength(0);
  });
});

describe('replies that answer another question', () => {
  const MISMATCHES: [string, Call, string, unknown, string | null, string][] = [
    ['an overview of another branch', (c) => c.salesOverview({ fromDay: DAY, toDay: DAY }), 'GET /api/mobile/home', overview({ branchDocumentId: 'branch-sur' }), null, OVERVIEW_SCOPE_MESSAGE],
    ['an overview of another tenant', (c) => c.salesOverview({ fromDay: DAY, toDay: DAY }), 'GET /api/mobile/home', overview({ tenantId: 'tenant-2' }), null, OVERVIEW_SCOPE_MESSAGE],
    ['the detail of another customer', (c) => c.customerCommercialDetail('cust-1'), 'GET /api/crm/customers/cust-1', commercialDetail('cust-2'), 'CUSTOMER_MISMATCH', OTHER_CUSTOMER_DETAIL_MESSAGE],
    ['the statement of another customer', (c) => c.customerStatement('cust-1'), 'GET /api/crm/customers/cust-1/statement', statement('cust-2'), 'CUSTOMER_MISMATCH', OTHER_CUSTOMER_STATEMENT_MESSAGE],
  ];

  it.each(MISMATCHES)('refuse %s with 409', async (_name, call, route, reply, code, message) => {
    const { client } = registerClient(new ScriptedTransport().answer(route, ok(reply)));
    const refused = await failure(call(client));
    expect([refused.status, refused.code, refused.message]).toEqual([409, code, message]);
  });
});

describe('reading the whole catalogue', () => {
  const PRODUCTS = 'GET /api/mobile/pos/products';
  const page = (count: number, meta?: unknown) => ok({ data: Array.from({ length: count }, (_, index) => ({ ...product, documentId: `p-${index}` })), meta });

  it.each([
    ['a page shorter than 100', [page(100), page(40)], 2, 140],
    ['exactly 100 products, then an empty page', [page(100), page(0)], 2, 100],
    ['the page count of the reply', [page(100, { pagination: { pageCount: 1 } })], 1, 100],
    ['a page count that is no number is not read', [page(100, { pagination: { pageCount: '1' } }), page(0)], 2, 100],
  ])('stops at %s', async (_name, pages, requests, products) => {
    const transport = new ScriptedTransport().answer(PRODUCTS, ...pages);
    const { client } = registerClient(transport);
    expect(await client.allProducts()).toHaveLength(products);
    expect(transport.sent.map((request) => request.path)).toEqual(
      Array.from({ length: requests }, (_, index) => `/api/mobile/pos/products?page=${index + 1}&pageSize=100&${BRANCH}`),
    );
  });

  it(`fails with 413 once ${MAX_CATALOG_PAGES} full pages did not reach the end`, async () => {
    const transport = new ScriptedTransport().answer(PRODUCTS, page(100));
    const { client } = registerClient(transport);
    const refused = await failure(client.allProducts());
    expect([refused.status, refused.message]).toEqual([413, CATALOG_TOO_LARGE_MESSAGE]);
    expect(transport.count(PRODUCTS)).toBe(MAX_CATALOG_PAGES);
  });

  it('stops when the session changes during the read', async () => {
    const transport = new ScriptedTransport().answer(PRODUCTS, page(100), page(100), page(0));
    const { client } = registerClient(transport);
    const reading = client.allProducts();
    await Promise.resolve();
    client.disconnect();
    expect((await failure(reading)).code).toBe('SCOPE_CHANGED');
    expect(transport.count(PRODUCTS)).toBe(1);
  });
});
