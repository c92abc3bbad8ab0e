import { describe, expect, it } from 'vitest';
import { fiscalRatePageSchema, fiscalRateSchema, fiscalRulePageSchema, fiscalRuleSchema, fiscalSettingsSchema } from './fiscal';
import { failures } from './testing';

const RULE = {
  documentId: 'rule-1',
  priority: 10,
  active: true,
  compound: false,
  customerType: 'any',
  zone: 'MX',
  category: 'general',
  rate: 'IVA16',
};
const RATE = { documentId: 'rate-1', code: 'IVA16', name: 'IVA 16%', percentage: 0.16, inclusive: false };

describe('fiscalSettingsSchema', () => {
  it.each<[string, unknown]>([
    ['no fiscal configuration', null],
    ['a configuration', { pricingMode: 'taxInclusive', roundingMode: 'perOrder', defaultZone: { code: 'MX' } }],
  ])('accepts %s', (_, data) => {
    expect(fiscalSettingsSchema.safeParse({ data }).success).toBe(true);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['another pricing mode', { pricingMode: 'gross' }, 'data.pricingMode'],
    ['an empty zone code', { defaultZone: { code: '' } }, 'data.defaultZone.code'],
  ])('refuses %s', (_, change, path) => {
    const data = { pricingMode: 'taxExclusive', roundingMode: 'perLine', ...change };
    expect(failures(fiscalSettingsSchema, { data })).toEqual([expect.stringMatching(new RegExp(`^${path}: `))]);
  });
});

describe('fiscalRuleSchema', () => {
  it('keeps members it does not list', () => {
    expect(fiscalRuleSchema.parse({ ...RULE, legalBasis: 'LIVA 1' }).legalBasis).toBe('LIVA 1');
  });

  it.each<[string, Record<string, unknown>, boolean]>([
    ['a business rule', { customerType: 'business' }, true],
    ['another customer type', { customerType: 'government' }, false],
    ['validity with an offset', { validFrom: '2026-01-01T00:00:00-06:00', validTo: null }, true],
    ['validity in UTC', { validFrom: '2026-01-01T00:00:00Z' }, true],
    ['a validity date without time', { validTo: '2026-12-31' }, false],
    ['an empty rate', { rate: '' }, false],
    ['a fractional priority', { priority: 1.5 }, false],
  ])('%s: %s', (_, change, valid) => {
    expect(fiscalRuleSchema.safeParse({ ...RULE, ...change }).success).toBe(valid);
  });
});

describe('fiscalRateSchema', () => {
  it.each<[number, boolean]>([
    [0, true],
    [0.16, true],
    [1, true],
    [16, false],
    [-0.01, false],
  ])('percentage %s: %s', (percentage, valid) => {
    expect(fiscalRateSchema.safeParse({ ...RATE, percentage }).success).toBe(valid);
  });
});

describe('fiscal pages', () => {
  it('check every item and drop unlisted members of the page', () => {
    const meta = { pagination: { page: 1, pageCount: 1, pageSize: 25 } };
    expect(fiscalRulePageSchema.parse({ data: [RULE], meta }).meta).toEqual({ pagination: { page: 1, pageCount: 1 } });
    expect(failures(fiscalRatePageSchema, { data: [RATE, { ...RATE, percentage: 16 }], meta })[0]).toMatch(/^data\.1\.percentage: /);
    const pageZero = { data: [], meta: { pagination: { page: 0, pageCount: 0 } } };
    expect(failures(fiscalRatePageSchema, pageZero)[0]).toMatch(/^meta\.pagination\.page: /);
  });
});
