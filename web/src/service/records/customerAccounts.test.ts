import { describe, expect, it } from 'vitest';
import { CUSTOMER_NAME_MESSAGE } from './customers';
import {
  commercialCustomerDetailSchema,
  commercialCustomerPageSchema,
  customerAccountPaymentSchema,
  customerAccountReceiptReplySchema,
  customerAccountReceiptSchema,
  customerQuotePageSchema,
  customerStatementSchema,
  RECEIPT_DISTRIBUTION_MESSAGE,
  TRANSFER_REFERENCE_MESSAGE,
  UNVERIFIED_STATEMENT_MESSAGE,
} from './customerAccounts';
import { failures, messages } from './testing';

const PAGINATION = { page: 1, pageSize: 20, pageCount: 1, total: 1 };

describe('customer lists and details', () => {
  it('checks each customer of a page and drops unlisted members of the page', () => {
    const page = { data: [{ documentId: 'c-1', name: 'Ana', credit_balance: 0, vip: true }], meta: { pagination: PAGINATION, links: {} } };
    expect(commercialCustomerPageSchema.parse(page)).toEqual({ data: page.data, meta: { pagination: PAGINATION } });
    const unnamed = { ...page, data: [{ documentId: 'c-1', credit_balance: 0 }] };
    expect(messages(commercialCustomerPageSchema, unnamed)).toEqual([CUSTOMER_NAME_MESSAGE]);
  });

  it('reads a customer with its orders, keeping its own unlisted members', () => {
    const summary = { documentId: 'o-1', order_number: 'A-1', order_status: 'paid', total: 4500, createdAt: '2026-01-10', lines: 3 };
    const detail = commercialCustomerDetailSchema.parse({
      documentId: 'c-1',
      firstName: 'Ana',
      lastName: 'López',
      credit_balance: -4500,
      notes: 'Paga los viernes',
      orders: [summary],
      ordersMeta: PAGINATION,
    });
    expect(detail.notes).toBe('Paga los viernes');
    expect(detail.orders).toEqual([{ documentId: 'o-1', order_number: 'A-1', order_status: 'paid', total: 4500, createdAt: '2026-01-10' }]);
    expect(failures(commercialCustomerDetailSchema, { documentId: 'c-1', credit_balance: 0, orders: [], ordersMeta: PAGINATION })).toEqual([
      `name: ${CUSTOMER_NAME_MESSAGE}`,
    ]);
  });

  it('reads quotes with or without the order they became', () => {
    const quote = { documentId: 'q-1', quote_number: 'C-1', quote_status: 'open', total_cents: 900, currency_code: 'MXN', createdAt: 'x' };
    const data = [
      quote,
      { ...quote, documentId: 'q-2', converted_order: null },
      { ...quote, documentId: 'q-3', converted_order: { documentId: 'o-1' } },
    ];
    const page = { data, meta: { pagination: PAGINATION } };
    expect(customerQuotePageSchema.safeParse(page).success).toBe(true);
    expect(failures(customerQuotePageSchema, { ...page, data: [{ ...quote, total_cents: -1 }] })[0]).toMatch(/^data\.0\.total_cents: /);
  });
});

describe('customerStatementSchema', () => {
  const statementOrder = (documentId: string, totalCents: number, paidCents: number, status = 'partially_paid') => ({
    documentId,
    orderNumber: documentId.toUpperCase(),
    date: '2026-01-05',
    status,
    totalCents,
    paidCents,
    remainingCents: totalCents - paidCents,
  });
  const statement = (orders: ReturnType<typeof statementOrder>[], balance = 0, change: Record<string, unknown> = {}) => {
    const outstanding = orders.reduce((sum, order) => sum + order.remainingCents, 0);
    return {
      data: {
        generatedAt: '2026-01-10T12:00:00.000Z',
        currency: 'MXN',
        locale: 'es-MX',
        timezone: 'America/Mexico_City',
        business: { name: 'Café del Norte', branchName: 'Centro' },
        customer: { documentId: 'c-1', name: 'Ana López' },
        orders,
        summary: {
          orderCount: orders.length,
          orderOutstandingCents: outstanding,
          accountBalanceCents: balance,
          totalDebtCents: outstanding + balance,
        },
        ...change,
      },
    };
  };
  const twoOrders = () => [statementOrder('o-1', 1000, 400), statementOrder('o-2', 500, 0, 'pending')];

  it.each<[string, ReturnType<typeof statement>]>([
    ['no orders and only an account balance', statement([], 700)],
    ['two orders that add up', statement(twoOrders(), 250)],
  ])('accepts %s', (_, value) => {
    expect(failures(customerStatementSchema, value)).toEqual([]);
  });

  it.each<[string, (value: ReturnType<typeof statement>) => void]>([
    ['an order count that is off', (value) => (value.data.summary.orderCount = 1)],
    ['the same order twice', (value) => (value.data.orders[1]!.documentId = 'o-1')],
    ['a refunded order', (value) => (value.data.orders[0]!.status = 'refunded')],
    ['a canceled order', (value) => (value.data.orders[1]!.status = 'canceled')],
    ['an order whose payments do not add up', (value) => (value.data.orders[0]!.paidCents = 300)],
    ['an outstanding sum that is off', (value) => (value.data.summary.orderOutstandingCents += 1)],
    ['a total debt that is off', (value) => (value.data.summary.totalDebtCents -= 1)],
  ])('refuses %s', (_, breakIt) => {
    const value = statement(twoOrders(), 250);
    breakIt(value);
    expect(failures(customerStatementSchema, value)).toEqual([`data: ${UNVERIFIED_STATEMENT_MESSAGE}`]);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['a currency of 2 characters', { currency: 'MX' }, 'data.currency'],
    ['a currency of 4 characters', { currency: 'MXNN' }, 'data.currency'],
    ['a generation date no parser reads', { generatedAt: 'ayer' }, 'data.generatedAt'],
  ])('refuses %s', (_, change, path) => {
    expect(failures(customerStatementSchema, statement(twoOrders(), 0, change))).toEqual([expect.stringMatching(new RegExp(`^${path}: `))]);
  });

  it('refuses a fully paid order by its remaining amount', () => {
    expect(failures(customerStatementSchema, statement([statementOrder('o-1', 1000, 1000)]))[0]).toMatch(/^data\.orders\.0\.remainingCents: /);
  });

  it('keeps the statement document when the service sends one', () => {
    const parsed = customerStatementSchema.parse({ ...statement([]), fileName: 'estado.pdf', base64: 'JVBERi0=' });
    expect(parsed).toMatchObject({ fileName: 'estado.pdf', base64: 'JVBERi0=' });
  });
});

