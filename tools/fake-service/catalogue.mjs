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
  { documentId: 'cat-bebidas', name: 'Bebidas', subcategories: [{ documentId: 'sub-calientes', name: 'Calientes' }] },
  { documentId: 'cat-pan', name: 'Panadería', subcategories: [{ documentId: 'sub-dulce', name: 'Pan dulce' }] },
];

function product(documentId, name, sku, price, stock, subcategoryDocumentId) {
  return {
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
    subcategoryDocumentId,
    taxCategoryCode: 'IVA16',
  };
}

export const products = [
  product('prod-americano', 'Café americano', 'CAF-001', 38, 120, 'sub-calientes'),
  product('prod-latte', 'Latte', 'CAF-002', 52, 80, 'sub-calientes'),
  product('prod-chocolate', 'Chocolate caliente', 'CAF-003', 48, 40, 'sub-calientes'),
  product('prod-concha', 'Concha', 'PAN-001', 22, 30, 'sub-dulce'),
  product('prod-cuernito', 'Cuernito', 'PAN-002', 26, 25, 'sub-dulce'),
];

export function contextFor(device) {
  return {
    context: {
      user: pairingUser,
      tenant,
      branch,
      activeModules: ['pos'],
      hasPOSAccess: true,
      canSwitchBranch: false,
    },
    registers: [register],
    registerId: register.documentId,
    settings: terminalSettings,
    device,
    hasOpenRegisterSession: true,
    terminalReady: true,
  };
}
