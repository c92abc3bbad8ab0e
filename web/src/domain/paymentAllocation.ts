import { assertCents, sumCents } from './cents';
import { PUBLIC_CUSTOMER_ID, type Customer } from './customer';
import { DomainError, parseRecord } from './errors';
import { type PaymentPart, type ReceivedMethod, paymentSchema } from './payment';

export const MAX_NORMALISED_PARTS = 12;
const MAX_TRANSFER_REFERENCE = 64;
const MIN_TRANSFER_REFERENCE = 3;
const MAX_REFERENCE = 100;

export const PAYMENT_MESSAGES = Object.freeze({
  tooManyParts: 'El pago admite hasta 12 partes',
  creditAsPart: 'El crédito del cliente no puede utilizarse para liquidar una deuda',
  cashShort: 'El efectivo recibido no cubre el importe asignado',
  changeOnlyCash: 'Solo el efectivo puede generar cambio',
  attachment: 'El comprobante debe corresponder a una transferencia y tener un ID válido',
  reference: 'Indica una referencia de transferencia de 3 a 64 caracteres',
  cashBelowTotal: 'El efectivo recibido no cubre el total',
  mixedSum: 'Los importes del pago mixto deben sumar exactamente el total',
  downPaymentAboveTotal: 'El abono supera el total de la orden',
  creditNotEnabled: 'Selecciona un cliente con crédito habilitado',
  creditLimit: 'El crédito supera el límite disponible del cliente',
});

export interface NormalisedPart {
  method: ReceivedMethod;
  amountCents: number;
  receivedCents: number;
  reference: string;
  attachmentId?: number;
}

export interface Allocation {
  parts: NormalisedPart[];
  creditCents: number;
  pendingCents: number;
  changeCents: number;
}

const isReceivedMethod = (method: unknown): method is ReceivedMethod =>
  method === 'cash' || method === 'card' || method === 'transfer';

function normalisePart(part: PaymentPart): NormalisedPart {
  const { method } = part;
  if (!isReceivedMethod(method)) throw new DomainError(PAYMENT_MESSAGES.creditAsPart);
  const amountCents = assertCents(part.amountCents, false);
  const receivedCents = assertCents(part.receivedCents ?? amountCents);
  if (method === 'cash' && receivedCents < amountCents) throw new DomainError(PAYMENT_MESSAGES.cashShort);
  if (method !== 'cash' && receivedCents !== amountCents) throw new DomainError(PAYMENT_MESSAGES.changeOnlyCash);
  const reference = (part.reference ?? '').trim();
  const { attachmentId } = part;
  if (attachmentId !== undefined && (method !== 'transfer' || !Number.isSafeInteger(attachmentId) || attachmentId < 1)) {
    throw new DomainError(PAYMENT_MESSAGES.attachment);
  }
  const tooLong = reference.length > (method === 'transfer' ? MAX_TRANSFER_REFERENCE : MAX_REFERENCE);
  if (tooLong || (method === 'transfer' && reference.length < MIN_TRANSFER_REFERENCE)) {
    throw new DomainError(PAYMENT_MESSAGES.reference);
  }
  return { method, amountCents, receivedCents, reference, ...(attachmentId !== undefined && { attachmentId }) };
}

/** Checks the parts of a split, credit, cash-on-delivery or balance payment and puts them in normal form. */
export function normalisePaymentParts(parts: readonly PaymentPart[]): NormalisedPart[] {
  if (parts.length > MAX_NORMALISED_PARTS) throw new DomainError(PAYMENT_MESSAGES.tooManyParts);
  return parts.map(normalisePart);
}

const sumAmounts = (parts: readonly { amountCents: number }[]): number => sumCents(parts.map((part) => part.amountCents));

/** Refuses credit for customers without it and credit beyond the customer's limit. */
export function checkCustomerCredit(customer: Customer, creditCents: number): void {
  if (creditCents <= 0) return;
  if (customer.id === PUBLIC_CUSTOMER_ID || (!customer.creditEnabled && customer.creditLimitCents === 0)) {
    throw new DomainError(PAYMENT_MESSAGES.creditNotEnabled);
  }
  if (assertCents(customer.creditBalanceCents + creditCents) > customer.creditLimitCents) {
    throw new DomainError(PAYMENT_MESSAGES.creditLimit);
  }
}

/** Splits a payment instruction over an order total: parts paid now, credit, pending and change. */
export function allocatePayment(paymentInput: unknown, totalInput: number, customer: Customer): Allocation {
  const totalCents = assertCents(totalInput);
  const payment = parseRecord(paymentSchema, paymentInput);
  let parts: NormalisedPart[] = [];
  let creditCents = 0;
  let changeCents: number | undefined;

  switch (payment.method) {
    case 'cash': {
      const received = assertCents(payment.receivedCents);
      if (received < totalCents) throw new DomainError(PAYMENT_MESSAGES.cashBelowTotal);
      if (totalCents > 0) parts = [{ method: 'cash', amountCents: totalCents, receivedCents: received, reference: '' }];
      // With nothing to pay, everything received goes back.
      else changeCents = received;
      break;
    }
    case 'card':
    case 'transfer': {
      if (totalCents > 0) {
        const part: NormalisedPart = {
          method: payment.method,
          amountCents: totalCents,
          receivedCents: totalCents,
          reference: (payment.reference ?? '').trim(),
        };
        if (payment.method === 'transfer' && payment.attachmentId !== undefined) part.attachmentId = payment.attachmentId;
        parts = [part];
      }
      break;
    }
    case 'mixed': {
      const creditParts = payment.parts.filter((part) => part.method === 'credit');
      creditCents = sumCents(creditParts.map((part) => assertCents(part.amountCents, false)));
      parts = normalisePaymentParts(payment.parts.filter((part) => part.method !== 'credit'));
      if (assertCents(creditCents + sumAmounts(parts)) !== totalCents) throw new DomainError(PAYMENT_MESSAGES.mixedSum);
      break;
    }
    case 'credit':
    case 'cod': {
      parts = normalisePaymentParts(payment.parts ?? []);
      const paid = sumAmounts(parts);
      if (paid > totalCents) throw new DomainError(PAYMENT_MESSAGES.downPaymentAboveTotal);
      if (payment.method === 'credit') creditCents = totalCents - paid;
      break;
    }
  }

  const allocation: Allocation = {
    parts,
    creditCents,
    pendingCents: totalCents - sumAmounts(parts),
    changeCents: changeCents ?? sumCents(parts.map((part) => (part.method === 'cash' ? part.receivedCents - part.amountCents : 0))),
  };
  checkCustomerCredit(customer, allocation.creditCents);
  return allocation;
}
