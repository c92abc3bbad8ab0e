import { Monitor } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { operatorLock, operatorLockContext, ownerKey, type OperatorLock, type OperatorLockContext } from '../../operatorLock';
import { serviceClient } from '../../service';
import { useAppMode } from '../../shell';
import { OrvixBannerSettings, OrvixPresentationForm, useActiveWorkspace } from '../presentation';
import { OperatorPinBlock, OperatorPinForm, EMPTY_PIN_FIELDS, type PinFields } from './OperatorPinSettings';
export { PIN_MISMATCH_TEXT } from './OperatorPinSettings';
import { OrvixDeviceAdmin, type DeviceAdminClient } from './OrvixDeviceAdmin';
import { OrvixRecoveryCases } from './OrvixRecoveryCases';

export const LOCAL_TITLE = 'Autoservicio con Orvix';
export const LOCAL_NOTE = 'Orvix necesita que esta caja esté conectada a Quolvane. Conéctala para preparar el autoservicio.';
export const TERMINAL_TITLE = 'Ajustes de este Orvix';
export const REGISTER_TITLE = 'Prepara el autoservicio';
export const SETTINGS_INTRO = 'Tus clientes podrán armar su pedido sin acceder a las funciones del operador.';
export const TERMINAL_RETURN_TEXT = 'Para volver a los ajustes de este Orvix, usa el PIN del operador.';
export const REGISTER_RETURN_TEXT =
  'El pedido de Register se conserva por separado. Para volver a tus ajustes, usa el PIN del operador.';
export const NOT_AUTHORISED_TEXT = 'Un administrador o supervisor debe preparar Orvix.';
export const NOT_AVAILABLE_TEXT = 'Verifica tu sesión y la caja antes de abrir Orvix.';
export const PIN_SAVED_TEXT = 'PIN guardado en este equipo.';
const HEADING_ICON_SIZE = 28;

/** What the section reads of the operator lock and asks of it. */
export type SettingsLock = Pick<OperatorLock, 'store' | 'initialize' | 'configurePin' | 'canResume' | 'resume' | 'canEnter' | 'enter'>;

export interface OrvixSettingsSectionProps {
  /** The page's operator lock, its context and service client unless a test gives others. */
  lock?: SettingsLock;
  lockContext?: () => OperatorLockContext;
  client?: DeviceAdminClient;
}

// The lock keeps its own failure text, which the message line shows.
const ignore = () => {};
const wholeState = <T,>(state: T): T => state;

/**
 * The settings section "Autoservicio": the terminal's presentation, the operator's PIN, the way into
 * terminal mode and, on a connected register, the administration of the branch's terminals and the
 * orders kept for review.
 */
export function OrvixSettingsSection({
  lock = operatorLock,
  lockContext = operatorLockContext,
  client = serviceClient,
}: OrvixSettingsSectionProps) {
  const lockState = useStore(lock.store);
  const { workspace, state } = useActiveWorkspace();
  // The lock context reads the service session and the page's mode: a change of either renders the section again.
  useStore(client.store);
  useAppMode(wholeState);
  const [fields, setFields] = useState<PinFields>(EMPTY_PIN_FIELDS);
  const [changingPin, setChangingPin] = useState(false);
  const [message, setMessage] = useState('');

  useEffect(() => {
    lock.initialize().catch(ignore);
  }, [lock]);

  const context = lockContext();
  const { snapshot } = state;
  const mode = snapshot?.mode;
  const live = mode === 'live';
  const pairedTerminal = client.isOrvixDevice;
  const terminalModeOn = Boolean(snapshot?.orvixSession);

  if (mode === 'local') {
    return (
      <section className="settings-section orvix-settings">
        <h2>{LOCAL_TITLE}</h2>
        <p>{LOCAL_NOTE}</p>
      </section>
    );
  }

  if (live && !pairedTerminal && !terminalModeOn && !lockState.active) {
    return (
      <section className="settings-section orvix-settings">
        <OrvixDeviceAdmin client={client} />
        {context.canConfigure && snapshot ? <OrvixRecoveryCases workspace={workspace} snapshot={snapshot} /> : null}
      </section>
    );
  }

  const pinConfigured = context.owner !== null && lockState.configuredOwners.includes(ownerKey(context.owner));
  const canAct = context.available && context.canConfigure && !context.busy && !lockState.pending;
  const offerResume = context.resume !== undefined && !lockState.active;

  const clearPinForm = () => {
    setFields(EMPTY_PIN_FIELDS);
    setChangingPin(false);
  };

  // The form has checked its fields (a mismatch shows beside "Repite el PIN").
  const savePin = async () => {
    setMessage('');
    try {
      await lock.configurePin(fields.newPin, fields.currentPin);
    } catch {
      return;
    }
    clearPinForm();
    setMessage(PIN_SAVED_TEXT);
  };

  // The message line stays while the operation runs and goes once it ends: dropped at the press, it
  // would move the whole screen under the operator's finger. On success the section leaves the
  // screen; a failure takes the line.
  const run = (operation: () => Promise<void>) => {
    operation()
      .catch(ignore)
      .finally(() => setMessage(''));
  };

  return (
    <section className="settings-section orvix-settings">
      {live && !pairedTerminal ? <OrvixDeviceAdmin client={client} /> : null}
      <OrvixPresentationForm />
      <OrvixBannerSettings />
      <div className="orvix-settings-heading">
        <Monitor size={HEADING_ICON_SIZE} aria-hidden="true" />
        <div>
          <h2>{pairedTerminal ? TERMINAL_TITLE : REGISTER_TITLE}</h2>
          <p>{SETTINGS_INTRO}</p>
        </div>
      </div>
      <p>{pairedTerminal ? TERMINAL_RETURN_TEXT : REGISTER_RETURN_TEXT}</p>
      {!context.canConfigure ? (
        <p role="status">{NOT_AUTHORISED_TEXT}</p>
      ) : !context.available ? (
        <p role="status">{NOT_AVAILABLE_TEXT}</p>
      ) : null}
      {context.canConfigure && (!pinConfigured || changingPin) ? (
        <OperatorPinForm
          configured={pinConfigured}
          fields={fields}
          canAct={canAct}
          initialized={lockState.initialized}
          pending={lockState.pending}
          onChange={setFields}
          onSubmit={() => void savePin()}
          onCancel={() => {
            clearPinForm();
            setMessage('');
          }}
        />
      ) : null}
      {pinConfigured && !changingPin ? (
        <OperatorPinBlock
          offerResume={offerResume}
          canAct={canAct}
          canResume={lock.canResume()}
          canEnter={lock.canEnter()}
          onResume={() => run(() => lock.resume())}
          onEnter={() => run(() => lock.enter())}
          onChangePin={() => {
            setChangingPin(true);
            setMessage('');
          }}
        />
      ) : null}
      {lockState.error ? <p role="alert">{lockState.error}</p> : message ? <p role="status">{message}</p> : null}
      {context.canConfigure && snapshot ? <OrvixRecoveryCases workspace={workspace} snapshot={snapshot} /> : null}
    </section>
  );
}
