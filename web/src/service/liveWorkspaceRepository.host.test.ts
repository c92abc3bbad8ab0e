// The live workspace's rows in the headless host: a document an earlier build stored whole is moved
// to rows on first start, and a workspace's changes survive a restart of the host.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { order, product, sale } from '../domain/testData';
import { ScopedStorage } from '../persistence';
import { installTestHost, requireTestHost, startTestHost } from '../shell/testHost';
import { openShift } from '../workspace/testing/sales';
import { testSnapshot } from '../workspace/testing/snapshots';
import { Workspace } from '../workspace/workspace';
import { LiveWorkspaceRepository } from './liveWorkspaceRepository';
import { offlineScopeKey } from './offlineScope';
import { testScope } from './testing';

const IDENTIFIER = 'com.quolvane.orvix';
const KEY = `live-workspace:${offlineScopeKey(testScope())}`;

/** A live workspace with history, as an earlier build kept it: sales, a held order and tombstones. */
function oldWorkspace() {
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

describe('the live workspace in the host', { timeout: 60_000 }, () => {
  let dataHome = '';
  beforeAll(() => {
    requireTestHost();
    dataHome = mkdtempSync(join(tmpdir(), 'orvix-live-rows-'));
  });
  afterAll(() => {
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  it('moves a document stored whole to rows on first start, and keeps a tap across a restart', async () => {
    const old = oldWorkspace();
    // What an earlier build saved: the whole document under the scope's key, revision after revision.
    const seeding = startTestHost(IDENTIFIER, dataHome);
    for (let revision = 1; revision <= old.revision; revision += 1) {
      const payload = JSON.stringify({ revision, data: { ...old, revision } });
      await seeding.call('save_scoped_state', { key: KEY, payload, expectedRevision: revision - 1 });
    }
    await seeding.stop();

    let host = installTestHost(IDENTIFIER, dataHome);
    try {
      const workspace = new Workspace(new LiveWorkspaceRepository(testScope()), () => {
        throw new Error('the stored workspace was not found');
      });
      expect(await workspace.initialize()).toEqual(old);
      const storage = new ScopedStorage();
      await expect(storage.load(KEY)).resolves.toBeNull();
      const rows = (await storage.loadPrefix(`${KEY}|`)).map((entry) => entry.key.slice(KEY.length + 1));
      expect(rows.filter((key) => key.startsWith('sales:'))).toHaveLength(30);
      expect(rows.filter((key) => key.startsWith('settledTombstones:'))).toHaveLength(5);
      expect(rows).toContain('heldOrders:' + old.heldOrders[0]!.id);
      expect(rows).toContain('m:currentOrder');
      expect(rows).toContain('head');

      await workspace.editOrder((current) => ({ ...current, note: 'sin azúcar' }), true);
      expect(workspace.store.getState().snapshot?.revision).toBe(13);
    } finally {
      await host.stop();
    }

    host = installTestHost(IDENTIFIER, dataHome);
    try {
      const reloaded = await new LiveWorkspaceRepository(testScope()).load();
      expect(reloaded).toEqual({ ...old, revision: 13, currentOrder: { ...old.currentOrder, note: 'sin azúcar' } });
    } finally {
      await host.stop();
    }
  });
});
