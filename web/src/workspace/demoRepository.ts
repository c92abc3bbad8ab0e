import type { WorkspaceSnapshot } from '../domain';
import { guardedInvoke, isNativeApp, type OperationKind } from '../shell';
import { validateSnapshot } from './snapshotValidation';

export const DEMO_STORAGE_KEY = 'quolvane-zelto:demo:v1';

export const NOT_DEMO_DATA_TEXT = 'Los datos no pertenecen a la demostración.';
export const DEMO_CANNOT_SAVE_OTHER_MODE_TEXT = 'La demostración no puede guardar una operación local o conectada.';
export const INVALID_SESSION_REVISION_TEXT = 'Revisión de sesión no válida';
export const DEMO_SESSION_CHANGED_TEXT = 'La sesión cambió en otra ventana. Recarga para recuperar los datos guardados.';

export type DemoStorageKind = 'sqlite' | 'browser';

/**
 * The demo workspace's store: the native demo state inside the desktop
 * shell, the browser's local storage outside it. Every load and save is
 * validated; a save names the revision it replaces.
 */
export class DemoWorkspaceRepository {
  /** Fixed when built, so one repository never mixes the two stores. */
  readonly storageKind: DemoStorageKind = isNativeApp() ? 'sqlite' : 'browser';

  async load(kind?: OperationKind): Promise<WorkspaceSnapshot | null> {
    const text =
      this.storageKind === 'sqlite' ? await guardedInvoke('load_demo_state', undefined, kind) : localStorage.getItem(DEMO_STORAGE_KEY);
    if (text === null || text === undefined) return null;
    if (typeof text !== 'string') throw new Error(NOT_DEMO_DATA_TEXT);
    const snapshot = validateSnapshot(JSON.parse(text));
    if (snapshot.mode !== 'demo') throw new Error(NOT_DEMO_DATA_TEXT);
    return snapshot;
  }

  /** The demo document is one text: its revision is read with it. */
  async storedRevision(): Promise<number | null> {
    return (await this.load('background'))?.revision ?? null;
  }

  async save(snapshot: WorkspaceSnapshot, expectedRevision: number, kind?: OperationKind): Promise<void> {
    const valid = validateSnapshot(snapshot);
    if (valid.mode !== 'demo') throw new Error(DEMO_CANNOT_SAVE_OTHER_MODE_TEXT);
    if (valid.revision !== expectedRevision + 1) throw new Error(INVALID_SESSION_REVISION_TEXT);
    const payload = JSON.stringify(valid);
    if (this.storageKind === 'sqlite') {
      await guardedInvoke('save_demo_state', { payload, expectedRevision }, kind);
      return;
    }
    // The browser's read and write are separate steps: this check narrows
    // the window for a stale save but cannot close it.
    const current = await this.load();
    if ((current?.revision ?? 0) !== expectedRevision) throw new Error(DEMO_SESSION_CHANGED_TEXT);
    localStorage.setItem(DEMO_STORAGE_KEY, payload);
  }
}
