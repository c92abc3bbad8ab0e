import { describe, expect, it } from 'vitest';
import { parseRecord, workspaceSnapshotSchema, type Product, type WorkspaceSnapshot } from '../domain';
import { LOCAL_CLASSIFICATION_MESSAGE } from './catalogClassificationEdits';
import {
  CATEGORY_NOT_EMPTY_MESSAGE,
  CLASSIFICATION_CHANGED_MESSAGE,
  CLASSIFICATION_GONE_MESSAGE,
  CLASSIFICATION_TEXT_MESSAGE,
  CURRENT_CATEGORY_MESSAGE,
  deleteClassification,
  derivedCategoryId,
  derivedSubcategoryId,
  DUPLICATE_CLASSIFICATION_MESSAGE,
  effectiveClassifications,
  MOVE_SUBCATEGORY_IN_USE_MESSAGE,
  saveClassification,
  SUBCATEGORY_NOT_EMPTY_MESSAGE,
} from './catalogClassifications';
import { fixedClock, product, workspace } from './catalogTestData';
import { CATALOG_IN_USE } from './productDelete';
import { createMemoryRepository } from './testing/memoryRepository';
import { Workspace } from './workspace';

const newId = fixedClock.newId;
const hot = { id: 'cat-hot', name: 'Calientes', description: '' };
const food = { id: 'cat-food', name: 'Comida', description: 'Cocina' };
const sweet = { id: 'sub-sweet', name: 'Dulces', description: '', categoryId: 'cat-food' };

// A local business with an explicit list and products that name classifications in their own spelling.
function local(products: Product[] = [], overrides: Record<string, unknown> = {}): WorkspaceSnapshot {
  return workspace({
    mode: 'local',
    catalogOverrides: products,
    catalogClassifications: { categories: [hot, food], subcategories: [sweet] },
    ...overrides,
  });
}

describe('effectiveClassifications', () => {
  it('derives categories and subcategories from product texts when nothing is stored', () => {
    const snapshot = workspace({
      mode: 'local',
      catalogOverrides: [
        product({ category: 'Bebidas', subcategory: 'Frías' }),
        product({ category: '  bebidas ', subcategory: 'FRÍAS ' }),
        product({ category: 'Café & Té' }),
        product({ category: '   ', subcategory: 'Sin categoría' }),
      ],
    });
    expect(effectiveClassifications(snapshot)).toEqual({
      categories: [
        { id: 'legacy-category:bebidas', name: 'Bebidas', description: '' },
        { id: `legacy-category:${encodeURIComponent('café & té')}`, name: 'Café & Té', description: '' },
      ],
      subcategories: [
        {
          id: `legacy-subcategory:${encodeURIComponent('["bebidas","frías"]')}`,
          name: 'Frías',
          description: '',
          categoryId: 'legacy-category:bebidas',
        },
      ],
    });
  });

  it('files product texts under stored entries of the same key', () => {
    const snapshot = local([product({ category: ' COMIDA', subcategory: 'dulces' }), product({ category: 'comida', subcategory: 'Salados' })]);
    const { categories, subcategories } = effectiveClassifications(snapshot);
    expect(categories).toEqual([hot, food]);
    expect(subcategories).toEqual([
      sweet,
      { id: derivedSubcategoryId('comida', 'salados'), name: 'Salados', description: '', categoryId: 'cat-food' },
    ]);
  });

  it('reads the demo base only in demo mode', () => {
    const base = [product({ category: 'Postres' })];
    expect(effectiveClassifications(workspace({ mode: 'demo' }), base).categories.map((entry) => entry.name)).toEqual(['Postres']);
    expect(effectiveClassifications(workspace({ mode: 'local' }), base).categories).toEqual([]);
  });
});

