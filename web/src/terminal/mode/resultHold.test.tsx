// @vitest-environment jsdom-after-start
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  OPERATOR_LOCK_KEY,
  operatorLock,
  operatorLockContext,
  providePageLockContext,
  workspacesLockContext,
} from '../../operatorLock';
import { appModeStore, NativeRefusal } from '../../shell';
import { pageQueryClient, UNLOCK_TITLE } from '../../ui';
import { demoSnapshot, RECONNECT_FOR_ORVIX_TEXT, Workspace } from '../../workspace';
import { createMemoryRepository } from '../../workspace/testing/memoryRepository';
import { CheckoutServicesContext, STAFF_REVIEW_PREFIX, type CheckoutDependencies, type CheckoutServices } from '../checkout';
import { checkoutControllerFor } from '../checkout/checkoutControllerFor';
import { PAY_AT_COUNTER_TEXT, SIMULATE_PAYMENT_TEXT } from '../checkout/OrvixCheckoutScreen';
import { APP_LABEL } from '../ordering/OrvixOrderingScreen';
import { CUSTOMER_TEXTS } from '../ordering/customerTexts';
import { TURN_RETRY_MS } from '../ordering/customerTurn';
import { DISK_FULL_TEXT, SAVE_CHECK_RETRY_MS, SAVE_REFUSED_TEXT, STORE_BUSY_TEXT } from '../saving';
import { scriptedDemoServices, type ScriptedCheckout } from '../checkout/testing/scriptedCheckout';
import { OrvixShell } from './OrvixShell';
import { STAFF_TITLE } from './staffTexts';
import { installFakeWindow, memoryScopedState, type FakeWindow } from './testing';
import { windowControl } from './windowControl';

// The real shell around the real ordering screen: a customer's result against a readiness that drops.

/** The native store's refusals that keep the terminal from saving, and staff's reason for each: never the store's words. */
const STORE_REFUSALS = [
  { refused: 'a full disk', refusal: new NativeRefusal(DISK_FULL_TEXT, 'diskFull'), reason: DISK_FULL_TEXT },
  { refused: 'an I/O error', refusal: new NativeRefusal('disk I/O error', 'storage'), reason: SAVE_REFUSED_TEXT },
  { refused: 'another program holding it', refusal: new NativeRefusal('database is locked', 'busy'), reason: STORE_BUSY_TEXT },
];
const lockInitially = operatorLock.store.getState();
const RESULT_LABEL = 'Resultado del pedido';

let win: FakeWindow;
/** A save of the scoped state the page makes fails with `diskFull` while it is set, as the native store refuses it. */
let diskFull: NativeRefusal | null = null;
/** The workspace's next save alone fails with this refusal of the store. */
let refuseNextSave: NativeRefusal | null = null;
let scoped: Map<string, string>;
let workspace: Workspace;
let controller: ScriptedCheckout | null;

async function settle() {
  for (let turn = 0; turn < 6; turn += 1) {
    await act(async () => {
      await new Promise((done) => requestAnimationFrame(done));
      await new Promise((done) => setTimeout(done, 0));
    });
  }
}

const heading = (name: string) => screen.queryByRole('heading', { name });
/** The staff screen's line that says why orders cannot be taken. */
const reasonLine = () => document.querySelector('.orvix-unavailable-reason')?.textContent ?? null;
const result = () => screen.queryByRole('region', { name: RESULT_LABEL });

