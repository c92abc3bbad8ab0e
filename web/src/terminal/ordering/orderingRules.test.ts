import { describe, expect, it } from 'vitest';
import { parseRecord, productSchema, type Product } from '../../domain';
import { demoProducts } from '../../workspace';
import { categoryIcon, matchingProducts, orderingCatalog } from './orderingCatalog';
import { orderingLayout } from './panelLayout';
import { idleSecondsLeft } from './idleClock';

describe('the panel docking rule', () => {
  // Sizes of the terminal's screens: landscape above and at the breakpoint, portrait, narrow phones.
  it.each([
    { size: [1920, 1080], panel: 'column', columns: 3, header: true, language: true, banner: false },
    { size: [1100, 900], panel: 'column', columns: 3, header: true, language: true, banner: false },
    { size: [1099, 900], panel: 'dock', columns: 2, header: false, language: true, banner: false },
    { size: [1080, 1920], panel: 'dock', columns: 2, header: false, language: true, banner: true },
    { size: [1920, 1920], panel: 'dock', columns: 2, header: false, language: true, banner: true },
    { size: [601, 500], panel: 'dock', columns: 2, header: false, language: true, banner: false },
    { size: [600, 900], panel: 'dock', columns: 2, header: false, language: false, banner: true },
    { size: [360, 740], panel: 'dock', columns: 2, header: false, language: false, banner: true },
  ])('$size.0×$size.1: $panel', ({ size: [width, height], panel, columns, header, language, banner }) => {
    expect(orderingLayout(width!, height!)).toEqual({
      panel,
      gridColumns: columns,
      headerTexts: header,
      languageMark: language,
      bannerStrip: banner,
    });
  });
});

describe('the menu order and filters', () => {
  const extra = (id: string, name: string): Product =>
    parseRecord(productSchema, { id, name, priceCents: 100, category: 'Otros', image: '/images/agua.webp', stock: 1, sku: id, barcode: '', tax: { kind: 'exempt' } });

  it('puts the demo favourites first and keeps the rest in catalogue order; elsewhere keeps the catalogue order', () => {
    const base = [extra('zeta', 'Zeta'), ...demoProducts(), extra('alfa', 'Alfa')];
    const state = { catalogOverrides: [], catalogDeletedIds: [], inventoryAdjustments: {} };
    expect(orderingCatalog({ ...state, mode: 'demo' }, base).map((product) => product.id).slice(0, 8)).toEqual([
      'americano', 'latte', 'capuchino', 'croissant', 'sandwich', 'agua', 'zeta', 'americano-g',
    ]);
    expect(orderingCatalog({ ...state, mode: 'local' }, base).map((product) => product.id)[0]).toBe('zeta');
  });

  it.each(['cafe', 'CAFÉ', '  café ', 'Americano'])('search %j finds "Café americano"', (search) => {
    expect(matchingProducts(demoProducts(), '', search).map((product) => product.name)).toContain('Café americano');
  });

  it('a category filters exactly; the search applies within it', () => {
    expect(matchingProducts(demoProducts(), 'Alimentos', 'sándwich').map((product) => product.id)).toEqual(['sandwich', 'sandwich-i']);
    expect(matchingProducts(demoProducts(), 'alimentos', '')).toEqual([]);
  });

  it.each([
    ['Bebidas calientes', 'coffee'],
    ['CAFÉ', 'coffee'],
    ['Comida', 'utensils'],
    ['Alimentos', 'utensils'],
    ['Postres', 'shopping-bag'],
  ])('category %j shows the %s icon', (category, icon) => {
    expect(categoryIcon(category)).toBe(icon);
  });

  it('counts idle seconds up, ending at 0 exactly 140 s after the last press', () => {
    expect([0, 119_000, 120_000, 120_001, 139_001, 140_000].map((elapsed) => idleSecondsLeft(elapsed, 0))).toEqual([140, 21, 20, 20, 1, 0]);
  });
});
