// @vitest-environment jsdom-after-start
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { WorkspaceSnapshot } from '../domain';
import { MAINTENANCE_HELD_TEXT, operationGuard } from '../shell';
import { installFakeShell, type FakeShell } from '../shell/testing';
import {
  DEMO_CANNOT_SAVE_OTHER_MODE_TEXT,
  DEMO_SESSION_CHANGED_TEXT,
  DEMO_STORAGE_KEY,
  DemoWorkspaceRepository,
  INVALID_SESSION_REVISION_TEXT,
  NOT_DEMO_DATA_TEXT,
} from './demoRepository';
import { demoSnapshot } from './demoSnapshot';
import { ORDER_SEQUENCE_MESSAGE } from './snapshotValidation';

function at(revision: number, snapshot: WorkspaceSnapshot = demoSnapshot()): WorkspaceSnapshot {
  return { ...snapshot, revision };
}

describe('DemoWorkspaceRepository in the browser', () => {
  beforeEach(() => localStorage.clear());

  it('starts empty, keeps the seed and reloads it unchanged', async () => {
    const repository = new DemoWorkspaceRepository();
    expect(repository.storageKind).toBe('browser');
    expect(await repository.load()).toBeNull();
    const seed = at(1);
    await repository.save(seed, 0);
    expect(await new DemoWorkspaceRepository().load()).toEqual(seed);
    const next = at(2, seed);
    next.currentOrder.lines.pop();
    await repository.save(next, 1);
    expect(await repository.load()).toEqual(next);
  });

  it('refuses stale saves and leaves the stored snapshot as it was', async () => {
    const repository = new DemoWorkspaceRepository();
    await repository.save(at(1), 0);
    const stored = localStorage.getItem(DEMO_STORAGE_KEY);
    await expect(repository.save(at(1), 0)).rejects.toThrow(DEMO_SESSION_CHANGED_TEXT);
    await expect(repository.save(at(3), 2)).rejects.toThrow(DEMO_SESSION_CHANGED_TEXT);
    expect(localStorage.getItem(DEMO_STORAGE_KEY)).toBe(stored);
  });

  it.each<[string, WorkspaceSnapshot, number, string]>([
    ['a connected workspace', { ...at(1), mode: 'live' }, 0, DEMO_CANNOT_SAVE_OTHER_MODE_TEXT],
    ['a revision that skips one', at(2), 0, INVALID_SESSION_REVISION_TEXT],
    ['a revision that repeats', at(1), 1, INVALID_SESSION_REVISION_TEXT],
    ['an invalid workspace', { ...at(1), nextOrderNumber: 428 }, 0, ORDER_SEQUENCE_MESSAGE],
  ])('writes nothing for %s', async (_, snapshot, expected, message) => {
    await expect(new DemoWorkspaceRepository().save(snapshot, expected)).rejects.toThrow(message);
    expect(localStorage.getItem(DEMO_STORAGE_KEY)).toBeNull();
  });

  it('reports stored data that is not a valid demo and keeps it', async () => {
    const repository = new DemoWorkspaceRepository();
    const local = JSON.stringify({ ...at(1), mode: 'local' });
    localStorage.setItem(DEMO_STORAGE_KEY, local);
    await expect(repository.load()).rejects.toThrow(NOT_DEMO_DATA_TEXT);
    // A save checks what is stored first.
    await expect(repository.save(at(2), 1)).rejects.toThrow(NOT_DEMO_DATA_TEXT);
    localStorage.setItem(DEMO_STORAGE_KEY, JSON.stringify({ ...at(1), nextOrderNumber: 1 }));
    await expect(repository.load()).rejects.toThrow(ORDER_SEQUENCE_MESSAGE);
    localStorage.setItem(DEMO_STORAGE_KEY, '{');
    await expect(repository.load()).rejects.toThrow(SyntaxError);
    expect(localStorage.getItem(DEMO_STORAGE_KEY)).toBe('{');
  });
});

describe('DemoWorkspaceRepository inside the shell', () => {
  let shell: FakeShell;
  let stored: string | null;
  beforeEach(() => {
    localStorage.clear();
    stored = null;
    shell = installFakeShell((command, args) => {
      if (command === 'load_demo_state') return stored;
      stored = args.payload as string;
      return null;
    });
  });
  afterEach(() => shell.remove());

  it('sends the validated snapshot text with the expected revision and reads it back', async () => {
    const repository = new DemoWorkspaceRepository();
    expect(repository.storageKind).toBe('sqlite');
    expect(await repository.load()).toBeNull();
    const seed = at(1);
    await repository.save(seed, 0);
    expect(shell.calls.map((call) => call.command)).toEqual(['load_demo_state', 'save_demo_state']);
    expect(shell.calls[1]!.args).toEqual({ payload: JSON.stringify(seed), expectedRevision: 0 });
    expect(await repository.load()).toEqual(seed);
    expect(localStorage.getItem(DEMO_STORAGE_KEY)).toBeNull();
  });

  it('stays with the store it was built for', async () => {
    const repository = new DemoWorkspaceRepository();
    shell.remove();
    await expect(repository.load()).rejects.toBe('Esta operación no está disponible en esta aplicación.');
  });

  it('sends nothing for a refused snapshot or during maintenance', async () => {
    const repository = new DemoWorkspaceRepository();
    await expect(repository.save({ ...at(1), mode: 'live' }, 0)).rejects.toThrow(DEMO_CANNOT_SAVE_OTHER_MODE_TEXT);
    const release = operationGuard.acquireMaintenance();
    try {
      await expect(repository.save(at(1), 0)).rejects.toThrow(MAINTENANCE_HELD_TEXT);
    } finally {
      release();
    }
    expect(shell.calls).toEqual([]);
  });
});
