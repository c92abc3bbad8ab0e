import { DomainError, type Order, type Product, type WorkspaceSnapshot } from '../domain';
import { appendAudit, systemClock, type CatalogClock } from './catalogAudit';
import { CATALOG_WRITE_UNCERTAIN, CatalogError, isDefiniteRefusal } from './catalogErrors';
import { catalogProduct } from './catalogView';
import type { CatalogTransact } from './productUpsert';
import { withoutAdjustment } from './stockAdjustments';

export const DELETE_ADMIN_MESSAGE = 'Se requiere un administrador para eliminar productos o servicios.';
export const REFRESH_BEFORE_DELETE_MESSAGE = 'Actualiza Inventario y revisa el catálogo antes de volver a eliminar.';
export const PRODUCT_GONE_MESSAGE = 'El producto ya no está en el catálogo.';
export const CATALOG_IN_USE = 'CATALOG_IN_USE';
export const PRODUCT_IN_USE_MESSAGE = 'El producto tiene una orden o historial asociado. Conserva su registro.';
export const RECONNECT_TO_DELETE_MESSAGE = 'Reconecta Quolvane para eliminar productos.';
export const UNCONFIRMED_DELETE_MESSAGE =
  'No se pudo confirmar la eliminación. Actualiza Inventario y revisa el producto antes de continuar.';

const IN_USE_STATUS = 409;

/** What deleting a product needs of the live workspace adapter. */
export interface ProductDeleteAdapter {
  assertCurrent(snapshot: WorkspaceSnapshot): void;
  deleteProduct(product: Product): Promise<unknown>;
}

/** What the controller knows about earlier catalogue writes, and how it learns of a new doubt. */
export interface CatalogWriteState {
  catalogWriteUncertain: boolean;
  /** Set once the service was asked, so a later failure counts as unconfirmed. */
  serviceCalled: boolean;
}

function orderUses(order: Order, productId: string): boolean {
  return order.lines.some((line) => line.product.id === productId);
}

function isInUse(snapshot: WorkspaceSnapshot, productId: string): boolean {
  return (
    orderUses(snapshot.currentOrder, productId) ||
    snapshot.heldOrders.some((order) => orderUses(order, productId)) ||
    snapshot.sales.some((sale) => orderUses(sale.order, productId)) ||
    snapshot.quotes.some((quote) => orderUses(quote.order, productId))
  );
}

/** The body of `deleteProduct`'s transaction; `base` is the demo catalogue in demo mode. */
export async function applyProductDelete(
  draft: WorkspaceSnapshot,
  productId: string,
  base: readonly Product[] = [],
  live: ProductDeleteAdapter | null = null,
  writes: CatalogWriteState = { catalogWriteUncertain: false, serviceCalled: false },
  clock: CatalogClock = systemClock,
): Promise<{ next: WorkspaceSnapshot; value: void }> {
  if (draft.actor.role !== 'admin') throw new DomainError(DELETE_ADMIN_MESSAGE);
  if (writes.catalogWriteUncertain) throw new CatalogError(REFRESH_BEFORE_DELETE_MESSAGE, CATALOG_WRITE_UNCERTAIN);
  const product = catalogProduct(draft, productId, draft.mode === 'demo' ? base : []);
  if (!product) throw new DomainError(PRODUCT_GONE_MESSAGE);
  if (isInUse(draft, productId)) throw new CatalogError(PRODUCT_IN_USE_MESSAGE, CATALOG_IN_USE, IN_USE_STATUS);

  if (draft.mode === 'live') {
    if (!live) throw new DomainError(RECONNECT_TO_DELETE_MESSAGE);
    live.assertCurrent(draft);
    writes.serviceCalled = true;
    await live.deleteProduct(product);
  }

  const next: WorkspaceSnapshot = {
    ...draft,
    catalogOverrides: draft.catalogOverrides.filter((entry) => entry.id !== productId),
    inventoryAdjustments: withoutAdjustment(draft.inventoryAdjustments, productId),
    audit: appendAudit(draft, clock, 'product_deleted', productId, product.name),
  };
  if (draft.mode === 'demo') {
    const deleted = draft.catalogDeletedIds ?? [];
    next.catalogDeletedIds = deleted.includes(productId) ? deleted : [...deleted, productId];
  }
  return { next, value: undefined };
}

/**
 * The failure to report for a deletion. Once the service was asked, anything but a definite refusal
 * leaves the catalogue in doubt: the answer is `markUncertain` true and the unconfirmed text.
 */
export function productDeleteFailure(error: unknown, writes: CatalogWriteState): { error: unknown; markUncertain: boolean } {
  if (!writes.serviceCalled || isDefiniteRefusal(error)) return { error, markUncertain: false };
  return { error: new CatalogError(UNCONFIRMED_DELETE_MESSAGE, CATALOG_WRITE_UNCERTAIN), markUncertain: true };
}

/** What `Workspace.deleteProduct` needs of the controller. */
export interface ProductDeleteRunner {
  transact: CatalogTransact;
  live: ProductDeleteAdapter | null;
  catalogWriteUncertain: () => boolean;
  markCatalogWriteUncertain: () => void;
}

/** `Workspace.deleteProduct`: one transaction; an unconfirmed service deletion blocks the next until a refresh. */
export async function deleteProduct(
  runner: ProductDeleteRunner,
  productId: string,
  base: readonly Product[] = [],
  clock: CatalogClock = systemClock,
): Promise<void> {
  const writes: CatalogWriteState = { catalogWriteUncertain: false, serviceCalled: false };
  try {
    await runner.transact((draft) => {
      writes.catalogWriteUncertain = runner.catalogWriteUncertain();
      return applyProductDelete(draft, productId, base, runner.live, writes, clock);
    });
  } catch (error) {
    const failure = productDeleteFailure(error, writes);
    if (failure.markUncertain) runner.markCatalogWriteUncertain();
    throw failure.error;
  }
}
