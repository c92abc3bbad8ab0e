import { useStore } from 'zustand';
import { createStore, type StoreApi } from 'zustand/vanilla';
import { ScopedStorage } from '../../persistence/scopedStorage';
import { errorMessage } from '../../workspace/errorMessage';

/** The native store's answer to a write on a full disk. */
export const DISK_FULL_TEXT =
  'El disco de este equipo está lleno: no se pueden guardar los pedidos. Libera espacio en el disco y vuelve a intentarlo.';
/**
 * A small record every check saves again: a start that writes nothing else would not find out that
 * nothing can be saved (a full disk) before a customer's first tap.
 */
export const STORAGE_CHECK_KEY = 'orvix-storage-check:v1';
/** Shown to staff when the store's refusal says nothing. */
export const SAVE_REFUSED_TEXT = 'Este equipo no pudo guardar los pedidos.';
/** How often a terminal that cannot save checks again: the customer's screens return this soon after. */
export const SAVE_CHECK_RETRY_MS = 5_000;

/** Fails with the store's own text when the terminal cannot save. */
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
   * the store refuses the check's record, or the failure is a full disk (a small record may still fit).
   * Then the terminal is held, and the check is made again every SAVE_CHECK_RETRY_MS until it saves.
   */
  judge(failure: unknown): Promise<boolean>;
}

/** What keeps a terminal that cannot save from its customers, over `storage`. */
export function createSaveHold(storage: Pick<ScopedStorage, 'load' | 'save'>): SaveHold {
  const store = createStore<SaveHoldState>()(() => ({ reason: null }));
  let retry: ReturnType<typeof setTimeout> | undefined;

  /** The store's refusal of the check's record, or null once it saved. */
  const refusalOfCheck = async (): Promise<string | null> => {
    try {
      await saveStorageCheck(storage);
      return null;
    } catch (error) {
      return errorMessage(error) || SAVE_REFUSED_TEXT;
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
      const reason = (await refusalOfCheck()) ?? (errorMessage(failure) === DISK_FULL_TEXT ? DISK_FULL_TEXT : null);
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
