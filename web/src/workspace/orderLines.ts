import { DomainError, MAX_LINE_QUANTITY, MAX_ORDER_LINES, type Discount, type Order, type Product } from '../domain';
import { isStockTracked } from './catalogView';

export const QUANTITY_TEXT = 'La cantidad debe ser un entero de 1 a 9999';
export const LINE_GONE_TEXT = 'El producto ya no está en la orden';
export const LINE_LIMIT_TEXT = 'La orden admite hasta 200 productos distintos';
export const NO_MORE_UNITS_PREFIX = 'No hay más unidades disponibles de ';

export function noMoreUnits(product: Pick<Product, 'name'>): DomainError {
  return new DomainError(NO_MORE_UNITS_PREFIX + product.name);
}

export function availableText(available: number): string {
  return `Disponible: ${Math.max(0, available)} unidades`;
}

export function isLineQuantity(quantity: unknown): quantity is number {
  return Number.isSafeInteger(quantity) && (quantity as number) >= 1 && (quantity as number) <= MAX_LINE_QUANTITY;
}

export function assertLineQuantity(quantity: unknown): asserts quantity is number {
  if (!isLineQuantity(quantity)) throw new DomainError(QUANTITY_TEXT);
}

/** Whether this order's stock rule applies to the product (quote mode and the allowance lift it). */
function stockLimited(order: Order, product: Product): boolean {
  return !order.quoteMode && !order.allowOutOfStock && isStockTracked(product);
}

/**
 * The order with one more unit of the product. An existing line keeps its own product copy; the
 * stock test here is against the product's own `stock` (the workspace applies its available stock).
 */
export function addOneUnit(order: Order, product: Product): Order {
  const index = order.lines.findIndex((line) => line.product.id === product.id);
  const existing = index >= 0 ? order.lines[index] : undefined;
  const lineProduct = existing?.product ?? product;
  const quantity = (existing?.quantity ?? 0) + 1;
  if (quantity > MAX_LINE_QUANTITY) throw new DomainError(QUANTITY_TEXT);
  if (stockLimited(order, lineProduct) && quantity > lineProduct.stock) throw noMoreUnits(lineProduct);
  if (!existing) {
    if (order.lines.length >= MAX_ORDER_LINES) throw new DomainError(LINE_LIMIT_TEXT);
    return { ...order, lines: [...order.lines, { product, quantity: 1, responsibleId: '', responsibleName: '', scheduledAt: '' }] };
  }
  return { ...order, lines: order.lines.map((line, at) => (at === index ? { ...line, quantity } : line)) };
}

/** The order with the line's quantity set; a decrease is never refused for stock. */
export function setLineQuantity(order: Order, productId: string, quantity: number): Order {
  assertLineQuantity(quantity);
  const existing = order.lines.find((line) => line.product.id === productId);
  if (!existing) throw new DomainError(LINE_GONE_TEXT);
  if (quantity > existing.quantity && stockLimited(order, existing.product) && quantity > existing.product.stock) {
    throw new DomainError(availableText(existing.product.stock));
  }
  return { ...order, lines: order.lines.map((line) => (line === existing ? { ...line, quantity } : line)) };
}

export function removeLine(order: Order, productId: string): Order {
  return { ...order, lines: order.lines.filter((line) => line.product.id !== productId) };
}

export function setDiscount(order: Order, discount: Discount): Order {
  return { ...order, discount };
}