describe('saveClassification', () => {
  it.each([
    ['an empty name', { name: '' }],
    ['a blank name', { name: '   ' }],
    ['a name of 101 characters', { name: 'a'.repeat(101) }],
    ['a description of 256 characters', { name: 'Bebidas', description: 'd'.repeat(256) }],
    ['a name that is not text', { name: 7 }],
    ['no input', null],
  ])('refuses %s', (_, input) => {
    expect(() => saveClassification(local(), 'categories', input, undefined, [], newId)).toThrow(CLASSIFICATION_TEXT_MESSAGE);
  });

  it('accepts the longest texts once trimmed', () => {
    const { record } = saveClassification(local(), 'categories', { name: ` ${'n'.repeat(100)} `, description: `${'d'.repeat(255)}  ` }, undefined, [], newId);
    expect(record).toMatchObject({ name: 'n'.repeat(100), description: 'd'.repeat(255) });
  });

  const withDrinks = () => local([product({ category: 'Bebidas', subcategory: 'Frías' })]);
  it.each([
    ['an unknown id', 'categories', { name: 'Postres' }, 'cat-gone', CLASSIFICATION_CHANGED_MESSAGE],
    ['a category id given as a subcategory', 'subcategories', { name: 'X', categoryId: 'cat-food' }, 'cat-food', CLASSIFICATION_CHANGED_MESSAGE],
    ['a subcategory without a category', 'subcategories', { name: 'Tés' }, undefined, CURRENT_CATEGORY_MESSAGE],
    ['a subcategory of an unknown category', 'subcategories', { name: 'Tés', categoryId: 'cat-gone' }, undefined, CURRENT_CATEGORY_MESSAGE],
    ['a category named like a derived one', 'categories', { name: ' BEBIDAS ' }, undefined, DUPLICATE_CLASSIFICATION_MESSAGE],
    ['a category renamed onto another', 'categories', { name: 'comida' }, 'cat-hot', DUPLICATE_CLASSIFICATION_MESSAGE],
    ['a subcategory named like one in its category', 'subcategories', { name: 'dulces', categoryId: 'cat-food' }, undefined, DUPLICATE_CLASSIFICATION_MESSAGE],
  ] as const)('refuses %s', (_, kind, input, id, message) => {
    expect(() => saveClassification(withDrinks(), kind, input, id, [], newId)).toThrow(message);
  });

  it('creates entries with local ids, allowing one subcategory name in two categories', () => {
    const created = saveClassification(local(), 'subcategories', { name: 'Dulces', description: ' Pan ', categoryId: 'cat-hot' }, undefined, [], () => 'u-1');
    expect(created.record).toEqual({ id: 'local-subcategories-u-1', name: 'Dulces', description: 'Pan', categoryId: 'cat-hot' });
    expect(created.data.subcategories).toEqual([sweet, created.record]);
    const category = saveClassification(local(), 'categories', { name: 'Postres' }, undefined, [], () => 'u-2');
    expect(category.record.id).toBe('local-categories-u-2');
  });

  it('renames the category text of every product that used it, whatever its case and blanks', () => {
    const products = [
      product({ id: 'a', category: 'Bebidas' }),
      product({ id: 'b', category: '  bebidas ' }),
      product({ id: 'c', category: 'Bebidas frías' }),
    ];
    const snapshot = local(products);
    const id = derivedCategoryId('bebidas');
    const saved = saveClassification(snapshot, 'categories', { name: 'Drinks', description: 'Frías y calientes' }, id, [], newId);
    expect(saved.products.map((entry) => [entry.id, entry.category])).toEqual([['a', 'Drinks'], ['b', 'Drinks'], ['c', 'Bebidas frías']]);
    // The edited entry keeps its id and moves last.
    expect(saved.data.categories.at(-1)).toEqual({ id, name: 'Drinks', description: 'Frías y calientes' });
    expect(saved.data.categories.filter((entry) => entry.id === id)).toHaveLength(1);
  });

  it('renames the subcategory of its products only within its category', () => {
    const products = [
      product({ id: 'a', category: 'comida', subcategory: ' DULCES' }),
      product({ id: 'b', category: 'Calientes', subcategory: 'Dulces' }),
    ];
    const saved = saveClassification(local(products), 'subcategories', { name: 'Postres', categoryId: 'cat-food' }, 'sub-sweet', [], newId);
    expect(saved.products.map((entry) => [entry.id, entry.category, entry.subcategory])).toEqual([
      ['a', 'Comida', 'Postres'],
      ['b', 'Calientes', 'Dulces'],
    ]);
  });

  it('moves a subcategory to another category only while it is empty', () => {
    const move = { name: 'Dulces', categoryId: 'cat-hot' };
    const inUse = local([product({ category: 'Comida', subcategory: 'Dulces' })]);
    let refusal: unknown;
    try {
      saveClassification(inUse, 'subcategories', move, 'sub-sweet', [], newId);
    } catch (error) {
      refusal = error;
    }
    expect(refusal).toMatchObject({ message: MOVE_SUBCATEGORY_IN_USE_MESSAGE, status: 409, code: CATALOG_IN_USE });
    const moved = saveClassification(local(), 'subcategories', move, 'sub-sweet', [], newId);
    expect(moved.data.subcategories).toEqual([{ ...sweet, categoryId: 'cat-hot' }]);
  });
});

