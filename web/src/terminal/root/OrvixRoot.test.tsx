// @vitest-environment jsdom-after-start
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  createOperatorLock,
  derivePinDigest,
  lockedForClose,
  OPERATOR_LOCK_KEY,
  type OperatorLock,
  type OperatorLockDocument,
} from '../../operatorLock';
import { fakeContext, quickCrypto, testOwner } from '../../operatorLock/testing';
import { deviceContext, MemoryScopedStorage, pairedClient } from '../../service/testing';
import { appModeStore, createOperationGuard } from '../../shell';
import { PIN_LABEL, EXIT_BUTTON } from '../../ui';
import { Workspace } from '../../workspace';
import { createMemoryRepository } from '../../workspace/testing/memoryRepository';
import { testSnapshot } from '../../workspace/testing/snapshots';
import type { CheckoutServices } from '../checkout';
import { OPERATOR_ACCESS_LABEL, RETRY_LABEL, STAFF_TITLE } from '../mode';
import { DISK_FULL_TEXT, SAVE_CHECK_RETRY_MS } from '../saving';
import { ACTIVATION_FAILED_TEXT, OrvixRoot, SLOW_START_MS } from './OrvixRoot';
import { CODE_LABEL, NAME_LABEL, PAIR_BUTTON, VERIFY_PAIRING_BUTTON } from './PairingScreen';
import { REVERIFY_BLOCK_TEXT } from './pairingWatch';
import { createStartCheck } from './startCheck';
import { PairedServicesContext, type PairedServices } from './pairedServices';
import { RootServicesContext, type RootServices } from './rootServices';
import { PAIR_AGAIN_BUTTON, RETRY_BUTTON, UPDATE_OVERLAY_TITLE } from './SettingsShell';
import { PREPARING_TEXT } from './StartupSplash';
import { LEAVE_BEFORE_UPDATE_TEXT } from './updateBlocker';

// The terminal-mode shell is tested on its own; here it only passes the settings through.
vi.mock('../mode', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../mode')>()),
  OrvixShell: ({ children }: { children: ReactNode }) => <>{children}</>,
}));
vi.mock('../mode/useCloseGuard', () => ({ useCloseGuard: () => {} }));
vi.mock('../mode/useWindowHold', () => ({ useWindowHold: () => {} }));

const PIN = '246810';
const SALT = '0123456789abcdef0123456789abcdef';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  appModeStore.setState({ activeWorkspace: null });
});

async function storedLock(active: boolean): Promise<OperatorLockDocument> {
  const owner = testOwner();
  return {
    version: 1,
    profiles: [{ owner, salt: SALT, digest: await derivePinDigest(PIN, SALT, quickCrypto), attempts: 0, blockedUntil: 0 }],
    active: active ? { owner, phase: 'ready' } : null,
  };
}

interface RootOptions {
  check?: () => Promise<boolean>;
  /** The start check over the root's own lock, instead of `check`. */
  checkOver?: (lock: OperatorLock) => () => Promise<boolean>;
  lockDocument?: OperatorLockDocument;
  /** The lock's store, instead of one of its own. */
  lockStorage?: MemoryScopedStorage;
  snapshot?: boolean;
}

async function publishWorkspace(withSnapshot: boolean): Promise<Workspace> {
  const workspace = new Workspace(createMemoryRepository(testSnapshot()), () => testSnapshot());
  if (withSnapshot) await workspace.initialize();
  appModeStore.setState({ activeWorkspace: workspace });
  return workspace;
}

async function renderRoot(options: RootOptions = {}) {
  const { client } = pairedClient();
  const guard = createOperationGuard();
  const storage = options.lockStorage ?? new MemoryScopedStorage();
  if (options.lockDocument) storage.texts.set(OPERATOR_LOCK_KEY, JSON.stringify({ revision: 1, data: options.lockDocument }));
  const lock = createOperatorLock({ storage, context: fakeContext().read, crypto: quickCrypto });
  const workspace = await publishWorkspace(options.snapshot ?? true);
  const stopUpdates = vi.fn();
  const services = {
    startCheck: { check: vi.fn(options.checkOver?.(lock) ?? options.check ?? (async () => false)), block: vi.fn() },
    device: { activate: vi.fn(async (_code: string, _name: string) => {}), context: vi.fn(async (): Promise<unknown> => deviceContext()) },
    service: client,
    lock,
    guard,
    updates: { start: vi.fn(() => stopUpdates) },
    workspace: () => workspace,
    window: { close: vi.fn(async () => {}), setOrvixMode: vi.fn(async (_on: boolean) => {}) },
    checkout: () => ({}) as CheckoutServices,
    sections: {
      presentation: () => <p>Sección de autoservicio</p>,
      printer: () => <p>Sección de impresora</p>,
      updates: () => <p>Sección de actualizaciones</p>,
    },
  } satisfies RootServices & PairedServices;
  const view = render(
    <RootServicesContext.Provider value={services}>
      <PairedServicesContext.Provider value={services}>
        <OrvixRoot />
      </PairedServicesContext.Provider>
    </RootServicesContext.Provider>,
  );
  return { services, client, guard, lock, workspace, stopUpdates, view };
}

