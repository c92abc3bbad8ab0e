import { operatorLock, type OperatorLock } from '../../operatorLock/operatorLock';
import { operatorLockContext, type OperatorLockContext } from '../../operatorLock/pageLockContext';
import { ScopedStorage } from '../../persistence/scopedStorage';
import type { OrvixDeviceClient, ServiceClient } from '../../service';
import { orvixDeviceClient } from '../../service/orvixDeviceClient';
import { errorMessage } from '../../workspace/errorMessage';
import { cannotSaveReason, saveStorageCheck } from '../saving';

export const START_CHECK_FAILED_TEXT = 'No se pudo verificar este Orvix.';
export const START_CHECK_BLOCK_TEXT = 'No se pudo verificar este Orvix. Los pedidos se conservaron.';

/** What the start check uses; the page's own unless a test gives others. */
export interface StartCheckDependencies {
  device: Pick<OrvixDeviceClient, 'status'> & { context(): Promise<unknown> };
  /** Installs the context and opens the paired register's live workspace. */
  enterWorkspace(deviceContext: unknown): Promise<unknown>;
  lock: Pick<
    OperatorLock,
    'store' | 'initialize' | 'configured' | 'canResume' | 'resume' | 'canEnter' | 'enter' | 'holdAtStart' | 'releaseStartHold'
  >;
  lockContext(): Pick<OperatorLockContext, 'owner'>;
  storage: Pick<ScopedStorage, 'load' | 'save'>;
}

async function checkDevice({ device, enterWorkspace, lock, lockContext, storage }: StartCheckDependencies): Promise<boolean> {
  const status = await device.status();
  if (!status.configured) return false;
  await saveStorageCheck(storage);
  await enterWorkspace(await device.context());
  await lock.initialize();
  const { owner } = lockContext();
  // An operator who stored a PIN for this register left the terminal to its customers: take that up again,
  // unless an operator left it with the PIN in this run (also before pairing again): that lasts until the
  // program ends.
  const { active, heldAtStart, leftWithPin } = lock.store.getState();
  if (owner !== null && lock.configured(owner) && (!active || heldAtStart) && !leftWithPin) {
    if (lock.canResume()) await lock.resume();
    else if (lock.canEnter()) await lock.enter();
  }
  return true;
}

/**
 * A start whose check fails while a PIN is stored leaves the terminal on the customers' side, held as
 * terminal mode holds it, never on the pairing screen: staff leave it with the PIN, or a later check
 * passes. Later checks are asked by staff at the screen, who are there: their failure holds nothing.
 */
async function checkOrHold(dependencies: StartCheckDependencies, atStart: boolean): Promise<boolean> {
  const { lock } = dependencies;
  try {
    const paired = await checkDevice(dependencies);
    lock.releaseStartHold();
    return paired;
  } catch (error) {
    // An unreadable lock holds the window anyway: a close is refused until the lock is known.
    if (atStart) await lock.holdAtStart().catch(() => {});
    throw error;
  }
}

/**
 * The start check: true when this computer is a paired terminal whose live workspace is open, false
 * when no identity is stored. Callers that arrive while a check runs share it.
 */
export function createStartCheck(dependencies: StartCheckDependencies): () => Promise<boolean> {
  let running: Promise<boolean> | null = null;
  let started = false;
  return () => {
    if (running !== null) return running;
    const run: Promise<boolean> = checkOrHold(dependencies, !started).finally(() => {
      if (running === run) running = null;
    });
    running = run;
    started = true;
    return run;
  };
}

/** The service client once a check has opened the live workspace. */
let enteredService: Pick<ServiceClient, 'blockOrvixDevice'> | null = null;

export const bootstrapOrvixDevice: () => Promise<boolean> = createStartCheck({
  device: orvixDeviceClient,
  // The live workspace's code comes only when there is a paired terminal to open.
  enterWorkspace: async (deviceContext) => {
    const [{ enterOrvixDeviceWorkspace }, { serviceClient }] = await Promise.all([
      import('../../liveWorkspace'),
      import('../../service/serviceClient'),
    ]);
    enteredService = serviceClient;
    return enterOrvixDeviceWorkspace(deviceContext);
  },
  lock: operatorLock,
  lockContext: operatorLockContext,
  storage: new ScopedStorage(),
});

/** Where a start check writes its outcome; nothing is written once the screen is gone. */
export interface StartCheckView {
  mounted(): boolean;
  begin(): void;
  paired(paired: boolean): void;
  failed(message: string): void;
  /** Clears the busy and booting flags. */
  settled(): void;
}

export interface StartCheckRunner {
  check(): Promise<boolean>;
  /** Disables service writes; does nothing without an installed device context. */
  block(message: string): void;
}

export const pageStartCheckRunner: StartCheckRunner = {
  check: bootstrapOrvixDevice,
  // Only a check that opened the workspace can have installed a device context to block.
  block: (message) => enteredService?.blockOrvixDevice(message),
};

/** Runs the start check for the root: at mount, on the retry buttons and after an activation. */
export async function runStartCheck(runner: StartCheckRunner, view: StartCheckView): Promise<void> {
  if (view.mounted()) view.begin();
  try {
    const paired = await runner.check();
    if (view.mounted()) view.paired(paired);
  } catch (error) {
    runner.block(START_CHECK_BLOCK_TEXT);
    // A store that cannot save is named in staff's words, never in the store's own.
    if (view.mounted()) view.failed(cannotSaveReason(error) ?? (errorMessage(error) || START_CHECK_FAILED_TEXT));
  } finally {
    if (view.mounted()) view.settled();
  }
}