/** A customer on the menu in terminal mode, with the checkouts `servicesOf` gives for the workspace. */
async function customerOnMenu(servicesOf: (workspace: Workspace) => CheckoutServices): Promise<void> {
  scoped = new Map<string, string>();
  const state = memoryScopedState(scoped);
  win = installFakeWindow({
    commands: (command, args) => {
      if (diskFull !== null && command.startsWith('save_scoped_state')) throw diskFull;
      return state(command, args);
    },
  });
  const snapshot = demoSnapshot();
  // The workspace is kept in the same store: it cannot save either while the disk is full.
  const repository = createMemoryRepository(snapshot);
  const save = repository.save;
  repository.save = async (next, revision) => {
    if (diskFull !== null) throw diskFull;
    const refusal = refuseNextSave;
    refuseNextSave = null;
    if (refusal !== null) throw refusal;
    return save(next, revision);
  };
  workspace = new Workspace(repository, () => snapshot, null);
  await workspace.initialize();
  await workspace.startOrvix();
  appModeStore.setState({ mode: 'demo', entry: 'pos', switching: false, activeWorkspace: workspace });
  const owner = operatorLockContext().owner!;
  const profile = { owner, salt: '0'.repeat(32), digest: 'a'.repeat(64), attempts: 0, blockedUntil: 0 };
  scoped.set(OPERATOR_LOCK_KEY, JSON.stringify({ revision: 1, data: { version: 1, profiles: [profile], active: { owner, phase: 'ready' } } }));
  render(
    <CheckoutServicesContext value={servicesOf(workspace)}>
      <OrvixShell>
        <p>Ajustes</p>
      </OrvixShell>
    </CheckoutServicesContext>,
  );
  await settle();
}

/** A customer who paid, their result on the ordering screen in terminal mode; answers their number. */
async function paidResult(): Promise<string> {
  await customerOnMenu((active) => scriptedDemoServices(active, (opened) => (controller = opened)));
  fireEvent.click(screen.getByRole('button', { name: /^Agregar Latte,/ }));
  await settle();
  fireEvent.click(screen.getByRole('button', { name: /Continuar al pago/ }));
  await settle();
  const sale = await workspace.simulatePayment(workspace.store.getState().snapshot!.currentOrder.id);
  act(() => controller!.store.setState({ completion: { kind: 'paid', sale } }));
  await settle();
  return `#${sale.order.number}`;
}

/** Lets the faked clock pass a retry's wait, the page's promises settling on the way. */
const passTime = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  // The terminal's retries wait seconds: faked, that time passes at once, and the rest of the clock
  // runs on with the real one so the screen's frames and tasks come as they would.
  vi.useFakeTimers({ shouldAdvanceTime: true });
  localStorage.clear();
  operatorLock.store.setState(lockInitially, true);
  controller = null;
  diskFull = null;
  refuseNextSave = null;
});

afterEach(async () => {
  cleanup();
  providePageLockContext(workspacesLockContext);
  await settle();
  await windowControl.setOrvixMode(false);
  win.shell.remove();
  pageQueryClient.clear();
  operatorLock.store.setState(lockInitially, true);
  appModeStore.setState({ activeWorkspace: null, switching: false });
  vi.useRealTimers();
});

describe('a customer\'s result while the terminal stops being ready', () => {
  it.each([
    {
      name: 'the service session is blocked (a failed re-verification)',
      drop: () => providePageLockContext(() => ({ ...workspacesLockContext(), available: false })),
      restore: () => providePageLockContext(workspacesLockContext),
    },
    {
      name: 'the context goes while the workspace switches',
      drop: () => appModeStore.setState({ switching: true }),
      restore: () => appModeStore.setState({ switching: false }),
    },
  ])('keeps the result and its number until the customer leaves it when $name; then the staff screen', async ({ drop, restore }) => {
    const number = await paidResult();
    expect(within(result()!).getByText(number)).toBeTruthy();

    // The lock context is read at each render: a store change makes the shell look again.
    act(() => {
      drop();
      appModeStore.setState({ epoch: appModeStore.getState().epoch + 1 });
    });
    await settle();
    expect(heading(STAFF_TITLE)).toBeNull();
    expect(within(result()!).getByText(number)).toBeTruthy();
    // The operator's PIN dialog still comes above the held result.
    act(() => operatorLock.requestUnlock());
    expect(screen.getByRole('dialog', { name: UNLOCK_TITLE })).toBeTruthy();
    act(() => operatorLock.cancelUnlock());

    fireEvent.click(screen.getByRole('button', { name: /Hacer otro pedido/ }));
    await settle();
    expect(result()).toBeNull();
    expect(heading(STAFF_TITLE)).toBeTruthy();
    expect(reasonLine()).toBe(RECONNECT_FOR_ORVIX_TEXT);

    act(() => {
      restore();
      appModeStore.setState({ epoch: appModeStore.getState().epoch + 1 });
    });
    await settle();
    expect(heading(STAFF_TITLE)).toBeNull();
    expect(screen.getByRole('button', { name: /^Agregar Latte,/ })).toBeTruthy();
    expect(result()).toBeNull();
  });
});