describe('deleteClassification', () => {
  it.each([
    ['an unknown category', 'categories', 'cat-gone', CLASSIFICATION_GONE_MESSAGE, undefined],
    ['a subcategory id given as a category', 'categories', 'sub-sweet', CLASSIFICATION_GONE_MESSAGE, undefined],
    ['a category with a stored subcategory', 'categories', 'cat-food', CATEGORY_NOT_EMPTY_MESSAGE, 409],
    ['a category with products', 'categories', 'cat-hot', CATEGORY_NOT_EMPTY_MESSAGE, 409],
    ['a category with only a derived subcategory', 'categories', derivedCategoryId('bebidas'), CATEGORY_NOT_EMPTY_MESSAGE, 409],
    ['a subcategory with products', 'subcategories', derivedSubcategoryId('bebidas', 'frías'), SUBCATEGORY_NOT_EMPTY_MESSAGE, 409],
  ] as const)('refuses %s', (_, kind, id, message, status) => {
    const snapshot = local([product({ category: ' calientes' }), product({ category: 'Bebidas', subcategory: 'Frías' })]);
    expect(() => deleteClassification(snapshot, kind, id, [])).toThrow(message);
    if (status) expect(() => deleteClassification(snapshot, kind, id, [])).toThrow(expect.objectContaining({ status, code: CATALOG_IN_USE }));
  });

  it('removes empty entries', () => {
    const withoutSweet = deleteClassification(local(), 'subcategories', 'sub-sweet', []);
    expect(withoutSweet).toEqual({ categories: [hot, food], subcategories: [] });
    expect(deleteClassification(local(), 'categories', 'cat-hot', []).categories).toEqual([food]);
  });
});

describe('Workspace classification methods', () => {
  async function ready(snapshot: WorkspaceSnapshot) {
    const repository = createMemoryRepository(snapshot);
    const controller = new Workspace(repository, () => snapshot);
    await controller.initialize();
    return { controller, repository };
  }

  it.each([
    ['a supervisor', { actor: { id: 's', name: 'Sara', role: 'supervisor' } }],
    ['an administrator in live mode', { mode: 'live' }],
  ])('refuses %s and saves nothing', async (_, overrides) => {
    const { controller, repository } = await ready(local([], overrides));
    await expect(controller.saveCatalogClassification('categories', { name: 'Postres' })).rejects.toThrow(LOCAL_CLASSIFICATION_MESSAGE);
    await expect(controller.deleteCatalogClassification('categories', 'cat-hot')).rejects.toThrow(LOCAL_CLASSIFICATION_MESSAGE);
    expect(repository.writes).toEqual([]);
  });

  it('stores the list and the renamed catalogue, taking demo base products into the stored ones', async () => {
    const base = [product({ id: 'latte', category: 'Bebidas' }), product({ id: 'bagel', category: 'Panadería' })];
    const { controller, repository } = await ready(workspace({ mode: 'demo', catalogDeletedIds: ['bagel'] }));
    const record = await controller.saveCatalogClassification('categories', { name: 'Cafetería' }, derivedCategoryId('bebidas'), base);
    const stored = parseRecord(workspaceSnapshotSchema, repository.stored);
    expect(stored.catalogClassifications?.categories).toEqual([record]);
    expect(stored.catalogOverrides.map((entry) => [entry.id, entry.category])).toEqual([['latte', 'Cafetería']]);
    expect(stored.audit.at(-1)).toMatchObject({ action: 'classification_saved', entityId: record.id, detail: 'Cafetería' });
  });

  it('deletes an empty entry with an audit entry naming its kind', async () => {
    const { controller, repository } = await ready(local());
    await controller.deleteCatalogClassification('subcategories', 'sub-sweet');
    const stored = parseRecord(workspaceSnapshotSchema, repository.stored);
    expect(stored.catalogClassifications).toEqual({ categories: [hot, food], subcategories: [] });
    expect(stored.audit.at(-1)).toMatchObject({ action: 'classification_deleted', entityId: 'sub-sweet', detail: 'subcategories' });
  });
});
