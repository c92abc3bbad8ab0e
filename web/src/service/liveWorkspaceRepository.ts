import type { WorkspaceSnapshot } from '../domain';
import { ScopedStorage } from '../persistence';
import { isNativeApp } from '../shell';
import { validateSnapshot, type DemoStorageKind, type WorkspaceRepository } from '../workspace';
import { offlineScopeKey, type OfflineScope } from './offlineScope';

export const LIVE_WORKSPACE_KEY_PREFIX = 'live-workspace:';
export const LIVE_MODE_REQUIRED_MESSAGE = 'La sesión comercial debe estar separada de la demostración';

/** The saved copy of the live workspace of one session, in scoped state under its scope's key. */
export class LiveWorkspaceRepository implements WorkspaceRepository {
  /** Fixed when built, as the demo repository's. */
  readonly storageKind: DemoStorageKind = isNativeApp() ? 'sqlite' : 'browser';
  readonly key: string;
  private readonly storage: ScopedStorage;

  constructor(scope: OfflineScope, storage: ScopedStorage = new ScopedStorage()) {
    this.key = LIVE_WORKSPACE_KEY_PREFIX + offlineScopeKey(scope);
    this.storage = storage;
  }

  async load(): Promise<WorkspaceSnapshot | null> {
    const envelope = await this.storage.load(this.key);
    return envelope && validateSnapshot(envelope.data);
  }

  async save(snapshot: WorkspaceSnapshot, expectedRevision: number): Promise<void> {
    if (snapshot.mode !== 'live') throw new Error(LIVE_MODE_REQUIRED_MESSAGE);
    const data = validateSnapshot(snapshot);
    await this.storage.save(this.key, { revision: data.revision, data }, expectedRevision);
  }
}
