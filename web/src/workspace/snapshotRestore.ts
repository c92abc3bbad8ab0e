import { DomainError, type WorkspaceSnapshot } from '../domain';
import { validateSnapshot } from './snapshotValidation';

export const RESTORE_NEEDS_LOCAL_MESSAGE = 'Abre Zelto Gratis para restaurar su respaldo.';

/** What restoring needs of the workspace controller: one transaction saved through the repository's restore. */
export interface RestorableWorkspace {
  transact<T>(
    change: (draft: WorkspaceSnapshot) => { next: WorkspaceSnapshot; value: T },
    options: { restore: true },
  ): Promise<T>;
}

/**
 * Replaces a local workspace with a backup's snapshot. The backup is checked
 * before anything is queued; the current revision is kept so the controller
 * saves the restored snapshot as the next revision.
 */
export function restoreLocalSnapshot(workspace: RestorableWorkspace, value: unknown): Promise<void> {
  const restored = validateSnapshot(value);
  return workspace.transact(
    (draft) => {
      // A backup of another mode would turn the register's store into a workspace it cannot load.
      if (draft.mode !== 'local' || restored.mode !== 'local') throw new DomainError(RESTORE_NEEDS_LOCAL_MESSAGE);
      return { next: { ...restored, revision: draft.revision }, value: undefined };
    },
    { restore: true },
  );
}
