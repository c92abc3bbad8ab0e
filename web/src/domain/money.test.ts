import { describe, expect, it } from 'vitest';
import { CENTS_MESSAGE, assertCents, sumCents } from './cents';
import { customerSchema, publicCustomer } from './customer';
import { RecordValidationError } from './errors';
import { formatMoment, formatMoney, formatTaxRate } from './format';
import { PAYMENT_MESSAGES, allocatePayment, normalisePaymentParts } from './paymentAllocation';
import { balanceDueCents, creditPortionCents, outstandingCreditCents, paidCents, paymentHistory } from './paymentHistory';
import { saleSchema } from './sale';
import { sale, testUuid } from './testData';

const creditCustomer = customerSchema.parse({
  id: 'c1',
  name: 'Ana',
  creditEnabled: true,
  creditLimitCents: 20000,
  creditBalanceCents: 5000,
});

describe('assertCents and sumCents', () => {
  it.each([
    [0, true, true],
    [0, false, false],
    [1, false, true],
    [1e12, true, true],
    [1e12 + 1, true, false],
    [1.5, true, false],
    [-1, true, false],
    [Number.NaN, true, false],
    ['5', true, false],
  ])('assertCents(%s, zero allowed %s) passes: %s', (value, allowZero, passes) => {
    const run = () => assertCents(value, allowZero);
    if (passes) expect(run()).toBe(value);
    else expect(run).toThrow(CENTS_MESSAGE);
  });

  it('checks every running sum, not only the elements', () => {
    expect(() => sumCents([6e11, 6e11])).toThrow(CENTS_MESSAGE);
    expect(sumCents([6e11, 4e11])).toBe(1e12);
    expect(sumCents([])).toBe(0);
  });
});

describe('normalisePaymentParts', () => {
  it('trims references and keeps transfer attachments', () => {
    expect(
      normalisePaymentParts([
        { method: 'cash', amountCents: 500, receivedCents: 1000, reference: '  ' },
        { method: 'transfer', amountCents: 300, reference: ' SPEI-123 ', attachmentId: 7 },
        { method: 'cash', amountCents: 1, reference: 'x'.repeat(100) },
      ]),
    ).toEqual([
      { method: 'cash', amountCents: 500, receivedCents: 1000, reference: '' },
      { method: 'transfer', amountCents: 300, receivedCents: 300, reference: 'SPEI-123', attachmentId: 7 },
      { method: 'cash', amountCents: 1, receivedCents: 1, reference: 'x'.repeat(100) },
    ]);
  });

  const part = { method: 'cash' as const, amountCents: 100 };
  it.each([
    ['13 parts', Array.from({ length: 13 }, () => part), PAYMENT_MESSAGES.tooManyParts],
    ['credit part', [{ method: 'credit' as const, amountCents: 100 }], PAYMENT_MESSAGES.creditAsPart],
    ['zero amount', [{ ...part, amountCents: 0 }], CENTS_MESSAGE],
    ['cash short', [{ ...part, receivedCents: 99 }], PAYMENT_MESSAGES.cashShort],
    ['card with change', [{ method: 'card' as const, amountCents: 100, receivedCents: 101 }], PAYMENT_MESSAGES.changeOnlyCash],
    ['attachment on cash', [{ ...part, attachmentId: 3 }], PAYMENT_MESSAGES.attachment],
    ['zero attachment', [{ method: 'transfer' as const, amountCents: 1, reference: 'abc', attachmentId: 0 }], PAYMENT_MESSAGES.attachment],
    ['2-character transfer reference', [{ method: 'transfer' as const, amountCents: 1, reference: 'ab' }], PAYMENT_MESSAGES.reference],
    ['65-character transfer reference', [{ method: 'transfer' as const, amountCents: 1, reference: 'a'.repeat(65) }], PAYMENT_MESSAGES.reference],
    ['101-character card reference', [{ method: 'card' as const, amountCents: 1, reference: 'a'.repeat(101) }], PAYMENT_MESSAGES.reference],
  ])('refuses %s', (_, parts, message) => {
    expect(() => normalisePaymentParts(parts)).toThrow(message);
  });
});

