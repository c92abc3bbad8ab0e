import { Plus } from 'lucide-react';
import { memo } from 'react';
import { formatMoney, type Product } from '../../domain';
import { ProductThumbnail } from '../../workspace';
import type { ProductAvailability } from './orderingCatalog';

export const ADD_PRODUCT_PREFIX = 'Agregar ';
export const UNAVAILABLE_SUFFIX = ', no disponible';
export const IN_ORDER_SUFFIX = ' en tu pedido';
export const SOLD_OUT_TEXT = 'Agotado';
export const ALL_ADDED_TEXT = 'Cantidad disponible agregada';

export interface ProductCardProps {
  product: Product;
  inOrder: number;
  availability: ProductAvailability;
  disabled: boolean;
  onAdd(product: Product): void;
}

/** One product of the menu: a tap adds one unit. Kept while its own facts stay, so typing redraws only the places that show another product. */
export const ProductCard = memo(function ProductCard({ product, inOrder, availability, disabled, onAdd }: ProductCardProps) {
  const price = formatMoney(product.priceCents);
  const unavailable = availability !== 'available';
  const name = `${ADD_PRODUCT_PREFIX}${product.name}, ${price}${unavailable ? UNAVAILABLE_SUFFIX : ''}`;
  return (
    <button type="button" className="orvix-product" aria-label={name} disabled={disabled} onClick={() => onAdd(product)}>
      <ProductThumbnail src={product.image} alt="" />
      <span className="orvix-product-info">
        <strong role="heading" aria-level={3}>
          {product.name}
        </strong>
        <span>{price}</span>
      </span>
      <span className="orvix-product-actions">
        {inOrder > 0 ? (
          <span className="orvix-product-count" aria-label={`${inOrder}${IN_ORDER_SUFFIX}`}>
            {inOrder}
          </span>
        ) : null}
        <span className="orvix-product-add" aria-hidden="true">
          <Plus />
        </span>
      </span>
      {unavailable ? (
        <span className="orvix-product-unavailable">{availability === 'sold-out' ? SOLD_OUT_TEXT : ALL_ADDED_TEXT}</span>
      ) : null}
    </button>
  );
});
