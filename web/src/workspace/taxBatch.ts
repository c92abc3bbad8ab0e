import { z } from 'zod';
import {
  DomainError,
  documentIdSchema,
  parseRecord,
  productSchema,
  productTaxSchema,
  type Product,
  type ProductTax,
  type WorkspaceSnapshot,
} from '../domain';
import { appendAudit, systemClock, type CatalogClock } from './catalogAudit';
import { CatalogError, isDefiniteRefusal } from './catalogErrors';
import { catalogProducts } from './catalogView';
import type { TaxBatchResult } from './liveWorkspaceAdapter';
import type { WorkspaceTransactions } from './transaction';

export const PRODUCT_TAX_BATCH_UNCERTAIN = 'PRODUCT_TAX_BATCH_UNCERTAIN';
export const TAX_BATCH_ADMIN_MESSAGE = 'Se requiere un administrador para cambiar tratamientos fiscales en lote';
export const TAX_BATCH_REFRESH_MESSAGE =
  'Actualiza Inventario y revisa la selección antes de volver a aplicar un tratamiento.';
export const TAX_BATCH_SELECTION_CHANGED_MESSAGE =
  'La selección cambió. Actualiza Inventario y vuelve a seleccionar los productos.';
export const CONFIGURED_TREATMENT_MESSAGE = 'Selecciona un tratamiento configurado en Quolvane.';
export const REMOTE_PRODUCTS_MESSAGE = 'Actualiza Inventario antes de cambiar el tratamiento.';
export const TAX_BATCH_NOT_CONFIRMED_MESSAGE = 'No se confirmó toda la selección.';
export const LOCAL_TREATMENT_MESSAGE = 'Selecciona el impuesto de este negocio local.';
export const TAX_BATCH_LOCAL_SAVE_MESSAGE =
  'El tratamiento se aplicó en Quolvane, pero falta actualizar el almacenamiento local. Actualiza Inventario antes de continuar.';
export const TAX_BATCH_UNCONFIRMED_MESSAGE =
  'No se pudo confirmar toda la selección. Actualiza Inventario y revisa los productos antes de volver a aplicar el tratamiento.';
export const TAX_BATCH_DETAIL_SUFFIX = ' productos o servicios';

export const MAX_TAX_BATCH_PRODUCTS = 200;

/** 1..200 distinct document ids; a repeated id counts once, where it first appears. */
export const productSelectionSchema = z
  .array(documentIdSchema)
  .transform((ids) => [...new Set(ids)])
  .pipe(z.array(z.string()).min(1).max(MAX_TAX_BATCH_PRODUCTS));

export const taxTreatmentSchema = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('configured'), documentId: documentIdSchema }),
  z.object({ kind: z.literal('local'), tax: productTaxSchema }),
]);
export type TaxTreatment = z.output<typeof taxTreatmentSchema>;

const countSchema = z.int().min(0);
const categoryTextSchema = z.string().trim().min(1);

export const taxBatchResultSchema = z.object({
  productDocumentIds: z.array(z.string()),
  matchedCount: countSchema,
  updatedCount: countSchema,
  unchangedCount: countSchema,
  taxCategory: z.object({ documentId: categoryTextSchema, code: categoryTextSchema, name: categoryTextSchema }),
});

/** A local batch has no service tax category. */
export type TaxBatchOutcome = Omit<TaxBatchResult, 'taxCategory'> & { taxCategory?: TaxBatchResult['taxCategory'] };

/** The service applied the category to exactly the distinct ids sent, each once. */
export function isBatchConfirmed(result: TaxBatchResult, ids: readonly string[], documentId: string): boolean {
  const distinct = new Set(ids);
  const answered = new Set(result.productDocumentIds);
  return (
    result.taxCategory.documentId === documentId &&
    result.matchedCount === distinct.size &&
    result.updatedCount + result.unchangedCount === distinct.size &&
    result.productDocumentIds.length === distinct.size &&
    answered.size === distinct.size &&
    [...answered].every((id) => distinct.has(id))
  );
}

function sameTax(a: ProductTax, b: ProductTax): boolean {
  if (a.kind !== b.kind) return false;
  return a.kind === 'exempt' || a.basisPoints === (b as typeof a).basisPoints;
}

/** What the controller knows of earlier batches, and what this one got to. */
export interface TaxBatchProgress {
  uncertain: boolean;
  serviceCalled: boolean;
  serviceConfirmed: boolean;
}

function selectedProducts(draft: WorkspaceSnapshot, ids: readonly string[], base: readonly Product[]): Product[] {
  const catalogue = catalogProducts(draft, draft.mode === 'demo' ? base : []);
  return ids.map((id) => {
    const product = catalogue.find((entry) => entry.id === id);
    if (!product) throw new DomainError(TAX_BATCH_SELECTION_CHANGED_MESSAGE);
    return product;
  });
}

