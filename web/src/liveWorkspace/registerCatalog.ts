// The register's catalogue writes through the live workspace: a product's classification in the
// branch's categories, product saves confirmed by their reply, deletions and tax treatments in bulk.
import { parseRecord, productSchema, type Product } from '../domain';
import { QuolvaneApiError, apiError } from '../service';
import { productInputSchema } from '../service/calls';
import { mapServiceProduct, normalizeTaxCode } from '../gateway';
import { logisticsForService, UNCONFIRMED_DELETE_MESSAGE, type SaveProductOptions, type TaxBatchResult } from '../workspace';
import { normalizeCatalogName } from './catalogNames';
import { filledText, isServiceRefusal, listOf, objectOf, requireRole, type OwnedService } from './ownedService';

export const CATEGORY_REQUIRED_TEXT = 'Escribe una categoría para el producto.';
export const SUBCATEGORY_GONE_TEXT = 'Selecciona una subcategoría vigente de esta sucursal.';
export const CATALOG_PLACE_UNLINKED_TEXT =
  'La categoría o subcategoría ya existe en esta sucursal, pero Quolvane no la identificó. Actualiza Inventario y vuelve a intentarlo.';
export const DEFAULT_SUBCATEGORY = 'General';
export const TAX_BATCH_ADMIN_TEXT = 'Se requiere un administrador para cambiar tratamientos fiscales en lote.';
export const CATALOG_MANAGER_TEXT = 'Se requiere un administrador o supervisor para gestionar el catálogo.';
export const OTHER_TENANT_PRODUCT_TEXT = 'El producto pertenece a otra empresa.';
export const OTHER_BRANCH_PRODUCT_TEXT = 'El producto pertenece a otra sucursal.';
export const TAX_TYPE_REQUIRED_TEXT = 'Selecciona un tipo fiscal configurado para esta empresa.';
export const PRODUCT_UNCONFIRMED_TEXT =
  'No se confirmó el producto o su tratamiento fiscal. Actualiza Inventario y revisa sus datos antes de volver a guardarlo.';
export const UPDATE_UNCERTAIN_TEXT =
  'No se pudo confirmar la edición. Actualiza Inventario y revisa el producto antes de volver a guardarlo.';
export const CREATE_UNCERTAIN_TEXT =
  'No se pudo confirmar la creación. Actualiza Inventario y busca el producto antes de volver a crearlo.';
export const DELETE_ADMIN_TEXT = 'Se requiere un administrador para eliminar productos.';
export const FOREIGN_CATALOG_PRODUCT_TEXT = 'El producto no pertenece al catálogo de esta sesión.';

export const PRODUCT_UPDATE_UNCERTAIN = 'PRODUCT_UPDATE_UNCERTAIN';
export const PRODUCT_CREATE_UNCERTAIN = 'PRODUCT_CREATE_UNCERTAIN';

const INVALID_INPUT_STATUS = 400;
const STALE_CHOICE_STATUS = 409;
const UNCONFIRMED_STATUS = 409;
const CENTS_PER_PESO = 100;
const DIGITS_ONLY = /^\d+$/;

/** Where a product goes in the branch's categories, by document id. */
export interface CatalogPlace {
  categoryDocumentId?: string;
  subcategoryDocumentId: string;
}

interface ListedCategory {
  documentId?: string;
  name: string;
  subcategories: { documentId?: string; name: string }[];
}

function listedCategory(value: unknown): ListedCategory {
  const category = objectOf(value);
  const documentId = filledText(category.documentId);
  return {
    ...(documentId === undefined ? {} : { documentId }),
    name: typeof category.name === 'string' ? category.name : '',
    subcategories: listOf(category.subcategories).map((entry) => {
      const subcategory = objectOf(entry);
      const subcategoryId = filledText(subcategory.documentId);
      return { ...(subcategoryId === undefined ? {} : { documentId: subcategoryId }), name: typeof subcategory.name === 'string' ? subcategory.name : '' };
    }),
  };
}

/**
 * The listed entry of that name, accents and case aside, preferring one with a document id. One listed
 * only without its id is refused: making another of the same name would leave the branch with two.
 */
function namedEntry<T extends { documentId?: string; name: string }>(entries: readonly T[], name: string): T | undefined {
  const wanted = normalizeCatalogName(name);
  const named = entries.filter((entry) => normalizeCatalogName(entry.name) === wanted);
  if (named.length === 0) return undefined;
  const linked = named.find((entry) => entry.documentId !== undefined);
  if (!linked) throw new QuolvaneApiError(CATALOG_PLACE_UNLINKED_TEXT, STALE_CHOICE_STATUS);
  return linked;
}