describe('customerAccountPaymentSchema', () => {
  const payment = { amountCents: 5000, method: 'transfer', reference: 'SPEI-1', confirmed: true, idempotencyKey: 'abono:c-1:1' };

  it.each<[string, Record<string, unknown>, string]>([
    ['a transfer reference with spaces around it, trimmed', { reference: '  ABC  ' }, 'ABC'],
    ['cash without a reference', { method: 'cash', reference: undefined }, ''],
    ['cash with a blank reference', { method: 'cash', reference: '   ' }, ''],
  ])('sends %s', (_, change, reference) => {
    expect(customerAccountPaymentSchema.parse({ ...payment, ...change }).reference).toBe(reference);
  });

  it.each<[string, Record<string, unknown>]>([
    ['a two-letter reference', { reference: 'AB' }],
    ['a reference that is only spaces', { reference: '      ' }],
    ['no reference', { reference: undefined }],
  ])('refuses a transfer with %s', (_, change) => {
    expect(failures(customerAccountPaymentSchema, { ...payment, ...change })).toEqual([`reference: ${TRANSFER_REFERENCE_MESSAGE}`]);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['an unconfirmed payment', { confirmed: false }, 'confirmed'],
    ['no amount', { amountCents: 0 }, 'amountCents'],
    ['a card payment', { method: 'card' }, 'method'],
    ['a blank idempotency key', { idempotencyKey: '  ' }, 'idempotencyKey'],
    ['a reference of 201 characters', { reference: 'r'.repeat(201) }, 'reference'],
  ])('refuses %s', (_, change, path) => {
    expect(failures(customerAccountPaymentSchema, { ...payment, ...change })).toEqual([expect.stringMatching(new RegExp(`^${path}: `))]);
  });

  it('drops unlisted members before sending', () => {
    expect(customerAccountPaymentSchema.parse({ ...payment, customerDocumentId: 'c-1' })).toEqual(payment);
  });
});

describe('customerAccountReceiptSchema', () => {
  const receipt = (amountCents: number, appliedOrders: { documentId: string; amountCents: number }[], standaloneAmountCents = 0) => ({
    documentId: 'abono-1',
    createdAt: '2026-01-10T12:00:00.000Z',
    customerDocumentId: 'c-1',
    branchDocumentId: 'b-1',
    amountCents,
    method: 'cash',
    reference: null,
    appliedOrders: appliedOrders.map((order) => ({ ...order, orderNumber: order.documentId.toUpperCase() })),
    standaloneAmountCents,
    customerBalanceCents: 0,
  });

  const twoOrders = (second = 'o-2') => [
    { documentId: 'o-1', amountCents: 300 },
    { documentId: second, amountCents: 200 },
  ];
  const refused = [`: ${RECEIPT_DISTRIBUTION_MESSAGE}`];

  it.each<[string, ReturnType<typeof receipt>, string[]]>([
    ['an amount spread over two orders', receipt(500, twoOrders()), []],
    ['an amount partly left on the account', receipt(600, [{ documentId: 'o-1', amountCents: 300 }], 300), []],
    ['an amount no order took', receipt(600, [], 600), []],
    ['more than the orders took', receipt(600, twoOrders()), refused],
    ['the same order twice', receipt(500, twoOrders('o-1')), refused],
  ])('%s', (_, value, expected) => {
    expect(failures(customerAccountReceiptSchema, value)).toEqual(expected);
  });

  it('reads a missing receipt as null', () => {
    expect(customerAccountReceiptReplySchema.parse({ data: null }).data).toBeNull();
  });
});
