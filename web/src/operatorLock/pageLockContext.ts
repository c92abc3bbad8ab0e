import { appModeStore, uiStore, type AppModeState } from '../shell';
import type { OperatorLockOwner } from './owner';

export const SESSION_CHANGED_RETRY_TEXT = 'La sesión cambió. Vuelve a intentarlo.';

/** What the lock needs to know about the workspace at one moment. */
export interface OperatorLockContext {
  owner: OperatorLockOwner | null;
  /** Terminal mode may be entered or used by this owner now. */
  available: boolean;
  /** A `local` workspace that passes the base conditions: the exit action still runs there. */
  canExit: boolean;
  canConfigure: boolean;
  /** The workspace has pending saves or a workspace switch runs. */
  busy: boolean;
  orderId?: string;
  /** Grows at each workspace switch. */
  generation: number;
  /** Leaves terminal mode in the workspace first when it is still on there. */
  prepare(): Promise<void>;
  /** Present while a live workspace holds an unsent terminal order to take up again. */
  resume?: () => Promise<void>;
  start(): Promise<void>;
  exit(): Promise<void>;
}

/** The context while no workspace is active: nothing to enter, leave or configure, and no owner. */
export function lockContextWithoutWorkspace(appMode: AppModeState, closeModal: () => void): OperatorLockContext {
  const changed = () => new Error(SESSION_CHANGED_RETRY_TEXT);
  return {
    owner: null,
    available: false,
    canExit: false,
    canConfigure: false,
    busy: appMode.switching,
    generation: appMode.epoch,
    async prepare() {
      throw changed();
    },
    async start() {
      closeModal();
      throw changed();
    },
    async exit() {
      throw changed();
    },
  };
}

// The workspaces' code is not part of the start screens. The module that opens the page's workspaces
// hands the lock their context before it creates one; until then no workspace can be active.
let workspaceContext: (() => OperatorLockContext) | null = null;

/** Called by the module that opens the page's workspaces, before it creates any. */
export function providePageLockContext(context: () => OperatorLockContext): void {
  workspaceContext = context;
}

/** The page's lock context, computed on demand. */
export function operatorLockContext(): OperatorLockContext {
  return workspaceContext?.() ?? lockContextWithoutWorkspace(appModeStore.getState(), () => uiStore.getState().open(null));
}