describe('a customer who leaves their result when the terminal cannot take the next one', () => {
  const customerScreen = () => screen.queryByRole('main', { name: APP_LABEL });
  const notes = () => [...scoped.keys()].filter((key) => key.startsWith(STAFF_REVIEW_PREFIX));

  it.each([
    {
      name: 'the session is gone and the next order is refused',
      refuse: () => {
        providePageLockContext(() => ({ ...workspacesLockContext(), available: false }));
        vi.spyOn(workspace, 'ensureOrvixOrder').mockRejectedValue(new Error(RECONNECT_FOR_ORVIX_TEXT));
      },
      restore: () => {
        providePageLockContext(workspacesLockContext);
        vi.restoreAllMocks();
      },
      reason: null,
    },
    ...STORE_REFUSALS.map(({ refused, refusal, reason }) => ({
      name: `the store refuses the leave (${refused})`,
      refuse: () => (diskFull = refusal),
      restore: () => (diskFull = null),
      reason,
    })),
  ])('ends the result with the staff screen when $name, and shows the menu once it can', async ({ refuse, restore, reason }) => {
    await paidResult();
    act(() => {
      refuse();
      appModeStore.setState({ epoch: appModeStore.getState().epoch + 1 });
    });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /Hacer otro pedido/ }));
    await settle();
    expect(result()).toBeNull();
    expect(customerScreen()).toBeNull();
    expect(heading(STAFF_TITLE)).toBeTruthy();
    expect(reasonLine()).toBe(reason ?? RECONNECT_FOR_ORVIX_TEXT);

    act(() => {
      restore();
      appModeStore.setState({ epoch: appModeStore.getState().epoch + 1 });
    });
    await passTime(TURN_RETRY_MS);
    await settle();
    expect(heading(STAFF_TITLE)).toBeNull();
    expect(screen.getByRole('button', { name: /^Agregar Latte,/ })).toBeTruthy();
    expect(notes()).toHaveLength(1);
  });
});