/**
 * The product's place in the branch's categories. A chosen subcategory must still be listed (under
 * the chosen category, when there is one); otherwise the category and subcategory are found by name,
 * accents and case aside, and made when the branch has none of that name.
 */
export async function catalogPlace(service: OwnedService, product: Product): Promise<CatalogPlace> {
  const categoryName = product.category.trim();
  if (categoryName === '') throw new QuolvaneApiError(CATEGORY_REQUIRED_TEXT, INVALID_INPUT_STATUS);
  const client = service.gateway.client;
  const categories = (await service.owned(() => client.categories())).data.map(listedCategory);

  const chosen = product.subcategoryDocumentId;
  if (chosen !== undefined) {
    const candidates = product.categoryDocumentId === undefined ? categories : categories.filter((entry) => entry.documentId === product.categoryDocumentId);
    const holder = candidates.find((entry) => entry.subcategories.some((subcategory) => subcategory.documentId === chosen));
    if (!holder) throw new QuolvaneApiError(SUBCATEGORY_GONE_TEXT, STALE_CHOICE_STATUS);
    return { ...(holder.documentId === undefined ? {} : { categoryDocumentId: holder.documentId }), subcategoryDocumentId: chosen };
  }

  let category = namedEntry(categories, categoryName);
  if (!category) {
    const created = await service.owned(() => client.createCategory(categoryName));
    category = { documentId: created.data.documentId, name: categoryName, subcategories: [] };
  }
  const categoryDocumentId = category.documentId!;
  const subcategoryName = product.subcategory.trim() || DEFAULT_SUBCATEGORY;
  const listed = namedEntry(category.subcategories, subcategoryName);
  if (listed) return { categoryDocumentId, subcategoryDocumentId: listed.documentId! };
  const created = await service.owned(() => client.createSubcategory(subcategoryName, categoryDocumentId));
  // The catalogue write confirmed the record: its document id is a non-empty text.
  return { categoryDocumentId, subcategoryDocumentId: created.data.documentId };
}

export async function assignProductTaxBatch(
  service: OwnedService,
  productIds: readonly string[],
  taxCategoryId: string,
): Promise<TaxBatchResult> {
  service.assertOwner();
  requireRole(service, ['admin'], TAX_BATCH_ADMIN_TEXT);
  return service.owned(() => service.gateway.client.assignProductTaxBatch(productIds, taxCategoryId));
}

/** The service's record of the product as it is saved, with the matched tax category and its place. */
function productBody(service: OwnedService, product: Product, options: SaveProductOptions, taxCategoryCode: string, place: CatalogPlace) {
  const isService = product.kind === 'service';
  const creating = product.remoteId === undefined;
  const barcode = product.barcode.trim();
  const meta = product.serviceMeta;
  const images = [...new Set([...product.imageIds, ...product.images.map((image) => image.id)])];
  const body: Record<string, unknown> = {
    name: product.name,
    description: product.description === '' ? null : product.description,
    ...(isService ? {} : logisticsForService(product)),
    images,
    sku: product.sku,
    barcodeText: barcode === '' ? null : barcode,
    gtin: DIGITS_ONLY.test(barcode) ? barcode : null,
    price: product.priceCents / CENTS_PER_PESO,
    cost: product.costCents / CENTS_PER_PESO,
    subcategoryDocumentId: place.subcategoryDocumentId,
    taxCategoryCode,
    kind: product.kind,
    isService,
    trackStock: product.trackInventory && !isService,
    branchDocumentId: service.owner.branchId,
  };
  if (isService) {
    body.service_meta = {
      duration_minutes: meta?.durationMinutes ?? null,
      requires_staff: meta?.requiresStaff ?? false,
      commission_percent: meta?.commissionPercent ?? null,
      notes_template: meta?.notesTemplate.trim() || null,
    };
  }
  if (creating || options.updateStock !== false) {
    body.stock = isService ? 0 : product.stock;
    if (options.expectedStock !== undefined) body.expectedStock = options.expectedStock;
  }
  // A product shared by every branch keeps that at the service; a branch's own product stays the branch's.
  if (isService) body.isGlobal = product.isGlobal;
  else if (!product.isGlobal) body.isGlobal = false;
  // Checked before it is sent: a body the service call would refuse leaves nothing in doubt.
  return parseRecord(productInputSchema, body);
}

