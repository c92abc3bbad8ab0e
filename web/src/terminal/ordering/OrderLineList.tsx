import { Minus, Plus, Trash } from 'lucide-react';
import { formatMoney, MAX_LINE_QUANTITY, type Order } from '../../domain';
import { ProductThumbnail } from '../../workspace';

export const ORDER_LINES_LABEL = 'Productos de tu pedido';
export const QUANTITY_GROUP_PREFIX = 'Cantidad de ';
export const SUBTRACT_PREFIX = 'Restar ';
export const ADD_PREFIX = 'Sumar ';
export const UNITS_SUFFIX = ' unidades';

export interface OrderLineListProps {
  order: Order;
  busy: boolean;
  onQuantity(productId: string, delta: 1 | -1): void;
  onRemove(productId: string): void;
}

/** The order's lines with their quantity buttons; the last unit's minus takes the line away. */
export function OrderLineList({ order, busy, onQuantity, onRemove }: OrderLineListProps) {
  return (
    <ul className="orvix-order-lines" aria-label={ORDER_LINES_LABEL}>
      {order.lines.map(({ product, quantity }) => (
        <li key={product.id}>
          <ProductThumbnail src={product.image} alt="" compact />
          <div className="orvix-line-name">
            <strong>{product.name}</strong>
            <span>{formatMoney(product.priceCents)}</span>
          </div>
          <div className="orvix-quantity" role="group" aria-label={QUANTITY_GROUP_PREFIX + product.name}>
            <button
              type="button"
              aria-label={SUBTRACT_PREFIX + product.name}
              disabled={busy}
              onClick={() => (quantity === 1 ? onRemove(product.id) : onQuantity(product.id, -1))}
            >
              {quantity === 1 ? <Trash aria-hidden="true" /> : <Minus aria-hidden="true" />}
            </button>
            <span aria-label={`${quantity}${UNITS_SUFFIX}`}>{quantity}</span>
            <button
              type="button"
              aria-label={ADD_PREFIX + product.name}
              disabled={busy || quantity >= MAX_LINE_QUANTITY}
              onClick={() => onQuantity(product.id, 1)}
            >
              <Plus aria-hidden="true" />
            </button>
          </div>
          <span className="orvix-line-total">{formatMoney(product.priceCents * quantity)}</span>
        </li>
      ))}
    </ul>
  );
}
