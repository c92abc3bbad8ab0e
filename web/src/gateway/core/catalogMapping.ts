import {
  assertCents,
  customerSchema,
  parseRecord,
  productSchema,
  type Customer,
  type Product,
  type ProductInput,
} from '../../domain';
import { PRODUCT_LOGISTICS, PRODUCT_PLACEHOLDER_IMAGE } from '../../workspace';
import { apiError } from '../../service/apiError';
import { serviceCustomerSchema, serviceProductSchema, type ServiceProduct } from '../../service/records';
import { decimalToCents } from './decimalToCents';

export { productPhotoSource } from '../../workspace';

export const PRODUCT_SCOPE_MISMATCH_MESSAGE = 'El catálogo contiene un producto de otra sucursal.';
export const UNCLASSIFIED_CATEGORY = 'Sin categoría';

const EXEMPT_TAX_CODE = 'exempt';
const SERVICE_IMAGE_PREFIX = 'https://';
const LEGACY_GTIN_PATTERN = /^\d{1,20}$/;
export const DEFAULT_CUSTOMER_TAX_TYPE = 'consumer';

/** Where a product stands in the business's categories. */
export interface ProductClassification {
  category: string;
  subcategory: string;
  categoryDocumentId?: string;
  subcategoryDocumentId?: string;
}

/** Classifications by the service's numeric subcategory id, the id its products name. */
export type ProductClassifications = ReadonlyMap<number, ProductClassification>;

export interface ProductMappingContext {
  tenantId: string;
  branchId: string;
  classifications: ProductClassifications;
}

