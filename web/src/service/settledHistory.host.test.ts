// Pruning of a large live workspace over the real native store: whatever the history left to prune,
// a change is saved with none of it, and it drains in pieces once changes pause.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { ScopedStorage } from '../persistence';
import { installTestHost, requireTestHost } from '../shell/testHost';
import { AUDIT_KEEP_COUNT, SETTLED_DRAIN_MAX_WRITES } from '../workspace/settledHistory';
import { Workspace } from '../workspace/workspace';
import { LiveWorkspaceRepository } from './liveWorkspaceRepository';
import { testScope } from './testing';
import { oldAudit, oldWorkspace } from './testing/oldWorkspace';

const IDENTIFIER = 'com.quolvane.orvix';
const DAY_MS = 24 * 60 * 60 * 1000;
/** Entries younger than the audit's keep time: these stay whatever the count. */
const YOUNG_ENTRIES = 500;
/** Rows written per seeding batch, well inside one batch's limits. */
const SEED_BATCH = 50_000;
const CHANGES = 3;
/** Rows a change to the current order writes besides pruning: its member and the head. */
const CHANGE_ROWS = 2;
/** Pieces of the drain waited for once the changes pause, and how long at most (a loaded machine, a sanitised host). */
const DRAIN_PIECES = 2;
const DRAIN_WAIT_MS = 300_000;
const DRAIN_POLL_MS = 50;

describe('pruning a large live workspace in the host', () => {
  // Just over what one batch may write; the 300,000-entry backlog is the benchmark's (web/backlog).
  it.each([105_000])(
    'with %i audit entries every change is saved alone, and the backlog drains between changes',
    { timeout: 600_000 },
    async (entries) => {
      requireTestHost();
      const home = mkdtempSync(join(tmpdir(), 'orvix-prune-'));
      const host = installTestHost(IDENTIFIER, home);
      try {
        const old = new Date(Date.now() - 200 * DAY_MS).toISOString();
        const young = new Date(Date.now() - DAY_MS).toISOString();
        const audit = [...oldAudit(entries - YOUNG_ENTRIES, old), ...oldAudit(YOUNG_ENTRIES, young)];
        // Seeded as a workspace that grew entry by entry: each save writes only the entries it added.
        const seeding = new LiveWorkspaceRepository(testScope(), new ScopedStorage());
        const base = oldWorkspace();
        let revision = 0;
        for (let end = 0; end < audit.length; ) {
          end = Math.min(audit.length, end + SEED_BATCH);
          await seeding.save({ ...base, revision: revision + 1, audit: audit.slice(0, end) }, revision);
          revision += 1;
        }

        // Every batch saved is counted: a change's rows, and a drain piece's.
        const counting = new ScopedStorage();
        const batches: number[] = [];
        const saveMany = counting.saveMany.bind(counting);
        counting.saveMany = (writes) => {
          batches.push(writes.length);
          return saveMany(writes);
        };
        const workspace = new Workspace(new LiveWorkspaceRepository(testScope(), counting), () => {
          throw new Error('the stored workspace was not found');
        });
        expect((await workspace.initialize()).audit).toHaveLength(entries);
        const length = () => workspace.store.getState().snapshot!.audit.length;
        const lengths = [entries];
        for (let change = 1; change <= CHANGES; change += 1) {
          batches.length = 0;
          await workspace.editOrder((current) => ({ ...current, note: `cambio ${change}` }), true);
          lengths.push(length());
          expect(batches).toEqual([CHANGE_ROWS]);
        }
        expect(lengths).toEqual(lengths.map(() => entries));
        // Once the changes pause, pieces of the backlog are saved on their own.
        const paused = length();
        await expect.poll(length, { timeout: DRAIN_WAIT_MS, interval: DRAIN_POLL_MS }).toBeLessThanOrEqual(paused - DRAIN_PIECES * SETTLED_DRAIN_MAX_WRITES);
        expect(Math.max(...batches)).toBeLessThanOrEqual(SETTLED_DRAIN_MAX_WRITES + 1);
        // An order with a line stops the drain: what is stored is then what is published.
        await workspace.add(workspace.store.getState().snapshot!.catalogOverrides[0]!);
        await workspace.editOrder((current) => ({ ...current, note: 'al final' }), true);
        const storage = new ScopedStorage();
        const key = seeding.key;
        expect((await storage.load<{ currentOrder: { note: string } }>(`${key}|m:currentOrder`))?.data.currentOrder.note).toBe('al final');
        expect(await storage.loadPrefix(`${key}|audit:`)).toHaveLength(length());
        expect(length()).toBeGreaterThanOrEqual(AUDIT_KEEP_COUNT);
      } finally {
        await host.stop();
        rmSync(home, { recursive: true, force: true });
      }
    },
  );
});
