// A live workspace as an earlier build kept it, whole under one key: for the move's host tests and bench.
import { randomUUID } from 'node:crypto';
import { defaultActor, type AuditEntry, type WorkspaceSnapshot } from '../../domain';
import { order, product, sale } from '../../domain/testData';
import { openShift } from '../../workspace/testing/sales';
import { testSnapshot } from '../../workspace/testing/snapshots';

/** A live workspace with history: sales, a held order and tombstones. */
export function oldWorkspace(): WorkspaceSnapshot {
  const shift = openShift();
  const sales = Array.from({ length: 30 }, (_, index) => {
    const sold = order({ number: 40 - index });
    return sale({ mode: 'live', idempotencyKey: `live:${String(sold.id)}`, order: sold, shiftId: shift.id, remoteDocumentId: `doc-${index}` });
  });
  const tombstones = Array.from({ length: 5 }, (_, index) => ({
    key: `live:old-${index}`,
    status: 'paid',
    documentId: `doc-old-${index}`,
    settledAt: new Date(Date.now() - 24 * 60 * 60 * 1000).toISOString(),
  }));
  return testSnapshot({
    mode: 'live',
    revision: 12,
    nextOrderNumber: 50,
    currentShift: shift,
    currentOrder: order({ number: 45 }),
    heldOrders: [order({ number: 44 })],
    catalogOverrides: [product({ id: 'cafe', name: 'Café', stock: 20 })],
    sales,
    settledTombstones: tombstones,
  });
}

/** `count` audit entries of catalogue changes, all at `at`. */
export function oldAudit(count: number, at: string): AuditEntry[] {
  return Array.from({ length: count }, (_, index) => ({
    id: randomUUID(),
    at,
    actor: { ...defaultActor },
    action: 'product_saved',
    entityId: `producto-${index}`,
    detail: 'Café de olla 16 oz',
  }));
}
