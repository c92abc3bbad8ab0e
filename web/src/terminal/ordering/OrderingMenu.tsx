import { Coffee, PackageSearch, Search, ShoppingBag, Utensils, X, type LucideIcon } from 'lucide-react';
import { useEffect, useMemo, useRef, type RefObject } from 'react';
import { MAX_LINE_QUANTITY, type OrvixBanner, type OrvixPresentation, type Product, type WorkspaceSnapshot } from '../../domain';
import type { OrvixFulfillment } from '../../workspace';
import { BannerCarousel } from '../presentation';
import {
  catalogCategories,
  categoryIcon,
  effectiveCategory,
  matchingProducts,
  orderingCatalog,
  productAvailability,
  searchNames,
  type CategoryIcon,
} from './orderingCatalog';
import { ProductCard } from './ProductCard';
import { SuiteFooter } from './SuiteFooter';

export const MENU_LABEL = 'Menú de productos';
export const FULFILLMENT_QUESTION = '¿Dónde disfrutarás tu pedido?';
export const TAKEAWAY_TEXT = 'Para llevar';
export const DINE_IN_TEXT = 'Comer aquí';
export const CATEGORIES_LABEL = 'Categorías de productos';
export const ALL_CATEGORIES_TEXT = 'Todo';
export const OPEN_SEARCH_LABEL = 'Buscar producto';
export const CLOSE_SEARCH_LABEL = 'Cerrar búsqueda';
export const SEARCH_LABEL = 'Buscar producto';
export const SEARCH_PLACEHOLDER = 'Busca tu favorito';
export const RECONNECTING_TEXT = 'Estamos recuperando la conexión. Puedes seguir eligiendo tus productos.';
export const PREPARING_REGISTER_TEXT = 'Estamos preparando esta caja. Pide ayuda al personal para pagar.';
export const LOADING_MENU_TEXT = 'Preparando el menú…';
export const MENU_FAILED_TEXT = 'No pudimos cargar el menú.';
export const RETRY_MENU_TEXT = 'Reintentar';
export const MORE_PRODUCTS_TEXT = 'Ver más productos';
export const NOT_FOUND_TITLE = 'No encontramos ese producto';
export const NOT_FOUND_TEXT = 'Prueba con otro nombre o explora las categorías.';
export const MENU_SOON_TITLE = 'El menú estará disponible pronto';
export const MENU_SOON_TEXT = 'Pide ayuda al personal para continuar.';
export const SHOW_ALL_TEXT = 'Ver todos los productos';

const CATEGORY_ICONS: Record<CategoryIcon, LucideIcon> = { coffee: Coffee, utensils: Utensils, 'shopping-bag': ShoppingBag };

const NO_BANNERS: readonly OrvixBanner[] = [];

export type CatalogState = 'loading' | 'failed' | 'ready';

export interface OrderingMenuProps {
  menuRef: RefObject<HTMLElement | null>;
  snapshot: WorkspaceSnapshot;
  presentation: Readonly<OrvixPresentation>;
  base: readonly Product[];
  catalogState: CatalogState;
  onRetryCatalog(): void;
  busy: boolean;
  /** Cards refuse taps only while the order is not settled; a tap while a save runs queues behind it. */
  cardsBusy: boolean;
  reconnecting: boolean;
  /** A paired terminal's word on whether it may take payments; null elsewhere. */
  pairedReady: boolean | null;
  category: string;
  search: string;
  searchOpen: boolean;
  visibleCount: number;
  onCategory(category: string): void;
  onSearch(text: string): void;
  onSearchOpen(open: boolean): void;
  onMore(): void;
  onClearFilters(): void;
  onFulfillment(fulfillment: OrvixFulfillment): void;
  onAdd(product: Product): void;
}

/** Whether the notice about paying shows: a paired terminal asks its device, elsewhere the shift decides. */
function availabilityNotice(snapshot: WorkspaceSnapshot, reconnecting: boolean, pairedReady: boolean | null): string | null {
  if (reconnecting) return RECONNECTING_TEXT;
  const unprepared = pairedReady === null ? snapshot.currentShift === null : !pairedReady;
  return unprepared ? PREPARING_REGISTER_TEXT : null;
}

