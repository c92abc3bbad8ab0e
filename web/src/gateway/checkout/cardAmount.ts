import { sumCents, type Payment } from '../../domain';

/** The part of an order's total that a card terminal charges: all of it for a card payment, its card parts otherwise. */
export function cardAmountOf(payment: Payment, totalCents: number): number {
  switch (payment.method) {
    case 'card':
      return totalCents;
    case 'cash':
    case 'transfer':
      return 0;
    default:
      return sumCents((payment.parts ?? []).filter((part) => part.method === 'card').map((part) => part.amountCents));
  }
}
