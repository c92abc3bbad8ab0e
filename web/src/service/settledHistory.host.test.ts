// Pruning of a large live workspace over the real native store: whatever the history left to prune,
// a change is saved, and pruning goes on at the changes after it.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { ScopedStorage } from '../persistence';
import { installTestHost, requireTestHost } from '../shell/testHost';
import { AUDIT_KEEP_COUNT } from '../workspace/settledHistory';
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

describe('pruning a large live workspace in the host', () => {
  it.each([105_000, 300_000])(
    'with %i audit entries every change is saved and pruning goes on at each',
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

        const workspace = new Workspace(new LiveWorkspaceRepository(testScope()), () => {
          throw new Error('the stored workspace was not found');
        });
        expect((await workspace.initialize()).audit).toHaveLength(entries);
        const lengths = [entries];
        for (let change = 1; change <= CHANGES; change += 1) {
          await workspace.editOrder((current) => ({ ...current, note: `cambio ${change}` }), true);
          lengths.push(workspace.store.getState().snapshot!.audit.length);
        }
        for (let change = 1; change <= CHANGES; change += 1) {
          expect(lengths[change]).toBeLessThan(lengths[change - 1]!);
          expect(lengths[change]).toBeGreaterThanOrEqual(AUDIT_KEEP_COUNT);
        }
        const storage = new ScopedStorage();
        const key = seeding.key;
        expect((await storage.load<{ currentOrder: { note: string } }>(`${key}|m:currentOrder`))?.data.currentOrder.note).toBe(`cambio ${CHANGES}`);
        expect(await storage.loadPrefix(`${key}|audit:`)).toHaveLength(lengths[CHANGES]!);
      } finally {
        await host.stop();
        rmSync(home, { recursive: true, force: true });
      }
    },
  );
});
