import { z } from 'zod';
import { DomainError, parseRecord, productSchema, type Product, type WorkspaceSnapshot } from '../domain';
import { appendAudit, systemClock, type CatalogClock } from './catalogAudit';
import { CatalogError } from './catalogErrors';
import { availableStock, catalogProducts } from './catalogView';
import { adjustmentOf, withAdjustment } from './stockAdjustments';

export const QUICK_PRODUCT_NOT_CATALOG_MESSAGE = 'El artículo rápido sólo pertenece a la venta; no se guarda en el catálogo.';
export const RECONNECT_SESSION_MESSAGE = 'Reconecta la sesión de Quolvane';
export const CATALOG_MANAGER_MESSAGE = 'Se requiere un administrador o supervisor para gestionar el catálogo';
export const DUPLICATE_CODE_MESSAGE = 'Ya existe un producto con ese SKU o código';
export const STOCK_CHANGED_MESSAGE = 'La existencia cambió mientras editabas. Vuelve a abrir el producto antes de ajustarla.';
export const NEGATIVE_NEW_STOCK_MESSAGE = 'Una nueva existencia debe ser cero o mayor.';
export const PRODUCT_LOCAL_SAVE_FAILED_MESSAGE =
  'El producto se guardó en Quolvane, pero falta actualizar el almacenamiento local. Cierra el formulario y actualiza Inventario antes de continuar.';
export const PRODUCT_LOCAL_SAVE_FAILED = 'PRODUCT_LOCAL_SAVE_FAILED';

const CATALOG_MANAGER_ROLES = new Set(['admin', 'supervisor']);

export const productSaveOptionsSchema = z.object({
  updateStock: z.boolean().optional(),
  expectedStock: z.int().optional(),
});
export type ProductSaveOptions = z.output<typeof productSaveOptionsSchema>;

/** What saving a product needs of the live workspace adapter. */
export interface ProductSaveAdapter {
  assertCurrent(snapshot: WorkspaceSnapshot): void;
  saveProduct(product: Product, options: ProductSaveOptions): Promise<Product>;
}

/** Set once the service has the product, so a later local failure is reported as such. */
export interface ProductSaveProgress {
  savedRemotely: boolean;
}

/** Checks a product before its transaction: a valid record that is not a sale-only quick item. */
export function parseCatalogProduct(input: unknown): Product {
  const product = parseRecord(productSchema, input);
  if (product.quickLineId !== undefined) throw new DomainError(QUICK_PRODUCT_NOT_CATALOG_MESSAGE);
  return product;
}

function sameCode(a: Product, b: Product): boolean {
  const sku = a.sku !== '' && a.sku.toLowerCase() === b.sku.toLowerCase();
  const barcode = a.barcode !== '' && a.barcode === b.barcode;
  return sku || barcode;
}

interface StockPlacement {
  product: Product;
  adjustments: WorkspaceSnapshot['inventoryAdjustments'];
}

/** Local workspace: the base stock stays, a stock change is recorded as an adjustment on it. */
function placeLocalStock(draft: WorkspaceSnapshot, product: Product, options: ProductSaveOptions): StockPlacement {
  const existing = catalogProducts(draft).find((entry) => entry.id === product.id);
  const adjustments = draft.inventoryAdjustments;
  if (!existing) return { product, adjustments };
  const kept = { ...product, stock: existing.stock };
  if (!options.updateStock) return { product: kept, adjustments };
  const isService = product.kind === 'service';
  const current = isService ? 0 : availableStock(draft, existing);
  if (options.expectedStock !== undefined && options.expectedStock !== current) throw new DomainError(STOCK_CHANGED_MESSAGE);
  if (product.stock < 0) throw new DomainError(NEGATIVE_NEW_STOCK_MESSAGE);
  return { product: kept, adjustments: withAdjustment(adjustments, product.id, isService ? 0 : product.stock - existing.stock) };
}

/** Demo workspace: the stock typed in is what is available now, so the base absorbs the adjustment. */
function placeDemoStock(draft: WorkspaceSnapshot, product: Product): StockPlacement {
  const base = product.stock - adjustmentOf(draft.inventoryAdjustments, product.id);
  return { product: parseRecord(productSchema, { ...product, stock: base }), adjustments: draft.inventoryAdjustments };
}

/**
 * The body of `upsertProduct`'s transaction. `product` comes from `parseCatalogProduct`; in live mode
 * the service saves it first and its answer is what the workspace keeps.
 */
export async function applyProductUpsert(
  draft: WorkspaceSnapshot,
  product: Product,
  optionsInput: ProductSaveOptions = {},
  live: ProductSaveAdapter | null = null,
  progress: ProductSaveProgress = { savedRemotely: false },
  clock: CatalogClock = systemClock,
): Promise<{ next: WorkspaceSnapshot; value: Product }> {
  const options = parseRecord(productSaveOptionsSchema, optionsInput);
  if (draft.mode === 'live') {
    if (!live) throw new DomainError(RECONNECT_SESSION_MESSAGE);
    live.assertCurrent(draft);
  }
  if (!CATALOG_MANAGER_ROLES.has(draft.actor.role)) throw new DomainError(CATALOG_MANAGER_MESSAGE);
  if (catalogProducts(draft).some((entry) => entry.id !== product.id && sameCode(entry, product))) {
    throw new DomainError(DUPLICATE_CODE_MESSAGE);
  }

  let placement: StockPlacement;
  if (draft.mode === 'live') {
    const saved = await live!.saveProduct(product, options);
    progress.savedRemotely = true;
    placement = { product: parseRecord(productSchema, saved), adjustments: draft.inventoryAdjustments };
  } else if (draft.mode === 'local') {
    placement = placeLocalStock(draft, product, options);
  } else {
    placement = placeDemoStock(draft, product);
  }

  const kept = placement.product;
  const replaced = new Set([product.id, kept.id]);
  const next: WorkspaceSnapshot = {
    ...draft,
    catalogOverrides: [...draft.catalogOverrides.filter((entry) => !replaced.has(entry.id)), kept],
    inventoryAdjustments: placement.adjustments,
    audit: appendAudit(draft, clock, 'product_saved', kept.id, kept.name),
  };
  if (draft.mode === 'demo' && draft.catalogDeletedIds) {
    next.catalogDeletedIds = draft.catalogDeletedIds.filter((id) => id !== kept.id);
  }
  return { next, value: kept };
}

/** The failure to report for a product save: after the service kept it, only the local copy is missing. */
export function productSaveFailure(error: unknown, progress: ProductSaveProgress): unknown {
  if (!progress.savedRemotely) return error;
  return new CatalogError(PRODUCT_LOCAL_SAVE_FAILED_MESSAGE, PRODUCT_LOCAL_SAVE_FAILED);
}

/** How the controller runs one change in a transaction (the change's draft is a copy). */
export type CatalogTransact = <T>(change: (draft: WorkspaceSnapshot) => Promise<{ next: WorkspaceSnapshot; value: T }>) => Promise<T>;

/** `Workspace.upsertProduct`: the product checked at once, then saved in one transaction. */
export async function upsertProduct(
  transact: CatalogTransact,
  live: ProductSaveAdapter | null,
  input: unknown,
  options: ProductSaveOptions = {},
  clock: CatalogClock = systemClock,
): Promise<Product> {
  const product = parseCatalogProduct(input);
  const progress: ProductSaveProgress = { savedRemotely: false };
  try {
    return await transact((draft) => applyProductUpsert(draft, product, options, live, progress, clock));
  } catch (error) {
    throw productSaveFailure(error, progress);
  }
}
