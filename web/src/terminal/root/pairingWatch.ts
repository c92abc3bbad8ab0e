import type { OperatorLock } from '../../operatorLock';
import type { ServiceClient } from '../../service';
import type { OperationGuard, OperationKind } from '../../shell';
import type { Workspace } from '../../workspace';

export const PAIRING_CHECK_INTERVAL_MS = 60_000;
export const REVERIFY_BLOCK_TEXT = 'No se pudo verificar este Orvix. Revisa su conexión y vinculación.';

/** True while any dialog of the page is in the document. */
export function dialogInDocument(document: Document): boolean {
  return document.querySelector('[role="dialog"]') !== null;
}

/** What the re-verification uses; the root hands in the page's own. */
export interface PairingWatchDependencies {
  /** Fetches the device context as work of `kind`. */
  fetchContext(kind: OperationKind): Promise<unknown>;
  service: Pick<ServiceClient, 'verifyOrvixDeviceContext' | 'blockOrvixDevice'>;
  guard: Pick<OperationGuard, 'store'>;
  lock: Pick<OperatorLock, 'store'>;
  workspace(): Pick<Workspace, 'store' | 'refreshLive'>;
  document: Document;
}

export interface PairingWatch {
  /** One re-verification; skipped while another runs, after stop, and while an update or any operation runs. */
  verifyPairingTick(): Promise<void>;
  stop(): void;
}

/**
 * Only an idle screen takes the refreshed catalogue: a customer's lines, an open dialog, a pending save
 * or a lock operation keep what they show.
 */
function idleForRefresh({ lock, document }: PairingWatchDependencies, active: Pick<Workspace, 'store'>): boolean {
  const { pending, readOnlyReason, snapshot } = active.store.getState();
  if (pending > 0 || readOnlyReason !== undefined || snapshot === null) return false;
  if (snapshot.currentOrder.lines.length > 0) return false;
  if (lock.store.getState().pending) return false;
  return !dialogInDocument(document);
}

/** Checks every so often that the pairing still holds, and refreshes the catalogue when nobody is ordering. */
export function createPairingWatch(dependencies: PairingWatchDependencies): PairingWatch {
  const { fetchContext, service, guard } = dependencies;
  let running = false;
  let stopped = false;

  const verifyPairingTick = async () => {
    // A charge or checkout in flight holds a slot: its own replies judge the connection meanwhile.
    const { maintenance, active } = guard.store.getState();
    if (running || stopped || maintenance || active > 0) return;
    running = true;
    try {
      try {
        // The page's own check: an operator who enters the PIN meanwhile is not told to wait for it.
        const context = await fetchContext('background');
        if (stopped) return;
        service.verifyOrvixDeviceContext(context);
      } catch {
        if (!stopped) service.blockOrvixDevice(REVERIFY_BLOCK_TEXT);
        return;
      }
      const workspace = dependencies.workspace();
      if (!idleForRefresh(dependencies, workspace)) return;
      try {
        // Between customers, as the page's own work: staff opening terminal mode meanwhile are not refused.
        await workspace.refreshLive('background');
      } catch {
        // The catalogue stays as it was; the next tick tries again.
      }
    } finally {
      running = false;
    }
  };

  return {
    verifyPairingTick,
    stop: () => {
      stopped = true;
    },
  };
}