describe('allocatePayment', () => {
  it.each([
    ['cash of 0 over 0', { method: 'cash', receivedCents: 0 }, 0, { parts: [], creditCents: 0, pendingCents: 0, changeCents: 0 }],
    ['cash of 500 over 0', { method: 'cash', receivedCents: 500 }, 0, { parts: [], creditCents: 0, pendingCents: 0, changeCents: 500 }],
    [
      'cash with change',
      { method: 'cash', receivedCents: 20000 },
      15000,
      {
        parts: [{ method: 'cash', amountCents: 15000, receivedCents: 20000, reference: '' }],
        creditCents: 0,
        pendingCents: 0,
        changeCents: 5000,
      },
    ],
    [
      'card',
      { method: 'card', operatorConfirmed: true, reference: ' 4242 ' },
      10000,
      { parts: [{ method: 'card', amountCents: 10000, receivedCents: 10000, reference: '4242' }], creditCents: 0, pendingCents: 0, changeCents: 0 },
    ],
    [
      'transfer with attachment',
      { method: 'transfer', simulationAcknowledged: true, reference: 'SPEI-1', attachmentId: 9 },
      10000,
      {
        parts: [{ method: 'transfer', amountCents: 10000, receivedCents: 10000, reference: 'SPEI-1', attachmentId: 9 }],
        creditCents: 0,
        pendingCents: 0,
        changeCents: 0,
      },
    ],
    [
      'mixed cash and credit',
      {
        method: 'mixed',
        simulationAcknowledged: true,
        parts: [
          { method: 'cash', amountCents: 5000, receivedCents: 6000 },
          { method: 'credit', amountCents: 5000 },
        ],
      },
      10000,
      {
        parts: [{ method: 'cash', amountCents: 5000, receivedCents: 6000, reference: '' }],
        creditCents: 5000,
        pendingCents: 5000,
        changeCents: 1000,
      },
    ],
    ['credit without down payment', { method: 'credit', simulationAcknowledged: true }, 10000, { parts: [], creditCents: 10000, pendingCents: 10000, changeCents: 0 }],
    ['cod without parts', { method: 'cod', simulationAcknowledged: true }, 10000, { parts: [], creditCents: 0, pendingCents: 10000, changeCents: 0 }],
    [
      'credit with a down payment',
      { method: 'credit', simulationAcknowledged: true, parts: [{ method: 'card', amountCents: 4000 }] },
      10000,
      { parts: [{ method: 'card', amountCents: 4000, receivedCents: 4000, reference: '' }], creditCents: 6000, pendingCents: 6000, changeCents: 0 },
    ],
  ])('allocates %s', (_, payment, total, expected) => {
    expect(allocatePayment(payment, total, creditCustomer)).toEqual(expected);
  });

  it.each([
    ['cash below the total', { method: 'cash', receivedCents: 99 }, 100, creditCustomer, PAYMENT_MESSAGES.cashBelowTotal],
    [
      'mixed parts not adding up',
      { method: 'mixed', simulationAcknowledged: true, parts: [{ method: 'cash', amountCents: 10 }, { method: 'card', amountCents: 10 }] },
      100,
      creditCustomer,
      PAYMENT_MESSAGES.mixedSum,
    ],
    [
      'down payment above the total',
      { method: 'cod', simulationAcknowledged: true, parts: [{ method: 'cash', amountCents: 101 }] },
      100,
      creditCustomer,
      PAYMENT_MESSAGES.downPaymentAboveTotal,
    ],
    ['credit for the public customer', { method: 'credit', simulationAcknowledged: true }, 100, publicCustomer, PAYMENT_MESSAGES.creditNotEnabled],
    [
      'credit disabled without limit',
      { method: 'credit', simulationAcknowledged: true },
      100,
      { ...creditCustomer, creditEnabled: false, creditLimitCents: 0 },
      PAYMENT_MESSAGES.creditNotEnabled,
    ],
    ['credit beyond the limit', { method: 'credit', simulationAcknowledged: true }, 15001, creditCustomer, PAYMENT_MESSAGES.creditLimit],
    ['a total beyond the limit', { method: 'cash', receivedCents: 0 }, 1e12 + 1, creditCustomer, CENTS_MESSAGE],
  ])('refuses %s', (_, payment, total, customer, message) => {
    expect(() => allocatePayment(payment, total, customer)).toThrow(message);
  });

  it('lets a customer with credit disabled but a positive limit through the first credit step', () => {
    const customer = { ...creditCustomer, creditEnabled: false };
    expect(allocatePayment({ method: 'credit', simulationAcknowledged: true }, 15000, customer).creditCents).toBe(15000);
  });

  it('refuses a payment instruction that is not a valid record', () => {
    expect(() => allocatePayment({ method: 'card' }, 100, creditCustomer)).toThrow(RecordValidationError);
    expect(() => allocatePayment({ method: 'card' }, 100, creditCustomer)).toThrow('Confirma el registro del pago');
  });
});

