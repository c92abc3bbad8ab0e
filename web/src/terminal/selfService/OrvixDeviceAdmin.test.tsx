// @vitest-environment jsdom-after-start
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { WorkspaceSnapshot } from '../../domain';
import { isPairingCode, type PairingCode } from '../../service';
import { appModeStore } from '../../shell';
import type { Workspace } from '../../workspace';
import { testSnapshot } from '../../workspace/testing/snapshots';
import { deviceAdminOwnerKey, formatLastSeen, NO_CONNECTION_TEXT, DATE_UNAVAILABLE_TEXT } from './deviceAdminOwner';
import {
  ASK_AGAIN_BUTTON,
  CODE_EXPIRED_TEXT,
  CODE_LABEL,
  COPIED_TEXT,
  COPY_BUTTON,
  COPY_FAILED_TEXT,
  NEW_CODE_BUTTON,
  NO_DEVICES_TEXT,
  OrvixDeviceAdmin,
  PAIR_BUTTON,
  PAIRING_FAILED_TEXT,
  REFRESH_BUTTON,
  REFRESH_FAILED_TEXT,
  REVOKE_FAILED_TEXT,
  REVOKED_TEXT,
  VERIFY_SESSION_TEXT,
} from './OrvixDeviceAdmin';
import { deviceRecord, liveSnapshot, openWorkspace, registerSession, stubServiceClient, type StubServiceClient } from './testing';

const button = (name: string) => screen.getByRole<HTMLButtonElement>('button', { name });
const loaded = () => waitFor(() => expect(screen.getByRole('region', { name: 'Equipos Orvix' }).getAttribute('aria-busy')).toBe('false'));

let client: StubServiceClient;
let workspace: Workspace;

async function open(devices = [deviceRecord()], snapshot: Record<string, unknown> = {}) {
  client = stubServiceClient(devices);
  workspace = await openWorkspace(liveSnapshot(snapshot));
  render(<OrvixDeviceAdmin client={client} />);
  await loaded();
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  appModeStore.setState({ activeWorkspace: null });
});

describe('the owner key of the terminal administration', () => {
  const snapshot = testSnapshot(liveSnapshot());
  const key = deviceAdminOwnerKey(snapshot, registerSession());

  it('names the service scope, the register, the actor and both views of the role', () => {
    expect(key).toBe(JSON.stringify(['tenant-1', 'tenant-doc', 'b1', 'r1', '7', 'admin', 'Administrador']));
  });

  const session = registerSession();
  const context = session.context!;
  it.each<[string, WorkspaceSnapshot | null, Partial<typeof session>]>([
    ['no snapshot', null, {}],
    ['the demo workspace', testSnapshot({ ...liveSnapshot(), mode: 'demo' }), {}],
    ['terminal mode on', testSnapshot(liveSnapshot({ orvixSession: { registerOrderId: null } })), {}],
    ['a disconnected service', snapshot, { status: 'disconnected' }],
    ['no POS access', snapshot, { context: { ...context, hasPOSAccess: false } }],
    ['no POS module', snapshot, { context: { ...context, activeModules: ['crm'] } }],
    ['no scope', snapshot, { scope: null }],
    ['an actor who only keeps accounts', testSnapshot(liveSnapshot({ actor: { id: '7', name: 'Ana', role: 'contador' } })), {}],
    ['a service role outside the three', snapshot, { context: { ...context, user: { ...context.user, role: 'Contador' } } }],
    ['another service user', snapshot, { context: { ...context, user: { ...context.user, id: 8 } } }],
    ['a context of another branch', snapshot, { context: { ...context, branch: { documentId: 'b2', name: 'Norte' } } }],
    ['a context of another tenant', snapshot, { context: { ...context, tenant: { ...context.tenant, documentId: 'tenant-x' } } }],
    ['another selected register', snapshot, { registerId: 'r2', scope: { ...session.scope!, registerId: 'r2' } }],
    ['a scope register other than the selected one', snapshot, { scope: { ...session.scope!, registerId: 'r2' } }],
    ['an inactive register', snapshot, { registers: session.registers.map((register) => ({ ...register, active: false })) }],
    ['a register of another branch', snapshot, { registers: session.registers.map((register) => ({ ...register, branchDocumentId: 'b2' })) }],
  ])('is none with %s', (_case, current, changes) => {
    expect(deviceAdminOwnerKey(current, registerSession(changes))).toBeNull();
  });

  it('is none when the current order belongs to another branch or register', () => {
    const elsewhere = { ...snapshot, currentOrder: { ...snapshot.currentOrder, scope: { ...snapshot.currentOrder.scope, registerId: 'r2' } } };
    expect(deviceAdminOwnerKey(elsewhere, registerSession())).toBeNull();
  });
});