/** The saved product as a workspace record of the owner's branch, placed where it was saved. */
function savedProduct(service: OwnedService, reply: unknown, product: Product, place: CatalogPlace): Product {
  const { tenantId, branchId } = service.owner;
  const mapped = mapServiceProduct(reply, { tenantId, branchId, classifications: new Map() });
  const answered = objectOf(reply);
  const namesSubcategory = Number.isInteger(answered.subcategoryId) || filledText(answered.subcategoryDocumentId) !== undefined;
  if (!namesSubcategory) return mapped;
  return parseRecord(productSchema, {
    ...mapped,
    category: product.category.trim(),
    subcategory: product.subcategory.trim() || DEFAULT_SUBCATEGORY,
    ...(place.categoryDocumentId === undefined ? {} : { categoryDocumentId: place.categoryDocumentId }),
    subcategoryDocumentId: filledText(answered.subcategoryDocumentId) ?? place.subcategoryDocumentId,
  });
}

/**
 * Saves a product at the service for a catalogue manager. The reply must name the same product (on an
 * update) and the tax category sent; a save whose outcome is unknown is reported as uncertain, so the
 * operator checks the catalogue before saving again.
 */
export async function saveProduct(service: OwnedService, input: Product, options: SaveProductOptions): Promise<Product> {
  service.assertOwner();
  requireRole(service, ['admin', 'supervisor'], CATALOG_MANAGER_TEXT);
  const product = parseRecord(productSchema, input);
  const { owner } = service;
  if (product.remoteTenantId !== undefined && product.remoteTenantId !== owner.tenantId) {
    throw apiError('PRODUCT_SCOPE_MISMATCH', OTHER_TENANT_PRODUCT_TEXT);
  }
  if (product.remoteBranchId !== undefined && product.remoteBranchId !== owner.branchId) {
    throw apiError('PRODUCT_SCOPE_MISMATCH', OTHER_BRANCH_PRODUCT_TEXT);
  }
  const client = service.gateway.client;
  const taxCategories = await service.owned(() => client.taxCategories());
  const code = normalizeTaxCode(product.taxCategoryCode);
  const taxCategory = code === '' ? undefined : taxCategories.data.find((category) => normalizeTaxCode(category.code) === code);
  if (!taxCategory) throw new QuolvaneApiError(TAX_TYPE_REQUIRED_TEXT, INVALID_INPUT_STATUS);
  const place = await catalogPlace(service, product);
  const body = productBody(service, product, options, taxCategory.code, place);

  const remoteId = product.remoteId;
  const uncertainCode = remoteId === undefined ? PRODUCT_CREATE_UNCERTAIN : PRODUCT_UPDATE_UNCERTAIN;
  try {
    const reply = await service.owned(() => client.saveProduct(body, remoteId));
    const saved = reply.data;
    const confirmed =
      (remoteId === undefined || saved.documentId === remoteId) && normalizeTaxCode(saved.taxCategoryCode) === normalizeTaxCode(taxCategory.code);
    if (!confirmed) throw new QuolvaneApiError(PRODUCT_UNCONFIRMED_TEXT, UNCONFIRMED_STATUS, uncertainCode);
    return savedProduct(service, saved, product, place);
  } catch (failure) {
    if (isServiceRefusal(failure, ['SCOPE_CHANGED'])) throw failure;
    const status = failure instanceof QuolvaneApiError ? failure.status : 0;
    throw new QuolvaneApiError(remoteId === undefined ? CREATE_UNCERTAIN_TEXT : UPDATE_UNCERTAIN_TEXT, status, uncertainCode);
  }
}

/** Deletes a product of the owner's catalogue for an administrator; the reply must name it. */
export async function deleteProduct(service: OwnedService, product: Product): Promise<{ documentId: string }> {
  service.assertOwner();
  requireRole(service, ['admin'], DELETE_ADMIN_TEXT);
  const { owner } = service;
  const remoteId = product.remoteId;
  if (remoteId === undefined || product.remoteTenantId !== owner.tenantId || product.remoteBranchId !== owner.branchId) {
    throw apiError('PRODUCT_SCOPE_MISMATCH', FOREIGN_CATALOG_PRODUCT_TEXT);
  }
  try {
    const reply = await service.owned(() => service.gateway.client.deleteProduct(remoteId));
    if (objectOf(reply.data).documentId !== remoteId) throw apiError('CATALOG_WRITE_UNCERTAIN', UNCONFIRMED_DELETE_MESSAGE);
    return { documentId: remoteId };
  } catch (failure) {
    if (isServiceRefusal(failure, ['SCOPE_CHANGED', 'CATALOG_WRITE_UNCERTAIN'])) throw failure;
    throw apiError('CATALOG_WRITE_UNCERTAIN', UNCONFIRMED_DELETE_MESSAGE);
  }
}
