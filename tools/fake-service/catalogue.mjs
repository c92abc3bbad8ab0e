// The fake business: one tenant, one branch, one register, the user who pairs
// terminals and a small café catalogue (prices in pesos, as the service keeps them).
export const tenant = {
  documentId: 'tenant-cafe-norte',
  tenantId: 'tenant-cafe-norte',
  name: 'Café del Norte',
  currencyCode: 'MXN',
  timezone: 'America/Mexico_City',
  locale: 'es-MX',
};

export const branch = { documentId: 'branch-centro', name: 'Sucursal Centro', tenantDocumentId: tenant.documentId };

export const register = {
  documentId: 'register-caja-1',
  name: 'Caja 1',
  code: 'C1',
  active: true,
  branchDocumentId: branch.documentId,
};

export const pairingUser = { id: 7, name: 'Ana Supervisora', email: 'ana@cafe-norte.example', role: 'supervisor' };

// What a paired terminal may do: no out-of-stock sales, discounts, transfers, credit or cash on delivery.
export const terminalSettings = {
  allowOutOfStock: false,
  quoteValidityDays: 15,
  currency: 'MXN',
  locale: 'es-MX',
  timezone: 'America/Mexico_City',
  discounts: { enabled: false },
  payments: { cash: true, card: true, transfer: false, credit: false, cod: false, cardProvider: 'manual' },
  receipt: { paperWidth: '80', businessName: 'Café del Norte', footer: 'Gracias por tu visita' },
};

export const categories = [
  { id: 1, documentId: 'cat-bebidas', name: 'Bebidas', subcategories: [{ id: 11, documentId: 'sub-calientes', name: 'Calientes' }] },
  { id: 2, documentId: 'cat-pan', name: 'Panadería', subcategories: [{ id: 21, documentId: 'sub-dulce', name: 'Pan dulce' }] },
];

const DEFAULT_PAGE_SIZE = 100;
const PAGE_SIZE_LIMIT = 200;
export const MAX_GENERATED_PRODUCTS = 100_000;
// Generated products take numeric ids above the café's own.
const GENERATED_FIRST_ID = 10_000;
// Every fifth generated product is tax exempt; their prices step by a quarter peso.
const GENERATED_EXEMPT_EVERY = 5;
const GENERATED_PRICE_STEPS = 90;

const subcategoryOf = (subcategoryId) => {
  const category = categories.find((candidate) => candidate.subcategories.some((sub) => sub.id === subcategoryId));
  return { category, subcategory: category.subcategories.find((sub) => sub.id === subcategoryId) };
};

function product(id, documentId, name, sku, price, stock, subcategoryId, taxCategoryCode) {
  const { category, subcategory } = subcategoryOf(subcategoryId);
  return {
    id,
    documentId,
    name,
    sku,
    price,
    stock,
    isService: false,
    kind: 'product',
    trackStock: true,
    isGlobal: false,
    branchDocumentId: branch.documentId,
    categoryId: category.id,
    subcategoryId,
    subcategoryDocumentId: subcategory.documentId,
    taxCategoryCode,
  };
}

/** The café's own products, fresh for each catalogue. */
export const cafeProducts = () => [
  product(101, 'prod-americano', 'Café americano', 'CAF-001', 38, 120, 11, 'IVA16'),
  product(102, 'prod-latte', 'Latte', 'CAF-002', 52, 80, 11, 'IVA16'),
  product(103, 'prod-chocolate', 'Chocolate caliente', 'CAF-003', 48, 40, 11, 'IVA16'),
  product(104, 'prod-concha', 'Concha', 'PAN-001', 22, 30, 21, 'EXENTO'),
  product(105, 'prod-cuernito', 'Cuernito', 'PAN-002', 26.5, 25, 21, 'EXENTO'),
];

/** `count` made-up products, for catalogues of thousands. */
export function generatedProducts(count) {
  const subcategoryIds = categories.flatMap((category) => category.subcategories.map((sub) => sub.id));
  return Array.from({ length: count }, (_, index) => {
    const n = index + 1;
    const price = 10 + (n % GENERATED_PRICE_STEPS) + (n % 4) / 4;
    const taxCode = n % GENERATED_EXEMPT_EVERY === 0 ? 'EXENTO' : 'IVA16';
    const subcategoryId = subcategoryIds[n % subcategoryIds.length];
    return product(GENERATED_FIRST_ID + n, `prod-gen-${n}`, `Producto ${n}`, `GEN-${n}`, price, 50 + (n % 50), subcategoryId, taxCode);
  });
}

/** The branch's products as they stand: tests change prices and stock between calls. */
export class Catalogue {
  constructor() {
    this.products = cafeProducts();
  }

  byDocumentId(documentId) {
    return this.products.find((item) => item.documentId === documentId);
  }

  byId(id) {
    return this.products.find((item) => item.id === id);
  }

  /** The page of `?page&pageSize&q` (a part of the name, any case). */
  page(url) {
    const page = Math.max(1, Number(url.searchParams.get('page') ?? 1) || 1);
    const asked = Number(url.searchParams.get('pageSize') ?? DEFAULT_PAGE_SIZE) || DEFAULT_PAGE_SIZE;
    const pageSize = Math.min(PAGE_SIZE_LIMIT, Math.max(1, asked));
    const query = (url.searchParams.get('q') ?? '').toLowerCase();
    const found = this.products.filter((item) => item.name.toLowerCase().includes(query));
    return {
      data: found.slice((page - 1) * pageSize, page * pageSize),
      meta: {
        pagination: { page, pageSize, pageCount: Math.max(1, Math.ceil(found.length / pageSize)), total: found.length },
      },
    };
  }
}

export function contextFor(device, hasOpenRegisterSession, tenantChanges = {}) {
  return {
    context: {
      user: pairingUser,
      tenant: { ...tenant, ...tenantChanges },
      branch,
      activeModules: ['pos'],
      hasPOSAccess: true,
      canSwitchBranch: false,
    },
    registers: [register],
    registerId: register.documentId,
    settings: terminalSettings,
    device,
    hasOpenRegisterSession,
    terminalReady: true,
  };
}
