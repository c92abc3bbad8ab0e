import type { Product, WorkspaceSnapshot } from '../../domain';
import { normalizeSearchText } from '../../ui';
import { allowsOutOfStock, catalogWithAvailableStock, isStockTracked } from '../../workspace';

/** The demo's signature products lead the menu in this order. */
export const DEMO_PRODUCT_ORDER: readonly string[] = ['americano', 'latte', 'capuchino', 'croissant', 'sandwich', 'agua'];

/** How many product cards the menu adds at a time. */
export const PRODUCTS_PER_STEP = 36;

/** The menu's products: the workspace's catalogue with what can still be sold; the demo's favourites first. */
export function orderingCatalog(
  snapshot: Pick<WorkspaceSnapshot, 'mode' | 'catalogOverrides' | 'catalogDeletedIds' | 'inventoryAdjustments'>,
  base: readonly Product[],
): Product[] {
  const catalog = catalogWithAvailableStock(snapshot, base);
  if (snapshot.mode !== 'demo') return catalog;
  const rank = (product: Product) => {
    const position = DEMO_PRODUCT_ORDER.indexOf(product.id);
    return position === -1 ? DEMO_PRODUCT_ORDER.length : position;
  };
  // Array sort is stable, so the rest keep the catalogue's order.
  return [...catalog].sort((a, b) => rank(a) - rank(b));
}

/** The distinct non-empty categories, in catalogue order. */
export function catalogCategories(catalog: readonly Product[]): string[] {
  return [...new Set(catalog.map((product) => product.category).filter((category) => category !== ''))];
}

/** The chosen category while it still exists; else all ("" means all). */
export function effectiveCategory(chosen: string, categories: readonly string[]): string {
  return chosen !== '' && categories.includes(chosen) ? chosen : '';
}

/** The catalogue's names in their search form, in catalogue order: made once, searched per keystroke. */
export function searchNames(catalog: readonly Product[]): string[] {
  return catalog.map((product) => normalizeSearchText(product.name));
}

/** The products of the category whose normalised name holds the normalised search text. */
export function matchingProducts(
  catalog: readonly Product[],
  category: string,
  search: string,
  names: readonly string[] = searchNames(catalog),
): Product[] {
  const wanted = normalizeSearchText(search);
  return catalog.filter(
    (product, index) => (category === '' || product.category === category) && (wanted === '' || names[index]!.includes(wanted)),
  );
}

export type CategoryIcon = 'coffee' | 'utensils' | 'shopping-bag';

const DRINK_WORDS = /bebida|café|cafe/i;
const FOOD_WORDS = /alimento|comida/i;

export function categoryIcon(category: string): CategoryIcon {
  if (DRINK_WORDS.test(category)) return 'coffee';
  if (FOOD_WORDS.test(category)) return 'utensils';
  return 'shopping-bag';
}

export type ProductAvailability = 'available' | 'sold-out' | 'all-added';

/** Whether one more unit may be offered: sold out, all of it already in the order, or available. */
export function productAvailability(snapshot: WorkspaceSnapshot, product: Product, inOrder: number): ProductAvailability {
  if (!isStockTracked(product) || allowsOutOfStock(snapshot) || inOrder < product.stock) return 'available';
  return product.stock === 0 ? 'sold-out' : 'all-added';
}
