import { describe, expect, it } from 'vitest';
import {
  matchesSubmittedOrder,
  ORVIX_DUPLICATE_PRODUCT_MESSAGE,
  ORVIX_ORDER_STATE_MESSAGE,
  ORVIX_READ_IDENTIFIER_MESSAGE,
  orvixListReplySchema,
  orvixListRequestSchema,
  orvixOrderSchema,
  orvixReadReplySchema,
  orvixReadRequestSchema,
  orvixSubmitReplySchema,
  orvixSubmitRequestSchema,
  type OrvixOrder,
  type OrvixSubmitRequest,
} from './orvixOrders';
import { failures, messages } from './testing';

const LOCAL_ORDER_ID = '3f2c1d4e-5a6b-4c7d-8e9f-0a1b2c3d4e5f';
const line = (productDocumentId: string, quantity = 1) => ({ productDocumentId, quantity });
const CLAIM = { claimId: '8c1c7a0e-59a5-4d6e-9a55-2c51b1c7a1f3', actorId: 'user-7', registerDocumentId: 'register-2' };

function order(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    documentId: 'korder-1',
    folio: 'K-0042',
    localOrderId: LOCAL_ORDER_ID,
    status: 'pending',
    branchDocumentId: 'branch-centro',
    sourceRegisterDocumentId: 'register-1',
    fulfillment: 'takeaway',
    note: 'Sin azúcar',
    lines: [
      line('prod-b', 2),
      line('prod-a'),
    ],
    quote: { totalCents: 13_500, quoteHash: 'q-1' },
    createdAt: '2026-01-10T12:00:00.000Z',
    claim: null,
    orderDocumentId: null,
    ...overrides,
  };
}

function submitRequest(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    registerDocumentId: 'register-1',
    localOrderId: LOCAL_ORDER_ID,
    fulfillment: 'takeaway',
    note: 'Sin azúcar',
    lines: [
      line('prod-a'),
      line('prod-b', 2),
    ],
    expectedTotalCents: 13_500,
    expectedQuoteHash: 'q-1',
    ...overrides,
  };
}

describe('orvixOrderSchema', () => {
  it('reads an order and drops members it does not list', () => {
    const parsed = orvixOrderSchema.parse(order({ table: 4, quote: { totalCents: 13_500, quoteHash: 'q-1', taxes: [] } }));
    expect(parsed).toEqual(order());
  });

  it.each<[string, Record<string, unknown>]>([
    ['pending and untouched', {}],
    ['claimed', { status: 'claimed', claim: CLAIM }],
    ['completed with its sale', { status: 'completed', claim: CLAIM, orderDocumentId: 'order-9' }],
  ])('accepts an order %s', (_, overrides) => {
    expect(failures(orvixOrderSchema, order(overrides))).toEqual([]);
  });

  it.each<[string, Record<string, unknown>]>([
    ['claimed without a claim', { status: 'claimed' }],
    ['completed without its sale', { status: 'completed', claim: CLAIM }],
    ['completed without a claim', { status: 'completed', orderDocumentId: 'order-9' }],
    ['pending with a claim', { claim: CLAIM }],
    ['pending with a sale', { orderDocumentId: 'order-9' }],
    ['with a product on two lines', { lines: [line('prod-a'), line('prod-a', 2)] }],
  ])('refuses an order %s', (_, overrides) => {
    expect(failures(orvixOrderSchema, order(overrides))).toEqual([`: ${ORVIX_ORDER_STATE_MESSAGE}`]);
  });

  it.each<[unknown, string]>([
    [7, '7'],
    ['user-7', 'user-7'],
  ])('keeps the claim actor %j as text', (actorId, expected) => {
    const parsed = orvixOrderSchema.parse(order({ status: 'claimed', claim: { ...CLAIM, actorId } }));
    expect(parsed.claim?.actorId).toBe(expected);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['an empty actor', { claim: { ...CLAIM, actorId: '' } }, 'claim.actorId'],
    ['actor 0', { claim: { ...CLAIM, actorId: 0 } }, 'claim.actorId'],
    ['an actor of 129 characters', { claim: { ...CLAIM, actorId: 'a'.repeat(129) } }, 'claim.actorId'],
    ['a folio in small letters', { folio: 'k-0042' }, 'folio'],
  ])('refuses %s', (_, overrides, path) => {
    expect(failures(orvixOrderSchema, order({ status: 'claimed', claim: CLAIM, ...overrides }))[0]).toMatch(new RegExp(`^${path}: `));
  });

  it.each<[string, string, boolean]>([
    ['folio', 'K-A1-B2', true],
    ['folio', 'K-', false],
    ['folio', `K-${'9'.repeat(30)}`, true],
    ['folio', `K-${'9'.repeat(31)}`, false],
    ['folio', 'K-a1', false],
    ['createdAt', '2026-01-10T12:00Z', true],
    ['createdAt', '2026-01-10T12:00:05Z', true],
    ['createdAt', '2026-01-10T12:00:00.5Z', true],
    ['createdAt', '2026-01-10T12:00:00+00:00', false],
    ['createdAt', '2026-01-10', false],
    ['documentId', 'a'.repeat(128), true],
    ['documentId', 'a'.repeat(129), false],
    ['documentId', ' korder-1', false],
  ])('%s %s: %s', (member, value, valid) => {
    expect(orvixOrderSchema.safeParse(order({ [member]: value })).success).toBe(valid);
  });

  it('reports every failing member with the state rule held back', () => {
    const paths = failures(orvixOrderSchema, order({ folio: 'X', note: 'n'.repeat(1001), quote: { totalCents: 1_000_000_001, quoteHash: '' } }));
    expect(paths.map((failure) => failure.split(':')[0])).toEqual(['folio', 'note', 'quote.totalCents', 'quote.quoteHash']);
  });
});

