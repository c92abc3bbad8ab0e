import { QueryClientProvider } from '@tanstack/react-query';
import { useEffect } from 'react';
import { useStore } from 'zustand';
import { pageQueryClient } from '../../ui';
import { CheckoutServicesContext } from '../checkout';
import { OrvixShell } from '../mode';
import { usePairedServices, type SettingsSectionName } from './pairedServices';
import { PAIRING_CHECK_INTERVAL_MS, createPairingWatch } from './pairingWatch';
import { useRootServices } from './rootServices';
import { SettingsShell, UpdateOverlay } from './SettingsShell';
import { createUpdateBlocker } from './updateBlocker';

export interface PairedTerminalProps {
  section: SettingsSectionName;
  busy: boolean;
  onSection(section: SettingsSectionName): void;
  onRetry(): void;
  /** Goes back to the pairing screen; asked only when nothing holds the terminal. */
  onPairAgain(): void;
}

/**
 * A paired terminal: its settings and terminal mode, the re-verification of the pairing, updates and
 * the update blocker. Loaded once a start check finds the pairing, so the start screens go without it.
 */
export function PairedTerminal({ section, busy, onSection, onRetry, onPairAgain }: PairedTerminalProps) {
  const { lock, guard, device } = useRootServices();
  const paired = usePairedServices();
  const { service, updates, workspace } = paired;
  const maintenance = useStore(guard.store, (state) => state.maintenance);

  useEffect(() => guard.registerBlocker(createUpdateBlocker({ lock, workspace, document })), [guard, lock, workspace]);

  useEffect(() => {
    const stopUpdates = updates.start();
    const watch = createPairingWatch({ fetchContext: (kind) => device.context(kind), service, guard, lock, workspace, document });
    const tick = () => void watch.verifyPairingTick();
    const timer = setInterval(tick, PAIRING_CHECK_INTERVAL_MS);
    globalThis.addEventListener('online', tick);
    return () => {
      watch.stop();
      clearInterval(timer);
      globalThis.removeEventListener('online', tick);
      stopUpdates();
    };
  }, [updates, device, service, guard, lock, workspace]);

  const pairAgain = () => {
    // Read at the moment of the tap: a save that began since the last render still refuses it.
    if (busy || lock.store.getState().active || workspace().store.getState().pending > 0) return;
    onPairAgain();
  };

  return (
    <QueryClientProvider client={pageQueryClient}>
      <CheckoutServicesContext.Provider value={paired.checkout()}>
        <OrvixShell>
          <SettingsShell section={section} busy={busy} onSection={onSection} onRetry={onRetry} onPairAgain={pairAgain} />
          {maintenance && <UpdateOverlay />}
        </OrvixShell>
      </CheckoutServicesContext.Provider>
    </QueryClientProvider>
  );
}
