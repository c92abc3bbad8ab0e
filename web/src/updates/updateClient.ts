import { invoke, isNativeApp, listen } from '../shell';
import { unsupportedUpdateStatus, updateStatusSchema, type UpdateChannel, type UpdateStatus } from './updateStatus';

export const UPDATE_PROGRESS_EVENT = 'zelto-update-progress';
export const UPDATES_NEED_DESKTOP_TEXT = 'Las actualizaciones requieren Zelto para Windows.';
export const UPDATE_FAILED_TEXT = 'No se pudo comprobar la actualización. Puedes seguir usando Zelto.';

/** The shell calls the client needs; the page's own bridge unless a test gives another. */
export interface UpdateBridge {
  isNativeApp(): boolean;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

export interface UpdateClient {
  status(): Promise<UpdateStatus>;
  check(channel: UpdateChannel): Promise<UpdateStatus>;
  download(updateId: string): Promise<UpdateStatus>;
  install(updateId: string): Promise<void>;
  listen(callback: (status: UpdateStatus) => void): () => void;
}

/** The text an update failure shows. */
export function updateErrorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return UPDATE_FAILED_TEXT;
}

/** A malformed answer fails with the schema's own first complaint. */
function checkedStatus(value: unknown): UpdateStatus {
  const parsed = updateStatusSchema.safeParse(value);
  if (parsed.success) return parsed.data;
  throw new Error(parsed.error.issues[0]?.message ?? UPDATE_FAILED_TEXT);
}

/**
 * Update commands go to the bridge directly, not through the operation
 * guard: they neither count as operations nor are refused during the
 * maintenance the installation itself holds.
 */
export function createUpdateClient(bridge: UpdateBridge = { isNativeApp, invoke, listen }): UpdateClient {
  const native = bridge.isNativeApp;
  return {
    async status() {
      if (!native()) return unsupportedUpdateStatus;
      return checkedStatus(await bridge.invoke('get_zelto_update_status'));
    },
    async check(channel) {
      if (!native()) return unsupportedUpdateStatus;
      return checkedStatus(await bridge.invoke('check_zelto_update', { channel }));
    },
    async download(updateId) {
      if (!native()) throw new Error(UPDATES_NEED_DESKTOP_TEXT);
      return checkedStatus(await bridge.invoke('download_zelto_update', { updateId }));
    },
    async install(updateId) {
      if (!native()) throw new Error(UPDATES_NEED_DESKTOP_TEXT);
      await bridge.invoke('install_zelto_update', { updateId });
    },
    listen(callback) {
      if (!native()) return () => {};
      return bridge.listen(UPDATE_PROGRESS_EVENT, (payload) => {
        const parsed = updateStatusSchema.safeParse(payload);
        if (parsed.success) callback(parsed.data);
      });
    },
  };
}

export const updateClient = createUpdateClient();