/** Lets the page's promises settle. */
const settle = () => act(async () => {});

const codeField = () => screen.getByLabelText(CODE_LABEL) as HTMLInputElement;
const nameField = () => screen.getByLabelText(NAME_LABEL) as HTMLInputElement;
const pairButton = () => screen.getByRole('button', { name: PAIR_BUTTON }) as HTMLButtonElement;

describe('start-up', () => {
  it('shows the loader only once the first check took 800 ms', async () => {
    vi.useFakeTimers();
    let finish!: (paired: boolean) => void;
    await renderRoot({ check: () => new Promise((resolve) => (finish = resolve)) });
    expect(document.title).toBe('Quolvane Orvix');
    expect(screen.getByLabelText('Inicio de Quolvane Orvix')).toHaveProperty('ariaBusy', 'true');
    await act(async () => vi.advanceTimersByTime(SLOW_START_MS - 1));
    expect(screen.queryByText(PREPARING_TEXT)).toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.getByRole('status').textContent).toBe(PREPARING_TEXT);
    await act(async () => finish(false));
    expect(screen.getByLabelText(CODE_LABEL)).toBeTruthy();
  });

  it('never shows the loader for a check shorter than 800 ms', async () => {
    vi.useFakeTimers();
    let finish!: (paired: boolean) => void;
    await renderRoot({ check: () => new Promise((resolve) => (finish = resolve)) });
    await act(async () => vi.advanceTimersByTime(SLOW_START_MS - 100));
    await act(async () => finish(false));
    await act(async () => vi.advanceTimersByTime(5 * SLOW_START_MS));
    expect(screen.queryByText(PREPARING_TEXT)).toBeNull();
    expect(screen.queryByLabelText('Inicio de Quolvane Orvix')).toBeNull();
  });

  it('without a stored identity shows the pairing form, no error and the name "Orvix 1"', async () => {
    await renderRoot();
    await settle();
    expect(nameField().value).toBe('Orvix 1');
    expect(codeField().value).toBe('');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(pairButton().disabled).toBe(true);
  });

  it('a failed first check shows the pairing screen with its error, and the retry runs the check again', async () => {
    const { services } = await renderRoot({ check: async () => Promise.reject(new Error('Vincula este Orvix desde Zelto.')) });
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Vincula este Orvix desde Zelto.');
    services.startCheck.check.mockResolvedValueOnce(true);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: VERIFY_PAIRING_BUTTON.trim() })));
    expect(services.startCheck.check).toHaveBeenCalledTimes(2);
    expect(await screen.findByText('Caja 1')).toBeTruthy();
  });
});

