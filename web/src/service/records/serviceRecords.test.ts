import { describe, expect, it } from 'vitest';
import { CUSTOMER_NAME_MESSAGE, serviceCustomerSchema } from './customers';
import {
  createOrderRequestSchema,
  creditPaymentRequestSchema,
  orderPaymentRequestSchema,
  TRANSFER_ATTACHMENT_MESSAGE,
} from './orders';
import { CONFIGURATION_SECTIONS, configurationSectionSchema, INCONSISTENT_ONBOARDING_MESSAGE, onboardingProgressSchema } from './settings';
import { failures, messages } from './testing';
import { INVALID_TOKEN_RESPONSE_MESSAGE, tokenResponseSchema } from './tokenResponse';

describe('tokenResponseSchema', () => {
  it.each<[string, Record<string, unknown>]>([
    ['an access token', { accessToken: 'a', userId: 7 }],
    ['only a jwt', { jwt: 'j', refreshToken: null }],
    ['a second factor with its challenge', { mfaRequired: true, challengeToken: 'c' }],
    ['no second factor and a token', { mfaRequired: false, accessToken: 'a', challengeToken: null }],
  ])('accepts %s', (_, reply) => {
    expect(tokenResponseSchema.safeParse(reply).success).toBe(true);
  });

  it.each<[string, Record<string, unknown>]>([
    ['no token at all', { refreshToken: 'r' }],
    ['a second factor without a challenge, even with an access token', { mfaRequired: true, accessToken: 'a' }],
    ['a second factor with an empty challenge', { mfaRequired: true, challengeToken: '' }],
    ['a second factor with a null challenge', { mfaRequired: true, challengeToken: null, jwt: 'j' }],
  ])('refuses %s', (_, reply) => {
    expect(messages(tokenResponseSchema, reply)).toEqual([INVALID_TOKEN_RESPONSE_MESSAGE]);
  });

  it('refuses an empty token by its member', () => {
    expect(failures(tokenResponseSchema, { accessToken: '' })[0]).toMatch(/^accessToken: /);
  });
});

describe('serviceCustomerSchema', () => {
  const customer = (names: Record<string, unknown>) => ({ documentId: 'c-1', credit_balance: -2500, ...names });

  it.each<[string, Record<string, unknown>]>([
    ['a name', { name: ' Ana López ' }],
    ['a first name and an empty last name', { firstName: 'Ana', lastName: '' }],
    ['an empty first name and a last name', { firstName: '', lastName: 'López' }],
  ])('accepts %s', (_, names) => {
    expect(serviceCustomerSchema.safeParse(customer(names)).success).toBe(true);
  });

  it('trims the name', () => {
    expect(serviceCustomerSchema.parse(customer({ name: ' Ana ' })).name).toBe('Ana');
  });

  it.each<[string, Record<string, unknown>]>([
    ['no name at all', {}],
    ['both names empty', { firstName: '', lastName: ' ' }],
    ['a first name only', { firstName: 'Ana' }],
  ])('refuses %s', (_, names) => {
    expect(failures(serviceCustomerSchema, customer(names))).toEqual([`name: ${CUSTOMER_NAME_MESSAGE}`]);
  });

  it('refuses a blank name by its length, without the rule', () => {
    expect(messages(serviceCustomerSchema, customer({ name: '   ', firstName: 'Ana', lastName: 'López' }))).toHaveLength(1);
    expect(messages(serviceCustomerSchema, customer({ name: '   ' }))).not.toContain(CUSTOMER_NAME_MESSAGE);
  });

  it('reports the name rule beside other failures', () => {
    expect(failures(serviceCustomerSchema, { documentId: ' ', credit_balance: 0 })).toEqual([
      expect.stringMatching(/^documentId: /),
      `name: ${CUSTOMER_NAME_MESSAGE}`,
    ]);
  });
});

