import { Download, RefreshCw } from 'lucide-react';
import { useEffect } from 'react';
import { useStore } from 'zustand';
import { operationGuard, type OperationGuard } from '../../shell';
import { Button } from '../../ui';
import { updateController, updateStatusTexts, type UpdateChannel, type UpdateController } from '../../updates';

export const UPDATES_TITLE_ID = 'zelto-updates-title';
export const UPDATES_TITLE = 'Actualizaciones de Orvix';
export const INSTALLED_VERSION_LABEL = 'Versión instalada: ';
export const CHANNEL_LABEL = 'Canal de actualizaciones';
export const PREVIEW_HINT =
  'Recibirás versiones de prueba antes de su publicación general. Volver a Estable no reduce la versión instalada.';
export const STABLE_HINT = 'Recibe las versiones publicadas para uso habitual.';
export const AUTOMATIC_DOWNLOAD_LABEL = 'Descargar actualizaciones automáticamente';
export const AUTOMATIC_DOWNLOAD_HINT = 'La descarga no cierra Orvix. Tú decides cuándo instalar.';
export const READING_VERSION_TEXT = 'Consultando la versión instalada…';
export const AVAILABLE_VERSION_LABEL = 'Versión disponible: ';
export const PROGRESS_LABEL = 'Descarga de actualización';
export const DOWNLOADING_TEXT = 'Descargando…';
export const NOTES_TITLE = 'Novedades de esta versión';
export const CHECK_BUTTON = ' Buscar actualizaciones';
export const DOWNLOAD_BUTTON = ' Descargar actualización';
export const INSTALL_BUTTON = 'Instalar actualización';
export const BEFORE_INSTALL_HINT =
  'Guarda los cambios de tus formularios antes de instalar. Termina los cobros y otras operaciones en curso. El instalador mostrará los documentos legales; tus datos guardados se conservan.';
const ICON_SIZE = 17;
const FULL_PERCENT = 100;

const CHANNEL_OPTIONS: readonly (readonly [UpdateChannel, string])[] = [
  ['stable', 'Estable · recomendado'],
  ['preview', 'Vista previa'],
];

/** Whole percent of the download, capped, or none when the size is unknown. */
export function downloadPercent(downloadedBytes: number, totalBytes: number | undefined): number | undefined {
  if (totalBytes === undefined) return undefined;
  return Math.min(FULL_PERCENT, Math.floor((downloadedBytes * FULL_PERCENT) / totalBytes));
}

function DownloadProgress({ percent }: { percent: number | undefined }) {
  return (
    <div className="zelto-update-progress">
      <progress aria-label={PROGRESS_LABEL} max={FULL_PERCENT} value={percent} />
      <span>{percent === undefined ? DOWNLOADING_TEXT : `${percent}%`}</span>
    </div>
  );
}

/** The program's own updates: channel, automatic download, and check, download and install. */
export function UpdatesSection({
  controller = updateController,
  guard = operationGuard,
}: {
  controller?: UpdateController;
  guard?: OperationGuard;
}) {
  const state = useStore(controller.store);
  const operationsRunning = useStore(guard.store, (guardState) => guardState.active > 0);
  useEffect(() => {
    void controller.initialize();
  }, [controller]);

  const { status } = state;
  const busy = status === 'checking' || status === 'downloading' || status === 'installing';
  const unsupported = status === 'unsupported';
  const alert = state.message ?? state.error;

  const chooseChannel = (channel: UpdateChannel) => {
    try {
      controller.selectChannel(channel);
    } catch {
      // The selector is disabled whenever the change would be refused.
    }
  };

  return (
    <section className="settings-section zelto-updates" aria-labelledby={UPDATES_TITLE_ID}>
      <h2 id={UPDATES_TITLE_ID}>{UPDATES_TITLE}</h2>
      <p>
        {INSTALLED_VERSION_LABEL}
        <strong>{state.currentVersion}</strong>
      </p>
      <label>
        <span>{CHANNEL_LABEL}</span>
        <select
          value={state.channel}
          disabled={busy || unsupported}
          onChange={(event) => chooseChannel(event.target.value as UpdateChannel)}
        >
          {CHANNEL_OPTIONS.map(([channel, text]) => (
            <option key={channel} value={channel}>
              {text}
            </option>
          ))}
        </select>
      </label>
      <p className="zelto-update-hint">{state.channel === 'preview' ? PREVIEW_HINT : STABLE_HINT}</p>
      <label className="zelto-update-preference">
        <input
          type="checkbox"
          checked={state.automaticDownload}
          disabled={unsupported || status === 'installing'}
          onChange={(event) => controller.setAutomaticDownload(event.target.checked)}
        />
        <span>{AUTOMATIC_DOWNLOAD_LABEL}</span>
      </label>
      <p className="zelto-update-hint">{AUTOMATIC_DOWNLOAD_HINT}</p>
      <p role="status">{state.initialized ? updateStatusTexts[status] : READING_VERSION_TEXT}</p>
      {state.version !== undefined ? (
        <p>
          {AVAILABLE_VERSION_LABEL}
          <strong>{state.version}</strong>
        </p>
      ) : null}
      {status === 'downloading' ? <DownloadProgress percent={downloadPercent(state.downloadedBytes, state.totalBytes)} /> : null}
      {alert !== null && alert !== undefined ? (
        <p className="form-error" role="alert">
          {alert}
        </p>
      ) : null}
      {state.notes !== undefined ? (
        <details className="zelto-update-notes">
          <summary>{NOTES_TITLE}</summary>
          <p>{state.notes}</p>
        </details>
      ) : null}
      <div className="zelto-update-actions">
        <Button
          type="button"
          variant="outline"
          disabled={busy || unsupported || !state.initialized}
          onClick={() => void controller.check()}
        >
          <RefreshCw aria-hidden="true" size={ICON_SIZE} />
          {CHECK_BUTTON}
        </Button>
        {status === 'available' ? (
          <Button type="button" onClick={() => void controller.download()}>
            <Download aria-hidden="true" size={ICON_SIZE} />
            {DOWNLOAD_BUTTON}
          </Button>
        ) : null}
        {status === 'ready' ? (
          <Button type="button" disabled={operationsRunning} onClick={() => void controller.install()}>
            {INSTALL_BUTTON}
          </Button>
        ) : null}
      </div>
      {status === 'ready' ? <p className="zelto-update-hint">{BEFORE_INSTALL_HINT}</p> : null}
    </section>
  );
}