describe('orvixSubmitRequestSchema', () => {
  it('trims the note', () => {
    expect(orvixSubmitRequestSchema.parse(submitRequest({ note: '  Sin azúcar \n' })).note).toBe('Sin azúcar');
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ['an extra member', { table: 4 }, ['']],
    ['an extra member on a line', { lines: [{ productDocumentId: 'prod-a', quantity: 1, price: 4500 }] }, ['lines.0']],
    ['the same product on two lines', { lines: [line('prod-a'), line('prod-a')] }, ['lines']],
    ['no lines', { lines: [] }, ['lines']],
    ['101 lines', { lines: Array.from({ length: 101 }, (_, index) => line(`p-${index}`)) }, ['lines']],
    ['a quantity of 10,000', { lines: [line('prod-a', 10_000)] }, ['lines.0.quantity']],
    ['a total above the limit', { expectedTotalCents: 1_000_000_001 }, ['expectedTotalCents']],
    ['a note of 1,001 characters', { note: 'n'.repeat(1001) }, ['note']],
  ])('refuses %s', (_, overrides, paths) => {
    expect(failures(orvixSubmitRequestSchema, submitRequest(overrides)).map((failure) => failure.split(':')[0])).toEqual(paths);
  });

  it('refuses a repeated product with its own message, beside an extra member', () => {
    const lines = [line('prod-a'), line('prod-a', 2)];
    expect(messages(orvixSubmitRequestSchema, submitRequest({ lines, table: 4 }))).toEqual([
      expect.stringContaining('table'),
      ORVIX_DUPLICATE_PRODUCT_MESSAGE,
    ]);
  });

  it('allows a note that only its trimming brings under the limit', () => {
    expect(orvixSubmitRequestSchema.safeParse(submitRequest({ note: ` ${'n'.repeat(1000)} ` })).success).toBe(true);
  });
});

