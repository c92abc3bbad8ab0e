import { sumCents } from './cents';
import type { PaymentRecord } from './payment';
import type { Sale } from './sale';

const LEGACY_KEY_SUFFIX = ':legacy';

/** Money received for a sale; sales stored before payment records carry one derived record. */
export function paymentHistory(sale: Sale): PaymentRecord[] {
  if (sale.payments.length > 0 || sale.totals.totalCents === 0) return sale.payments;
  const { payment } = sale;
  if (payment.method !== 'cash' && payment.method !== 'card' && payment.method !== 'transfer') return [];
  const total = sale.totals.totalCents;
  const record: PaymentRecord = {
    id: sale.id,
    idempotencyKey: sale.idempotencyKey + LEGACY_KEY_SUFFIX,
    method: payment.method,
    amountCents: total,
    receivedCents: payment.method === 'cash' ? payment.receivedCents : total,
    reference: payment.method === 'transfer' ? payment.reference : '',
    createdAt: sale.createdAt,
    shiftId: sale.shiftId,
  };
  if (payment.method === 'transfer' && payment.attachmentId !== undefined) record.attachmentId = payment.attachmentId;
  return [record];
}

export function paidCents(sale: Sale): number {
  return sumCents(paymentHistory(sale).map((record) => record.amountCents));
}

export function balanceDueCents(sale: Sale): number {
  if (sale.status === 'cancelled') return 0;
  return Math.max(0, sale.totals.totalCents - paidCents(sale));
}

/** The part of the sale put on the customer's credit when it was made. */
export function creditPortionCents(sale: Sale): number {
  const { payment } = sale;
  if (payment.method === 'credit') {
    return Math.max(0, sale.totals.totalCents - sumCents((payment.parts ?? []).map((part) => part.amountCents)));
  }
  if (payment.method === 'mixed') {
    return sumCents(payment.parts.filter((part) => part.method === 'credit').map((part) => part.amountCents));
  }
  return 0;
}

export function outstandingCreditCents(sale: Sale): number {
  return Math.min(creditPortionCents(sale), balanceDueCents(sale));
}
