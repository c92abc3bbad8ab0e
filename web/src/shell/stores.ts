import { createStore } from 'zustand/vanilla';
import { isNativeApp } from './bridge';
import { operationGuard } from './operationGuard';

export type WorkspaceMode = 'demo' | 'live' | 'local';
export type EntryScreen = 'booting' | 'pos';

export interface AppModeState {
  mode: WorkspaceMode;
  /** Raised by one each time the active workspace is replaced. */
  epoch: number;
  /** A switch of the active workspace is under way. */
  switching: boolean;
  /** "booting" while the start-up checks run; "pos" once the sales screens may be used. */
  entry: EntryScreen;
  hasLocalData: boolean;
  /** The active workspace controller; null means the demo workspace. */
  activeWorkspace: object | null;
}

/** Which workspace mode and entry screen the page is in; written by workspace switching. */
export const appModeStore = createStore<AppModeState>()(() => ({
  mode: 'demo',
  epoch: 0,
  switching: false,
  entry: isNativeApp() ? 'booting' : 'pos',
  hasLocalData: false,
  activeWorkspace: null,
}));

export type ToastKind = 'info' | 'success' | 'error';

export interface UiState {
  modal: string | null;
  toast: string | null;
  toastKind: ToastKind;
  /** Opens a modal (refused during maintenance) or, given null, closes it. */
  open(modal: string | null): void;
  notify(text: string, kind?: ToastKind): void;
  clearToast(): void;
}

/** The open modal and the current notice. */
export const uiStore = createStore<UiState>()((set) => ({
  modal: null,
  toast: null,
  toastKind: 'info',
  open(modal) {
    if (modal) operationGuard.assertAvailable();
    set({ modal });
  },
  notify(text, kind = 'info') {
    set({ toast: text, toastKind: kind });
  },
  clearToast() {
    set({ toast: null });
  },
}));
