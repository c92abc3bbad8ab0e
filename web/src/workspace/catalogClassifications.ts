import { DomainError, type CatalogClassifications, type Product, type WorkspaceSnapshot } from '../domain';
import { CatalogError } from './catalogErrors';
import { catalogProducts } from './catalogView';
import { CATALOG_IN_USE } from './productDelete';

export const CLASSIFICATION_TEXT_MESSAGE = 'Escribe un nombre de hasta 100 caracteres y una descripción de hasta 255.';
export const CLASSIFICATION_CHANGED_MESSAGE = 'La clasificación cambió. Actualiza la lista.';
export const CURRENT_CATEGORY_MESSAGE = 'Selecciona una categoría vigente.';
export const DUPLICATE_CLASSIFICATION_MESSAGE = 'Ya existe una clasificación con ese nombre en esta categoría.';
export const MOVE_SUBCATEGORY_IN_USE_MESSAGE =
  'La subcategoría tiene productos o servicios. Reasígnalos antes de moverla.';
export const CLASSIFICATION_GONE_MESSAGE = 'La clasificación ya no está disponible.';
export const CATEGORY_NOT_EMPTY_MESSAGE =
  'La categoría contiene subcategorías, productos o servicios. Vacíala antes de eliminarla.';
export const SUBCATEGORY_NOT_EMPTY_MESSAGE =
  'La subcategoría contiene productos o servicios. Reasígnalos antes de eliminarla.';

const IN_USE_STATUS = 409;
const MAX_NAME_LENGTH = 100;
const MAX_DESCRIPTION_LENGTH = 255;

export type ClassificationKind = 'categories' | 'subcategories';
export type Category = CatalogClassifications['categories'][number];
export type Subcategory = CatalogClassifications['subcategories'][number];
export type Classification = Category | Subcategory;

export interface ClassificationInput {
  name: string;
  description?: string;
  categoryId?: string;
}

type ClassificationState = Pick<WorkspaceSnapshot, 'mode' | 'catalogOverrides' | 'catalogDeletedIds' | 'catalogClassifications'>;

/** Names are compared without case and surrounding blanks. */
export function classificationKey(name: string): string {
  return name.trim().toLowerCase();
}

export function derivedCategoryId(key: string): string {
  return `legacy-category:${encodeURIComponent(key)}`;
}

export function derivedSubcategoryId(categoryKey: string, subcategoryKey: string): string {
  return `legacy-subcategory:${encodeURIComponent(JSON.stringify([categoryKey, subcategoryKey]))}`;
}

function newLocalId(kind: ClassificationKind, newId: () => string): string {
  return `local-${kind}-${newId()}`;
}

function catalogueView(snapshot: ClassificationState, base: readonly Product[]): Product[] {
  return catalogProducts(snapshot, snapshot.mode === 'demo' ? base : []);
}

/** The stored list completed with the categories and subcategories the catalogue's products name. */
export function effectiveClassifications(snapshot: ClassificationState, base: readonly Product[] = []): CatalogClassifications {
  const categories = [...(snapshot.catalogClassifications?.categories ?? [])];
  const subcategories = [...(snapshot.catalogClassifications?.subcategories ?? [])];
  for (const product of catalogueView(snapshot, base)) {
    const categoryName = product.category.trim();
    if (categoryName === '') continue;
    const categoryKey = classificationKey(categoryName);
    let category = categories.find((entry) => classificationKey(entry.name) === categoryKey);
    if (!category) {
      category = { id: derivedCategoryId(categoryKey), name: categoryName, description: '' };
      categories.push(category);
    }
    const subcategoryName = product.subcategory.trim();
    if (subcategoryName === '') continue;
    const subcategoryKey = classificationKey(subcategoryName);
    const categoryId = category.id;
    if (!subcategories.some((entry) => entry.categoryId === categoryId && classificationKey(entry.name) === subcategoryKey)) {
      subcategories.push({ id: derivedSubcategoryId(categoryKey, subcategoryKey), name: subcategoryName, description: '', categoryId });
    }
  }
  return { categories, subcategories };
}

function readInput(input: unknown): { name: string; description: string; categoryId: unknown } {
  const { name, description = '', categoryId } = (typeof input === 'object' && input !== null ? input : {}) as Record<
    string,
    unknown
  >;
  if (typeof name !== 'string' || typeof description !== 'string') throw new DomainError(CLASSIFICATION_TEXT_MESSAGE);
  const trimmedName = name.trim();
  const trimmedDescription = description.trim();
  if (trimmedName === '' || trimmedName.length > MAX_NAME_LENGTH || trimmedDescription.length > MAX_DESCRIPTION_LENGTH) {
    throw new DomainError(CLASSIFICATION_TEXT_MESSAGE);
  }
  return { name: trimmedName, description: trimmedDescription, categoryId };
}

