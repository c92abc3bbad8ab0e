import { describe, expect, it } from 'vitest';
import { currentOrderTotals, productSchema } from '../domain';
import { DEMO_CATALOG_KEY, demoCatalogSource } from './demoCatalog';
import { demoScopes, demoSnapshot } from './demoSnapshot';
import { validateSnapshot } from './snapshotValidation';

describe('demoSnapshot', () => {
  it('starts the café with order 428 of 45,100 centavos and an open shift', () => {
    const snapshot = demoSnapshot();
    expect(validateSnapshot(JSON.parse(JSON.stringify(snapshot)))).toEqual(snapshot);
    expect(snapshot).toMatchObject({ version: 1, mode: 'demo', revision: 0, nextOrderNumber: 429, heldOrders: [], sales: [] });
    const order = snapshot.currentOrder;
    expect(order.number).toBe(428);
    expect(order.scope).toEqual(demoScopes[0]);
    expect(order.lines.map((line) => [line.product.id, line.quantity])).toEqual([
      ['americano', 2],
      ['croissant', 1],
      ['latte', 1],
      ['sandwich', 1],
      ['capuchino', 1],
      ['agua', 1],
    ]);
    expect(currentOrderTotals(order.lines, order.discount).totalCents).toBe(45100);
    expect(snapshot.currentShift).toMatchObject({ scope: demoScopes[0], openingCents: 50000, movements: [], closedAt: null });
    expect(snapshot.closedShifts).toEqual([]);
  });

  it('lists the twelve products with their codes and pictures', () => {
    const products = demoSnapshot().catalogOverrides;
    expect(products).toHaveLength(12);
    expect(products[0]).toEqual(
      productSchema.parse({
        id: 'americano',
        name: 'Café americano',
        priceCents: 4900,
        category: 'Bebidas',
        image: '/images/americano.webp',
        stock: 40,
        sku: 'DEMO-001',
        barcode: '7501000000001',
        tax: { kind: 'included', basisPoints: 1600 },
      }),
    );
    expect(products[11]).toMatchObject({ id: 'latte-g', sku: 'DEMO-012', barcode: '7501000000012', image: '/images/latte.webp' });
  });

  it('gives each workspace its own shift and order identities', () => {
    const [first, second] = [demoSnapshot(), demoSnapshot()];
    expect(first.currentShift!.id).not.toBe(second.currentShift!.id);
    expect(first.currentOrder.id).not.toBe(second.currentOrder.id);
  });

  it('offers the products and customers as a local catalogue that callers cannot alter', async () => {
    expect(demoCatalogSource).toMatchObject({ key: DEMO_CATALOG_KEY, source: 'local' });
    const products = await demoCatalogSource.list();
    expect(products.map((product) => product.id)).toEqual(demoSnapshot().catalogOverrides.map((product) => product.id));
    products[0]!.priceCents = 1;
    expect((await demoCatalogSource.list())[0]!.priceCents).toBe(4900);

    const customers = await demoCatalogSource.customers();
    expect(customers.map((customer) => customer.id)).toHaveLength(4);
    expect(customers[0]!.id).toBe('public');
    expect(customers.filter((customer) => customer.creditEnabled && customer.creditLimitCents === 500000 && customer.email)).toHaveLength(1);
  });
});
