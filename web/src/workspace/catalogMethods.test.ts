import { describe, expect, it } from 'vitest';
import { product, testUuid, workspace as catalogWorkspace } from './catalogTestData';
import { availableStock, catalogProduct } from './catalogView';
import { createMemoryRepository } from './testing/memoryRepository';
import { Workspace } from './workspace';

// The catalogue operations as the screens call them: each one transaction of the controller.
describe('Workspace catalogue methods', () => {
  async function ready() {
    const initial = { ...catalogWorkspace({ inventoryAdjustments: { latte: -3 } }), revision: 1 };
    const repository = createMemoryRepository(initial);
    const workspace = new Workspace(repository, () => initial);
    await workspace.initialize();
    return { workspace, repository };
  }
  const latte = product({ id: 'latte', stock: 40, costCents: 1000 });
  const request = { requestId: testUuid(), productDocumentId: 'latte', kind: 'out', quantity: 7, reason: 'Merma' };

  it('records a movement once, saves it, and answers a repeat without saving', async () => {
    const { workspace, repository } = await ready();
    const movement = await workspace.stockMovement(request, [latte]);
    expect(movement).toMatchObject({ quantityBefore: 37, quantityAfter: 30, delta: -7 });
    const saved = workspace.store.getState().snapshot!;
    expect(availableStock(saved, catalogProduct(saved, 'latte', [latte])!)).toBe(30);
    await expect(workspace.stockMovement(request, [latte])).resolves.toEqual(movement);
    expect(repository.writes.map((write) => write.revision)).toEqual([2]);
  });

  it('saves a product and deletes it again in the demo catalogue', async () => {
    const { workspace } = await ready();
    const saved = await workspace.upsertProduct(product({ id: 'tarta', name: 'Tarta', stock: 5 }));
    expect(catalogProduct(workspace.store.getState().snapshot!, 'tarta')).toMatchObject({ name: 'Tarta' });
    await workspace.deleteProduct(saved.id);
    expect(catalogProduct(workspace.store.getState().snapshot!, 'tarta')).toBeUndefined();
    expect(workspace.catalogNeedsRefresh).toBe(false);
  });
});
