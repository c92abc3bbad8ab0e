import type { WorkspaceSnapshot } from '../domain';

/** Clock and id source of catalogue operations; tests pass fixed ones. */
export interface CatalogClock {
  now(): string;
  newId(): string;
}

export const systemClock: CatalogClock = {
  now: () => new Date().toISOString(),
  newId: () => crypto.randomUUID(),
};

/** The snapshot's audit with one more entry at the end, written by the snapshot's actor. */
export function appendAudit(
  snapshot: WorkspaceSnapshot,
  clock: CatalogClock,
  action: string,
  entityId: string,
  detail: string,
): WorkspaceSnapshot['audit'] {
  return [...snapshot.audit, { id: clock.newId(), at: clock.now(), actor: { ...snapshot.actor }, action, entityId, detail }];
}
