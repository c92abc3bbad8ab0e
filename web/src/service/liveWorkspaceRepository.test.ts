import { describe, expect, it } from 'vitest';
import { INVALID_REVISION_TEXT, STATE_CHANGED_TEXT } from '../persistence';
import { testSnapshot } from '../workspace/testing/snapshots';
import { LIVE_MODE_REQUIRED_MESSAGE, LiveWorkspaceRepository } from './liveWorkspaceRepository';
import { offlineScopeKey } from './offlineScope';
import { MemoryScopedStorage, testScope } from './testing';

describe('LiveWorkspaceRepository outside the shell', () => {
  it('keeps the snapshot as its own revision and refuses a stale or skipped one', async () => {
    const storage = new MemoryScopedStorage();
    const repository = new LiveWorkspaceRepository(testScope(), storage);
    expect(repository.storageKind).toBe('browser');
    const first = testSnapshot({ mode: 'live', revision: 1 });
    await repository.save(first, 0);
    expect(JSON.parse(storage.texts.get(`live-workspace:${offlineScopeKey(testScope())}`)!)).toEqual({ revision: 1, data: first });
    await expect(repository.save({ ...first, revision: 3 }, 1)).rejects.toThrow(INVALID_REVISION_TEXT);
    await repository.save({ ...first, revision: 2 }, 1);
    await expect(repository.save({ ...first, revision: 2 }, 1)).rejects.toThrow(STATE_CHANGED_TEXT);
    expect(await repository.load()).toEqual({ ...first, revision: 2 });
  });

  it.each(['demo', 'local'] as const)('refuses a %s snapshot before anything is stored', async (mode) => {
    const storage = new MemoryScopedStorage();
    await expect(new LiveWorkspaceRepository(testScope(), storage).save(testSnapshot({ mode, revision: 1 }), 0)).rejects.toThrow(
      LIVE_MODE_REQUIRED_MESSAGE,
    );
    expect(storage.saves).toBe(0);
  });

  it('fails on a stored document that is not a valid snapshot', async () => {
    const storage = new MemoryScopedStorage();
    const repository = new LiveWorkspaceRepository(testScope(), storage);
    storage.texts.set(repository.key, JSON.stringify({ revision: 1, data: { ...testSnapshot({ mode: 'live' }), version: 9 } }));
    await expect(repository.load()).rejects.toThrow();
  });
});