describe('createOrderRequestSchema', () => {
  const line = { id: 4, sku: 'CAF-1', name: 'Café', price: 4500, qty: 2, taxCategory: 'general' };
  const request = { lines: [line], idempotencyKey: 'sale:0001' };

  it('sends a prepared line without the members the service does not take', () => {
    const parsed = createOrderRequestSchema.parse({
      ...request,
      lines: [{ ...line, productDocumentId: 'prod-4', basePriceCents: 4500 }],
      customer: { documentId: 'c-1', name: 'Ana' },
      orvixHandoff: { documentId: 'k-1', claimId: '8c1c7a0e-59a5-4d6e-9a55-2c51b1c7a1f3', registerDocumentId: 'r-1', folio: 'K-1' },
      draft: true,
    });
    expect(parsed).toEqual({
      ...request,
      customer: { documentId: 'c-1' },
      orvixHandoff: { documentId: 'k-1', claimId: '8c1c7a0e-59a5-4d6e-9a55-2c51b1c7a1f3', registerDocumentId: 'r-1' },
    });
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['no lines', { lines: [] }, 'lines'],
    ['201 lines', { lines: Array.from({ length: 201 }, (_, id) => ({ ...line, id })) }, 'lines'],
    ['a line of quantity 0', { lines: [{ ...line, qty: 0 }] }, 'lines.0.qty'],
    ['a line price in pesos', { lines: [{ ...line, price: 45.5 }] }, 'lines.0.price'],
    ['a short idempotency key', { idempotencyKey: 'sale:01' }, 'idempotencyKey'],
    ['a quote hash in capitals', { expectedQuoteHash: 'A'.repeat(64) }, 'expectedQuoteHash'],
    ['a short quote hash', { expectedQuoteHash: 'a'.repeat(63) }, 'expectedQuoteHash'],
    ['another country', { country: 'US' }, 'country'],
    ['notes of 4,001 characters', { notes: 'x'.repeat(4001) }, 'notes'],
    ['a device order id that is no UUID', { orvixDeviceOrderId: 'order-1' }, 'orvixDeviceOrderId'],
  ])('refuses %s', (_, change, path) => {
    expect(failures(createOrderRequestSchema, { ...request, ...change })).toEqual([expect.stringMatching(new RegExp(`^${path}: `))]);
  });

  it('refuses a card payment that carries a transfer receipt, by its attachment', () => {
    const payments = [{ amount: 90, method: 'transfer', attachmentId: 3 }, { amount: 10, method: 'card', attachmentId: 4 }];
    expect(failures(createOrderRequestSchema, { ...request, payments })).toEqual([`payments.1.attachmentId: ${TRANSFER_ATTACHMENT_MESSAGE}`]);
  });
});

describe('payment requests', () => {
  const credit = { amountCents: 5000, method: 'transfer', idempotencyKey: 'pay:00001', confirmed: true };

  it.each([
    ['on a sale', orderPaymentRequestSchema, { amount: 50, method: 'transfer' }],
    ['on an order', creditPaymentRequestSchema, credit],
  ] as const)('take a receipt only with a transfer %s', (_, schema, payment) => {
    expect(schema.safeParse({ ...payment, attachmentId: 9 }).success).toBe(true);
    expect(schema.safeParse({ ...payment, method: 'cash' }).success).toBe(true);
    expect(failures(schema, { ...payment, method: 'cash', attachmentId: 9 })).toEqual([`attachmentId: ${TRANSFER_ATTACHMENT_MESSAGE}`]);
  });

  it.each<[string, Record<string, unknown>]>([
    ['no amount', { amountCents: 0 }],
    ['store credit', { method: 'store_credit' }],
    ['a reference of 201 characters', { reference: 'r'.repeat(201) }],
    ['an attachment id of 0', { attachmentId: 0 }],
  ])('refuse a payment on an order with %s', (_, change) => {
    expect(messages(creditPaymentRequestSchema, { ...credit, ...change })).toHaveLength(1);
  });

  it('refuses an infinite amount on a sale', () => {
    expect(orderPaymentRequestSchema.safeParse({ amount: Infinity, method: 'cash' }).success).toBe(false);
  });
});

describe('onboardingProgressSchema', () => {
  const progress = (completed: boolean, operations: string) => ({
    version: 1,
    tenantDocumentId: 't-1',
    branchDocumentId: 'b-1',
    introSeen: true,
    canManage: true,
    completed,
    steps: { business: 'reviewed', payments: 'reviewed', operations },
  });

  it.each<[boolean, string, string[]]>([
    [true, 'reviewed', []],
    [false, 'pending', []],
    [true, 'pending', [`completed: ${INCONSISTENT_ONBOARDING_MESSAGE}`]],
    [false, 'reviewed', [`completed: ${INCONSISTENT_ONBOARDING_MESSAGE}`]],
  ])('completed %s with the last step %s', (completed, operations, expected) => {
    expect(failures(onboardingProgressSchema, progress(completed, operations))).toEqual(expected);
  });

  it('refuses another version', () => {
    expect(failures(onboardingProgressSchema, { ...progress(true, 'reviewed'), version: 2 })[0]).toMatch(/^version: /);
  });
});

describe('configurationSectionSchema', () => {
  it('names the six sections and drops unknown members of an option', () => {
    expect(CONFIGURATION_SECTIONS).toEqual(['card-provider', 'transfers', 'cash', 'discounts', 'quotes', 'preferences']);
    const section = configurationSectionSchema.parse({
      title: 'Efectivo',
      description: '',
      scope: 'branch',
      branchDocumentId: null,
      fields: [{ key: 'mode', title: 'Modo', kind: 'select', options: [{ value: 'a', label: 'A', color: 'red' }] }],
      values: { mode: 'a' },
    });
    expect(section.fields[0]?.options).toEqual([{ value: 'a', label: 'A' }]);
  });
});