describe('the disk fills while a customer orders', () => {
  const customerScreen = () => screen.queryByRole('main', { name: APP_LABEL });
  const addLatte = () => screen.getByRole('button', { name: /^Agregar Latte,/ });
  const lines = () => workspace.store.getState().snapshot!.currentOrder.lines.length;
  const sales = () => workspace.store.getState().snapshot!.sales.length;
  const waitForCheck = () => passTime(SAVE_CHECK_RETRY_MS);

  /** The demonstration's own checkout: a simulated payment stores the sale, and nothing else is reached. */
  function demoCheckoutServices(active: Workspace): CheckoutServices {
    const unused = async (): Promise<never> => {
      throw new Error('Fuera de la demostración.');
    };
    const deps: CheckoutDependencies = {
      terminal: {} as CheckoutDependencies['terminal'],
      assertMutable: async () => {},
      assertWorkspace: () => {},
      assertOperator: () => {},
      restoreCounter: async () => false,
      restorePreparation: async () => false,
      learnPreparation: unused,
      cancelPrepared: unused,
      deliver: async () => {},
      deliverCounter: async () => {},
    };
    return {
      activeWorkspace: () => active,
      controllerFor: (current) => checkoutControllerFor(current, deps),
      counterDeliveryContext: () => ({ assertCurrentScope: () => {} }),
      receiptDeliveryContext: () => ({ assertCurrentScope: () => {} }),
    };
  }

  const onPaymentScreen = async () => {
    fireEvent.click(addLatte());
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /^Continuar al pago/ }));
    await settle();
  };
  const orderId = () => workspace.store.getState().snapshot!.currentOrder.id;

  it.each([
    { name: 'a tap on the menu', before: async () => {}, press: () => addLatte(), stored: lines },
    {
      name: 'the pay button of the payment screen',
      before: onPaymentScreen,
      press: () => screen.getByRole('button', { name: SIMULATE_PAYMENT_TEXT }),
      stored: sales,
    },
    {
      name: 'the counter button of the payment screen',
      before: onPaymentScreen,
      press: () => screen.getByRole('button', { name: PAY_AT_COUNTER_TEXT }),
      stored: orderId,
    },
  ])('$name gives the staff screen with the reason, no customer text; the customer\'s screen returns once it can save', async ({ before, press, stored }) => {
    await customerOnMenu(demoCheckoutServices);
    await before();
    const storedBefore = stored();
    diskFull = STORE_REFUSALS[0]!.refusal;
    fireEvent.click(press());
    await settle();
    expect(heading(STAFF_TITLE)).toBeTruthy();
    expect(screen.getByText(DISK_FULL_TEXT)).toBeTruthy();
    expect(customerScreen()).toBeNull();
    expect(screen.queryByRole('button', { name: SIMULATE_PAYMENT_TEXT })).toBeNull();
    expect(screen.queryByRole('button', { name: PAY_AT_COUNTER_TEXT })).toBeNull();
    expect(stored()).toBe(storedBefore);

    // Still full at the next check: still the staff screen.
    await waitForCheck();
    await settle();
    expect(heading(STAFF_TITLE)).toBeTruthy();

    diskFull = null;
    await waitForCheck();
    await settle();
    expect(heading(STAFF_TITLE)).toBeNull();
    expect(customerScreen()).toBeTruthy();
    expect(screen.queryByText(DISK_FULL_TEXT)).toBeNull();
  }, 600_000);

  it.each(STORE_REFUSALS)('a pay button refused by $refused: staff read why, never in the store\'s words; back at the payment screen, nothing tells of the failure', async ({ refusal, reason }) => {
    await customerOnMenu(demoCheckoutServices);
    await onPaymentScreen();
    diskFull = refusal;
    fireEvent.click(screen.getByRole('button', { name: SIMULATE_PAYMENT_TEXT }));
    await settle();
    expect(customerScreen()).toBeNull();
    expect(reasonLine()).toBe(reason);
    for (const storeText of STORE_REFUSALS.map((each) => each.refusal.message).filter((text) => text !== DISK_FULL_TEXT)) {
      expect(document.body.textContent).not.toContain(storeText);
    }

    diskFull = null;
    await waitForCheck();
    await settle();
    expect(customerScreen()).toBeTruthy();
    if (screen.queryByRole('button', { name: SIMULATE_PAYMENT_TEXT }) === null) {
      fireEvent.click(screen.getByRole('button', { name: /^Continuar al pago/ }));
      await settle();
    }
    expect(screen.getByRole('button', { name: SIMULATE_PAYMENT_TEXT })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(document.body.textContent).not.toMatch(/no vuelvas a pagar/i);
  }, 600_000);
});

describe('what a customer reads when the store refuses their tap', () => {
  /** Refusals the ordering screen shows a customer in the store's words: mended, they leave the list. */
  const KNOWN_STORE_TEXTS_SHOWN: string[] = [];
  const alerts = () => screen.queryAllByRole('alert').map((alert) => alert.textContent ?? '');

  it.each(STORE_REFUSALS)(
    'a tap the store refuses once by $refused leaves only customer texts on the customer\'s screen',
    async ({ refusal }) => {
      await customerOnMenu((active) => scriptedDemoServices(active, (opened) => (controller = opened)));
      refuseNextSave = refusal;
      fireEvent.click(screen.getByRole('button', { name: /^Agregar Latte,/ }));
      await settle();
      const foreign = screen.queryByRole('main', { name: APP_LABEL }) ? alerts().filter((text) => !CUSTOMER_TEXTS.includes(text)) : [];
      expect(foreign.length > 0).toBe(KNOWN_STORE_TEXTS_SHOWN.includes(refusal.message));
      // A held terminal checks again and finds it can save: the next row starts on the menu.
      if (heading(STAFF_TITLE)) await passTime(SAVE_CHECK_RETRY_MS);
      await settle();
    },
    600_000,
  );
});
