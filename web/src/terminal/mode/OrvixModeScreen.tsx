import { useStore } from 'zustand';
import { operatorLock } from '../../operatorLock';
import { OrvixOrderingScreen } from '../ordering';
import { useActiveWorkspace } from '../presentation';
import { OPERATOR_ACCESS_LABEL } from './staffTexts';
import { UnavailableScreen } from './UnavailableScreen';
import { useRealtimeEvents } from '../../ui';

export const PREPARING_TITLE = 'Preparando Orvix';
export const PREPARING_TEXT = 'Espera un momento.';

export interface OrvixModeScreenProps {
  onExitRequested(): void;
}

/** The customer's screen in terminal mode: the ordering screen once the workspace is ready. */
export function OrvixModeScreen({ onExitRequested }: OrvixModeScreenProps) {
  const { workspace } = useActiveWorkspace();
  const ready = useStore(workspace.store, (state) => state.ready && state.snapshot !== null);
  if (ready) return <OrvixOrderingScreen onExitRequested={onExitRequested} />;
  return (
    <UnavailableScreen title={PREPARING_TITLE} text={PREPARING_TEXT} status>
      <button type="button" className="orvix-secondary" onClick={onExitRequested}>
        {OPERATOR_ACCESS_LABEL}
      </button>
    </UnavailableScreen>
  );
}

/** What the terminal-mode shell shows while terminal mode is on and ready. */
export function orvixModeRoute() {
  useRealtimeEvents(true);
  return <OrvixModeScreen onExitRequested={operatorLock.requestUnlock} />;
}
