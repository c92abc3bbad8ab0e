import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { useResolvedTheme } from '../../ui/theme';
import { errorMessage } from '../../workspace/errorMessage';
import { useContextMenuBlock } from '../mode/contextMenuBlock';
import { useCloseGuard } from '../mode/useCloseGuard';
import { useWindowHold } from '../mode/useWindowHold';
import { SAVE_CHECK_RETRY_MS } from '../saving';
import type { SettingsSectionName } from './pairedServices';
import { PairingScreen, type PairingForm } from './PairingScreen';
import { useRootServices } from './rootServices';
import { StaffScreen } from './StaffScreen';
import { runStartCheck } from './startCheck';
import { PRODUCT_NAME, StartupSplash } from './StartupSplash';
import { createUpdateBlocker } from './updateBlocker';

// A paired terminal's screens and everything beneath them come once a start check finds the pairing: a
// terminal that starts on the pairing or staff screen never loads them.
// The PIN dialog and its dialog frame come when staff ask for it.
const OperatorUnlockDialog = lazy(() =>
  import('../../ui/OperatorUnlockDialog').then(({ OperatorUnlockDialog }) => ({ default: OperatorUnlockDialog })),
);
const PairedTerminal = lazy(() => import('./PairedTerminal').then(({ PairedTerminal }) => ({ default: PairedTerminal })));

export const SLOW_START_MS = 800;
export const DEFAULT_TERMINAL_NAME = 'Orvix 1';
export const ACTIVATION_FAILED_TEXT = 'No se pudo vincular este Orvix.';

/** The terminal page: the start check, the pairing screen and, once paired, terminal mode and its settings. */
export function OrvixRoot() {
  const services = useRootServices();
  const { lock, guard, device } = services;
  const theme = useResolvedTheme();
  const [booting, setBooting] = useState(true);
  const [slow, setSlow] = useState(false);
  const [paired, setPaired] = useState(false);
  const [busy, setBusy] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [form, setForm] = useState<PairingForm>({ code: '', name: DEFAULT_TERMINAL_NAME });
  const [section, setSection] = useState<SettingsSectionName>('presentation');
  const mounted = useRef(true);
  const lockState = useStore(lock.store);

  useCloseGuard();
  useWindowHold();
  useContextMenuBlock();

  // A check made again on its own keeps the reason on screen until it has an answer.
  const startCheck = useCallback(
    (again = false) =>
      runStartCheck(services.startCheck, {
        mounted: () => mounted.current,
        begin: () => {
          setBusy(true);
          if (!again) setError(null);
        },
        paired: setPaired,
        failed: setError,
        settled: () => {
          setBusy(false);
          setBooting(false);
        },
      }),
    [services.startCheck],
  );

  useEffect(() => {
    mounted.current = true;
    document.title = PRODUCT_NAME;
    // Read at once, so a terminal left in terminal mode is known before the check ends.
    lock.initialize().catch(() => {});
    const slowTimer = setTimeout(() => setSlow(true), SLOW_START_MS);
    void startCheck().finally(() => clearTimeout(slowTimer));
    return () => {
      mounted.current = false;
      clearTimeout(slowTimer);
    };
  }, [lock, startCheck]);

  // A held start checks again on its own, as a running terminal that cannot save does: once it passes,
  // terminal mode comes back without staff. The next check waits for the last one's answer, so a service
  // that keeps a check open never gathers several at once.
  const heldAtStart = lockState.heldAtStart;
  useEffect(() => {
    if (!heldAtStart) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const checkLater = () => {
      timer = setTimeout(async () => {
        if (!lock.store.getState().pending) await startCheck(true);
        if (!stopped) checkLater();
      }, SAVE_CHECK_RETRY_MS);
    };
    checkLater();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [heldAtStart, lock, startCheck]);

  // The paired terminal adds its workspace's saves to this objection.
  useEffect(() => guard.registerBlocker(createUpdateBlocker({ lock, document })), [guard, lock]);

  // Outside the paired shell the window follows the stored terminal mode: a terminal that cannot start
  // stays full screen for its customers until an operator leaves with the PIN.
  const lockKnown = lockState.initialized;
  const storedTerminalMode = lockState.active;
  useEffect(() => {
    if (paired || !lockKnown) return;
    services.window.setOrvixMode(storedTerminalMode).catch(() => {});
  }, [paired, lockKnown, storedTerminalMode, services.window]);

  const activate = () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    device.activate(form.code, form.name).then(
      () => startCheck(),
      (failure: unknown) => {
        if (!mounted.current) return;
        setError(errorMessage(failure) || ACTIVATION_FAILED_TEXT);
        setBusy(false);
      },
    );
  };

  // A refused code is no longer the one on screen once the code is edited.
  const editForm = (next: PairingForm) => {
    if (next.code !== form.code) setError(null);
    setForm(next);
  };

  // The paired terminal asks this only when nothing holds the terminal.
  const pairAgain = () => {
    setForm((current) => ({ ...current, code: '' }));
    setError(null);
    setPaired(false);
  };

  if (booting) return <StartupSplash slow={slow} theme={theme} />;

  if (paired) {
    // Until its code is there the start-up logo stays, as it was while the check ran.
    return (
      <Suspense fallback={<StartupSplash slow={slow} theme={theme} />}>
        <PairedTerminal section={section} busy={busy} onSection={setSection} onRetry={() => void startCheck()} onPairAgain={pairAgain} />
      </Suspense>
    );
  }

  const unlockDialog = lockState.active && lockState.unlockRequired && (
    <OperatorUnlockDialog
      lock={{
        pending: lockState.pending,
        error: lockState.error,
        assistanceRequest: lockState.assistanceRequest,
        unlock: (pin) => lock.unlock(pin),
        authorizeAssistance: (pin, orderId) => lock.authorizeAssistance(pin, orderId),
        cancelUnlock: () => lock.cancelUnlock(),
      }}
    />
  );

  if (lockState.active) {
    return (
      <>
        <StaffScreen busy={busy} lockPending={lockState.pending} error={error} onRetry={() => void startCheck()} onOperator={() => lock.requestUnlock()} />
        <Suspense fallback={null}>{unlockDialog}</Suspense>
      </>
    );
  }

  return <PairingScreen form={form} busy={busy} error={error} onChange={editForm} onSubmit={activate} onVerify={() => void startCheck()} />;
}
