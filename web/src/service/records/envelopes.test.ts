import { describe, expect, it } from 'vitest';
import { z } from 'zod';
import { centsAmountSchema, itemEnvelope, listEnvelope, MAX_WHOLE_AMOUNT, onceValid, referenceSchema, wholeAmountSchema } from './envelopes';
import { serviceOrderSchema } from './orders';
import { failures } from './testing';

describe('amounts in cents', () => {
  it.each<[string, unknown, number]>([
    ['a number', 1200, 1200],
    ['its digits', '1200', 1200],
    ['zero as text', '0', 0],
    ['the largest exact amount as text', String(MAX_WHOLE_AMOUNT), MAX_WHOLE_AMOUNT],
  ])('reads %s', (_, total, expected) => {
    expect(serviceOrderSchema.parse({ documentId: 'o-1', order_number: 'A-1', total }).total).toBe(expected);
  });

  it.each<[string, unknown]>([
    ['a leading zero', '01200'],
    ['a sign', '-5'],
    ['a fraction as text', '12.5'],
    ['a fraction', 12.5],
    ['a negative number', -5],
    ['17 digits', '12345678901234567'],
    // 16 characters, but past the largest integer a double holds exactly.
    ['2^53 as text', '9007199254740992'],
    ['2^53', 2 ** 53],
    ['an empty text', ''],
    ['spaces around digits', ' 12 '],
  ])('refuses %s', (_, total) => {
    expect(centsAmountSchema.safeParse(total).success).toBe(false);
    expect(failures(serviceOrderSchema, { documentId: 'o-1', order_number: 'A-1', total })[0]).toMatch(/^total: /);
  });

  it('converts every optional amount of an order', () => {
    const order = serviceOrderSchema.parse({ documentId: 'o-1', order_number: 'A-1', total: '500', paid: '200', remaining_cents: 300 });
    expect(order).toMatchObject({ total: 500, paid: 200, remaining_cents: 300 });
  });

  it('keeps whole amounts within exact integers', () => {
    expect(wholeAmountSchema.safeParse(MAX_WHOLE_AMOUNT).success).toBe(true);
    expect(wholeAmountSchema.safeParse(MAX_WHOLE_AMOUNT + 1).success).toBe(false);
  });
});

describe('reply envelopes', () => {
  it('checks each item of a list and keeps members the page does not read', () => {
    const list = listEnvelope(referenceSchema);
    expect(list.parse({ data: [{ documentId: ' r-1 ', extra: 1 }], meta: { page: 1 }, links: {} })).toEqual({
      data: [{ documentId: 'r-1', extra: 1 }],
      meta: { page: 1 },
      links: {},
    });
    expect(failures(list, { data: [{ documentId: 'r-1' }, { documentId: '  ' }] })).toHaveLength(1);
    expect(failures(list, { data: [{ documentId: 'r-1' }, { documentId: '  ' }] })[0]).toMatch(/^data\.1\.documentId: /);
    expect(list.safeParse({ data: [], meta: [] }).success).toBe(false);
  });

  it('reads one item under data', () => {
    expect(itemEnvelope(referenceSchema).parse({ data: { documentId: 'r-1' } }).data.documentId).toBe('r-1');
    expect(itemEnvelope(referenceSchema).safeParse({ documentId: 'r-1' }).success).toBe(false);
  });
});

describe('record rules', () => {
  const schema = z
    .object({ low: z.int(), high: z.int(), label: z.string() })
    .refine((value) => value.low <= value.high, { message: 'low above high', when: onceValid('low', 'high') });

  it('report beside failures of members they do not read', () => {
    expect(failures(schema, { low: 5, high: 1, label: 7 })).toEqual([
      'label: Invalid input: expected string, received number',
      ': low above high',
    ]);
  });

  it('wait for the members they read, and for the record itself', () => {
    expect(failures(schema, { low: 'x', high: 1, label: '' })).toHaveLength(1);
    expect(failures(schema, 'x')).toHaveLength(1);
    expect(failures(schema, null)).toHaveLength(1);
  });
});