describe('the last connection of a terminal', () => {
  it.each<[string | null | undefined, string | undefined, string]>([
    [null, undefined, NO_CONNECTION_TEXT],
    [undefined, 'America/Tijuana', NO_CONNECTION_TEXT],
    ['ayer', undefined, DATE_UNAVAILABLE_TEXT],
    ['2026-01-11T15:30:00.000Z', 'America/Mexico_City', '11 ene 2026, 9:30 a.m.'],
    ['2026-01-11T15:30:00.000Z', 'America/Tijuana', '11 ene 2026, 7:30 a.m.'],
  ])('%s in %s reads %s', (timestamp, timeZone, text) => {
    expect(formatLastSeen(timestamp, timeZone).replace(/\s/gu, ' ')).toBe(text);
  });
});

describe('the terminal administration', () => {
  it('keeps "Vincular un Orvix" disabled until the first list has loaded', async () => {
    client = stubServiceClient();
    let answer!: () => void;
    client.orvixDevicesStatus.mockImplementationOnce(
      () => new Promise((resolve) => (answer = () => resolve({ data: { devices: [] } }))),
    );
    workspace = await openWorkspace(liveSnapshot());
    render(<OrvixDeviceAdmin client={client} />);
    expect(button(PAIR_BUTTON).disabled).toBe(true);
    await act(async () => answer());
    await loaded();
    expect(button(PAIR_BUTTON).disabled).toBe(false);
    expect(screen.getByText(NO_DEVICES_TEXT)).toBeTruthy();
  });

  it('lists each terminal with its state, register and last connection', async () => {
    await open([
      deviceRecord(),
      deviceRecord({ documentId: 'orvix-2', name: 'Terraza', registerDocumentId: 'r2', lastSeenAt: null, status: 'revoked' }),
      deviceRecord({ documentId: 'orvix-3', name: 'Barra', registerDocumentId: 'r-gone' }),
    ]);
    const items = screen.getAllByRole('listitem').map((item) => item.textContent);
    expect(items[0]).toContain('MostradorVinculadoCaja: Caja 1');
    expect(items[1]).toContain(`TerrazaDesvinculadoCaja: Caja 2Última conexión: ${NO_CONNECTION_TEXT}`);
    expect(items[2]).toContain('Caja: r-gone');
    expect(screen.getByRole('region', { name: 'Equipos Orvix' }).textContent).toContain(
      'Administra el autoservicio de Centro. Cada equipo conserva su propio acceso.',
    );
  });

  it.each([
    ['admin', 'Administrador', ['Desvincular Mostrador', 'Desvincular Barra']],
    ['ventas', 'Ventas', ['Desvincular Mostrador']],
  ])('shows %s "Desvincular" on the terminals it may revoke', async (role, serviceRole, buttons) => {
    client = stubServiceClient(
      [
        deviceRecord(),
        deviceRecord({ documentId: 'orvix-2', name: 'Terraza', status: 'revoked' }),
        deviceRecord({ documentId: 'orvix-3', name: 'Barra', authorizedByActorId: '9' }),
      ],
      registerSession({ context: { ...registerSession().context!, user: { id: 7, name: 'Ana', role: serviceRole } } }),
    );
    workspace = await openWorkspace(liveSnapshot({ actor: { id: '7', name: 'Ana', role } }));
    render(<OrvixDeviceAdmin client={client} />);
    await loaded();
    const revoking = screen.queryAllByRole('button', { name: /^Desvincular / }).map((each) => each.getAttribute('aria-label'));
    expect(revoking).toEqual(buttons);
  });

  it('shows the code in groups of four and copies it without blanks', async () => {
    const writeText = vi.fn(async (_text: string) => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    await open();
    fireEvent.click(button(PAIR_BUTTON));
    const field = await screen.findByLabelText<HTMLInputElement>(CODE_LABEL);
    const { code } = client.createOrvixPairing.mock.calls[0]![0] as PairingCode;
    expect(isPairingCode(code)).toBe(true);
    expect(field.value).toBe(`${code.slice(0, 4)} ${code.slice(4, 8)} ${code.slice(8)}`);
    expect(field.readOnly).toBe(true);
    expect(screen.getByText(/^Vence: .+\. Escríbelo en la app Orvix del equipo que vas a vincular\.$/)).toBeTruthy();
    expect(button(PAIR_BUTTON).disabled).toBe(true);
    fireEvent.click(button(COPY_BUTTON));
    await screen.findByText(COPIED_TEXT);
    expect(writeText).toHaveBeenCalledWith(code);
  });

  it('offers to select the code by hand when the clipboard refuses it', async () => {
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: async () => Promise.reject(new Error('denied')) } });
    await open();
    fireEvent.click(button(PAIR_BUTTON));
    fireEvent.click(await screen.findByRole('button', { name: COPY_BUTTON }));
    expect((await screen.findByRole('alert')).textContent).toBe(COPY_FAILED_TEXT);
  });

  it('asks about the same code after a lost answer, then shows it once confirmed', async () => {
    await open();
    client.createOrvixPairing.mockRejectedValueOnce(new Error('Tiempo de espera agotado.'));
    fireEvent.click(button(PAIR_BUTTON));
    expect((await screen.findByRole('alert')).textContent).toBe(PAIRING_FAILED_TEXT);
    expect(screen.queryByLabelText(CODE_LABEL)).toBeNull();
    fireEvent.click(button(ASK_AGAIN_BUTTON));
    await screen.findByLabelText(CODE_LABEL);
    const [first, second] = client.createOrvixPairing.mock.calls.map(([request]) => request);
    expect(second).toEqual(first);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(button(PAIR_BUTTON).disabled).toBe(true);
  });

  it('asks about the same code even before the list has loaded', async () => {
    await open();
    client.createOrvixPairing.mockRejectedValueOnce(new Error('sin red'));
    fireEvent.click(button(PAIR_BUTTON));
    await screen.findByRole('alert');
    client.orvixDevicesStatus.mockRejectedValueOnce(new Error('sin red'));
    fireEvent.click(button(REFRESH_BUTTON));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(REFRESH_FAILED_TEXT));
    expect(button(ASK_AGAIN_BUTTON).disabled).toBe(false);
  });

  it('lets a shown code expire, then makes a different one', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(new Date('2026-12-14T12:00:00.000Z'));
    await open();
    client.createOrvixPairing.mockResolvedValue({ data: { pairingId: 'p', expiresAt: '2026-12-14T12:00:03.000Z' } });
    const timersBefore = vi.getTimerCount();
    fireEvent.click(button(PAIR_BUTTON));
    await screen.findByLabelText(CODE_LABEL);
    // The code can show before the effect that starts its expiry clock has run.
    await waitFor(() => expect(vi.getTimerCount()).toBeGreaterThan(timersBefore));
    act(() => vi.advanceTimersByTime(2_000));
    expect(screen.queryByText(CODE_EXPIRED_TEXT)).toBeNull();
    act(() => vi.advanceTimersByTime(1_000));
    expect(screen.getByText(CODE_EXPIRED_TEXT)).toBeTruthy();
    expect(button(COPY_BUTTON).disabled).toBe(true);
    client.createOrvixPairing.mockResolvedValue({ data: { pairingId: 'q', expiresAt: '2026-12-14T12:10:00.000Z' } });
    fireEvent.click(button(NEW_CODE_BUTTON));
    // The old code goes at once; the new one shows when its answer has been rendered.
    await waitFor(() => expect(client.createOrvixPairing).toHaveBeenCalledTimes(2));
    const [first, second] = client.createOrvixPairing.mock.calls.map(([request]) => request as PairingCode);
    expect(second!.commandId).not.toBe(first!.commandId);
    expect(second!.code).not.toBe(first!.code);
    await waitFor(() =>
      expect(screen.getByLabelText<HTMLInputElement>(CODE_LABEL).value.replaceAll(' ', '')).toBe(second!.code),
    );
    expect(screen.queryByText(CODE_EXPIRED_TEXT)).toBeNull();
  });

  it('revokes a terminal and reads the list again; a failure shows its fixed sentence', async () => {
    await open();
    client.revokeOrvixDevice.mockRejectedValueOnce(new Error('Mensaje del servicio'));
    fireEvent.click(button('Desvincular Mostrador'));
    expect((await screen.findByRole('alert')).textContent).toBe(REVOKE_FAILED_TEXT);
    client.orvixDevicesStatus.mockResolvedValue({ data: { devices: [deviceRecord({ status: 'revoked' })] } });
    fireEvent.click(button('Desvincular Mostrador'));
    await screen.findByText(REVOKED_TEXT);
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Desvincular Mostrador' })).toBeNull());
    expect(client.revokeOrvixDevice.mock.calls).toEqual([['orvix-1'], ['orvix-1']]);
    expect(client.orvixDevicesStatus).toHaveBeenCalledTimes(2);
  });

  it('keeps the previous list when a refresh fails', async () => {
    await open();
    client.orvixDevicesStatus.mockRejectedValueOnce(new Error('sin red'));
    fireEvent.click(button(REFRESH_BUTTON));
    expect((await screen.findByRole('alert')).textContent).toBe(REFRESH_FAILED_TEXT);
    expect(screen.getByText('Mostrador')).toBeTruthy();
    fireEvent.click(button(REFRESH_BUTTON));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  it('shows only its notice once the register or the actor changes, and drops the answers that arrive after', async () => {
    await open();
    let answer!: () => void;
    client.createOrvixPairing.mockImplementationOnce(
      () => new Promise((resolve) => (answer = () => resolve({ data: { pairingId: 'p', expiresAt: '2030-01-01T00:00:00.000Z' } }))),
    );
    fireEvent.click(button(PAIR_BUTTON));
    await waitFor(() => expect(client.createOrvixPairing).toHaveBeenCalled());
    act(() => client.store.setState({ registerId: 'r2', scope: { ...client.store.getState().scope!, registerId: 'r2' } }));
    expect(screen.getByRole('status').textContent).toBe(VERIFY_SESSION_TEXT);
    expect(screen.queryByRole('button')).toBeNull();
    await act(async () => answer());
    // Back on the same register the block still does not show the pairing made for the old owner.
    act(() => client.store.setState(registerSession()));
    expect(screen.queryByLabelText(CODE_LABEL)).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('opened on a register without an owner, it never asks the service', async () => {
    client = stubServiceClient([], registerSession({ mutationsEnabled: true, status: 'disconnected' }));
    workspace = await openWorkspace(liveSnapshot());
    render(<OrvixDeviceAdmin client={client} />);
    expect(screen.getByRole('status').textContent).toBe(VERIFY_SESSION_TEXT);
    act(() => client.store.setState(registerSession()));
    expect(screen.getByRole('status').textContent).toBe(VERIFY_SESSION_TEXT);
    expect(client.orvixDevicesStatus).not.toHaveBeenCalled();
  });

  it('disables every change while the service refuses writes, and within a list item', async () => {
    await open();
    act(() => client.store.setState({ mutationsEnabled: false }));
    expect(button(PAIR_BUTTON).disabled).toBe(true);
    expect(within(screen.getByRole('listitem')).getByRole<HTMLButtonElement>('button').disabled).toBe(true);
    expect(button(REFRESH_BUTTON).disabled).toBe(false);
  });
});
