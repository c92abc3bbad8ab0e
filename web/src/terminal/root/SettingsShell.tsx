import { Monitor, Printer, RefreshCw, type LucideIcon } from 'lucide-react';
import { useStore } from 'zustand';
import { Button, OrvixLogo } from '../../ui';
import { useActiveWorkspace } from '../presentation/useActiveWorkspace';
import { CloseButton } from './CloseButton';
import { usePairedServices, type SettingsSectionName } from './pairedServices';
import { useRootServices } from './rootServices';

export const RETRY_BUTTON = 'Volver a verificar';
export const PAIR_AGAIN_BUTTON = 'Vincular de nuevo';
export const SETTINGS_NAVIGATION_LABEL = 'Configuración de Orvix';
export const UPDATE_OVERLAY_TITLE = 'Preparando la actualización';
export const UPDATE_OVERLAY_TEXT = 'Espera a que se abra el instalador de Orvix.';

const SECTIONS: readonly { name: SettingsSectionName; label: string; Icon: LucideIcon }[] = [
  { name: 'presentation', label: ' Autoservicio', Icon: Monitor },
  { name: 'printer', label: ' Tickets e impresora', Icon: Printer },
  { name: 'updates', label: ' Actualizaciones', Icon: RefreshCw },
];

// The stylesheet lets the logo fill its brand box; the header keeps the box at the logo's size.
const HEADER_BRAND_SIZE = { flex: '0 0 auto', width: 148 } as const;

export interface SettingsShellProps {
  section: SettingsSectionName;
  busy: boolean;
  onSection(section: SettingsSectionName): void;
  onRetry(): void;
  onPairAgain(): void;
}

/** The settings of a paired terminal while terminal mode is off. */
export function SettingsShell({ section, busy, onSection, onRetry, onPairAgain }: SettingsShellProps) {
  const { guard, lock } = useRootServices();
  const { service, sections } = usePairedServices();
  const session = useStore(service.store);
  const maintenance = useStore(guard.store, (state) => state.maintenance);
  const terminalMode = useStore(lock.store, (state) => state.active);
  const { state: workspace } = useActiveWorkspace();
  const savePending = workspace.pending > 0;
  const Section = sections[section];
  return (
    <main className="orvix-app-settings" inert={maintenance}>
      <header>
        <div className="orvix-app-brand" style={HEADER_BRAND_SIZE}>
          <OrvixLogo />
        </div>
        <div>
          <strong>{service.orvixDeviceContext?.device.name}</strong>
          <p>
            {session.context?.tenant.name}
            {' · '}
            {session.scope?.branchName}
          </p>
        </div>
        <CloseButton />
      </header>
      {!session.mutationsEnabled && (
        <div className="orvix-app-error" role="alert">
          <p>{session.error}</p>
          <Button type="button" disabled={busy} onClick={onRetry}>
            {RETRY_BUTTON}
          </Button>
          <Button type="button" variant="outline" disabled={busy || terminalMode || savePending} onClick={onPairAgain}>
            {PAIR_AGAIN_BUTTON}
          </Button>
        </div>
      )}
      <nav aria-label={SETTINGS_NAVIGATION_LABEL}>
        {SECTIONS.map(({ name, label, Icon }) => (
          <Button
            key={name}
            type="button"
            variant={name === section ? 'default' : 'ghost'}
            aria-current={name === section ? 'page' : undefined}
            onClick={() => onSection(name)}
          >
            <Icon size={18} aria-hidden="true" />
            {label}
          </Button>
        ))}
      </nav>
      <div className="orvix-app-settings-body">{workspace.snapshot !== null && <Section />}</div>
    </main>
  );
}

// The stylesheet sizes the region; the notice lies over the settings it makes inert.
const OVERLAY_PLACEMENT = { position: 'fixed', inset: 0, zIndex: 150, height: 'auto' } as const;

/** Covers the settings while an update is being prepared. */
export function UpdateOverlay() {
  return (
    <div className="orvix-unavailable" role="status" style={OVERLAY_PLACEMENT}>
      <h2>{UPDATE_OVERLAY_TITLE}</h2>
      <p>{UPDATE_OVERLAY_TEXT}</p>
    </div>
  );
}
