import { Copy, Monitor, Plus, RefreshCw } from 'lucide-react';
import { useEffect, useId, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { createPairingCode, serviceClient, type OrvixDeviceRecord, type PairingCode, type ServiceClient } from '../../service';
import { Button } from '../../ui';
import { currentWorkspace, useActiveWorkspace } from '../presentation';
import { deviceAdminOwnerKey, formatLastSeen, groupedPairingCode, mayRevoke, orvixDeviceStateLabels } from './deviceAdminOwner';

export const DEVICE_ADMIN_TITLE = 'Equipos Orvix';
export const VERIFY_SESSION_TEXT =
  'Verifica tu sesión y la caja y vuelve a abrir esta sección para administrar los equipos.';
export const PAIR_BUTTON = 'Vincular un Orvix';
export const ASK_AGAIN_BUTTON = 'Consultar el mismo código';
export const NEW_CODE_BUTTON = 'Crear otro código';
export const REFRESH_BUTTON = 'Actualizar lista';
export const CODE_LABEL = 'Código de vinculación';
export const CODE_EXPIRED_TEXT = 'Este código venció.';
export const COPY_BUTTON = 'Copiar código';
export const REVOKE_BUTTON = 'Desvincular';
export const NO_DEVICES_TEXT = 'Todavía no hay equipos vinculados a esta sucursal.';
export const REVOKE_HINT = 'Desvincular un equipo detiene sus nuevos accesos y conserva sus pedidos.';
export const REFRESH_FAILED_TEXT = 'No se pudo consultar los equipos. Puedes actualizar la lista.';
export const PAIRING_FAILED_TEXT = 'No se pudo confirmar el código. Consulta la misma vinculación antes de crear otra.';
export const REVOKED_TEXT = 'Equipo desvinculado. Sus pedidos se conservan.';
export const REVOKE_FAILED_TEXT =
  'No se pudo confirmar la desvinculación. Actualiza la lista o vuelve a consultar el mismo equipo.';
export const COPIED_TEXT = 'Código copiado.';
export const COPY_FAILED_TEXT = 'No se pudo copiar. Puedes seleccionar el código y copiarlo.';
export const REGISTER_LABEL = 'Caja:';
export const LAST_SEEN_LABEL = 'Última conexión: ';
/** How often a shown code is checked for its expiry. */
export const EXPIRY_TICK_MS = 1_000;
const HEADING_ICON_SIZE = 25;
const ACTION_ICON_SIZE = 16;
// Never shown: a step whose owner changed simply stops.
const OWNER_CHANGED = 'device-admin-owner-changed';

/** What the block asks of the service client. */
export type DeviceAdminClient = Pick<
  ServiceClient,
  'store' | 'isOrvixDevice' | 'orvixDevicesStatus' | 'createOrvixPairing' | 'revokeOrvixDevice'
>;

export interface OrvixDeviceAdminProps {
  /** The page's service client unless a test gives another. */
  client?: DeviceAdminClient;
}

interface DevicesStatus {
  devices: OrvixDeviceRecord[];
}

interface ShownPairing extends PairingCode {
  expiresAt: string;
}

const introText = (branchName: string) => `Administra el autoservicio de ${branchName}. Cada equipo conserva su propio acceso.`;
const expiryText = (expiresAt: string, timeZone: string | undefined) =>
  `Vence: ${formatLastSeen(expiresAt, timeZone)}. Escríbelo en la app Orvix del equipo que vas a vincular.`;

/**
 * The register's administration of the branch's terminals: lists them, makes the pairing code a new
 * terminal types in, and revokes terminals. It belongs to the owner it was opened for; any later change
 * of session, scope, actor or terminal mode leaves it inert until it is opened again.
 */
export function OrvixDeviceAdmin({ client = serviceClient }: OrvixDeviceAdminProps) {
  const { workspace, state } = useActiveWorkspace();
  const session = useStore(client.store);
  const [opened] = useState(() => ({ workspace, ownerKey: deviceAdminOwnerKey(state.snapshot, client.store.getState()) }));
  const [status, setStatus] = useState<DevicesStatus | null>(null);
  const [loading, setLoading] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [pairing, setPairing] = useState<ShownPairing | null>(null);
  const [askAgain, setAskAgain] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  // Kept until a new code is asked for: a repeat after a lost answer sends the very same request.
  const pendingRequest = useRef<PairingCode | null>(null);
  const inFlight = useRef(false);
  const mounted = useRef(false);
  const requests = useRef(0);
  const headingId = useId();

  const stillMine = (): boolean => {
    if (!mounted.current || opened.ownerKey === null) return false;
    const active = currentWorkspace();
    if (active !== opened.workspace) return false;
    return deviceAdminOwnerKey(active.store.getState().snapshot, client.store.getState()) === opened.ownerKey;
  };

  const recheck = (): void => {
    const { readOnlyReason, pending } = opened.workspace.store.getState();
    if (!stillMine() || readOnlyReason !== undefined || pending > 0 || !client.store.getState().mutationsEnabled) {
      throw new Error(OWNER_CHANGED);
    }
  };

  const refresh = async (): Promise<void> => {
    if (!stillMine()) return;
    requests.current += 1;
    const request = requests.current;
    const current = () => stillMine() && request === requests.current;
    setLoading(true);
    setError('');
    try {
      const reply = await client.orvixDevicesStatus();
      if (current()) setStatus(reply.data);
    } catch {
      // The previous list stays; the service's own message is not shown.
      if (current()) setError(REFRESH_FAILED_TEXT);
    }
    if (current()) setLoading(false);
  };

  useEffect(() => {
    mounted.current = true;
    void refresh();
    return () => {
      mounted.current = false;
      requests.current += 1;
    };
    // Opened once: the owner and workspace are those taken when the block was shown.
  }, []);

  useEffect(() => {
    if (!pairing) return;
    const timer = setInterval(() => setNow(Date.now()), EXPIRY_TICK_MS);
    return () => clearInterval(timer);
  }, [pairing]);

  const ownerOk =
    opened.ownerKey !== null && workspace === opened.workspace && deviceAdminOwnerKey(state.snapshot, session) === opened.ownerKey;
  const canChange =
    ownerOk && session.mutationsEnabled && state.readOnlyReason === undefined && state.pending === 0 && !busy && !loading;
  const expired = pairing !== null && Date.parse(pairing.expiresAt) <= now;

  /** Runs one creation or revocation at a time; a failure is reported only to the same owner. */
  const change = async (step: () => Promise<void>, failure: string, onFailure?: () => void): Promise<void> => {
    if (!canChange || inFlight.current) return;
    inFlight.current = true;
    setBusy(true);
    setError('');
    setNotice('');
    try {
      recheck();
      await step();
    } catch {
      if (stillMine()) {
        onFailure?.();
        setError(failure);
      }
    } finally {
      inFlight.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const requestCode = () => {
    if (!canChange || inFlight.current) return;
    if (expired && !askAgain) {
      pendingRequest.current = null;
      setPairing(null);
    }
    const create = async () => {
      const request = (pendingRequest.current ??= createPairingCode());
      const reply = await client.createOrvixPairing(request);
      recheck();
      setPairing({ ...request, expiresAt: reply.data.expiresAt });
      setAskAgain(false);
      setNow(Date.now());
    };
    // The service may have made the pairing: only the same request may ask about it again.
    void change(create, PAIRING_FAILED_TEXT, () => setAskAgain(pendingRequest.current !== null));
  };

  const revoke = (device: OrvixDeviceRecord) => {
    if (device.status === 'revoked') return;
    void change(async () => {
      await client.revokeOrvixDevice(device.documentId);
      recheck();
      setNotice(REVOKED_TEXT);
      void refresh();
    }, REVOKE_FAILED_TEXT);
  };

  const copy = async (code: string) => {
    try {
      recheck();
      await navigator.clipboard.writeText(code);
      if (stillMine()) {
        setError('');
        setNotice(COPIED_TEXT);
      }
    } catch {
      if (stillMine()) {
        setNotice('');
        setError(COPY_FAILED_TEXT);
      }
    }
  };

  if (!ownerOk) {
    return (
      <section className="orvix-device-settings" aria-labelledby={headingId}>
        <h3 id={headingId}>{DEVICE_ADMIN_TITLE}</h3>
        <p role="status">{VERIFY_SESSION_TEXT}</p>
      </section>
    );
  }

  const actorRole = state.snapshot?.actor.role;
  const timeZone = state.snapshot?.settings.timezone;
  const userId = session.context?.user.id;
  const registerName = (documentId: string) =>
    session.registers.find((register) => register.documentId === documentId)?.name ?? documentId;
  const mainDisabled = !canChange || (pairing !== null && !expired) || (!askAgain && status === null);

  return (
    <section className="orvix-device-settings" aria-labelledby={headingId} aria-busy={busy || loading}>
      <div className="orvix-device-heading">
        <Monitor size={HEADING_ICON_SIZE} aria-hidden="true" />
        <div>
          <h3 id={headingId}>{DEVICE_ADMIN_TITLE}</h3>
          <p>{introText(session.scope?.branchName ?? '')}</p>
        </div>
      </div>
      <div className="orvix-device-actions">
        <Button type="button" disabled={mainDisabled} onClick={requestCode}>
          {askAgain ? (
            ASK_AGAIN_BUTTON
          ) : expired ? (
            NEW_CODE_BUTTON
          ) : (
            <>
              <Plus size={ACTION_ICON_SIZE} aria-hidden="true" />
              {PAIR_BUTTON}
            </>
          )}
        </Button>
        <Button type="button" variant="outline" disabled={busy || loading} onClick={() => void refresh()}>
          <RefreshCw size={ACTION_ICON_SIZE} aria-hidden="true" />
          {REFRESH_BUTTON}
        </Button>
      </div>
      {pairing ? (
        <div className="orvix-pairing-code">
          <label>
            {CODE_LABEL}
            <input readOnly value={groupedPairingCode(pairing.code)} />
          </label>
          <p>{expired ? CODE_EXPIRED_TEXT : expiryText(pairing.expiresAt, timeZone)}</p>
          <Button type="button" variant="outline" disabled={!canChange || expired} onClick={() => void copy(pairing.code)}>
            <Copy size={ACTION_ICON_SIZE} aria-hidden="true" />
            {COPY_BUTTON}
          </Button>
        </div>
      ) : null}
      {status ? (
        status.devices.length === 0 ? (
          <p>{NO_DEVICES_TEXT}</p>
        ) : (
          <ul className="orvix-device-list">
            {status.devices.map((device) => (
              <li key={device.documentId}>
                <div>
                  <strong>{device.name}</strong>
                  <span className="orvix-device-state">{orvixDeviceStateLabels[device.status]}</span>
                  <p>{`${REGISTER_LABEL} ${registerName(device.registerDocumentId)}`}</p>
                  <p>{`${LAST_SEEN_LABEL}${formatLastSeen(device.lastSeenAt, timeZone)}`}</p>
                </div>
                {mayRevoke(device, actorRole, userId) ? (
                  <Button
                    type="button"
                    variant="outline"
                    aria-label={`${REVOKE_BUTTON} ${device.name}`}
                    disabled={!canChange}
                    onClick={() => revoke(device)}
                  >
                    {REVOKE_BUTTON}
                  </Button>
                ) : null}
              </li>
            ))}
          </ul>
        )
      ) : null}
      <p className="field-hint">{REVOKE_HINT}</p>
      {error ? <p role="alert">{error}</p> : null}
      {notice ? <p role="status">{notice}</p> : null}
    </section>
  );
}
