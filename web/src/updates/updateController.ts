import { createStore, type StoreApi } from 'zustand/vanilla';
import { operationGuard, type OperationGuard, type Release } from '../shell';
import { updateClient, updateErrorText, type UpdateClient } from './updateClient';
import { loadUpdatePreferences, saveUpdatePreferences, type UpdatePreferences } from './updatePreferences';
import { clearedUpdateFields, defaultUpdateStatus, type UpdateChannel, type UpdateStatus } from './updateStatus';

export const OTHER_CHANNEL_ANSWER_TEXT = 'La respuesta pertenece a otro canal. Comprueba de nuevo la actualización.';
export const CHECK_BEFORE_DOWNLOAD_TEXT = 'Comprueba de nuevo la actualización antes de descargar.';
export const UPDATE_CHANGED_TEXT = 'La actualización cambió. Comprueba de nuevo la versión disponible.';
export const CHANNEL_CHANGE_REFUSED_TEXT = 'Espera a que termine la comprobación o descarga antes de cambiar de canal.';
/** Leaves the terminal time to settle before the first network check. */
export const FIRST_CHECK_DELAY_MS = 3_000;

export type UpdateControllerState = UpdateStatus & {
  initialized: boolean;
  automaticDownload: boolean;
  message: string | null;
};

export interface UpdateController {
  readonly store: StoreApi<UpdateControllerState>;
  initialize(): Promise<void>;
  check(automatic?: boolean): Promise<void>;
  download(): Promise<void>;
  install(): Promise<void>;
  /** Throws the refusal text while a step runs. */
  selectChannel(channel: UpdateChannel): void;
  setAutomaticDownload(flag: boolean): void;
  /** Subscribes to progress and schedules the first check; returns the holder's stop. */
  start(): Release;
  progress(status: UpdateStatus): void;
}

/**
 * The page's view of the update. A generation number, raised by every check
 * and channel change, makes any answer that arrives after them harmless.
 */
