import type { WorkspaceSnapshot } from '../domain';

/** Where a workspace keeps its one snapshot; a save names the revision it replaces. */
export interface WorkspaceRepository {
  /** The stored snapshot, or null when none was ever saved. */
  load(): Promise<WorkspaceSnapshot | null>;
  /** Stores the snapshot when the stored revision equals `expectedRevision`, else fails. */
  save(snapshot: WorkspaceSnapshot, expectedRevision: number): Promise<void>;
  /** The same for restoring a backup. */
  restore?(snapshot: WorkspaceSnapshot, expectedRevision: number): Promise<void>;
}
