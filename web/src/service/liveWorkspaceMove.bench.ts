// The one-time move of a live workspace an earlier build kept whole, near the store's limit for one
// document, to rows through the headless host: from the first load to the snapshot in hand.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, bench, describe } from 'vitest';
import { benchOptions, QUICK_BENCH_ENV } from '../benchOptions';
import { ScopedStorage } from '../persistence';
import { installTestHost } from '../shell/testHost';
import { LIVE_WORKSPACE_KEY_PREFIX, LiveWorkspaceRepository } from './liveWorkspaceRepository';
import { offlineScopeKey } from './offlineScope';
import { testScope } from './testing';
import { oldAudit, oldWorkspace } from './testing/oldWorkspace';

/** Audit entries of the old document: about 19.75 MB in all. */
const AUDIT_ENTRIES = 80_000;
/** Each move takes seconds and needs a document of its own: a few, seeded beforehand (one for a quick run). */
const MOVES = process.env[QUICK_BENCH_ENV] === '1' ? 1 : 3;

const dataHome = mkdtempSync(join(tmpdir(), 'orvix-move-bench-'));
installTestHost('com.quolvane.orvix', dataHome);
afterAll(() => rmSync(dataHome, { recursive: true, force: true }));

const old = { ...oldWorkspace(), audit: oldAudit(AUDIT_ENTRIES, new Date().toISOString()) };
const bytes = Buffer.byteLength(JSON.stringify({ revision: 1, data: old }));
const storage = new ScopedStorage();
const scopes = Array.from({ length: MOVES }, (_, index) => testScope({ registerId: `register-move-${index}` }));
for (const scope of scopes) await storage.save(LIVE_WORKSPACE_KEY_PREFIX + offlineScopeKey(scope), { revision: 1, data: old }, 0);

describe('the one-time move of a live workspace kept whole by an earlier build, through the host', () => {
  bench(
    `${(bytes / 1_000_000).toFixed(2)} MB, ${AUDIT_ENTRIES} audit entries`,
    async () => {
      const scope = scopes.shift();
      if (!scope) throw new Error('no seeded document left to move');
      if ((await new LiveWorkspaceRepository(scope, storage).load())?.audit.length !== AUDIT_ENTRIES) throw new Error('the move lost entries');
    },
    { ...benchOptions(), warmupTime: 0, warmupIterations: 0, time: 0, iterations: MOVES },
  );
});
