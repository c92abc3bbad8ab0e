import {
  defaultOrvixPresentation,
  DomainError,
  newOrder,
  orderSchema,
  parseRecord,
  type Order,
  type OrderScope,
  type OrvixOrderDetails,
  type OrvixPresentation,
  type WorkspaceSnapshot,
} from '../domain';
import type { LiveWorkspaceAdapter } from './liveWorkspaceAdapter';
import { assertOrvixContext } from './orvixContext';

export type OrvixFulfillment = OrvixOrderDetails['fulfillment'];

export const FULFILLMENT_TEXT = 'Selecciona para llevar o comer aquí.';
export const ORVIX_NOTE_LENGTH_TEXT = 'La nota admite hasta 1000 caracteres.';
export const ORVIX_ORDER_GONE_TEXT = 'Este pedido ya no está disponible para el cliente de Orvix.';
export const ORVIX_ORDER_CHANGED_TEXT = 'El pedido cambió. Revisa el pedido actual de Orvix.';

export const MAX_ORVIX_NOTE_LENGTH = 1000;
const ORVIX_NOTE_PREFIX = 'Orvix';
const ORVIX_NOTE_SEPARATOR = ' · ';
const TAKEAWAY_LABEL = 'Para llevar';
const DINE_IN_LABEL = 'Comer aquí';

const FULFILLMENTS: readonly string[] = ['none', 'takeaway', 'dine-in'];

export function isOrvixFulfillment(value: unknown): value is OrvixFulfillment {
  return typeof value === 'string' && FULFILLMENTS.includes(value);
}

/**
 * The order note the counter and the ticket read: where the customer eats, then the customer's own
 * words. The limit is the one the terminal details store, counted as the record counts it.
 */
export function orvixNoteText(fulfillment: unknown, note: unknown): string {
  if (!isOrvixFulfillment(fulfillment)) throw new DomainError(FULFILLMENT_TEXT);
  if (typeof note !== 'string' || note.length > MAX_ORVIX_NOTE_LENGTH) throw new DomainError(ORVIX_NOTE_LENGTH_TEXT);
  const heading =
    fulfillment === 'takeaway'
      ? ORVIX_NOTE_PREFIX + ORVIX_NOTE_SEPARATOR + TAKEAWAY_LABEL
      : fulfillment === 'dine-in'
        ? ORVIX_NOTE_PREFIX + ORVIX_NOTE_SEPARATOR + DINE_IN_LABEL
        : ORVIX_NOTE_PREFIX;
  const trimmed = note.trim();
  return trimmed === '' ? heading : `${heading}\n${trimmed}`;
}

/** An empty order of the terminal for the public customer. */
export function newTerminalOrder(number: number, scope: OrderScope, fulfillment: OrvixFulfillment = 'takeaway'): Order {
  return parseRecord(orderSchema, {
    ...newOrder(number, scope),
    orvix: { fulfillment, note: '' },
    note: orvixNoteText(fulfillment, ''),
  });
}

/** Fulfillment or note of an order the customer is still composing; the order note follows. */
export function updateTerminalDetails(order: Order, change: { fulfillment?: unknown; note?: unknown }): Order {
  const details = order.orvix;
  if (!details || details.submittedAt !== undefined) throw new DomainError(ORVIX_ORDER_GONE_TEXT);
  const fulfillment = change.fulfillment === undefined ? details.fulfillment : change.fulfillment;
  const note = change.note === undefined ? details.note : change.note;
  const text = orvixNoteText(fulfillment, note);
  return parseRecord(orderSchema, { ...order, orvix: { ...details, fulfillment, note }, note: text });
}

/** An order the customer at the terminal is still composing. */
export function isEditableTerminalOrder(order: Order): boolean {
  return order.orvix !== undefined && order.orvix.submittedAt === undefined;
}

export function orvixPresentation(snapshot: Pick<WorkspaceSnapshot, 'orvixConfig'>): Readonly<OrvixPresentation> {
  return snapshot.orvixConfig ?? defaultOrvixPresentation;
}

/**
 * The terminal order the customer is composing, when it is the one the screen names: a stale
 * screen never changes the order that replaced its own.
 */
export function currentOrvixOrder(snapshot: WorkspaceSnapshot, orderId: string, live: LiveWorkspaceAdapter | null): Order {
  assertOrvixContext(snapshot, live);
  const order = snapshot.currentOrder;
  if (order.id !== orderId || !snapshot.orvixSession || !isEditableTerminalOrder(order)) {
    throw new DomainError(ORVIX_ORDER_CHANGED_TEXT);
  }
  return order;
}

/** The next customer's order: the next number, the register's scope, the presentation's question. */
export function newOrvixOrder(snapshot: WorkspaceSnapshot): Order {
  const fulfillment = orvixPresentation(snapshot).askFulfillment ? 'takeaway' : 'none';
  return newTerminalOrder(snapshot.nextOrderNumber, snapshot.currentOrder.scope, fulfillment);
}

/**
 * The order that follows one that was sold: while terminal mode is on it is the next customer's
 * terminal order, so a card sale at the terminal never leaves a register order on its screen.
 */
export function orderAfterSale(snapshot: WorkspaceSnapshot): Order {
  return snapshot.orvixSession ? newOrvixOrder(snapshot) : newOrder(snapshot.nextOrderNumber, snapshot.currentOrder.scope);
}

/** The snapshot with a fresh terminal order as current order and the number it took counted. */
export function withNewOrvixOrder(snapshot: WorkspaceSnapshot): WorkspaceSnapshot {
  return { ...snapshot, currentOrder: newOrvixOrder(snapshot), nextOrderNumber: snapshot.nextOrderNumber + 1 };
}