describe('payment history of a sale', () => {
  const parse = (overrides: Record<string, unknown>) => saleSchema.parse(sale(overrides));
  const totals = (totalCents: number) => ({ grossCents: totalCents, discountCents: 0, subtotalCents: totalCents, taxCents: 0, totalCents, units: 1, lines: [] });

  it('derives one record for a sale stored without records', () => {
    const s = parse({ payment: { method: 'transfer', operatorConfirmed: true, reference: 'SPEI-9', attachmentId: 4 }, totals: totals(10000) });
    expect(paymentHistory(s)).toEqual([
      {
        id: s.id,
        idempotencyKey: `${s.idempotencyKey}:legacy`,
        method: 'transfer',
        amountCents: 10000,
        receivedCents: 10000,
        reference: 'SPEI-9',
        attachmentId: 4,
        createdAt: s.createdAt,
        shiftId: s.shiftId,
      },
    ]);
    expect(paidCents(s)).toBe(10000);
    expect(balanceDueCents(s)).toBe(0);
  });

  it('keeps cash received in the derived record and yields no history for a zero total or a credit sale', () => {
    expect(paymentHistory(parse({ payment: { method: 'cash', receivedCents: 12000 }, totals: totals(10000) }))[0]).toMatchObject({
      amountCents: 10000,
      receivedCents: 12000,
      reference: '',
    });
    expect(paymentHistory(parse({ payment: { method: 'cash', receivedCents: 0 }, totals: totals(0) }))).toEqual([]);
    expect(paymentHistory(parse({ payment: { method: 'credit', simulationAcknowledged: true }, totals: totals(100) }))).toEqual([]);
  });

  it('derives balance and outstanding credit from records', () => {
    const shiftId = testUuid();
    const record = {
      id: testUuid(),
      idempotencyKey: 'k1',
      method: 'cash',
      amountCents: 3000,
      receivedCents: 3000,
      reference: '',
      createdAt: '2025-03-01T12:00:00Z',
      shiftId,
    };
    const credit = parse({
      shiftId,
      status: 'credit',
      payment: { method: 'credit', simulationAcknowledged: true, parts: [{ method: 'cash', amountCents: 1000 }] },
      totals: totals(10000),
      payments: [record, { ...record, id: testUuid(), idempotencyKey: 'k2', amountCents: 2000, receivedCents: 2000 }],
    });
    expect(creditPortionCents(credit)).toBe(9000);
    expect(balanceDueCents(credit)).toBe(5000);
    expect(outstandingCreditCents(credit)).toBe(5000);
    expect(balanceDueCents({ ...credit, status: 'cancelled' })).toBe(0);

    const mixed = parse({
      payment: {
        method: 'mixed',
        simulationAcknowledged: true,
        parts: [
          { method: 'credit', amountCents: 2500 },
          { method: 'cash', amountCents: 7500 },
        ],
      },
      totals: totals(10000),
    });
    expect(creditPortionCents(mixed)).toBe(2500);
  });
});

describe('display formats', () => {
  it.each([
    [123450, '$1,234.50'],
    [0, '$0.00'],
    [5, '$0.05'],
    [1e12, '$10,000,000,000.00'],
    [-2050, '-$20.50'],
  ])('formatMoney(%s) is %s', (cents, text) => {
    expect(formatMoney(cents)).toBe(text);
  });

  it.each([
    [0.16, '16%'],
    [0.08, '8%'],
    [0, '0%'],
    [1, '100%'],
    [0.12345678, '12.345678%'],
    [0.0000001, '0.00001%'],
  ])('formatTaxRate(%s) is %s', (rate, text) => {
    expect(formatTaxRate(rate)).toBe(text);
  });
});

describe('formatMoment', () => {
  // The computer's own zone never shows: these read the same on a machine in UTC or anywhere else.
  it.each<[string, string | undefined, string]>([
    ['the shop in Mexico City', 'America/Mexico_City', '11 ene 2026, 9:30 a.m.'],
    ['a shop in Tijuana', 'America/Tijuana', '11 ene 2026, 7:30 a.m.'],
    ['settings without a zone', undefined, '11 ene 2026, 9:30 a.m.'],
    ['an empty zone', '', '11 ene 2026, 9:30 a.m.'],
    ['a zone the system does not know', 'Marte/Olympus', '11 ene 2026, 9:30 a.m.'],
  ])('writes a moment on the clock of %s', (_name, timeZone, text) => {
    expect(formatMoment(new Date('2026-01-11T15:30:00.000Z'), timeZone).replace(/\s/gu, ' ')).toBe(text);
  });
});
