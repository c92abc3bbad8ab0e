import { useAppMode, useOperationGuardState } from './hooks';
import { MAINTENANCE_HELD_TEXT } from './operationGuard';

const TITLE = 'Quolvane Orvix';
const BOOTING_TEXT = 'Preparando la terminal…';
const READY_TEXT = 'La terminal está lista.';

/** The first screen while the terminal's own screens are not shown. */
export function StartScreen() {
  const entry = useAppMode((state) => state.entry);
  const maintenance = useOperationGuardState((state) => state.maintenance);
  const status = maintenance ? MAINTENANCE_HELD_TEXT : entry === 'booting' ? BOOTING_TEXT : READY_TEXT;
  return (
    <main className="orvix-start">
      <h1 className="orvix-start-title">{TITLE}</h1>
      <p className="orvix-start-status" role="status" aria-live="polite">
        {status}
      </p>
    </main>
  );
}
