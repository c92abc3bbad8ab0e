// Batches of scoped state through the page's adapter and the headless host: one transaction for every
// write, and prefix reads that keep to their prefix.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { installTestHost, requireTestHost } from '../shell/testHost';
import { ScopedStorage } from './scopedStorage';

const STALE_SAVE_TEXT = 'El estado cambió en otra ventana. Recupera la operación guardada.';
const envelope = (revision: number, data: Record<string, unknown> = {}) => ({ revision, data });

describe('scoped-state batches in the host', { timeout: 60_000 }, () => {
  const storage = new ScopedStorage();
  let host: { stop(): Promise<void> } | undefined;
  let dataHome = '';

  beforeAll(() => {
    requireTestHost();
    dataHome = mkdtempSync(join(tmpdir(), 'orvix-scoped-'));
    host = installTestHost('com.quolvane.orvix', dataHome);
  });

  afterAll(async () => {
    await host?.stop();
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  it('stores a batch whole or not at all, deletions included', async () => {
    await storage.saveMany([
      { key: 'w:order', envelope: envelope(1, { lines: 0 }), expectedRevision: 0 },
      { key: 'w:sale:1', envelope: envelope(1), expectedRevision: 0 },
    ]);
    // The stale write is the last one: the order's new revision and the deletion before it are undone.
    await expect(
      storage.saveMany([
        { key: 'w:order', envelope: envelope(2, { lines: 1 }), expectedRevision: 1 },
        { key: 'w:sale:1', envelope: null, expectedRevision: 1 },
        { key: 'w:sale:2', envelope: envelope(2), expectedRevision: 1 },
      ]),
    ).rejects.toBe(STALE_SAVE_TEXT);
    expect(await storage.loadPrefix('w:')).toEqual([
      { key: 'w:order', envelope: envelope(1, { lines: 0 }) },
      { key: 'w:sale:1', envelope: envelope(1) },
    ]);
    await storage.saveMany([
      { key: 'w:order', envelope: envelope(2, { lines: 1 }), expectedRevision: 1 },
      { key: 'w:sale:1', envelope: null, expectedRevision: 1 },
    ]);
    expect(await storage.loadPrefix('w:')).toEqual([{ key: 'w:order', envelope: envelope(2, { lines: 1 }) }]);
    await expect(storage.load('w:sale:1')).resolves.toBeNull();
  });

  it('reads only the keys under a prefix, whatever LIKE would make of it', async () => {
    const keys = ['p:a', 'p:b', 'p;a', 'p', 'p%a', 'p_a'];
    await storage.saveMany(keys.map((key) => ({ key, envelope: envelope(1, { key }), expectedRevision: 0 })));
    const under = async (prefix: string) => (await storage.loadPrefix(prefix)).map((entry) => entry.key);
    expect(await under('p:')).toEqual(['p:a', 'p:b']);
    expect(await under('p;')).toEqual(['p;a']);
    expect(await under('p%')).toEqual(['p%a']);
    expect(await under('p_')).toEqual(['p_a']);
    expect(await under('q')).toEqual([]);
  });
});
