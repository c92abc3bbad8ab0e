import type { WorkspaceSnapshot } from '../domain';
import type { OperationKind } from '../shell';

/** Where a workspace keeps its one snapshot; a save names the revision it replaces. */
export interface WorkspaceRepository {
  /** The stored snapshot, or null when none was ever saved. */
  load(): Promise<WorkspaceSnapshot | null>;
  /**
   * The stored snapshot's revision, or null when none was ever saved: read as the page's own work
   * between customers (a person's operation never waits for it), at the least cost the store allows.
   */
  storedRevision(): Promise<number | null>;
  /**
   * Stores the snapshot when the stored revision equals `expectedRevision`, else fails; `kind` is whom
   * the change runs for, as the operation guard counts its reads and writes (a person's when not given).
   */
  save(snapshot: WorkspaceSnapshot, expectedRevision: number, kind?: OperationKind): Promise<void>;
  /** The same for restoring a backup. */
  restore?(snapshot: WorkspaceSnapshot, expectedRevision: number): Promise<void>;
}
