import { Check, Printer, Save } from 'lucide-react';
import { useId } from 'react';
import { formatMoment } from '../../domain';
import { firstIssueHint, type PrinterConfiguration } from '../../printing';
import { Button } from '../../ui';
import { useActiveWorkspace } from '../presentation';
import { PrinterConnectionFields } from './PrinterConnectionFields';
import { PaperFields, ProfileFields } from './PrinterPaperFields';
import { SettingsCheck } from './settingsControls';
import { usePrinterSettings, type PrinterSettingsDependencies, type PrinterSettingsScreen } from './usePrinterSettings';

export const PRINTER_SETTINGS_TITLE = 'Impresión de tickets';
export const PRINTER_SETTINGS_INTRO = 'Configura tu impresora USB, Bluetooth o de red y el tamaño del rollo.';
export const CHOOSING_TITLE = 'Elegir cómo imprimir';
export const CHOOSING_TEXT =
  'Selecciona una conexión térmica compatible con ESC/POS. Para Bluetooth, usa una impresora instalada o un puerto COM/SPP. Comprueba el perfil y el tamaño del rollo con una prueba.';
export const CONNECTION_LABEL = 'Conexión de impresora';
export const AUTO_PRINT_LABEL = 'Imprimir automáticamente los tickets de Orvix';
export const AUTO_PRINT_HINT =
  'En autoservicio, cada ticket se envía una sola vez a esta impresora. Si no sale, conserva el número del pedido para solicitar ayuda al personal.';
export const NO_AUTO_PRINT_HINT =
  'En autoservicio se muestra el número del pedido. Para entregar el ticket, selecciona una conexión térmica y activa la impresión automática.';
export const SAVE_BUTTON = 'Guardar impresora';
export const TEST_BUTTON = 'Imprimir prueba';
export const TEST_SENDING_TEXT = 'Enviando prueba…';
export const SAVE_BEFORE_TEST_TEXT = 'Guarda los ajustes antes de imprimir una prueba.';
const LAST_DISPATCH_CHECK = 'Comprueba la salida del papel en la impresora.';

const CONNECTIONS: readonly (readonly [PrinterConfiguration['mode'], string])[] = [
  ['system', 'Selecciona una conexión térmica'],
  ['windows', 'Cola de Windows · ESC/POS RAW'],
  ['usb', 'USB directo · ESC/POS'],
  ['serial', 'USB / Bluetooth COM · ESC/POS'],
  ['tcp', 'Red TCP · ESC/POS'],
];

/** The last dispatch's time on the shop's clock, as its tickets print it. */
export function lastDispatchText(endpoint: string, at: string, timeZone: string | undefined): string {
  const time = formatMoment(new Date(at), timeZone, 'time');
  return `Último envío a ${endpoint}: ${time}. ${LAST_DISPATCH_CHECK}`;
}

type Screen = { screen: PrinterSettingsScreen };

function ConnectionChoice({ screen }: Screen) {
  const { mode } = screen.form.edited;
  return (
    <label>
      <span>{CONNECTION_LABEL}</span>
      <select value={mode} onChange={(event) => screen.chooseMode(event.target.value as PrinterConfiguration['mode'])}>
        {CONNECTIONS.filter(([option]) => option !== 'usb' || screen.usbAvailable || mode === 'usb').map(([option, text]) => (
          <option key={option} value={option} disabled={option === 'system' || (option === 'usb' && !screen.usbAvailable)}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

/** The error, else the stored read error, else what the check refuses first. */
function FormMessage({ screen }: Screen) {
  if (screen.error !== null) {
    return (
      <p className="printer-settings-error" role="alert">
        {screen.error}
      </p>
    );
  }
  const notice = screen.storageError ?? firstIssueHint(screen.check.issues);
  return notice === null ? null : <p className="printer-settings-error">{notice}</p>;
}

/** "Impresión de tickets": how receipts are printed, with a test ticket once the settings are saved. */
export function PrinterSettingsSection(dependencies: PrinterSettingsDependencies) {
  const screen = usePrinterSettings(dependencies);
  const titleId = useId();
  const { edited } = screen.form;
  const thermal = edited.mode !== 'system';
  const busy = screen.testing || screen.deviceCall !== null;
  const timeZone = useActiveWorkspace().state.snapshot?.settings.timezone;
  return (
    <section className="printer-settings" aria-labelledby={titleId}>
      <h2 id={titleId}>{PRINTER_SETTINGS_TITLE}</h2>
      <p className="printer-settings-intro">{PRINTER_SETTINGS_INTRO}</p>
      <details className="printer-settings-more">
        <summary>{CHOOSING_TITLE}</summary>
        <p className="printer-settings-hint">{CHOOSING_TEXT}</p>
      </details>
      <form className="printer-settings-form" onSubmit={screen.save} noValidate>
        <fieldset disabled={busy}>
          <ConnectionChoice screen={screen} />
          {thermal ? (
            <SettingsCheck label={AUTO_PRINT_LABEL} checked={edited.autoPrint} onChange={(autoPrint) => screen.edit({ autoPrint })} />
          ) : null}
          <p className="printer-settings-hint">{thermal && edited.autoPrint ? AUTO_PRINT_HINT : NO_AUTO_PRINT_HINT}</p>
          <PrinterConnectionFields screen={screen} />
          <PaperFields screen={screen} />
          {thermal ? <ProfileFields screen={screen} /> : null}
          <FormMessage screen={screen} />
          {screen.status !== null ? (
            <p className="printer-settings-status" role="status">
              <Check aria-hidden="true" />
              {screen.status}
            </p>
          ) : null}
          <div className="printer-settings-actions">
            <Button type="submit" disabled={screen.check.configuration === null || !screen.check.dirty}>
              <Save aria-hidden="true" />
              {SAVE_BUTTON}
            </Button>
            <Button type="button" variant="outline" disabled={!screen.canTest} onClick={screen.printTest}>
              <Printer aria-hidden="true" />
              {screen.testing ? TEST_SENDING_TEXT : TEST_BUTTON}
            </Button>
          </div>
          {screen.check.dirty ? <p className="printer-settings-hint">{SAVE_BEFORE_TEST_TEXT}</p> : null}
          {screen.lastDispatch !== null ? (
            <p className="printer-settings-hint">{lastDispatchText(screen.lastDispatch.endpoint, screen.lastDispatch.at, timeZone)}</p>
          ) : null}
        </fieldset>
      </form>
    </section>
  );
}
