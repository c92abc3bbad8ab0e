import type { OperatorLock } from '../../operatorLock';
import { OPERATION_RUNNING_TEXT, type MaintenanceBlocker } from '../../shell';
import type { Workspace } from '../../workspace';

export const LEAVE_BEFORE_UPDATE_TEXT = 'Sal de Orvix antes de instalar una actualización.';
export const CLOSE_DIALOG_BEFORE_UPDATE_TEXT = 'Cierra el diálogo antes de instalar una actualización.';

function openDialogInDocument(document: Document): boolean {
  return document.querySelector('[role="dialog"][data-state="open"], dialog[open]') !== null;
}

export interface UpdateBlockerDependencies {
  lock: Pick<OperatorLock, 'store'>;
  /** Absent on the start screens, where no workspace has been opened. */
  workspace?: () => Pick<Workspace, 'store'>;
  document: Document;
}

/** The terminal's objection to installing an update now, or none. */
export function createUpdateBlocker({ lock, workspace, document }: UpdateBlockerDependencies): MaintenanceBlocker {
  return () => {
    const lockState = lock.store.getState();
    if (lockState.active) return LEAVE_BEFORE_UPDATE_TEXT;
    if ((workspace?.().store.getState().pending ?? 0) > 0 || lockState.pending) return OPERATION_RUNNING_TEXT;
    if (openDialogInDocument(document)) return CLOSE_DIALOG_BEFORE_UPDATE_TEXT;
    return null;
  };
}