describe('the pairing form', () => {
  it.each([
    { typed: 'k7m2 q9rt 4wx8', shown: 'K7M2-Q9RT-4WX8' },
    { typed: 'K7M2-Q9RT-4WX8', shown: 'K7M2-Q9RT-4WX8' },
    { typed: 'k7iM2lou', shown: 'K7M2' },
    { typed: 'K7M2Q9RT4WX8Z', shown: 'K7M2-Q9RT-4WX8' },
    { typed: 'ab', shown: 'AB' },
    { typed: '—', shown: '' },
  ])('keeps "$typed" as "$shown"', async ({ typed, shown }) => {
    await renderRoot();
    await settle();
    fireEvent.change(codeField(), { target: { value: typed } });
    expect(codeField().value).toBe(shown);
    expect(pairButton().disabled).toBe(shown.length !== 14);
  });

  it('keeps the button off for a blank name and sends a name with blanks as typed', async () => {
    const { services } = await renderRoot();
    await settle();
    fireEvent.change(codeField(), { target: { value: 'k7m2 q9rt 4wx8' } });
    fireEvent.change(nameField(), { target: { value: '   ' } });
    expect(pairButton().disabled).toBe(true);
    fireEvent.change(nameField(), { target: { value: '  Orvix entrada  ' } });
    services.startCheck.check.mockResolvedValueOnce(true);
    await act(async () => fireEvent.click(pairButton()));
    expect(services.device.activate).toHaveBeenCalledWith('K7M2Q9RT4WX8', '  Orvix entrada  ');
    // The activation is followed by a start check, which finds the terminal paired.
    expect(services.startCheck.check).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('navigation', { name: 'Configuración de Orvix' })).toBeTruthy();
  });

  it.each([
    { failure: new Error('Introduce el código de vinculación y el nombre de este Orvix.'), shown: 'Introduce el código de vinculación y el nombre de este Orvix.' },
    { failure: new Error(''), shown: ACTIVATION_FAILED_TEXT },
  ])('shows a refused activation as "$shown" and lets the form be sent again', async ({ failure, shown }) => {
    const { services } = await renderRoot();
    await settle();
    services.device.activate.mockRejectedValueOnce(failure);
    fireEvent.change(codeField(), { target: { value: 'K7M2Q9RT4WX8' } });
    await act(async () => fireEvent.click(pairButton()));
    expect(screen.getByRole('alert').textContent).toBe(shown);
    expect(pairButton().disabled).toBe(false);
    expect(services.startCheck.check).toHaveBeenCalledTimes(1);
    // The name is not what was refused; editing the code is.
    fireEvent.change(nameField(), { target: { value: 'Orvix 2' } });
    expect(screen.getByRole('alert').textContent).toBe(shown);
    fireEvent.change(codeField(), { target: { value: 'K7M2Q9RT4WX' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the settings of a paired terminal', () => {
  it('shows the terminal, its tenant and branch, and the chosen section', async () => {
    await renderRoot({ check: async () => true });
    await settle();
    const header = screen.getByRole('banner');
    expect(within(header).getByText('Caja 1').tagName).toBe('STRONG');
    expect(within(header).getByText('Café del Norte · Centro')).toBeTruthy();
    expect(screen.getByText('Sección de autoservicio')).toBeTruthy();
    const navigation = screen.getByRole('navigation', { name: 'Configuración de Orvix' });
    const buttons = within(navigation).getAllByRole('button');
    expect(buttons.map((button) => button.textContent)).toEqual([' Autoservicio', ' Tickets e impresora', ' Actualizaciones']);
    fireEvent.click(buttons[1]!);
    expect(screen.getByText('Sección de impresora')).toBeTruthy();
    expect(buttons[1]!.className).toContain('button-primary');
    expect(buttons[0]!.className).toContain('button-ghost');
    expect(buttons.map((button) => button.getAttribute('aria-current'))).toEqual([null, 'page', null]);
  });

  it('renders no section before the workspace has a snapshot', async () => {
    await renderRoot({ check: async () => true, snapshot: false });
    await settle();
    expect(screen.getByRole('navigation', { name: 'Configuración de Orvix' })).toBeTruthy();
    expect(screen.queryByText('Sección de autoservicio')).toBeNull();
  });

  it('while an update is prepared makes the settings inert, covers them and verifies nothing', async () => {
    const { guard, services, view } = await renderRoot({ check: async () => true });
    await settle();
    const release = guard.acquireMaintenance();
    await settle();
    expect(view.container.querySelector('main.orvix-app-settings')?.hasAttribute('inert')).toBe(true);
    expect(screen.getByRole('status').textContent).toContain(UPDATE_OVERLAY_TITLE);
    await act(async () => void globalThis.dispatchEvent(new Event('online')));
    expect(services.device.context).not.toHaveBeenCalled();
    release();
    await settle();
    expect(view.container.querySelector('main.orvix-app-settings')?.hasAttribute('inert')).toBe(false);
    expect(screen.queryByText(UPDATE_OVERLAY_TITLE)).toBeNull();
  });

  it('an "online" event verifies the pairing once, and a failure shows the alert bar', async () => {
    const { services } = await renderRoot({ check: async () => true });
    await settle();
    await act(async () => void globalThis.dispatchEvent(new Event('online')));
    expect(services.device.context).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
    services.device.context.mockRejectedValueOnce(new Error('sin red'));
    await act(async () => void globalThis.dispatchEvent(new Event('online')));
    expect(screen.getByRole('alert').textContent).toContain(REVERIFY_BLOCK_TEXT);
  });

  it('starts the update controller while paired and stops it when pairing again', async () => {
    const { services, client, stopUpdates } = await renderRoot({ check: async () => true });
    await settle();
    expect(services.updates.start).toHaveBeenCalledTimes(1);
    act(() => client.blockOrvixDevice('No se pudo verificar este Orvix. Los pedidos se conservaron.'));
    fireEvent.click(screen.getByRole('button', { name: PAIR_AGAIN_BUTTON }));
    expect(stopUpdates).toHaveBeenCalledTimes(1);
    expect(codeField().value).toBe('');
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => void globalThis.dispatchEvent(new Event('online')));
    expect(services.device.context).not.toHaveBeenCalled();
  });

  it('refuses "Vincular de nuevo" while a save is pending', async () => {
    const { client, workspace } = await renderRoot({ check: async () => true });
    await settle();
    act(() => client.blockOrvixDevice('No se pudo verificar este Orvix. Los pedidos se conservaron.'));
    act(() => workspace.store.setState({ pending: 1 }));
    const pairAgain = screen.getByRole('button', { name: PAIR_AGAIN_BUTTON }) as HTMLButtonElement;
    expect(pairAgain.disabled).toBe(true);
    fireEvent.click(pairAgain);
    expect(screen.getByRole('navigation', { name: 'Configuración de Orvix' })).toBeTruthy();
    act(() => workspace.store.setState({ pending: 0 }));
    expect(pairAgain.disabled).toBe(false);
  });

  it('"Volver a verificar" runs the check again and a failure keeps the settings with the blocked bar', async () => {
    const { services, client } = await renderRoot({ check: async () => true });
    await settle();
    act(() => client.blockOrvixDevice(REVERIFY_BLOCK_TEXT));
    services.startCheck.check.mockRejectedValueOnce(new Error('sin red'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: RETRY_BUTTON })));
    expect(services.startCheck.block).toHaveBeenCalled();
    expect(screen.getByRole('navigation', { name: 'Configuración de Orvix' })).toBeTruthy();
  });
});

describe('a terminal left in terminal mode', () => {
  it('stays full screen on the staff screen when the check fails, and leaves it only with the PIN', async () => {
    const { services, lock } = await renderRoot({
      check: async () => Promise.reject(new Error('No se pudo verificar este Orvix.')),
      lockDocument: await storedLock(true),
    });
    await settle();
    expect(screen.getByRole('heading', { name: STAFF_TITLE })).toBeTruthy();
    expect(screen.queryByLabelText(CODE_LABEL)).toBeNull();
    expect(services.window.setOrvixMode).toHaveBeenLastCalledWith(true);
    fireEvent.click(screen.getByRole('button', { name: OPERATOR_ACCESS_LABEL }));
    fireEvent.change(await screen.findByLabelText(PIN_LABEL), { target: { value: PIN } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: EXIT_BUTTON })));
    await settle();
    expect(lock.store.getState().active).toBe(false);
    expect(screen.getByLabelText(CODE_LABEL)).toBeTruthy();
    expect(services.window.setOrvixMode).toHaveBeenLastCalledWith(false);
  });

  it('refuses an update while terminal mode is on, and drops its objection when the root goes', async () => {
    const { guard, view } = await renderRoot({ lockDocument: await storedLock(true) });
    await settle();
    expect(() => guard.acquireMaintenance()).toThrow(LEAVE_BEFORE_UPDATE_TEXT);
    view.unmount();
    guard.acquireMaintenance()();
  });
});

