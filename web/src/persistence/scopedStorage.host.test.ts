// Batches of scoped state through the page's adapter and the headless host: one transaction for every
// write, and prefix reads that keep to their prefix.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { installFakeShell } from '../shell/testing';
import { installTestHost, requireTestHost, startTestHost, type TestHost } from '../shell/testHost';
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

// A walk of more than one page is one committed state of its prefix: saves of other keys between its
// pages never make it start again, and saves under its prefix by another program on the same database
// make it start again instead of mixing rows from before and after them.
describe('prefix walks in the host', { timeout: 120_000 }, () => {
  const storage = new ScopedStorage();
  const ROW_FILL = 'x'.repeat(1_500_000);
  const KEYS = ['big:a', 'big:b', 'big:c'];
  // Three rows of 1.5 MB: two pages.
  const rowsAt = (round: number) =>
    KEYS.map((key) => ({ key, payload: JSON.stringify(envelope(round + 1, { round, fill: ROW_FILL })), expectedRevision: round }));
  const rounds = (entries: { envelope: { data: unknown } }[]) => entries.map((entry) => (entry.envelope.data as { round: number }).round);

  let dataHome = '';
  let host: TestHost | undefined;
  let other: TestHost | undefined;
  let removeShell = () => {};
  // Runs after each page of the walk is answered and before the page reads it.
  let betweenPages: (args: Record<string, unknown>) => Promise<void> = async () => {};
  const firstPages: unknown[] = [];

  beforeAll(async () => {
    requireTestHost();
    dataHome = mkdtempSync(join(tmpdir(), 'orvix-walk-'));
    host = startTestHost('com.quolvane.orvix', dataHome);
    const shell = installFakeShell(async (command, args) => {
      const reply = await host!.call(command, args);
      if (command === 'load_scoped_states') {
        if (args.after === null) firstPages.push(args.prefix);
        if ((reply as { next: unknown }).next !== null) await betweenPages(args);
      }
      return reply;
    });
    removeShell = () => shell.remove();
    await host.call('save_scoped_states', { writes: rowsAt(0) });
  });

  afterAll(async () => {
    removeShell();
    await host?.stop();
    await other?.stop();
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  it('completes in one walk while other keys are saved between every two pages', async () => {
    let taps = 0;
    betweenPages = async () => {
      await host!.call('save_scoped_state', { key: 'tap', payload: JSON.stringify(envelope(taps + 1)), expectedRevision: taps });
      taps += 1;
    };
    firstPages.length = 0;
    const loaded = await storage.loadPrefix('big:');
    expect(loaded.map((entry) => entry.key)).toEqual(KEYS);
    expect(rounds(loaded)).toEqual([0, 0, 0]);
    expect(taps).toBeGreaterThan(0);
    expect(firstPages).toHaveLength(1);
  });

  it('never mixes rows from before and after another program saved under the prefix', async () => {
    other = startTestHost('com.quolvane.orvix', dataHome);
    // The other program rewrites every row after the first page of the first two walks.
    let round = 0;
    betweenPages = async () => {
      if (round >= 2) return;
      await other!.call('save_scoped_states', { writes: rowsAt(round + 1) });
      round += 1;
    };
    firstPages.length = 0;
    const loaded = await storage.loadPrefix('big:');
    expect(rounds(loaded)).toEqual([2, 2, 2]);
    expect(firstPages).toHaveLength(3);
  });
});
