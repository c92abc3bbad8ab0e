import { Bluetooth, RefreshCw } from 'lucide-react';
import { SERIAL_BAUD_RATES, type InstalledPrinter, type SerialPortInfo, type UsbPrinter } from '../../printing';
import { Button } from '../../ui';
import { SettingsChoice, SettingsText } from './settingsControls';
import type { PrinterSettingsScreen } from './usePrinterSettings';

export const SEARCHING_PRINTERS_TEXT = 'Buscando impresoras…';
export const SEARCHING_PORTS_TEXT = 'Buscando puertos…';
export const BLUETOOTH_BUTTON = 'Abrir ajustes Bluetooth de Windows';

export const REFRESH_USB_BUTTON = 'Actualizar impresoras USB';
export const USB_PRINTER_LABEL = 'Impresora USB conectada';
export const USB_PRINTER_PROMPT = 'Selecciona una impresora USB';
export const SAVED_USB_PRINTER_ENTRY = 'Impresora guardada · actualiza la lista';
export const USB_NEEDS_WINDOWS_HINT = 'La conexión USB directa requiere Quolvane Orvix para Windows.';
export const USB_HINT =
  'Usa esta conexión con una térmica compatible con ESC/POS. Que aparezca en la lista no confirma esa compatibilidad. Selecciona tu impresora y verifica el perfil antes de imprimir una prueba.';

export const REFRESH_INSTALLED_BUTTON = 'Actualizar impresoras de Windows';
export const INSTALLED_PRINTER_LABEL = 'Impresora instalada';
export const INSTALLED_PRINTER_PROMPT = 'Selecciona una impresora';
export const WINDOWS_QUEUE_HINT = 'Esta conexión envía ESC/POS directamente. Usa una impresora compatible con este protocolo.';
const CONNECTION_LABELS: Record<InstalledPrinter['connection'], string> = {
  usb: 'USB',
  bluetooth: 'Bluetooth',
  network: 'Red',
  virtual: 'Virtual',
  other: 'Puerto de Windows',
};

export const REFRESH_PORTS_BUTTON = 'Actualizar puertos COM';
export const SERIAL_PORT_LABEL = 'Puerto COM de la impresora';
export const SERIAL_PORT_PROMPT = 'Selecciona un puerto';
export const BAUD_RATE_LABEL = 'Velocidad del puerto (baudios)';
export const SERIAL_HINT =
  'Usa el puerto COM de tu impresora USB serial o Bluetooth SPP. La velocidad y el formato del puerto deben coincidir con la configuración del equipo.';
export const SERIAL_ADVANCED_TITLE = 'Configuración avanzada del puerto';
export const SERIAL_ADVANCED_HINT =
  'Cambia estos valores sólo para coincidir con tu impresora. Para 7 bits, usa ASCII y un perfil que no requiera datos de 8 bits; revisa el manual.';
const PORT_KIND_NAMES: Partial<Record<SerialPortInfo['kind'], string>> = { bluetooth: 'Bluetooth SPP', usb: 'USB serial' };

export const TCP_HOST_LABEL = 'Dirección IP de la impresora';
export const TCP_PORT_LABEL = 'Puerto de impresión';
export const TCP_HINT =
  'Conecta el equipo y la impresora a la misma red. Usa una térmica ESC/POS compatible con el perfil de caracteres seleccionado.';
const TCP_HOST_EXAMPLE = '192.168.1.50';
const TCP_PORT_EXAMPLE = '9100';
const MAX_HOST_CHARACTERS = 45;
const MAX_PORT_CHARACTERS = 5;

const SAVED_SUFFIX = { installed: ' · guardada', serial: ' · guardado' } as const;
const DEFAULT_QUEUE_SUFFIX = ' · predeterminada';
const NO_PORT_NAME = 'del controlador';
const NO_DRIVER_NAME = 'de Windows';
const USB_ID_DIGITS = 4;
const HEXADECIMAL = 16;

type Screen = { screen: PrinterSettingsScreen };

const usbIdText = (id: number) => id.toString(HEXADECIMAL).toUpperCase().padStart(USB_ID_DIGITS, '0');

