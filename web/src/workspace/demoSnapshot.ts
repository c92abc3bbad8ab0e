import {
  customerSchema,
  newOrder,
  orderSchema,
  parseRecord,
  productSchema,
  publicCustomer,
  workspaceSnapshotSchema,
  type Customer,
  type OrderScope,
  type Product,
  type WorkspaceSnapshot,
} from '../domain';

/** The demo's branches and registers; the first is the one in use. */
export const demoScopes: readonly Readonly<OrderScope>[] = Object.freeze([
  { branchId: 'demo-centro', branchName: 'Centro', registerId: 'demo-caja-01', registerName: 'Caja 01' },
  { branchId: 'demo-centro', branchName: 'Centro', registerId: 'demo-caja-02', registerName: 'Caja 02' },
  { branchId: 'demo-norte', branchName: 'Norte', registerId: 'demo-norte-01', registerName: 'Caja 01' },
]);

export const DEMO_ORDER_NUMBER = 428;
export const DEMO_OPENING_CASH_CENTS = 50_000;
const DEMO_TAX_BASIS_POINTS = 1600;

// id, name, price in cents, category, picture, stock
const demoProductRows: readonly (readonly [string, string, number, string, string, number])[] = [
  ['americano', 'Café americano', 4900, 'Bebidas', 'americano', 40],
  ['capuchino', 'Capuchino', 6900, 'Bebidas', 'capuchino', 35],
  ['croissant', 'Croissant', 5500, 'Alimentos', 'croissant', 18],
  ['sandwich', 'Sándwich', 11900, 'Alimentos', 'sandwich', 12],
  ['agua', 'Agua mineral', 3500, 'Bebidas', 'agua', 30],
  ['latte', 'Latte', 7500, 'Bebidas', 'latte', 35],
  ['americano-g', 'Americano grande', 5900, 'Bebidas', 'americano', 40],
  ['capuchino-g', 'Capuchino grande', 7900, 'Bebidas', 'capuchino', 35],
  ['croissant-m', 'Croissant mantequilla', 5900, 'Alimentos', 'croissant', 16],
  ['sandwich-i', 'Sándwich integral', 12900, 'Alimentos', 'sandwich', 10],
  ['agua-600', 'Agua 600 ml', 3900, 'Bebidas', 'agua', 24],
  ['latte-g', 'Latte grande', 8500, 'Bebidas', 'latte', 35],
];

/** The café's twelve products, a fresh copy on every call. */
export function demoProducts(): Product[] {
  return demoProductRows.map(([id, name, priceCents, category, picture, stock], index) => {
    const position = String(index + 1).padStart(3, '0');
    return parseRecord(productSchema, {
      id,
      name,
      priceCents,
      category,
      image: `/images/${picture}.webp`,
      stock,
      sku: `DEMO-${position}`,
      barcode: `7501000000${position}`,
      tax: { kind: 'included', basisPoints: DEMO_TAX_BASIS_POINTS },
    });
  });
}

/** The public customer and three sample customers, a fresh copy on every call. */
export function demoCustomers(): Customer[] {
  return [
    { ...publicCustomer },
    ...[
      {
        id: 'demo-cliente-01',
        name: 'Lucía Herrera',
        email: 'lucia.herrera@example.com',
        creditEnabled: true,
        creditLimitCents: 500_000,
      },
      { id: 'demo-cliente-02', name: 'Tomás Ibarra' },
      { id: 'demo-cliente-03', name: 'Oficinas del Parque' },
    ].map((customer) => parseRecord(customerSchema, customer)),
  ];
}

// Products of the order in progress, one unit per mention.
const demoOrderProductIds = ['americano', 'americano', 'croissant', 'latte', 'sandwich', 'capuchino', 'agua'];

function demoOrder(products: readonly Product[], scope: OrderScope) {
  const order = newOrder(DEMO_ORDER_NUMBER, scope);
  const lines: { product: Product; quantity: number }[] = [];
  for (const id of demoOrderProductIds) {
    const existing = lines.find((line) => line.product.id === id);
    if (existing) existing.quantity += 1;
    else lines.push({ product: products.find((product) => product.id === id)!, quantity: 1 });
  }
  return parseRecord(orderSchema, { ...order, lines });
}

/** The workspace a new installation starts with: the café, an order in progress and an open shift. */
export function demoSnapshot(): WorkspaceSnapshot {
  const scope = { ...demoScopes[0]! };
  const products = demoProducts();
  return parseRecord(workspaceSnapshotSchema, {
    version: 1,
    mode: 'demo',
    revision: 0,
    currentOrder: demoOrder(products, scope),
    nextOrderNumber: DEMO_ORDER_NUMBER + 1,
    heldOrders: [],
    sales: [],
    currentShift: {
      id: crypto.randomUUID(),
      scope,
      openedAt: new Date().toISOString(),
      openingCents: DEMO_OPENING_CASH_CENTS,
      movements: [],
      closedAt: null,
      countedCents: null,
    },
    closedShifts: [],
    catalogOverrides: products,
  });
}