export function createUpdateController(
  client: UpdateClient = updateClient,
  guard: OperationGuard = operationGuard,
  preferences: UpdatePreferences = loadUpdatePreferences(),
  save: (preferences: UpdatePreferences) => void = saveUpdatePreferences,
): UpdateController {
  const store = createStore<UpdateControllerState>()(() => ({
    ...defaultUpdateStatus(preferences.channel),
    initialized: false,
    automaticDownload: preferences.automaticDownload,
    message: null,
  }));
  let running: Promise<void> | null = null;
  let initializing: Promise<void> | null = null;
  let generation = 0;
  let holders = 0;
  let unsubscribe: Release | null = null;
  let firstCheckTimer: ReturnType<typeof setTimeout> | null = null;
  let firstCheckDone = false;

  const apply = (status: UpdateStatus, expected: number) => {
    if (expected !== generation || status.channel !== store.getState().channel) return;
    store.setState({ ...clearedUpdateFields, ...defaultUpdateStatus(status.channel), ...status, initialized: true, message: null });
  };

  const fail = (error: unknown, expected: number) => {
    if (expected === generation) store.setState({ status: 'error', message: updateErrorText(error) });
  };

  // A second request joins the running one instead of starting its own.
  const exclusive = (task: () => Promise<void>): Promise<void> => {
    if (running !== null) return running;
    const current = task().finally(() => {
      if (running === current) running = null;
    });
    running = current;
    return current;
  };

  const initialize = (): Promise<void> => {
    if (store.getState().initialized) return Promise.resolve();
    if (initializing !== null) return initializing;
    const expected = generation;
    initializing = (async () => {
      try {
        const status = await client.status();
        if (status.status === 'unsupported') store.setState({ status: 'unsupported', initialized: true });
        else if (status.channel === store.getState().channel) apply(status, expected);
        // The record belongs to another channel's check; it is not this view's.
        else store.setState({ initialized: true });
      } catch (error) {
        if (expected === generation) store.setState({ initialized: true, status: 'error', message: updateErrorText(error) });
      } finally {
        initializing = null;
      }
    })();
    return initializing;
  };

  const downloadStep = async (expected: number) => {
    const { status, updateId, channel } = store.getState();
    if (status !== 'available' || updateId === undefined) throw new Error(CHECK_BEFORE_DOWNLOAD_TEXT);
    store.setState({ status: 'downloading', downloadedBytes: 0, message: null });
    const answer = await client.download(updateId);
    if (answer.channel !== channel || (answer.status !== 'error' && answer.updateId !== updateId)) {
      throw new Error(UPDATE_CHANGED_TEXT);
    }
    apply(answer, expected);
  };

  const cancelFirstCheck = () => {
    firstCheckDone = true;
    if (firstCheckTimer !== null) clearTimeout(firstCheckTimer);
    firstCheckTimer = null;
  };

  const check = (automatic = false): Promise<void> => {
    if (!automatic) cancelFirstCheck();
    return exclusive(async () => {
      await initialize();
      if (store.getState().status === 'unsupported') return;
      const expected = ++generation;
      const { channel } = store.getState();
      store.setState({ ...clearedUpdateFields, ...defaultUpdateStatus(channel), status: 'checking', message: null });
      try {
        const answer = await client.check(channel);
        if (answer.channel !== channel) throw new Error(OTHER_CHANNEL_ANSWER_TEXT);
        apply(answer, expected);
        const state = store.getState();
        // Only the automatic check downloads by itself; a manual one stops at "available".
        if (automatic && expected === generation && state.automaticDownload && state.status === 'available') {
          await downloadStep(expected);
        }
      } catch (error) {
        fail(error, expected);
      }
    });
  };

  const download = (): Promise<void> =>
    exclusive(async () => {
      const expected = generation;
      try {
        await downloadStep(expected);
      } catch (error) {
        fail(error, expected);
      }
    });

  const install = (): Promise<void> =>
    exclusive(async () => {
      const { status, updateId } = store.getState();
      if (status !== 'ready' || updateId === undefined) return;
      let release: Release | null = null;
      try {
        release = guard.acquireMaintenance();
        store.setState({ status: 'installing', message: null });
        await client.install(updateId);
        // The program ends with the installer; the maintenance stays held until then.
      } catch (error) {
        release?.();
        store.setState({ status: 'ready', message: updateErrorText(error) });
      }
    });

  const savePreferences = () => {
    const { channel, automaticDownload } = store.getState();
    save({ channel, automaticDownload });
  };

  const selectChannel = (channel: UpdateChannel) => {
    if (running !== null || store.getState().status === 'installing') throw new Error(CHANNEL_CHANGE_REFUSED_TEXT);
    if (channel === store.getState().channel) return;
    generation += 1;
    store.setState({ ...clearedUpdateFields, ...defaultUpdateStatus(channel), initialized: true, message: null });
    savePreferences();
  };

  const setAutomaticDownload = (flag: boolean) => {
    store.setState({ automaticDownload: flag });
    savePreferences();
  };

  // Events only move a running download's count forward; every other change comes with a command's answer.
  const progress = (status: UpdateStatus) => {
    const current = store.getState();
    if (current.status !== 'downloading' || status.status !== 'downloading') return;
    if (current.channel !== status.channel || current.updateId === undefined || current.updateId !== status.updateId) return;
    if (status.downloadedBytes < current.downloadedBytes) return;
    store.setState(
      status.totalBytes === undefined
        ? { downloadedBytes: status.downloadedBytes }
        : { downloadedBytes: status.downloadedBytes, totalBytes: status.totalBytes },
    );
  };

  const subscribe = () => {
    try {
      unsubscribe = client.listen(progress);
    } catch {
      // Without events the bar still moves with each command's answer.
    }
  };

  const start = (): Release => {
    holders += 1;
    if (holders === 1) {
      subscribe();
      if (!firstCheckDone) {
        firstCheckTimer = setTimeout(() => {
          firstCheckTimer = null;
          firstCheckDone = true;
          void check(true);
        }, FIRST_CHECK_DELAY_MS);
      }
    }
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      holders -= 1;
      if (holders !== 0) return;
      if (firstCheckTimer !== null) clearTimeout(firstCheckTimer);
      firstCheckTimer = null;
      unsubscribe?.();
      unsubscribe = null;
    };
  };

  return { store, initialize, check, download, install, selectChannel, setAutomaticDownload, start, progress };
}

/** The page's one update controller. */
export const updateController = createUpdateController();