export function usbPrinterEntry(printer: UsbPrinter): string {
  return printer.serial ? `${printer.name} · ${printer.serial}` : printer.name;
}

export function installedPrinterHint(printer: InstalledPrinter): string {
  return `${CONNECTION_LABELS[printer.connection]} · Puerto ${printer.portName || NO_PORT_NAME} · Controlador ${printer.driverName || NO_DRIVER_NAME}`;
}

export function serialPortEntry(port: SerialPortInfo): string {
  const detail = port.product || PORT_KIND_NAMES[port.kind];
  return detail ? `${port.portName} · ${detail}` : port.portName;
}

function RefreshButton({ screen, listing, label, searching }: Screen & { listing: 'installed' | 'usb' | 'serial'; label: string; searching: string }) {
  return (
    <Button type="button" variant="outline" onClick={() => screen.refresh(listing)}>
      <RefreshCw aria-hidden="true" />
      {screen.deviceCall === listing ? searching : label}
    </Button>
  );
}

function BluetoothButton({ screen }: Screen) {
  return (
    <Button type="button" variant="ghost" onClick={screen.openBluetooth}>
      <Bluetooth aria-hidden="true" />
      {BLUETOOTH_BUTTON}
    </Button>
  );
}

function UsbFields({ screen }: Screen) {
  const { deviceId } = screen.form.edited;
  const printers = screen.listings.usb ?? [];
  const chosen = printers.find((printer) => printer.id === deviceId);
  return (
    <>
      {screen.usbAvailable ? (
        <>
          <div className="printer-settings-actions">
            <RefreshButton screen={screen} listing="usb" label={REFRESH_USB_BUTTON} searching={SEARCHING_PRINTERS_TEXT} />
          </div>
          <label>
            <span>{USB_PRINTER_LABEL}</span>
            <select value={deviceId} onChange={(event) => screen.edit({ deviceId: event.target.value })}>
              <option value="">{USB_PRINTER_PROMPT}</option>
              {deviceId !== '' && chosen === undefined ? <option value={deviceId}>{SAVED_USB_PRINTER_ENTRY}</option> : null}
              {printers.map((printer) => (
                <option key={printer.id} value={printer.id}>
                  {usbPrinterEntry(printer)}
                </option>
              ))}
            </select>
          </label>
          {chosen ? <p className="printer-settings-hint">{`USB ${usbIdText(chosen.vendorId)}:${usbIdText(chosen.productId)}`}</p> : null}
        </>
      ) : (
        <p className="printer-settings-hint">{USB_NEEDS_WINDOWS_HINT}</p>
      )}
      <p className="printer-settings-hint">{USB_HINT}</p>
    </>
  );
}

function WindowsQueueFields({ screen }: Screen) {
  const { printerName } = screen.form.edited;
  const printers = screen.listings.installed ?? [];
  const chosen = printers.find((printer) => printer.name === printerName);
  return (
    <>
      <div className="printer-settings-actions">
        <RefreshButton screen={screen} listing="installed" label={REFRESH_INSTALLED_BUTTON} searching={SEARCHING_PRINTERS_TEXT} />
        <BluetoothButton screen={screen} />
      </div>
      <label>
        <span>{INSTALLED_PRINTER_LABEL}</span>
        <select value={printerName} onChange={(event) => screen.edit({ printerName: event.target.value })}>
          <option value="">{INSTALLED_PRINTER_PROMPT}</option>
          {printerName !== '' && chosen === undefined ? (
            <option value={printerName}>{printerName + SAVED_SUFFIX.installed}</option>
          ) : null}
          {printers.map((printer) => (
            <option key={printer.name} value={printer.name}>
              {printer.isDefault ? printer.name + DEFAULT_QUEUE_SUFFIX : printer.name}
            </option>
          ))}
        </select>
      </label>
      {chosen ? <p className="printer-settings-hint">{installedPrinterHint(chosen)}</p> : null}
      <p className="printer-settings-hint">{WINDOWS_QUEUE_HINT}</p>
    </>
  );
}

