import {
  creditPortionCents,
  balanceDueCents,
  DomainError,
  paymentHistory,
  sumCents,
  type CashSummary,
  type Shift,
  type WorkspaceSnapshot,
} from '../domain';

export const SHIFT_NOT_FOUND_MESSAGE = 'Turno no encontrado';

/** The current shift or a closed one with that id. */
export function findShift(snapshot: WorkspaceSnapshot, shiftId: string): Shift | undefined {
  if (snapshot.currentShift?.id === shiftId) return snapshot.currentShift;
  return snapshot.closedShifts.find((shift) => shift.id === shiftId);
}

/**
 * A shift's expected cash and totals, from its own sales and the payments it received. A cancelled
 * sale refunds nothing, so its cash stays in the drawer; a balance payment counts in the shift that
 * received it.
 */
export function shiftCashSummary(snapshot: WorkspaceSnapshot, shiftId: string): CashSummary {
  const shift = findShift(snapshot, shiftId);
  if (!shift) throw new DomainError(SHIFT_NOT_FOUND_MESSAGE);
  const sales = snapshot.sales.filter((sale) => sale.shiftId === shiftId && sale.status !== 'cancelled');
  const payments = snapshot.sales
    .flatMap((sale) => paymentHistory(sale))
    .filter((record) => record.shiftId === shiftId);
  const paid = (method: string) => sumCents(payments.filter((record) => record.method === method).map((record) => record.amountCents));
  const cashCents = paid('cash');
  const movements = shift.movements.map((movement) => (movement.kind === 'in' ? movement.amountCents : -movement.amountCents));
  return {
    expectedCents: shift.openingCents + cashCents + movements.reduce((total, amount) => total + amount, 0),
    salesCents: sumCents(sales.map((sale) => sale.totals.totalCents)),
    refundsCents: 0,
    taxCents: sumCents(sales.map((sale) => sale.totals.taxCents)),
    discountCents: sumCents(sales.map((sale) => sale.totals.discountCents)),
    cashCents,
    debitCardCents: paid('card'),
    creditCardCents: 0,
    transferCents: paid('transfer'),
    storeCreditCents: sumCents(sales.map(creditPortionCents)),
    onAccountCents: sumCents(sales.map(balanceDueCents)),
    ordersCount: sales.length,
    mixedOrdersCount: sales.filter((sale) => sale.payment.method === 'mixed').length,
  };
}