function inCategory(product: Product, categoryKey: string): boolean {
  return classificationKey(product.category) === categoryKey;
}

function inSubcategory(product: Product, categoryKey: string, subcategoryKey: string): boolean {
  return inCategory(product, categoryKey) && classificationKey(product.subcategory) === subcategoryKey;
}

function categoryById(data: CatalogClassifications, id: unknown): Category | undefined {
  return data.categories.find((category) => category.id === id);
}

export interface SavedClassification {
  data: CatalogClassifications;
  /** The whole catalogue view, with the edited entry's products carrying its new name. */
  products: Product[];
  record: Classification;
}

/** Creates or edits one category or subcategory of the effective list. */
export function saveClassification(
  snapshot: ClassificationState,
  kind: ClassificationKind,
  input: unknown,
  id: string | undefined,
  base: readonly Product[],
  newId: () => string,
): SavedClassification {
  const { name, description, categoryId } = readInput(input);
  const data = effectiveClassifications(snapshot, base);
  const products = catalogueView(snapshot, base);
  const key = classificationKey(name);

  if (kind === 'categories') {
    const previous = id === undefined ? undefined : data.categories.find((entry) => entry.id === id);
    if (id !== undefined && !previous) throw new DomainError(CLASSIFICATION_CHANGED_MESSAGE);
    if (data.categories.some((entry) => entry.id !== id && classificationKey(entry.name) === key)) {
      throw new DomainError(DUPLICATE_CLASSIFICATION_MESSAGE);
    }
    const record: Category = { id: previous?.id ?? newLocalId(kind, newId), name, description };
    const oldKey = previous && classificationKey(previous.name);
    return {
      data: { ...data, categories: [...data.categories.filter((entry) => entry.id !== record.id), record] },
      products: products.map((product) =>
        oldKey !== undefined && inCategory(product, oldKey) ? { ...product, category: name } : product,
      ),
      record,
    };
  }

  const previous = id === undefined ? undefined : data.subcategories.find((entry) => entry.id === id);
  if (id !== undefined && !previous) throw new DomainError(CLASSIFICATION_CHANGED_MESSAGE);
  const category = categoryById(data, categoryId);
  if (!category) throw new DomainError(CURRENT_CATEGORY_MESSAGE);
  if (
    data.subcategories.some(
      (entry) => entry.id !== id && entry.categoryId === category.id && classificationKey(entry.name) === key,
    )
  ) {
    throw new DomainError(DUPLICATE_CLASSIFICATION_MESSAGE);
  }
  const oldCategory = previous && categoryById(data, previous.categoryId);
  const isMember = (product: Product) =>
    previous !== undefined &&
    oldCategory !== undefined &&
    inSubcategory(product, classificationKey(oldCategory.name), classificationKey(previous.name));
  if (previous && previous.categoryId !== category.id && products.some(isMember)) {
    throw new CatalogError(MOVE_SUBCATEGORY_IN_USE_MESSAGE, CATALOG_IN_USE, IN_USE_STATUS);
  }
  const record: Subcategory = { id: previous?.id ?? newLocalId(kind, newId), name, description, categoryId: category.id };
  return {
    data: { ...data, subcategories: [...data.subcategories.filter((entry) => entry.id !== record.id), record] },
    products: products.map((product) =>
      isMember(product) ? { ...product, category: category.name, subcategory: name } : product,
    ),
    record,
  };
}

/** Removes one empty category or subcategory from the effective list. */
export function deleteClassification(
  snapshot: ClassificationState,
  kind: ClassificationKind,
  id: string,
  base: readonly Product[],
): CatalogClassifications {
  const data = effectiveClassifications(snapshot, base);
  const products = catalogueView(snapshot, base);
  if (kind === 'categories') {
    const category = categoryById(data, id);
    if (!category) throw new DomainError(CLASSIFICATION_GONE_MESSAGE);
    const key = classificationKey(category.name);
    if (data.subcategories.some((entry) => entry.categoryId === id) || products.some((product) => inCategory(product, key))) {
      throw new CatalogError(CATEGORY_NOT_EMPTY_MESSAGE, CATALOG_IN_USE, IN_USE_STATUS);
    }
    return { ...data, categories: data.categories.filter((entry) => entry.id !== id) };
  }
  const subcategory = data.subcategories.find((entry) => entry.id === id);
  if (!subcategory) throw new DomainError(CLASSIFICATION_GONE_MESSAGE);
  const category = categoryById(data, subcategory.categoryId);
  if (
    category &&
    products.some((product) => inSubcategory(product, classificationKey(category.name), classificationKey(subcategory.name)))
  ) {
    throw new CatalogError(SUBCATEGORY_NOT_EMPTY_MESSAGE, CATALOG_IN_USE, IN_USE_STATUS);
  }
  return { ...data, subcategories: data.subcategories.filter((entry) => entry.id !== id) };
}
