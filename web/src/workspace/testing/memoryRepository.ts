// A workspace repository in memory for tests: revision-checked like the real stores, with saves
// that can be made to fail.
import type { WorkspaceSnapshot } from '../../domain';
import type { WorkspaceRepository } from '../workspaceRepository';

export const MEMORY_STALE_TEXT = 'La revisión guardada es otra.';

export interface MemoryRepository extends WorkspaceRepository {
  /** The stored snapshot (a private copy), or null. */
  stored: WorkspaceSnapshot | null;
  loads: number;
  /** Every accepted write, in order: which operation and the revision it stored. */
  readonly writes: { operation: 'save' | 'restore'; revision: number }[];
  /** Makes the next save (or restore) fail with this error. */
  failNextSave(error: unknown): void;
  /** Makes the next load fail with this error. */
  failNextLoad(error: unknown): void;
}

export function createMemoryRepository(
  initial: WorkspaceSnapshot | null = null,
  options: { withRestore?: boolean } = {},
): MemoryRepository {
  const saveFailures: unknown[] = [];
  const loadFailures: unknown[] = [];

  const write = async (operation: 'save' | 'restore', snapshot: WorkspaceSnapshot, expectedRevision: number) => {
    if (saveFailures.length > 0) throw saveFailures.shift();
    if ((repository.stored?.revision ?? 0) !== expectedRevision) throw new Error(MEMORY_STALE_TEXT);
    repository.stored = structuredClone(snapshot);
    repository.writes.push({ operation, revision: snapshot.revision });
  };

  const repository: MemoryRepository = {
    stored: initial && structuredClone(initial),
    loads: 0,
    writes: [],
    failNextSave: (error) => saveFailures.push(error),
    failNextLoad: (error) => loadFailures.push(error),
    async load() {
      repository.loads += 1;
      if (loadFailures.length > 0) throw loadFailures.shift();
      return repository.stored && structuredClone(repository.stored);
    },
    storedRevision: async () => repository.stored?.revision ?? null,
    save: (snapshot, expectedRevision) => write('save', snapshot, expectedRevision),
  };
  if (options.withRestore) repository.restore = (snapshot, expectedRevision) => write('restore', snapshot, expectedRevision);
  return repository;
}
