import { describe, expect, it, vi } from 'vitest';
import { activeWorkspace } from '../../liveWorkspace';
import { ASSISTANCE_CONTEXT_TEXT } from '../../operatorLock';
import type { CardTerminalIntentsApi } from '../../gateway';
import { Workspace } from '../../workspace';
import { createMemoryRepository } from '../../workspace/testing/memoryRepository';
import { testSnapshot } from '../../workspace/testing/snapshots';
import { checkoutDependencies, type CheckoutPrinting } from './checkoutWiring';
import { SESSION_UNAVAILABLE_TEXT, WORKSPACE_CHANGED_TEXT } from './orvixCheckoutController';

const printing: CheckoutPrinting = {
  deliverSaleReceipt: vi.fn(async () => {}),
  deliverCounterTicket: vi.fn(async () => {}),
  counterDeliveryContext: vi.fn(),
  receiptDeliveryContext: vi.fn(),
};
const terminal = {} as CardTerminalIntentsApi;

describe('the page wiring of a checkout', () => {
  it('belongs to the active workspace only, and reaches the service only through a live adapter', async () => {
    const page = checkoutDependencies(terminal, activeWorkspace(), printing);
    expect(() => page.assertWorkspace()).not.toThrow();
    await expect(page.assertMutable('order-1')).rejects.toThrow(SESSION_UNAVAILABLE_TEXT);

    const snapshot = testSnapshot();
    const other = checkoutDependencies(terminal, new Workspace(createMemoryRepository(snapshot), () => snapshot), printing);
    expect(() => other.assertWorkspace()).toThrow(WORKSPACE_CHANGED_TEXT);
  });

  it("asks the operator lock for this order's assistance and prints on the terminal's surface", async () => {
    const deps = checkoutDependencies(terminal, activeWorkspace(), printing);
    expect(() => deps.assertOperator('order-1')).toThrow(ASSISTANCE_CONTEXT_TEXT);
    const snapshot = testSnapshot();
    const sale = { id: 'sale-1' } as never;
    await deps.deliver(sale, snapshot);
    expect(printing.deliverSaleReceipt).toHaveBeenCalledWith(sale, snapshot, { surface: 'orvix' });
  });
});
