import type { Order, Product, WorkspaceSnapshot } from '../domain';
import { adjustmentOf } from './stockAdjustments';

type CatalogState = Pick<WorkspaceSnapshot, 'mode' | 'catalogOverrides' | 'catalogDeletedIds'>;

/**
 * The workspace's catalogue: the base list (the demo catalogue; live and local pass none) with each
 * product replaced by the stored product of the same id, new stored products after it, and demo
 * exclusions left out.
 */
export function catalogProducts(snapshot: CatalogState, base: readonly Product[] = []): Product[] {
  const byId = new Map<string, Product>();
  for (const product of base) byId.set(product.id, product);
  for (const product of snapshot.catalogOverrides) byId.set(product.id, product);
  if (snapshot.mode === 'demo') for (const id of snapshot.catalogDeletedIds ?? []) byId.delete(id);
  return [...byId.values()];
}

/** Indexes of frozen product lists (the published catalogue), built once per list. */
const indexes = new WeakMap<readonly Product[], ReadonlyMap<string, Product>>();

/** The list's products by id, the last of an id winning as in `catalogProducts`. */
function productIndex(products: readonly Product[]): ReadonlyMap<string, Product> {
  const cached = indexes.get(products);
  if (cached) return cached;
  const index = new Map(products.map((product) => [product.id, product]));
  // A list that may still change is indexed for this call only.
  if (Object.isFrozen(products)) indexes.set(products, index);
  return index;
}

/** The stored catalogue product with this id, or undefined. */
export function catalogProduct(snapshot: CatalogState, productId: string, base: readonly Product[] = []): Product | undefined {
  if (snapshot.mode === 'demo' && (snapshot.catalogDeletedIds ?? []).includes(productId)) return undefined;
  return productIndex(snapshot.catalogOverrides).get(productId) ?? (base.length > 0 ? productIndex(base).get(productId) : undefined);
}

export function isStockTracked(product: Pick<Product, 'kind' | 'trackInventory'>): boolean {
  return product.kind !== 'service' && product.trackInventory;
}

type StockState = CatalogState & Pick<WorkspaceSnapshot, 'inventoryAdjustments'>;

/** Stock of the stored product (else of the given one) plus what sales and movements changed since. */
export function availableStock(snapshot: StockState, product: Pick<Product, 'id' | 'stock'>): number {
  const stored = catalogProduct(snapshot, product.id);
  return (stored ?? product).stock + adjustmentOf(snapshot.inventoryAdjustments, product.id);
}

/** The catalogue as screens show it: each stock is what can still be sold, never below zero. */
export function catalogWithAvailableStock(snapshot: StockState, base: readonly Product[] = []): Product[] {
  return catalogProducts(snapshot, base).map((product) => ({
    ...product,
    stock: Math.max(0, product.stock + adjustmentOf(snapshot.inventoryAdjustments, product.id)),
  }));
}

/** Whether the order may sell beyond the available stock. */
export function allowsOutOfStock(
  snapshot: Pick<WorkspaceSnapshot, 'currentOrder' | 'settings'>,
  order: Pick<Order, 'allowOutOfStock'> = snapshot.currentOrder,
): boolean {
  return order.allowOutOfStock || snapshot.settings.allowOutOfStock;
}
