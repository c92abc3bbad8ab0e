// The workspace over the real scoped store: page code through the shell bridge to the headless host's
// `load_scoped_state` and `save_scoped_state`, and the host's SQLite file changed behind its back.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { parseRecord, workspaceSnapshotSchema, type WorkspaceSnapshot } from '../domain';
import { ScopedStorage } from '../persistence';
import { MAINTENANCE_HELD_TEXT, operationGuard } from '../shell';
import { installFakeShell, type FakeShell } from '../shell/testing';
import { HOST_PATH, requireTestHost, startTestHost, type TestHost } from '../shell/testHost';
import { testSnapshot } from './testing/snapshots';
import { Workspace } from './workspace';
import type { WorkspaceRepository } from './workspaceRepository';

const IDENTIFIER = 'com.quolvane.orvix';
const STALE_SAVE_TEXT = 'El estado cambió en otra ventana. Recupera la operación guardada.';

/** A workspace snapshot kept under one scoped-state key, checked against its schema when read. */
function scopedRepository(key: string): WorkspaceRepository {
  const storage = new ScopedStorage();
  return {
    async load() {
      const envelope = await storage.load(key);
      return envelope && parseRecord(workspaceSnapshotSchema, envelope.data);
    },
    storedRevision: async () => (await storage.load(key))?.revision ?? null,
    save: (snapshot: WorkspaceSnapshot, expectedRevision: number) =>
      storage.save(key, { revision: snapshot.revision, data: snapshot }, expectedRevision),
  };
}

function findDatabase(folder: string): string {
  for (const entry of readdirSync(folder, { recursive: true, withFileTypes: true })) {
    if (entry.isFile() && entry.name === 'zelto-demo.sqlite') return join(entry.parentPath, entry.name);
  }
  throw new Error(`no database under ${folder}`);
}

// Each test starts the native host: the limit only guards against a hang, never the machine's load.
describe('a workspace over the native scoped store', { timeout: 60_000 }, () => {
  let host: TestHost | undefined;
  let shell: FakeShell;
  let dataHome = '';
  let keyNumber = 0;
  let key = '';

  beforeAll(() => {
    if (!existsSync(HOST_PATH)) return;
    dataHome = mkdtempSync(join(tmpdir(), 'orvix-workspace-'));
    const started = startTestHost(IDENTIFIER, dataHome);
    host = started;
    shell = installFakeShell((command, args) => started.call(command, args));
  });

  // Without the host every test fails with the reason: a skipped suite would let a lost suite pass unseen.
  beforeEach(() => {
    requireTestHost();
    keyNumber += 1;
    key = `live-workspace:test-${keyNumber}`;
    shell.calls.length = 0;
  });

  afterEach(() => {
    expect(operationGuard.store.getState().active).toBe(0);
  });

  afterAll(async () => {
    shell?.remove();
    await host?.stop();
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  const commands = () => shell.calls.map((call) => call.command);

  it('initialises once and runs concurrent transactions strictly in order', async () => {
    const workspace = new Workspace(scopedRepository(key), () => testSnapshot({ revision: 0 }));
    await Promise.all([workspace.initialize(), workspace.initialize()]);
    expect(commands()).toEqual(['load_scoped_state', 'save_scoped_state']);
    expect(shell.calls[1]?.args).toMatchObject({ key, expectedRevision: 0 });

    const seen: number[] = [];
    const increment = async (draft: WorkspaceSnapshot) => {
      seen.push(draft.nextOrderNumber);
      return { next: { ...draft, nextOrderNumber: draft.nextOrderNumber + 1 }, value: draft.revision };
    };
    const revisions = await Promise.all(Array.from({ length: 6 }, () => workspace.transact(increment)));
    expect(revisions).toEqual([1, 2, 3, 4, 5, 6]);
    expect(seen).toEqual([2, 3, 4, 5, 6, 7]);
    expect(shell.calls.slice(2).map((call) => call.args.expectedRevision)).toEqual([1, 2, 3, 4, 5, 6]);

    const stored = await new ScopedStorage().load<WorkspaceSnapshot>(key);
    expect(stored?.revision).toBe(7);
    expect(stored?.data).toEqual(workspace.store.getState().snapshot);
    expect(workspace.store.getState()).toMatchObject({ pending: 0, error: null });
  });

  it('refuses at once under maintenance without reaching the native side', async () => {
    const workspace = new Workspace(scopedRepository(key), () => testSnapshot({ revision: 0 }));
    await workspace.initialize();
    shell.calls.length = 0;
    const release = operationGuard.acquireMaintenance();
    try {
      await expect(
        workspace.transact((draft) => ({ next: { ...draft, nextOrderNumber: 9 }, value: null })),
      ).rejects.toThrow(MAINTENANCE_HELD_TEXT);
    } finally {
      release();
    }
    expect(commands()).toEqual([]);
    expect(workspace.store.getState()).toMatchObject({ pending: 0, snapshot: { revision: 1 } });
  });

  it('takes up what another window saved first and makes its change over it', async () => {
    const first = new Workspace(scopedRepository(key), () => testSnapshot({ revision: 0 }));
    const second = new Workspace(scopedRepository(key), () => testSnapshot({ revision: 0 }));
    await first.initialize();
    await second.initialize();
    await second.transact((draft) => ({ next: { ...draft, nextOrderNumber: 50 }, value: null }));

    await first.transact((draft) => ({ next: { ...draft, nextOrderNumber: draft.nextOrderNumber + 10 }, value: null }));
    expect(first.store.getState()).toMatchObject({ error: null, pending: 0, snapshot: { revision: 3, nextOrderNumber: 60 } });
    expect((await new ScopedStorage().load<WorkspaceSnapshot>(key))?.data).toEqual(first.store.getState().snapshot);
  });

  it('refuses a save after the revision was raised in the database file itself', async () => {
    const workspace = new Workspace(scopedRepository(key), () => testSnapshot({ revision: 0 }));
    await workspace.initialize();
    const database = findDatabase(dataHome);
    execFileSync('sqlite3', [database, `UPDATE scoped_state SET revision = revision + 1 WHERE scope_key = '${key}';`]);

    await expect(
      workspace.transact((draft) => ({ next: { ...draft, nextOrderNumber: 70 }, value: null })),
    ).rejects.toBe(STALE_SAVE_TEXT);
    expect(workspace.store.getState()).toMatchObject({ error: STALE_SAVE_TEXT, snapshot: { revision: 1, nextOrderNumber: 2 } });
    const stored = execFileSync('sqlite3', [database, `SELECT revision FROM scoped_state WHERE scope_key = '${key}';`]);
    expect(stored.toString().trim()).toBe('2');
  });
});
