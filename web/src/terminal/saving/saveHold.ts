import { useStore } from 'zustand';
import { createStore, type StoreApi } from 'zustand/vanilla';
import { ScopedStorage, storeRefusalKind, type StoreRefusalKind } from '../../persistence/scopedStorage';

/** Staff's reasons, by the kind of the store's refusal. A full disk reads as the native store says it. */
export const DISK_FULL_TEXT =
  'El disco de este equipo está lleno: no se pueden guardar los pedidos. Libera espacio en el disco y vuelve a intentarlo.';
export const STORE_BUSY_TEXT =
  'Otro programa tiene ocupados los datos de este equipo: no se pueden guardar los pedidos. Cierra los demás programas abiertos; si sigue igual, reinicia el equipo.';
export const SAVE_REFUSED_TEXT =
  'Este equipo no pudo leer ni guardar sus datos: no se pueden guardar los pedidos. Reinicia el equipo; si sigue igual, revisa su disco.';
const CANNOT_SAVE_TEXTS: Record<StoreRefusalKind, string> = {
  diskFull: DISK_FULL_TEXT,
  busy: STORE_BUSY_TEXT,
  storage: SAVE_REFUSED_TEXT,
};

/** Staff's reason when `failure` is a refusal of the store itself, which keeps the terminal from saving; null otherwise. */
export function cannotSaveReason(failure: unknown): string | null {
  const kind = storeRefusalKind(failure);
  return kind === null ? null : CANNOT_SAVE_TEXTS[kind];
}

/**
 * A small record every check saves again: a start that writes nothing else would not find out that
 * nothing can be saved (a full disk) before a customer's first tap.
 */
export const STORAGE_CHECK_KEY = 'orvix-storage-check:v1';
/** How often a terminal that cannot save checks again: the customer's screens return this soon after. */
export const SAVE_CHECK_RETRY_MS = 5_000;

/** Fails with the store's refusal when the terminal cannot save. */
export async function saveStorageCheck(storage: Pick<ScopedStorage, 'load' | 'save'>): Promise<void> {
  const revision = (await storage.load(STORAGE_CHECK_KEY))?.revision ?? 0;
  await storage.save(STORAGE_CHECK_KEY, { revision: revision + 1, data: {} }, revision);
}

export interface SaveHoldState {
  /** Why the terminal cannot save now; null while it can. */
  reason: string | null;
}

export interface SaveHold {
  readonly store: StoreApi<SaveHoldState>;
  /**
   * A customer's action failed with `failure`. Answers whether that is because the terminal cannot save:
   * the store itself refused the action (a small record may still fit a full disk), or it refuses the
   * check's record; known by the kind of the store's refusal, never by its text. Then the terminal is
   * held with staff's reason, and the check is made again every SAVE_CHECK_RETRY_MS until it saves.
   */
  judge(failure: unknown): Promise<boolean>;
}

/** What keeps a terminal that cannot save from its customers, over `storage`. */
export function createSaveHold(storage: Pick<ScopedStorage, 'load' | 'save'>): SaveHold {
  const store = createStore<SaveHoldState>()(() => ({ reason: null }));
  let retry: ReturnType<typeof setTimeout> | undefined;

  /**
   * Why the terminal cannot save, by the store's answer to the check's record; null once it saved, or
   * when something other than the store refused it (another window saved the record first).
   */
  const refusalOfCheck = async (): Promise<string | null> => {
    try {
      await saveStorageCheck(storage);
      return null;
    } catch (error) {
      return cannotSaveReason(error);
    }
  };

  const checkLater = () => {
    clearTimeout(retry);
    retry = setTimeout(() => {
      void refusalOfCheck().then((reason) => {
        store.setState({ reason });
        if (reason !== null) checkLater();
      });
    }, SAVE_CHECK_RETRY_MS);
  };

  return {
    store,
    async judge(failure) {
      if (store.getState().reason !== null) return true;
      const reason = cannotSaveReason(failure) ?? (await refusalOfCheck());
      if (reason === null) return false;
      store.setState({ reason });
      checkLater();
      return true;
    },
  };
}

/** The page's one hold; its checks are the page's own work, which never keeps staff waiting. */
export const pageSaveHold: SaveHold = createSaveHold(new ScopedStorage().inBackground());

/** Why the page's terminal cannot save now, or null. */
export function useSaveRefusal(): string | null {
  return useStore(pageSaveHold.store, (state) => state.reason);
}