describe('orvixReadRequestSchema', () => {
  it.each([[{ documentId: 'korder-1' }], [{ localOrderId: LOCAL_ORDER_ID }], [{ folio: 'K-0042' }]])('reads by %j', (request) => {
    expect(orvixReadRequestSchema.parse(request)).toEqual(request);
  });

  it.each<[string, Record<string, unknown>]>([
    ['no identifier', {}],
    ['an id and a folio', { documentId: 'korder-1', folio: 'K-0042' }],
    ['all three', { documentId: 'korder-1', localOrderId: LOCAL_ORDER_ID, folio: 'K-0042' }],
  ])('refuses %s', (_, request) => {
    expect(messages(orvixReadRequestSchema, request)).toEqual([ORVIX_READ_IDENTIFIER_MESSAGE]);
  });

  it('refuses an unlisted member', () => {
    expect(orvixReadRequestSchema.safeParse({ folio: 'K-0042', status: 'pending' }).success).toBe(false);
  });
});

describe('orvixListRequestSchema', () => {
  it('reads page 1 when none is given', () => {
    expect(orvixListRequestSchema.parse({})).toEqual({ page: 1 });
    expect(orvixListRequestSchema.parse({ page: 3, status: 'claimed' })).toEqual({ page: 3, status: 'claimed' });
  });

  it.each([[{ page: 0 }], [{ page: 10_001 }], [{ page: 1.5 }], [{ status: 'paid' }], [{ page: 1, size: 10 }]])('refuses %j', (request) => {
    expect(orvixListRequestSchema.safeParse(request).success).toBe(false);
  });
});

describe('terminal-order replies', () => {
  it('drop members they do not list', () => {
    expect(orvixSubmitReplySchema.parse({ data: order(), deduplicated: false, trace: 'x' })).toEqual({ data: order(), deduplicated: false });
    expect(orvixReadReplySchema.parse({ data: null, missing: true })).toEqual({ data: null, missing: true });
  });

  it('refuse a submit reply without its deduplication flag', () => {
    expect(failures(orvixSubmitReplySchema, { data: order() })).toEqual([expect.stringMatching(/^deduplicated: /)]);
  });

  it('hold a list page to at most 100 orders', () => {
    const page = (count: number) => ({
      data: Array.from({ length: count }, () => order()),
      pagination: { page: 1, pageSize: 100, total: count },
    });
    expect(orvixListReplySchema.safeParse(page(100)).success).toBe(true);
    expect(failures(orvixListReplySchema, page(101))).toEqual([expect.stringMatching(/^data: /)]);
    expect(orvixListReplySchema.safeParse({ ...page(0), pagination: { page: 1, pageSize: 101, total: 0 } }).success).toBe(false);
  });
});

describe('matchesSubmittedOrder', () => {
  const serviceOrder: OrvixOrder = orvixOrderSchema.parse(order());
  const request = (overrides: Record<string, unknown> = {}): OrvixSubmitRequest =>
    orvixSubmitRequestSchema.parse(submitRequest(overrides));

  it('matches the order it submitted whatever the order of the lines', () => {
    expect(serviceOrder.lines[0]?.productDocumentId).toBe('prod-b');
    expect(request().lines[0]?.productDocumentId).toBe('prod-a');
    expect(matchesSubmittedOrder(serviceOrder, request())).toBe(true);
    expect(matchesSubmittedOrder(serviceOrder, request({ note: '  Sin azúcar  ' }))).toBe(true);
  });

  it.each<[string, Record<string, unknown>]>([
    ['another local order', { localOrderId: '00000000-0000-0000-0000-000000000000' }],
    ['another register', { registerDocumentId: 'register-2' }],
    ['another fulfillment', { fulfillment: 'dine-in' }],
    ['another note', { note: 'Con azúcar' }],
    ['no note', { note: '' }],
    ['another quantity', { lines: [line('prod-a'), line('prod-b', 3)] }],
    ['another product', { lines: [line('prod-a'), line('prod-c', 2)] }],
    ['a line fewer', { lines: [line('prod-b', 2)] }],
    [
      'a line more',
      { lines: [line('prod-a'), line('prod-b', 2), line('prod-c')] },
    ],
    ['another total', { expectedTotalCents: 13_501 }],
    ['another quote', { expectedQuoteHash: 'q-2' }],
  ])('does not match a request with %s', (_, overrides) => {
    expect(matchesSubmittedOrder(serviceOrder, request(overrides))).toBe(false);
  });
});
