import {
  DomainError,
  MAX_LINE_QUANTITY,
  MAX_ORDER_LINES,
  orderSchema,
  parseRecord,
  type Order,
  type Product,
  type WorkspaceSnapshot,
} from '../domain';
import { assertCartMutable } from './cartMutable';
import { allowsOutOfStock, availableStock, catalogProduct, isStockTracked } from './catalogView';
import { PRODUCT_UNAVAILABLE_TEXT } from './orderEditing';
import { LINE_LIMIT_TEXT, NO_MORE_UNITS_PREFIX, QUANTITY_TEXT, availableText } from './orderLines';
import { currentOrvixOrder, updateTerminalDetails } from './orvixOrder';
import type { WorkspaceTransactions } from './transaction';

export const ORVIX_LINE_GONE_TEXT = 'El producto ya no está en la orden.';
export const QUANTITY_CHANGE_TEXT = 'El cambio de cantidad no es válido.';

/**
 * One change of the terminal order the screen names, under that order's lock: the change gets the
 * checked current order and gives back its new version.
 */
function editTerminalOrder<T>(
  workspace: WorkspaceTransactions,
  orderId: string,
  edit: (draft: WorkspaceSnapshot, order: Order) => { order: Order; value: T },
): Promise<T> {
  return workspace.transact(
    (draft) => {
      const current = currentOrvixOrder(draft, orderId, workspace.live);
      const { order, value } = edit(draft, current);
      // The very order back means nothing changed, so nothing is saved.
      return { next: order === current ? draft : { ...draft, currentOrder: order }, value };
    },
    { orvixMutation: () => orderId },
  );
}

function withLineQuantity(order: Order, productId: string, quantity: number): Order {
  const lines = order.lines.map((line) => (line.product.id === productId ? { ...line, quantity } : line));
  return parseRecord(orderSchema, { ...order, lines });
}

/** One more unit of a product; a new line copies the product, an existing line keeps its own copy. */
function withOneMoreUnit(order: Order, product: Product): Order {
  const existing = order.lines.find((line) => line.product.id === product.id);
  if (existing) return withLineQuantity(order, product.id, existing.quantity + 1);
  if (order.lines.length >= MAX_ORDER_LINES) throw new DomainError(LINE_LIMIT_TEXT);
  return parseRecord(orderSchema, { ...order, lines: [...order.lines, { product, quantity: 1 }] });
}

/**
 * A line's new quantity within the record's range and, when it grows, within the stock still
 * available. Taking units away never waits for stock: the customer must always be able to reduce.
 */
function checkedQuantity(snapshot: WorkspaceSnapshot, order: Order, productId: string, quantity: number): Order {
  assertCartMutable(snapshot);
  const line = order.lines.find((candidate) => candidate.product.id === productId);
  if (!line) throw new DomainError(ORVIX_LINE_GONE_TEXT);
  if (!Number.isSafeInteger(quantity) || quantity < 1 || quantity > MAX_LINE_QUANTITY) {
    throw new DomainError(QUANTITY_TEXT);
  }
  if (quantity > line.quantity && !order.quoteMode && !allowsOutOfStock(snapshot, order) && isStockTracked(line.product)) {
    const available = availableStock(snapshot, line.product);
    if (quantity > available) throw new DomainError(availableText(available));
  }
  return withLineQuantity(order, productId, quantity);
}

export function setOrvixFulfillment(workspace: WorkspaceTransactions, fulfillment: unknown, orderId: string): Promise<Order> {
  return editTerminalOrder(workspace, orderId, (_draft, order) => {
    const updated = updateTerminalDetails(order, { fulfillment });
    return { order: updated, value: updated };
  });
}

export function setOrvixNote(workspace: WorkspaceTransactions, note: unknown, orderId: string): Promise<Order> {
  return editTerminalOrder(workspace, orderId, (_draft, order) => {
    const updated = updateTerminalDetails(order, { note });
    return { order: updated, value: updated };
  });
}

/**
 * One unit of a catalogue product. The order takes the workspace's stored product, never the
 * screen's copy, so price, tax and stock are the catalogue's.
 */
export function addOrvixProduct(workspace: WorkspaceTransactions, product: Pick<Product, 'id'>, orderId: string): Promise<Order> {
  return editTerminalOrder(workspace, orderId, (draft, order) => {
    const stored = catalogProduct(draft, product.id);
    if (!stored) throw new DomainError(PRODUCT_UNAVAILABLE_TEXT);
    const quantity = (order.lines.find((line) => line.product.id === stored.id)?.quantity ?? 0) + 1;
    if (!allowsOutOfStock(draft, order) && isStockTracked(stored) && quantity > availableStock(draft, stored)) {
      throw new DomainError(NO_MORE_UNITS_PREFIX + stored.name);
    }
    if (quantity > MAX_LINE_QUANTITY) throw new DomainError(QUANTITY_TEXT);
    const updated = withOneMoreUnit(order, stored);
    return { order: updated, value: updated };
  });
}

export function adjustOrvixQuantity(workspace: WorkspaceTransactions, productId: string, delta: number, orderId: string): Promise<Order> {
  return editTerminalOrder(workspace, orderId, (draft, order) => {
    const line = order.lines.find((candidate) => candidate.product.id === productId);
    if (!line) throw new DomainError(ORVIX_LINE_GONE_TEXT);
    if (delta !== 1 && delta !== -1) throw new DomainError(QUANTITY_CHANGE_TEXT);
    const updated = checkedQuantity(draft, order, productId, line.quantity + delta);
    return { order: updated, value: updated };
  });
}

/** Takes the product's line out of the order; a line already gone leaves the order as it is. */
export function removeOrvixProduct(workspace: WorkspaceTransactions, productId: string, orderId: string): Promise<Order> {
  return editTerminalOrder(workspace, orderId, (_draft, order) => {
    if (!order.lines.some((line) => line.product.id === productId)) return { order, value: order };
    const updated = parseRecord(orderSchema, { ...order, lines: order.lines.filter((line) => line.product.id !== productId) });
    return { order: updated, value: updated };
  });
}