/** The menu: banners, welcome, where to eat, categories, search and the products. */
export function OrderingMenu(props: OrderingMenuProps) {
  const { snapshot, presentation, busy, search, searchOpen } = props;
  const order = snapshot.currentOrder;
  const { catalogOverrides, catalogDeletedIds, inventoryAdjustments, mode } = snapshot;
  // Following only what the catalogue is made of keeps it (and the search below) from being rebuilt
  // on every change of the order.
  const catalog = useMemo(
    () => orderingCatalog({ catalogOverrides, catalogDeletedIds, inventoryAdjustments, mode }, props.base),
    [catalogOverrides, catalogDeletedIds, inventoryAdjustments, mode, props.base],
  );
  const categories = useMemo(() => catalogCategories(catalog), [catalog]);
  const names = useMemo(() => searchNames(catalog), [catalog]);
  const category = effectiveCategory(props.category, categories);
  const matches = useMemo(() => matchingProducts(catalog, category, search, names), [catalog, category, search, names]);
  const shown = matches.slice(0, props.visibleCount);
  const inOrder = new Map(order.lines.map((line) => [line.product.id, line.quantity]));
  const fulfillment = order.orvix?.fulfillment === 'dine-in' ? 'dine-in' : 'takeaway';
  const notice = availabilityNotice(snapshot, props.reconnecting, props.pairedReady);

  const searchField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!searchOpen) return;
    const frame = requestAnimationFrame(() => searchField.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [searchOpen]);

  let products;
  if (mode === 'demo' && props.catalogState === 'loading') {
    products = <p role="status">{LOADING_MENU_TEXT}</p>;
  } else if (mode === 'demo' && props.catalogState === 'failed') {
    products = (
      <div role="alert">
        <p>{MENU_FAILED_TEXT}</p>
        <button type="button" className="orvix-secondary" onClick={props.onRetryCatalog}>
          {RETRY_MENU_TEXT}
        </button>
      </div>
    );
  } else if (matches.length === 0) {
    products = (
      <div className="orvix-menu-empty">
        <PackageSearch aria-hidden="true" />
        <h2>{search !== '' ? NOT_FOUND_TITLE : MENU_SOON_TITLE}</h2>
        <p>{search !== '' ? NOT_FOUND_TEXT : MENU_SOON_TEXT}</p>
        {search !== '' || category !== '' ? (
          <button type="button" className="orvix-secondary" onClick={props.onClearFilters}>
            {SHOW_ALL_TEXT}
          </button>
        ) : null}
      </div>
    );
  } else {
    products = (
      <>
        <div className="orvix-product-grid">
          {/* Cards are keyed by their place in the grid: a search that finds other products fills the same
              buttons with them instead of building new ones. */}
          {shown.map((product, place) => {
            const quantity = inOrder.get(product.id) ?? 0;
            const availability = productAvailability(snapshot, product, quantity);
            return (
              <ProductCard
                key={place}
                product={product}
                inOrder={quantity}
                availability={availability}
                disabled={props.cardsBusy || availability !== 'available' || quantity >= MAX_LINE_QUANTITY}
                onAdd={props.onAdd}
              />
            );
          })}
        </div>
        {matches.length > shown.length ? (
          <button type="button" className="orvix-secondary orvix-more" onClick={props.onMore}>
            {MORE_PRODUCTS_TEXT}
          </button>
        ) : null}
      </>
    );
  }

  return (
    <section className="orvix-menu" aria-label={MENU_LABEL} ref={props.menuRef}>
      <BannerCarousel banners={presentation.banners ?? NO_BANNERS} />
      <div className="orvix-menu-intro">
        <h1>{presentation.title}</h1>
        {presentation.subtitle !== '' ? <p>{presentation.subtitle}</p> : null}
      </div>
      {presentation.askFulfillment ? (
        <div className="orvix-fulfillment" role="group" aria-label={FULFILLMENT_QUESTION}>
          <button type="button" aria-pressed={fulfillment === 'takeaway'} disabled={busy} onClick={() => props.onFulfillment('takeaway')}>
            <ShoppingBag aria-hidden="true" />
            {TAKEAWAY_TEXT}
          </button>
          <button type="button" aria-pressed={fulfillment === 'dine-in'} disabled={busy} onClick={() => props.onFulfillment('dine-in')}>
            <Utensils aria-hidden="true" />
            {DINE_IN_TEXT}
          </button>
        </div>
      ) : null}
      <div className="orvix-filter-row">
        <div className="orvix-categories" role="group" aria-label={CATEGORIES_LABEL}>
          <button type="button" aria-pressed={category === ''} onClick={() => props.onCategory('')}>
            {ALL_CATEGORIES_TEXT}
          </button>
          {categories.map((name) => {
            const Icon = CATEGORY_ICONS[categoryIcon(name)];
            return (
              <button type="button" key={name} aria-pressed={category === name} onClick={() => props.onCategory(name)}>
                <Icon aria-hidden="true" />
                {name}
              </button>
            );
          })}
        </div>
        <button
          type="button"
          className="orvix-icon-button"
          aria-label={searchOpen ? CLOSE_SEARCH_LABEL : OPEN_SEARCH_LABEL}
          aria-expanded={searchOpen}
          onClick={() => props.onSearchOpen(!searchOpen)}
        >
          {searchOpen ? <X aria-hidden="true" /> : <Search aria-hidden="true" />}
        </button>
      </div>
      {searchOpen ? (
        <label className="orvix-search">
          <Search aria-hidden="true" />
          <input
            ref={searchField}
            type="search"
            aria-label={SEARCH_LABEL}
            placeholder={SEARCH_PLACEHOLDER}
            value={search}
            onChange={(event) => props.onSearch(event.target.value)}
          />
        </label>
      ) : null}
      {notice !== null ? (
        <p className="orvix-availability" role="status">
          {notice}
        </p>
      ) : null}
      {products}
      <SuiteFooter />
    </section>
  );
}
