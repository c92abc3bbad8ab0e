// The live workspace's rows in the headless host: a document an earlier build stored whole is moved
// to rows on first start, and a workspace's changes survive a restart of the host.
import { randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { defaultActor } from '../domain';
import { MAX_SCOPED_BATCH_BYTES, MAX_SCOPED_PAYLOAD_BYTES, MOVE_BATCH_BYTES, ScopedStorage } from '../persistence';
import { installTestHost, requireTestHost, startTestHost } from '../shell/testHost';
import { Workspace } from '../workspace/workspace';
import { LiveWorkspaceRepository } from './liveWorkspaceRepository';
import { offlineScopeKey } from './offlineScope';
import { testScope } from './testing';
import { oldAudit, oldWorkspace } from './testing/oldWorkspace';

const IDENTIFIER = 'com.quolvane.orvix';
const KEY = `live-workspace:${offlineScopeKey(testScope())}`;
/** Audit entries of the old document: near the store's limit for one document. */
const AUDIT_ENTRIES = 80_000;
/** Moving that document through the sanitised host; the limit only guards against a hang on a busy machine. */
const NEAR_LIMIT_MOVE_TIMEOUT_MS = 900_000;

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
  it('moves an old document near the size limit in batches, read whole after a stop midway; then one audit entry is one row', { timeout: NEAR_LIMIT_MOVE_TIMEOUT_MS }, async () => {
    const home = mkdtempSync(join(tmpdir(), 'orvix-live-audit-'));
    const at = new Date().toISOString();
    const old = { ...oldWorkspace(), audit: oldAudit(AUDIT_ENTRIES, at) };
    const payload = JSON.stringify({ revision: 1, data: old });
    expect(Buffer.byteLength(payload)).toBeGreaterThan(MAX_SCOPED_BATCH_BYTES / 4);
    expect(Buffer.byteLength(payload)).toBeLessThan(MAX_SCOPED_PAYLOAD_BYTES);
    const seeding = startTestHost(IDENTIFIER, home);
    await seeding.call('save_scoped_state', { key: KEY, payload, expectedRevision: 0 });
    await seeding.stop();

    const host = installTestHost(IDENTIFIER, home);
    try {
      // The page stops after three batches.
      const stopped = new ScopedStorage();
      const saveMany = stopped.saveMany.bind(stopped);
      let batches = 0;
      stopped.saveMany = async (writes) => {
        if (batches === 3) throw new Error('detenido');
        batches += 1;
        await saveMany(writes);
      };
      await expect(new LiveWorkspaceRepository(testScope(), stopped).load()).rejects.toThrow('detenido');
      const storage = new ScopedStorage();
      expect((await storage.load(KEY))?.revision).toBe(1);
      expect(await storage.load(`${KEY}|head`)).toBeNull();

      const sizes: number[] = [];
      const counting = new ScopedStorage();
      const save = counting.saveMany.bind(counting);
      counting.saveMany = async (writes) => {
        sizes.push(writes.reduce((total, write) => total + write.key.length + JSON.stringify(write.envelope ?? '').length, 0));
        await save(writes);
      };
      const repository = new LiveWorkspaceRepository(testScope(), counting);
      const loaded = (await repository.load())!;
      expect(loaded).toEqual(old);
      expect(await storage.load(KEY)).toBeNull();
      for (const size of sizes) expect(size).toBeLessThanOrEqual(MOVE_BATCH_BYTES);

      const writes: string[][] = [];
      counting.saveMany = async (batch) => {
        writes.push(batch.map((write) => write.key.slice(KEY.length + 1)));
        await save(batch);
      };
      const added = { id: randomUUID(), at, actor: { ...defaultActor }, action: 'settings_saved', entityId: 'b1', detail: 'Configuración local' };
      const next = { ...loaded, revision: loaded.revision + 1, audit: [...loaded.audit, added] };
      await repository.save(next, old.revision);
      expect(writes).toEqual([[`audit:${added.id}`, 'head']]);
      expect((await new LiveWorkspaceRepository(testScope()).load())?.audit.at(-1)).toEqual(added);
    } finally {
      await host.stop();
      rmSync(home, { recursive: true, force: true });
    }
  });
});