/** The tax treatment code trimmed and in lower case; the empty text for none. */
export function normalizeTaxCode(code: string | null | undefined): string {
  return typeof code === 'string' ? code.trim().toLowerCase() : '';
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const filledText = (value: unknown): string | undefined =>
  typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined;

const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** The subcategories of the service's categories by numeric id, with their category's names and ids. */
export function classificationIndex(categories: readonly unknown[]): ProductClassifications {
  const index = new Map<number, ProductClassification>();
  for (const category of categories) {
    if (!isObject(category)) continue;
    for (const subcategory of listOf(category.subcategories)) {
      if (!isObject(subcategory) || !Number.isInteger(subcategory.id)) continue;
      const id = subcategory.id as number;
      if (index.has(id)) continue;
      const classification: ProductClassification = {
        category: filledText(category.name) ?? UNCLASSIFIED_CATEGORY,
        subcategory: filledText(subcategory.name) ?? '',
      };
      const categoryDocumentId = filledText(category.documentId);
      const subcategoryDocumentId = filledText(subcategory.documentId);
      if (categoryDocumentId !== undefined) classification.categoryDocumentId = categoryDocumentId;
      if (subcategoryDocumentId !== undefined) classification.subcategoryDocumentId = subcategoryDocumentId;
      index.set(id, classification);
    }
  }
  return index;
}

/** The picture ids of the product, each with its own address when the service gave a secure one. */
function productImages(product: ServiceProduct): { id: number; url?: string }[] {
  const urls = new Map<number, string>();
  for (const image of product.images ?? []) {
    if (!urls.has(image.id) && image.url?.startsWith(SERVICE_IMAGE_PREFIX)) urls.set(image.id, image.url);
  }
  const ids = new Set([...(product.imageIds ?? []), ...(product.images ?? []).map((image) => image.id)]);
  return [...ids]
    .filter((id) => id > 0)
    .map((id) => {
      const url = urls.get(id);
      return url === undefined ? { id } : { id, url };
    });
}

// The service sends logistics under its own keys; the page's names are read too.
function logisticsOf(product: ServiceProduct): Partial<ProductInput> {
  const fields: Record<string, number | null> = {};
  for (const { field, serviceKey } of PRODUCT_LOGISTICS) {
    const value = product[serviceKey] !== undefined ? product[serviceKey] : product[field];
    if (typeof value === 'number' || value === null) fields[field] = value;
  }
  return fields;
}

function memberOf(meta: Record<string, unknown>, camel: string, snake: string): unknown {
  return meta[camel] !== undefined ? meta[camel] : meta[snake];
}

function serviceMetaOf(product: ServiceProduct): ProductInput['serviceMeta'] {
  const meta = product.serviceMeta ?? {};
  return {
    durationMinutes: (memberOf(meta, 'durationMinutes', 'duration_minutes') ?? null) as number | null,
    requiresStaff: (memberOf(meta, 'requiresStaff', 'requires_staff') ?? false) as boolean,
    commissionPercent: (memberOf(meta, 'commissionPercent', 'commission_percent') ?? null) as number | null,
    notesTemplate: (memberOf(meta, 'notesTemplate', 'notes_template') ?? '') as string,
  };
}

/** A service product as a workspace catalogue record; amounts in pesos become cents. */
export function mapServiceProduct(input: unknown, context: ProductMappingContext): Product {
  const product = parseRecord(serviceProductSchema, input);
  if (!product.isGlobal && product.branchDocumentId !== undefined && product.branchDocumentId !== context.branchId) {
    throw apiError('PRODUCT_SCOPE_MISMATCH', PRODUCT_SCOPE_MISMATCH_MESSAGE);
  }
  const images = productImages(product);
  const secureImageUrl = product.imageUrl?.startsWith(SERVICE_IMAGE_PREFIX) ? product.imageUrl : undefined;
  const classification = product.subcategoryId === undefined ? undefined : context.classifications.get(product.subcategoryId);
  const isService = product.kind === 'service' || product.isService;
  const taxCode = normalizeTaxCode(product.taxCategoryCode);
  const barcodeText = product.barcodeText?.trim() ?? '';
  const gtin = product.gtin ?? '';
  const subcategoryDocumentId = filledText(product.subcategoryDocumentId) ?? classification?.subcategoryDocumentId;

  const record: ProductInput = {
    ...logisticsOf(product),
    id: product.documentId,
    remoteId: product.documentId,
    remoteTenantId: context.tenantId,
    remoteBranchId: context.branchId,
    isGlobal: product.isGlobal,
    name: product.name,
    description: product.description ?? '',
    images,
    imageIds: images.map((image) => image.id),
    sku: product.sku,
    barcode: barcodeText !== '' ? barcodeText : gtin,
    category: classification?.category ?? UNCLASSIFIED_CATEGORY,
    subcategory: classification?.subcategory ?? '',
    kind: isService ? 'service' : 'product',
    trackInventory: product.trackStock && !isService,
    costCents: decimalToCents(product.cost ?? 0),
    image: images[0]?.url ?? secureImageUrl ?? PRODUCT_PLACEHOLDER_IMAGE,
    priceCents: decimalToCents(product.price),
    stock: product.stock,
    // Live totals come from the service's tax quote: the rate here only tells exempt products apart.
    tax: taxCode === EXEMPT_TAX_CODE ? { kind: 'exempt' } : { kind: 'included', basisPoints: 0 },
  };
  if (typeof product.quenta === 'boolean') record.quenta = product.quenta;
  if (product.id !== undefined) record.remoteNumericId = product.id;
  if (classification?.categoryDocumentId !== undefined) record.categoryDocumentId = classification.categoryDocumentId;
  if (subcategoryDocumentId !== undefined) record.subcategoryDocumentId = subcategoryDocumentId;
  if (taxCode !== '') record.taxCategoryCode = taxCode;
  if (isService) record.serviceMeta = serviceMetaOf(product);
  if (barcodeText === '' && LEGACY_GTIN_PATTERN.test(gtin)) record.legacyNumericGTIN = gtin;
  return parseRecord(productSchema, record);
}

/** The customer's address: the service sends text or an address record. */
function addressOf(address: unknown): string {
  if (typeof address === 'string') return address;
  if (isObject(address) && typeof address.street === 'string') return address.street;
  return '';
}

/** A service customer as a workspace customer of the tenant. */
export function mapServiceCustomer(input: unknown, tenantId: string): Customer {
  const customer = parseRecord(serviceCustomerSchema, input);
  const creditLimitCents = assertCents(customer.credit_limit ?? 0);
  return parseRecord(customerSchema, {
    id: customer.documentId,
    remoteId: customer.documentId,
    remoteTenantId: tenantId,
    name: customer.name ?? `${customer.firstName} ${customer.lastName}`,
    email: customer.email ?? '',
    phone: customer.phone ?? '',
    whatsapp: customer.whatsapp ?? '',
    address: addressOf(customer.address),
    creditEnabled: creditLimitCents > 0,
    creditLimitCents,
    // A balance in the customer's favour owes nothing: the local record counts only what is owed.
    creditBalanceCents: assertCents(Math.max(0, customer.credit_balance)),
    tax_customer_type: customer.tax_customer_type ?? DEFAULT_CUSTOMER_TAX_TYPE,
    tax_exempt: customer.tax_exempt ?? false,
  });
}