/** The body of `assignProductTaxes`'s transaction. */
export async function applyTaxBatch(
  draft: WorkspaceSnapshot,
  ids: readonly string[],
  treatment: TaxTreatment,
  base: readonly Product[],
  live: WorkspaceTransactions['live'],
  progress: TaxBatchProgress,
  clock: CatalogClock,
): Promise<{ next: WorkspaceSnapshot; value: TaxBatchOutcome }> {
  if (draft.actor.role !== 'admin') throw new DomainError(TAX_BATCH_ADMIN_MESSAGE);
  if (progress.uncertain) throw new CatalogError(TAX_BATCH_REFRESH_MESSAGE, PRODUCT_TAX_BATCH_UNCERTAIN);
  const products = selectedProducts(draft, ids, base);

  let updated: Product[];
  let outcome: TaxBatchOutcome;
  if (draft.mode === 'live') {
    if (!live || treatment.kind !== 'configured') throw new DomainError(CONFIGURED_TREATMENT_MESSAGE);
    live.assertCurrent(draft);
    const remoteIds = products.map((product) => product.remoteId);
    if (remoteIds.some((remoteId) => remoteId === undefined) || new Set(remoteIds).size !== remoteIds.length) {
      throw new DomainError(REMOTE_PRODUCTS_MESSAGE);
    }
    const sent = remoteIds as string[];
    progress.serviceCalled = true;
    const answer = taxBatchResultSchema.safeParse(await live.assignProductTaxBatch(sent, treatment.documentId));
    if (!answer.success || !isBatchConfirmed(answer.data, sent, treatment.documentId)) {
      throw new CatalogError(TAX_BATCH_NOT_CONFIRMED_MESSAGE, PRODUCT_TAX_BATCH_UNCERTAIN);
    }
    progress.serviceConfirmed = true;
    const code = answer.data.taxCategory.code;
    updated = products.map((product) => ({ ...product, taxCategoryCode: code }));
    outcome = answer.data;
  } else {
    if (treatment.kind !== 'local') throw new DomainError(LOCAL_TREATMENT_MESSAGE);
    const changed = products.filter((product) => !sameTax(product.tax, treatment.tax)).length;
    updated = products.map((product) => ({ ...product, tax: treatment.tax }));
    outcome = {
      productDocumentIds: [...ids],
      matchedCount: ids.length,
      updatedCount: changed,
      unchangedCount: ids.length - changed,
    };
  }

  const selected = new Set(ids);
  const next: WorkspaceSnapshot = {
    ...draft,
    catalogOverrides: [...draft.catalogOverrides.filter((product) => !selected.has(product.id)), ...updated],
    audit: appendAudit(draft, clock, 'product_tax_batch_saved', ids.join(','), `${ids.length}${TAX_BATCH_DETAIL_SUFFIX}`),
  };
  return { next, value: outcome };
}

/**
 * A service refusal that certainly changed nothing. Once the service confirmed the batch, nothing
 * that fails afterwards is a refusal of it.
 */
function isDefiniteBatchRefusal(error: unknown, progress: TaxBatchProgress): boolean {
  if (progress.serviceConfirmed) return false;
  const code = typeof error === 'object' && error !== null ? (error as { code?: unknown }).code : undefined;
  return code !== PRODUCT_TAX_BATCH_UNCERTAIN && isDefiniteRefusal(error);
}

/** The failure to report for a batch, and whether it leaves the catalogue in doubt. */
export function taxBatchFailure(error: unknown, progress: TaxBatchProgress): { error: unknown; markUncertain: boolean } {
  if (!progress.serviceCalled || isDefiniteBatchRefusal(error, progress)) return { error, markUncertain: false };
  const message = progress.serviceConfirmed ? TAX_BATCH_LOCAL_SAVE_MESSAGE : TAX_BATCH_UNCONFIRMED_MESSAGE;
  return { error: new CatalogError(message, PRODUCT_TAX_BATCH_UNCERTAIN), markUncertain: true };
}

/** `Workspace.assignProductTaxes`: one treatment for a selection; an unconfirmed batch blocks the next until a refresh. */
export async function assignProductTaxes(
  workspace: WorkspaceTransactions,
  ids: unknown,
  treatment: unknown,
  base: readonly unknown[] = [],
  clock: CatalogClock = systemClock,
): Promise<TaxBatchOutcome> {
  const selection = parseRecord(productSelectionSchema, ids);
  const parsedTreatment = parseRecord(taxTreatmentSchema, treatment);
  const progress: TaxBatchProgress = { uncertain: false, serviceCalled: false, serviceConfirmed: false };
  try {
    return await workspace.transact((draft) => {
      progress.uncertain = workspace.taxBatchUncertain;
      const baseProducts = draft.mode === 'demo' ? base.map((entry) => parseRecord(productSchema, entry)) : [];
      return applyTaxBatch(draft, selection, parsedTreatment, baseProducts, workspace.live, progress, clock);
    });
  } catch (error) {
    const failure = taxBatchFailure(error, progress);
    if (failure.markUncertain) workspace.taxBatchUncertain = true;
    throw failure.error;
  }
}