describe('a paired terminal with a PIN, closed from its settings, started where nothing can be saved', () => {
  /**
   * The root over the page's own start check: the device is paired, the store refuses the check's record
   * while `full`, and the lock's saves too when `lockOnTheDisk`.
   */
  async function renderFullDiskStart(lockOnTheDisk = false) {
    const storage = new MemoryScopedStorage();
    const disk = { full: true };
    const save = storage.save.bind(storage);
    storage.save = async (key, envelope, revision) => {
      if (disk.full) throw DISK_FULL_TEXT;
      return save(key, envelope, revision);
    };
    const context = fakeContext();
    delete (context.value as { resume?: unknown }).resume;
    const checkOver = (lock: OperatorLock) =>
      createStartCheck({
        device: { status: async () => ({ configured: true, installationId: null }), context: async () => deviceContext() },
        enterWorkspace: async () => undefined,
        lock,
        lockContext: context.read,
        storage,
      });
    const lockStorage = lockOnTheDisk ? storage : undefined;
    return { ...(await renderRoot({ lockDocument: await storedLock(false), checkOver, lockStorage })), disk };
  }

  const typePin = async (pin: string) => {
    fireEvent.change(await screen.findByLabelText(PIN_LABEL), { target: { value: pin } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: EXIT_BUTTON })));
    await settle();
  };

  it("leaves with the right PIN though the lock's own saves are refused too, and lets the window close", async () => {
    const { lock, services } = await renderFullDiskStart(true);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: OPERATOR_ACCESS_LABEL }));
    await typePin('135790');
    expect(screen.queryByLabelText(CODE_LABEL)).toBeNull();
    expect(lockedForClose(lock.store.getState())).toBe(true);
    await typePin(PIN);
    expect(screen.getByLabelText(CODE_LABEL)).toBeTruthy();
    expect(services.window.setOrvixMode).toHaveBeenLastCalledWith(false);
    expect(lockedForClose(lock.store.getState())).toBe(false);
  });

  it('checks again every 5 s on its own, keeping the reason on screen, and enters terminal mode once it can save', async () => {
    vi.useFakeTimers();
    const { disk, lock, services } = await renderFullDiskStart(true);
    await settle();
    expect(lock.store.getState()).toMatchObject({ active: true, heldAtStart: true });
    const checks = services.startCheck.check.mock.calls.length;
    await act(async () => vi.advanceTimersByTimeAsync(SAVE_CHECK_RETRY_MS));
    expect(services.startCheck.check.mock.calls.length).toBe(checks + 1);
    expect(screen.getByRole('alert').textContent).toBe(DISK_FULL_TEXT);
    disk.full = false;
    await act(async () => vi.advanceTimersByTimeAsync(SAVE_CHECK_RETRY_MS));
    expect(lock.store.getState()).toMatchObject({ active: true, heldAtStart: false, phase: 'ready' });
  });

  it('waits for a check that hangs before it checks again, so checks never gather', async () => {
    vi.useFakeTimers();
    const { services } = await renderFullDiskStart(true);
    await settle();
    const checks = services.startCheck.check.mock.calls.length;
    let answer: (() => void) | null = null;
    services.startCheck.check.mockImplementationOnce(
      () => new Promise((_resolve, reject) => (answer = () => reject(new Error('sin respuesta')))),
    );
    await act(async () => vi.advanceTimersByTimeAsync(4 * SAVE_CHECK_RETRY_MS));
    expect(services.startCheck.check.mock.calls.length).toBe(checks + 1);
    await act(async () => answer!());
    await act(async () => vi.advanceTimersByTimeAsync(SAVE_CHECK_RETRY_MS));
    expect(services.startCheck.check.mock.calls.length).toBe(checks + 2);
  });

  it('shows the locked staff screen with the reason, full screen, and leaves it only with the PIN', async () => {
    const { lock, services } = await renderFullDiskStart();
    await settle();
    expect(screen.getByRole('heading', { name: STAFF_TITLE })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe(DISK_FULL_TEXT);
    expect(screen.queryByLabelText(CODE_LABEL)).toBeNull();
    expect(services.window.setOrvixMode).toHaveBeenLastCalledWith(true);
    expect(lockedForClose(lock.store.getState())).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: OPERATOR_ACCESS_LABEL }));
    fireEvent.change(await screen.findByLabelText(PIN_LABEL), { target: { value: '135790' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: EXIT_BUTTON })));
    await settle();
    expect(screen.queryByLabelText(CODE_LABEL)).toBeNull();
    expect(lockedForClose(lock.store.getState())).toBe(true);
    fireEvent.change(screen.getByLabelText(PIN_LABEL), { target: { value: PIN } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: EXIT_BUTTON })));
    await settle();
    expect(screen.getByLabelText(CODE_LABEL)).toBeTruthy();
    expect(services.window.setOrvixMode).toHaveBeenLastCalledWith(false);
    expect(lockedForClose(lock.store.getState())).toBe(false);
  });

  it('enters terminal mode once a retry can save', async () => {
    const { disk, lock } = await renderFullDiskStart();
    await settle();
    disk.full = false;
    await act(async () => fireEvent.click(screen.getByRole('button', { name: RETRY_LABEL })));
    await settle();
    expect(lock.store.getState()).toMatchObject({ active: true, heldAtStart: false, phase: 'ready' });
  });
});