const DATA_BITS = [
  [8, '8 bits'],
  [7, '7 bits'],
] as const;
const STOP_BITS = [
  [1, '1 bit'],
  [2, '2 bits'],
] as const;
const PARITIES = [
  ['none', 'Ninguna'],
  ['even', 'Par'],
  ['odd', 'Impar'],
] as const;
const FLOW_CONTROLS = [
  ['none', 'Ninguno'],
  ['hardware', 'Hardware · RTS/CTS'],
  ['software', 'Software · XON/XOFF'],
] as const;
const BAUD_RATES = SERIAL_BAUD_RATES.map((rate) => [rate, String(rate)] as const);

function SerialFields({ screen }: Screen) {
  const { edited } = screen.form;
  const ports = screen.listings.serial ?? [];
  const chosen = ports.find((port) => port.portName === edited.serialPort);
  return (
    <>
      <div className="printer-settings-actions">
        <RefreshButton screen={screen} listing="serial" label={REFRESH_PORTS_BUTTON} searching={SEARCHING_PORTS_TEXT} />
        <BluetoothButton screen={screen} />
      </div>
      <label>
        <span>{SERIAL_PORT_LABEL}</span>
        <select value={edited.serialPort} onChange={(event) => screen.edit({ serialPort: event.target.value })}>
          <option value="">{SERIAL_PORT_PROMPT}</option>
          {edited.serialPort !== '' && chosen === undefined ? (
            <option value={edited.serialPort}>{edited.serialPort + SAVED_SUFFIX.serial}</option>
          ) : null}
          {ports.map((port) => (
            <option key={port.portName} value={port.portName}>
              {serialPortEntry(port)}
            </option>
          ))}
        </select>
      </label>
      <SettingsChoice label={BAUD_RATE_LABEL} value={edited.baudRate} options={BAUD_RATES} onChange={(baudRate) => screen.edit({ baudRate })} />
      {chosen?.manufacturer ? (
        <p className="printer-settings-hint">{chosen.product ? `${chosen.manufacturer} · ${chosen.product}` : chosen.manufacturer}</p>
      ) : null}
      <p className="printer-settings-hint">{SERIAL_HINT}</p>
      <details className="printer-settings-more">
        <summary>{SERIAL_ADVANCED_TITLE}</summary>
        <div className="printer-settings-grid">
          <SettingsChoice label="Bits de datos" value={edited.serialDataBits} options={DATA_BITS} onChange={(serialDataBits) => screen.edit({ serialDataBits })} />
          <SettingsChoice label="Bits de parada" value={edited.serialStopBits} options={STOP_BITS} onChange={(serialStopBits) => screen.edit({ serialStopBits })} />
          <SettingsChoice label="Paridad" value={edited.serialParity} options={PARITIES} onChange={(serialParity) => screen.edit({ serialParity })} />
          <SettingsChoice
            label="Control de flujo"
            value={edited.serialFlowControl}
            options={FLOW_CONTROLS}
            onChange={(serialFlowControl) => screen.edit({ serialFlowControl })}
          />
        </div>
        <p className="printer-settings-hint">{SERIAL_ADVANCED_HINT}</p>
      </details>
    </>
  );
}

function NetworkFields({ screen }: Screen) {
  return (
    <>
      <div className="printer-settings-grid">
        <SettingsText
          label={TCP_HOST_LABEL}
          value={screen.form.edited.host}
          maxLength={MAX_HOST_CHARACTERS}
          placeholder={TCP_HOST_EXAMPLE}
          spellCheck={false}
          onChange={(host) => screen.edit({ host })}
        />
        <SettingsText
          label={TCP_PORT_LABEL}
          value={screen.form.texts.port}
          inputMode="numeric"
          maxLength={MAX_PORT_CHARACTERS}
          placeholder={TCP_PORT_EXAMPLE}
          onChange={(text) => screen.type('port', text)}
        />
      </div>
      <p className="printer-settings-hint">{TCP_HINT}</p>
    </>
  );
}

/** The fields of the chosen connection. */
export function PrinterConnectionFields({ screen }: Screen) {
  switch (screen.form.edited.mode) {
    case 'usb':
      return <UsbFields screen={screen} />;
    case 'windows':
      return <WindowsQueueFields screen={screen} />;
    case 'serial':
      return <SerialFields screen={screen} />;
    case 'tcp':
      return <NetworkFields screen={screen} />;
    case 'system':
      return null;
  }
}
