import { describe, expect, it } from 'vitest';
import type { WorkspaceSnapshot } from '../domain';
import { demoSnapshot } from './demoSnapshot';
import { RESTORE_NEEDS_LOCAL_MESSAGE, restoreLocalSnapshot, type RestorableWorkspace } from './snapshotRestore';
import { ORDER_SEQUENCE_MESSAGE } from './snapshotValidation';

/** One published snapshot changed the way the controller does: on a copy, saved as the next revision. */
function workspaceAt(snapshot: WorkspaceSnapshot) {
  const restores: WorkspaceSnapshot[] = [];
  const workspace: RestorableWorkspace & { snapshot: WorkspaceSnapshot; restores: WorkspaceSnapshot[] } = {
    snapshot,
    restores,
    async transact(change, options) {
      const { next, value } = change(structuredClone(workspace.snapshot));
      expect(options).toEqual({ restore: true });
      const saved = { ...next, revision: workspace.snapshot.revision + 1 };
      restores.push(saved);
      workspace.snapshot = saved;
      return value;
    },
  };
  return workspace;
}

const localSnapshot = (revision: number): WorkspaceSnapshot => ({ ...demoSnapshot(), mode: 'local', revision });

describe('restoreLocalSnapshot', () => {
  it('replaces a local workspace with the backup, saved as the next revision', async () => {
    const workspace = workspaceAt(localSnapshot(7));
    const backup = localSnapshot(2);
    backup.currentOrder.lines = [];
    await restoreLocalSnapshot(workspace, JSON.parse(JSON.stringify(backup)));
    expect(workspace.restores).toHaveLength(1);
    expect(workspace.snapshot).toEqual({ ...backup, revision: 8 });
  });

  it('checks the backup before any transaction', () => {
    const workspace = workspaceAt(localSnapshot(1));
    expect(() => restoreLocalSnapshot(workspace, { ...localSnapshot(1), nextOrderNumber: 1 })).toThrow(ORDER_SEQUENCE_MESSAGE);
    expect(workspace.restores).toEqual([]);
  });

  it.each([
    ['a demo workspace', { ...demoSnapshot(), revision: 3 }, localSnapshot(1)],
    ['a backup of another mode', localSnapshot(3), { ...demoSnapshot(), revision: 1 }],
  ])('refuses %s', async (_, current, backup) => {
    const workspace = workspaceAt(current);
    await expect(restoreLocalSnapshot(workspace, backup)).rejects.toThrow(RESTORE_NEEDS_LOCAL_MESSAGE);
    expect(workspace.snapshot).toBe(current);
  });
});
