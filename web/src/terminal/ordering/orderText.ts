import type { Order } from '../../domain';

const FULFILLMENT_LABELS: Readonly<Record<string, string>> = { 'dine-in': 'Comer aquí', takeaway: 'Para llevar' };

/** "Comer aquí", "Para llevar" or empty. */
export function fulfillmentLabel(order: Pick<Order, 'orvix'>): string {
  const fulfillment = order.orvix?.fulfillment;
  return fulfillment !== undefined && Object.hasOwn(FULFILLMENT_LABELS, fulfillment) ? FULFILLMENT_LABELS[fulfillment]! : '';
}

export function itemCount(order: Pick<Order, 'lines'>): number {
  return order.lines.reduce((sum, line) => sum + line.quantity, 0);
}
