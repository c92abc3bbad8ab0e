import {
  DomainError,
  MAX_CENTS,
  allocatePayment,
  paidCents,
  parseRecord,
  saleSchema,
  storedSaleTotals,
  totalsSchema,
  workspaceSnapshotSchema,
  type Customer,
  type Sale,
  type WorkspaceSnapshot,
} from '../domain';

export const ORVIX_IDENTITY_OUTSIDE_LIVE_MESSAGE = 'La identidad de Orvix pertenece únicamente al espacio conectado.';
export const ORDER_SEQUENCE_MESSAGE = 'La secuencia de órdenes guardada no es válida';
export const SALE_AMOUNTS_MESSAGE = 'Los importes de la venta guardada no coinciden con sus productos';
export const SALE_REFERENCE_MESSAGE = 'La venta guardada no tiene una referencia de operación válida';
export const SALE_MODE_MESSAGE = 'La venta guardada pertenece a otro modo o tiene importes inconsistentes';
export const SALE_PAYMENT_MESSAGE = 'El pago guardado no coincide con el total';
export const PAYMENT_HISTORY_MESSAGE = 'El historial de pagos guardado no es válido';

function refuse(message: string): never {
  throw new DomainError(message);
}

/** A terminal order paid by card at the service: the one sale that belongs to no register shift. */
function isTerminalCardSale(snapshot: WorkspaceSnapshot, sale: Sale): boolean {
  return (
    snapshot.orvixDeviceDocumentId !== undefined &&
    sale.shiftId === null &&
    sale.mode === 'live' &&
    sale.order.orvix !== undefined &&
    sale.remoteDocumentId !== undefined &&
    sale.payment.method === 'card'
  );
}

function totalsMatchLines(sale: Sale): boolean {
  try {
    const recomputed = parseRecord(totalsSchema, storedSaleTotals(sale.order.lines, sale.order.discount, sale.totals));
    return JSON.stringify(recomputed) === JSON.stringify(sale.totals);
  } catch {
    // Lines whose totals cannot be computed cannot match what was stored.
    return false;
  }
}

/** The service settles credit of connected sales; only the register's own credit has a limit here. */
function creditCustomer(snapshot: WorkspaceSnapshot, customer: Customer): Customer {
  if (snapshot.mode !== 'live') return customer;
  return { ...customer, creditEnabled: true, creditBalanceCents: 0, creditLimitCents: MAX_CENTS };
}

function checkSale(snapshot: WorkspaceSnapshot, sale: Sale, knownShifts: ReadonlySet<string>): void {
  const terminalCardSale = isTerminalCardSale(snapshot, sale);
  if (snapshot.mode !== 'live' && !totalsMatchLines(sale)) refuse(SALE_AMOUNTS_MESSAGE);

  const shiftKnown = sale.shiftId !== null && knownShifts.has(sale.shiftId);
  if (sale.idempotencyKey !== `${sale.mode}:${sale.order.id}` || (!terminalCardSale && !shiftKnown)) {
    refuse(SALE_REFERENCE_MESSAGE);
  }

  const { grossCents, discountCents, subtotalCents, taxCents, totalCents } = sale.totals;
  if (sale.mode !== snapshot.mode || subtotalCents + taxCents !== totalCents || grossCents - discountCents !== totalCents) {
    refuse(SALE_MODE_MESSAGE);
  }

  const allocation = allocatePayment(sale.payment, totalCents, creditCustomer(snapshot, sale.order.customer));
  if (allocation.changeCents !== sale.changeCents || paidCents(sale) > totalCents) refuse(SALE_PAYMENT_MESSAGE);

  const keys = new Set(sale.payments.map((record) => record.idempotencyKey));
  const recordsValid = sale.payments.every(
    (record) =>
      record.amountCents > 0 &&
      record.receivedCents >= record.amountCents &&
      (record.shiftId === null ? terminalCardSale && record.method === 'card' : knownShifts.has(record.shiftId)),
  );
  if (keys.size !== sale.payments.length || !recordsValid) refuse(PAYMENT_HISTORY_MESSAGE);
}

/** The shifts a sale or a payment of this workspace may name. */
function shiftIds(snapshot: WorkspaceSnapshot): Set<string> {
  const knownShifts = new Set(snapshot.closedShifts.map((shift) => shift.id));
  if (snapshot.currentShift) knownShifts.add(snapshot.currentShift.id);
  return knownShifts;
}

/** Every order of the workspace is numbered below the next number. */
export function checkOrderSequence(snapshot: WorkspaceSnapshot): void {
  if (snapshot.currentOrder.number >= snapshot.nextOrderNumber) refuse(ORDER_SEQUENCE_MESSAGE);
  for (const order of snapshot.heldOrders) if (order.number >= snapshot.nextOrderNumber) refuse(ORDER_SEQUENCE_MESSAGE);
  for (const sale of snapshot.sales) if (sale.order.number >= snapshot.nextOrderNumber) refuse(ORDER_SEQUENCE_MESSAGE);
}

/**
 * One sale a change added or replaced, parsed and checked against the rest of the workspace as a
 * stored workspace's sales are; answers the parsed sale.
 */
export function validateSale(snapshot: WorkspaceSnapshot, value: unknown): Sale {
  const sale = parseRecord(saleSchema, value);
  checkSale(snapshot, sale, shiftIds(snapshot));
  return sale;
}

/**
 * Parses a stored workspace and re-derives what can be re-derived from it:
 * order numbering, sale keys, shift references, sale totals and payments.
 * Fails with the first fault found.
 */
export function validateSnapshot(value: unknown): WorkspaceSnapshot {
  const snapshot = parseRecord(workspaceSnapshotSchema, value);
  if (snapshot.orvixDeviceDocumentId !== undefined && snapshot.mode !== 'live') {
    refuse(ORVIX_IDENTITY_OUTSIDE_LIVE_MESSAGE);
  }
  checkOrderSequence(snapshot);
  const knownShifts = shiftIds(snapshot);
  for (const sale of snapshot.sales) checkSale(snapshot, sale, knownShifts);
  return snapshot;
}
