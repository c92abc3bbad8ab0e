import { useCallback, useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { errorMessage } from '../../workspace';
import { OperatorUnlockDialog, useResolvedTheme } from '../../ui';
import { CheckoutServicesContext } from '../checkout';
import { OrvixShell, useCloseGuard, useContextMenuBlock, useWindowHold } from '../mode';
import { PairingScreen, type PairingForm } from './PairingScreen';
import { PAIRING_CHECK_INTERVAL_MS, createPairingWatch } from './pairingWatch';
import { useRootServices, type SettingsSectionName } from './rootServices';
import { SettingsShell, UpdateOverlay } from './SettingsShell';
import { StaffScreen } from './StaffScreen';
import { runStartCheck } from './startCheck';
import { PRODUCT_NAME, StartupSplash } from './StartupSplash';
import { createUpdateBlocker } from './updateBlocker';

export const SLOW_START_MS = 800;
export const DEFAULT_TERMINAL_NAME = 'Orvix 1';
export const ACTIVATION_FAILED_TEXT = 'No se pudo vincular este Orvix.';

/** The terminal page: the start check, the pairing screen and, once paired, terminal mode and its settings. */
export function OrvixRoot() {
  const services = useRootServices();
  const { lock, guard, service, device } = services;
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
  const maintenance = useStore(guard.store, (state) => state.maintenance);

  useCloseGuard();
  useWindowHold();
  useContextMenuBlock();

  const startCheck = useCallback(
    () =>
      runStartCheck(services.startCheck, {
        mounted: () => mounted.current,
        begin: () => {
          setBusy(true);
          setError(null);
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

  useEffect(
    () => guard.registerBlocker(createUpdateBlocker({ lock, workspace: services.workspace, document })),
    [guard, lock, services.workspace],
  );

  useEffect(() => {
    if (!paired) return;
    const stopUpdates = services.updates.start();
    const watch = createPairingWatch({
      fetchContext: () => device.context(),
      service,
      guard,
      lock,
      workspace: services.workspace,
      document,
    });
    const tick = () => void watch.verifyPairingTick();
    const timer = setInterval(tick, PAIRING_CHECK_INTERVAL_MS);
    globalThis.addEventListener('online', tick);
    return () => {
      watch.stop();
      clearInterval(timer);
      globalThis.removeEventListener('online', tick);
      stopUpdates();
    };
  }, [paired, services, device, service, guard, lock]);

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

  const pairAgain = () => {
    // Read at the moment of the tap: a save that began since the last render still refuses it.
    if (busy || lock.store.getState().active || services.workspace().store.getState().pending > 0) return;
    setForm((current) => ({ ...current, code: '' }));
    setError(null);
    setPaired(false);
  };

  if (booting) return <StartupSplash slow={slow} theme={theme} />;

  if (paired) {
    return (
      <CheckoutServicesContext.Provider value={services.checkout()}>
        <OrvixShell>
          <SettingsShell section={section} busy={busy} onSection={setSection} onRetry={() => void startCheck()} onPairAgain={pairAgain} />
          {maintenance && <UpdateOverlay />}
        </OrvixShell>
      </CheckoutServicesContext.Provider>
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
        {unlockDialog}
      </>
    );
  }

  return <PairingScreen form={form} busy={busy} error={error} onChange={editForm} onSubmit={activate} onVerify={() => void startCheck()} />;
}
