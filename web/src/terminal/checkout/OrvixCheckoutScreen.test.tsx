// @vitest-environment jsdom-after-start
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentOrderTotals, type Order, type Sale, type WorkspaceSnapshot } from '../../domain';
import { line, order, SCOPE } from '../../domain/testData';
import { operatorLock } from '../../operatorLock';
import type { CardPaymentState, CardTerminalIntentsApi, TerminalRecoveryOutcome } from '../../gateway';
import { appModeStore } from '../../shell';
import { pageQueryClient, PREVIEW_SETTLE_MS } from '../../ui';
import { Workspace, type CheckoutPreview } from '../../workspace';
import { createFakeAdapter } from '../../workspace/testing/fakeAdapter';
import { createMemoryRepository } from '../../workspace/testing/memoryRepository';
import { testSnapshot } from '../../workspace/testing/snapshots';
import type { CheckoutState } from './checkoutState';
import { CheckoutServicesContext, type CheckoutScreenController, type CheckoutServices } from './checkoutServices';
import {
  LOCKED_FAILURE_TEXT,
  OrvixCheckoutController,
  PAYMENT_CHECK_WINDOW_MS,
  POS_UNAVAILABLE_TEXT,
  type CheckoutDependencies,
} from './orvixCheckoutController';
import * as texts from './lockedStatusText';
import {
  ASSISTED_TEXT,
  BACK_TO_ORDER_TEXT,
  CANCEL_ORDER_TEXT,
  CHECK_CANCELLATION_TEXT,
  CHECK_FOR_COUNTER_TEXT,
  CHECK_ORDER_TEXT,
  CHECK_PAYMENT_TEXT,
  CHECKING_ORDER_TEXT,
  CONTINUE_PREPARED_TEXT,
  COUNTER_PENDING_TEXT,
  DO_NOT_PAY_AGAIN_TEXT,
  DEMO_HINT_TEXT,
  END_ASSISTANCE_TEXT,
  KEEP_FOR_REVIEW_TEXT,
  NO_CARD_TERMINAL_TEXT,
  NOT_PAYABLE_HERE_TEXT,
  OrvixCheckoutScreen,
  PAY_AT_COUNTER_HINT_TEXT,
  PAY_AT_COUNTER_TEXT,
  PREPARED_NOT_CHARGED_TEXT,
  PAY_BY_CARD_TEXT,
  PAYMENT_CHECK_INTERVAL_MS,
  PROCESSING_TEXT,
  REQUEST_HELP_TEXT,
  RETRY_AFTER_DECLINE_TEXT,
  SIMULATE_PAYMENT_TEXT,
} from './OrvixCheckoutScreen';
import { scriptedCheckout, type ScriptedCheckout } from './testing/scriptedCheckout';
import { TEST_TERMINAL } from './testing/fakeCardTerminal';

const ORDER_ID = '00000000-0000-4000-8000-0000000c0ffe';

const openShift = {
  id: '00000000-0000-4000-8000-00000000a001',
  remoteId: 'session-1',
  scope: SCOPE,
  openedAt: '2025-03-01T08:00:00.000Z',
  openingCents: 0,
  movements: [],
  closedAt: null,
  countedCents: null,
};

function terminalSnapshot(mode: 'demo' | 'live', overrides: Record<string, unknown> = {}): WorkspaceSnapshot {
  return testSnapshot({
    mode,
    currentOrder: order({ id: ORDER_ID, lines: [line(4900)], orvix: { fulfillment: 'takeaway', note: '' } }),
    orvixSession: { registerOrderId: null },
    currentShift: openShift,
    ...overrides,
  });
}

const payment = (status: CardPaymentState['status']): CardPaymentState => ({
  status,
  localOrderId: ORDER_ID,
  previewSignature: 'sig',
  scopeKey: 'scope',
  totalCents: 4900,
  existingOrderDocumentId: 'order-1',
  orderNumber: 'V-1',
  amountCents: 4900,
  terminalIntentKey: 'zelto-card:key',
});

interface Shown<Controller extends CheckoutScreenController = ScriptedCheckout> {
  controller: Controller;
  workspace: Workspace;
  onBack: ReturnType<typeof vi.fn>;
  onComplete: ReturnType<typeof vi.fn>;
  onLockChange: ReturnType<typeof vi.fn>;
}

async function show(mode: 'demo' | 'live', state: Partial<CheckoutState>, snapshot = terminalSnapshot(mode)): Promise<Shown> {
  return showWith(mode, snapshot, () => scriptedCheckout(mode, state, ORDER_ID));
}

async function showWith<Controller extends CheckoutScreenController>(
  mode: 'demo' | 'live',
  snapshot: WorkspaceSnapshot,
  controllerOf: (workspace: Workspace) => Controller,
): Promise<Shown<Controller>> {
  const adapter = createFakeAdapter();
  const totals = currentOrderTotals(snapshot.currentOrder.lines, snapshot.currentOrder.discount);
  adapter.answer('preview', (): CheckoutPreview => ({ signature: 'sig', scopeKey: 'scope', totals, lines: [] }));
  const workspace = new Workspace(createMemoryRepository(snapshot), () => snapshot, mode === 'live' ? adapter : null);
  await workspace.initialize();
  appModeStore.setState({ activeWorkspace: workspace });
  const controller = controllerOf(workspace);
  const services: CheckoutServices = {
    activeWorkspace: () => workspace,
    controllerFor: () => controller,
    counterDeliveryContext: () => ({ assertCurrentScope: () => {} }),
    receiptDeliveryContext: () => ({ assertCurrentScope: () => {} }),
  };
  const shown = { controller, workspace, onBack: vi.fn(), onComplete: vi.fn(), onLockChange: vi.fn() };
  render(
    <CheckoutServicesContext value={services}>
      <OrvixCheckoutScreen onBack={shown.onBack} onComplete={shown.onComplete} onLockChange={shown.onLockChange} />
    </CheckoutServicesContext>,
  );
  // The live total settles before the service is asked for it.
  await wait(PREVIEW_SETTLE_MS);
  // The query cache tells its observers on a zero-delay timer of its own.
  await wait(1);
  return shown;
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const buttonNames = () => screen.getAllByRole('button').map((element) => element.textContent);
const checks = (controller: ScriptedCheckout) => controller.asked.filter((name) => name === 'check').length;

async function wait(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** A check that runs as an action: busy while it runs, changing nothing else unless told. */
function checkAsAction(controller: ScriptedCheckout, after: Partial<CheckoutState> = {}) {
  controller.script.check = async (self) => {
    self.store.setState({ busy: true });
    await Promise.resolve();
    self.store.setState({ busy: false, ...after });
  };
}

const unconfirmed: Partial<CheckoutState> = { initialized: true, locked: true, payment: payment('uncertain') };

/** The screen as a charge without confirmation leaves it, with checks for the time given. */
async function polling(pollFor: number) {
  const shown = await show('live', unconfirmed);
  checkAsAction(shown.controller);
  act(() => shown.controller.store.setState({ pollUntil: Date.now() + pollFor }));
  return shown.controller;
}

beforeEach(() => {
  vi.useFakeTimers();
  operatorLock.store.setState({ assistanceOrderId: null, unlockRequired: false, assistanceRequest: null });
});

afterEach(() => {
  cleanup();
  pageQueryClient.clear();
  appModeStore.setState({ activeWorkspace: null });
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('checking an unconfirmed payment', () => {
  it('checks every 2 s within the window, one check after the other', async () => {
    const controller = await polling(PAYMENT_CHECK_WINDOW_MS);
    expect(controller.asked).toEqual(['initialize']);
    await wait(PAYMENT_CHECK_INTERVAL_MS - 1);
    expect(checks(controller)).toBe(0);
    await wait(1);
    expect(checks(controller)).toBe(1);
    await wait(PAYMENT_CHECK_INTERVAL_MS * 3);
    expect(checks(controller)).toBe(4);
    // The window ends with its last check.
    await wait(PAYMENT_CHECK_WINDOW_MS);
    expect(checks(controller)).toBe(PAYMENT_CHECK_WINDOW_MS / PAYMENT_CHECK_INTERVAL_MS);
  });

  it('runs the last check at the end of the window and schedules nothing after it', async () => {
    const controller = await polling(1_500);
    await wait(1_499);
    expect(checks(controller)).toBe(0);
    await wait(1);
    expect(checks(controller)).toBe(1);
    await wait(PAYMENT_CHECK_INTERVAL_MS * 5);
    expect(checks(controller)).toBe(1);
  });

  it('stops after a failed check, which shows the locked text and "Comprobar pago"', async () => {
    const controller = await polling(PAYMENT_CHECK_WINDOW_MS);
    checkAsAction(controller, { pollUntil: 0, error: LOCKED_FAILURE_TEXT });
    await wait(PAYMENT_CHECK_INTERVAL_MS * 5);
    expect(checks(controller)).toBe(1);
    expect(screen.getByRole('alert').textContent).toBe(LOCKED_FAILURE_TEXT);
    expect(button(CHECK_PAYMENT_TEXT).disabled).toBe(false);
  });

  it('pauses while the operator PIN dialog is open', async () => {
    const controller = await polling(PAYMENT_CHECK_WINDOW_MS);
    act(() => operatorLock.store.setState({ unlockRequired: true }));
    await wait(PAYMENT_CHECK_INTERVAL_MS * 3);
    expect(checks(controller)).toBe(0);
    act(() => operatorLock.store.setState({ unlockRequired: false }));
    await wait(PAYMENT_CHECK_INTERVAL_MS);
    expect(checks(controller)).toBe(1);
  });
});

describe('a locked order', () => {
  it('offers only help, a check and the cancellation without assistance, and keeps the way back closed', async () => {
    const { controller, onLockChange } = await show('live', unconfirmed);
    expect(buttonNames()).toEqual([BACK_TO_ORDER_TEXT, REQUEST_HELP_TEXT, CHECK_PAYMENT_TEXT, CANCEL_ORDER_TEXT]);
    expect(button(BACK_TO_ORDER_TEXT).disabled).toBe(true);
    expect(screen.getByText(texts.PAYMENT_PENDING_TEXT)).toBeTruthy();
    expect(onLockChange).toHaveBeenLastCalledWith(true);

    const request = vi.spyOn(operatorLock, 'requestAssistance').mockImplementation(() => {});
    fireEvent.click(button(REQUEST_HELP_TEXT));
    expect(request).toHaveBeenCalledWith(ORDER_ID);
    fireEvent.click(button(CANCEL_ORDER_TEXT));
    fireEvent.click(button(CHECK_PAYMENT_TEXT));
    expect(controller.asked).toEqual(['initialize', 'cancel', 'check']);
  });

  it('checks the cancellation once one was requested, and offers no new charge to the operator', async () => {
    operatorLock.store.setState({ assistanceOrderId: ORDER_ID });
    const { controller } = await show('live', { ...unconfirmed, payment: payment('declined'), cancelRequested: true });
    expect(screen.getByText(texts.CHECKING_CANCELLATION_TEXT)).toBeTruthy();
    expect(screen.queryByRole('button', { name: RETRY_AFTER_DECLINE_TEXT })).toBeNull();
    fireEvent.click(button(CHECK_CANCELLATION_TEXT));
    expect(controller.asked).toEqual(['initialize', 'check']);
  });

  it('keeps the cancellation closed for an approved payment whose sale is not recorded', async () => {
    await show('live', { ...unconfirmed, payment: { ...payment('approved'), transactionId: 'tx-1' } });
    expect(screen.getByText(texts.PAYMENT_CONFIRMED_TEXT)).toBeTruthy();
    expect(button(CANCEL_ORDER_TEXT).disabled).toBe(true);
    expect(button(CHECK_PAYMENT_TEXT).disabled).toBe(false);
  });

  it.each([
    [null, CONTINUE_PREPARED_TEXT],
    [payment('declined'), RETRY_AFTER_DECLINE_TEXT],
  ])('gives the assisting operator the charge, the review and the end of assistance (payment %#)', async (held, charge) => {
    operatorLock.store.setState({ assistanceOrderId: ORDER_ID });
    const { controller } = await show('live', { initialized: held !== null, locked: true, payment: held });
    expect(screen.getByText(ASSISTED_TEXT)).toBeTruthy();
    fireEvent.click(button(charge));
    fireEvent.click(button(KEEP_FOR_REVIEW_TEXT));
    const revoke = vi.spyOn(operatorLock, 'revokeAssistance');
    fireEvent.click(button(END_ASSISTANCE_TEXT));
    expect(revoke).toHaveBeenCalled();
    expect(controller.asked).toEqual(['initialize', 'assist', 'archiveForReview']);
  });

  it('waits for a counter hand-off instead of a payment', async () => {
    const { controller } = await show('live', { initialized: true, locked: true, counterPending: true });
    expect(screen.getByText(COUNTER_PENDING_TEXT)).toBeTruthy();
    expect(screen.queryByRole('button', { name: CANCEL_ORDER_TEXT })).toBeNull();
    fireEvent.click(button(CHECK_FOR_COUNTER_TEXT));
    expect(controller.asked).toEqual(['initialize', 'counter']);
  });

  it('shows the first check, then offers it again after it failed', async () => {
    const { controller } = await show('live', { busy: true });
    expect(screen.getByText(CHECKING_ORDER_TEXT)).toBeTruthy();
    act(() => controller.store.setState({ busy: false, error: LOCKED_FAILURE_TEXT }));
    expect(screen.queryByText(CHECKING_ORDER_TEXT)).toBeNull();
    fireEvent.click(button(CHECK_ORDER_TEXT));
    expect(controller.asked).toEqual(['initialize', 'initialize']);
  });

  it.each([
    [{ recoveryStatus: 'paid', payment: payment('uncertain') }, texts.PROVIDER_REPORTS_PAYMENT_TEXT],
    [{ cancelRequested: true, recoveryStatus: 'needs_review' }, texts.CANCELLATION_REVIEW_TEXT],
    [{ payment: payment('declined') }, texts.PAYMENT_DECLINED_TEXT],
    [{}, texts.ORDER_NEEDS_CHECK_TEXT],
  ] as const)('tells the customer what holds the order (%#)', (state, text) => {
    expect(texts.lockedStatusText({ recoveryStatus: null, cancelRequested: false, payment: null, ...state })).toBe(text);
  });
});

/** A service reply the test holds back, then gives. */
function held<T>() {
  let give!: (value: T) => void;
  const reply = new Promise<T>((resolve) => {
    give = resolve;
  });
  return { reply, give: (value: T) => act(async () => give(value)) };
}

const notUsedHere = () => Promise.reject(new Error('not used here'));

/** The real checkout of an open live order, over a card service whose charge and check the test answers. */
async function showOpenCheckout(terminal: Pick<CardTerminalIntentsApi, 'start' | 'recover'>) {
  const deps: CheckoutDependencies = {
    terminal: {
      ...terminal,
      availability: async () => ({ cardProvider: 'clip', manualCardEnabled: false, terminals: [TEST_TERMINAL] }),
      restoreForOrder: async () => null,
      restore: notUsedHere,
      check: notUsedHere,
    },
    assertMutable: async () => {},
    assertWorkspace: () => {},
    assertOperator: () => {},
    restoreCounter: async () => false,
    restorePreparation: async () => false,
    learnPreparation: notUsedHere,
    cancelPrepared: notUsedHere,
    deliver: async () => {},
    deliverCounter: async () => {},
    review: { note: async () => {} },
  };
  const shown = await showWith('live', terminalSnapshot('live'), (workspace) => new OrvixCheckoutController(workspace, deps));
  expect(button(PAY_BY_CARD_TEXT).disabled).toBe(false);
  return shown;
}

// What the checkout shows of an order found locked.
const LOCKED_ORDER_TEXTS = [
  texts.ORDER_NEEDS_CHECK_TEXT,
  texts.PAYMENT_CONFIRMED_TEXT,
  DO_NOT_PAY_AGAIN_TEXT,
  REQUEST_HELP_TEXT,
  CHECK_PAYMENT_TEXT,
  CANCEL_ORDER_TEXT,
];

/** Every text the checkout shows from now on, change by change. */
function recordTexts(): string[] {
  const seen: string[] = [];
  const record = () => {
    const now = document.querySelector('.orvix-checkout')?.textContent ?? '';
    if (now !== seen.at(-1)) seen.push(now);
  };
  record();
  new MutationObserver(record).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  return seen;
}

const lockedTextsIn = (seen: string[]) => LOCKED_ORDER_TEXTS.filter((text) => seen.some((shown) => shown.includes(text)));

/** The customer's own payment runs: its progress and every control disabled. */
function expectProgress() {
  expect(screen.getByText(PROCESSING_TEXT)).toBeTruthy();
  expect(screen.getAllByRole('button').filter((element) => !(element as HTMLButtonElement).disabled)).toEqual([]);
}

describe("the customer's own payment", () => {
  it("shows a card payment's progress, never a locked order, until its sale is recorded", async () => {
    const charge = held<CardPaymentState>();
    const recorded = held<Sale>();
    const { controller, workspace } = await showOpenCheckout({ start: () => charge.reply, recover: notUsedHere });
    vi.spyOn(workspace, 'complete').mockReturnValue(recorded.reply);
    const seen = recordTexts();

    fireEvent.click(button(PAY_BY_CARD_TEXT));
    await wait(1);
    expectProgress();
    await charge.give({ ...payment('approved'), transactionId: 'tx-1' });
    expectProgress();
    await recorded.give({ id: 'sale-1' } as Sale);

    expect(controller.store.getState().completion?.kind).toBe('paid');
    expect(lockedTextsIn(seen)).toEqual([]);
    expect(seen.some((shown) => shown.includes(PROCESSING_TEXT))).toBe(true);
  });

  it("shows a counter payment's progress, never a locked order, until the counter has it", async () => {
    const submitted = held<Order>();
    const { controller, workspace } = await showOpenCheckout({ start: notUsedHere, recover: notUsedHere });
    vi.spyOn(workspace, 'submitOrvixToCounter').mockReturnValue(submitted.reply);
    const seen = recordTexts();

    fireEvent.click(button(PAY_AT_COUNTER_TEXT));
    await wait(1);
    expectProgress();
    const { currentOrder } = terminalSnapshot('live');
    const totals = currentOrderTotals(currentOrder.lines, currentOrder.discount);
    const remoteHandoff = { folio: 'F-1', status: 'pending' };
    await submitted.give({ ...currentOrder, orvix: { ...currentOrder.orvix, receiptTotals: totals, remoteHandoff } } as Order);

    expect(controller.store.getState().completion?.kind).toBe('counter');
    expect(lockedTextsIn(seen)).toEqual([]);
    expect(seen.some((shown) => shown.includes(PROCESSING_TEXT))).toBe(true);
  });

  it('shows the locked order once its charge is left unconfirmed, also while the order is checked', async () => {
    const check = held<TerminalRecoveryOutcome>();
    const { controller } = await showOpenCheckout({ start: async () => payment('pending'), recover: () => check.reply });
    fireEvent.click(button(PAY_BY_CARD_TEXT));
    await wait(1);
    expect(screen.getByText(texts.PAYMENT_PENDING_TEXT)).toBeTruthy();
    expect(button(CHECK_PAYMENT_TEXT).disabled).toBe(false);

    await wait(PAYMENT_CHECK_INTERVAL_MS);
    expect(controller.store.getState().busy).toBe(true);
    expect(screen.getByText(texts.PAYMENT_PENDING_TEXT)).toBeTruthy();
    expect(screen.getByText(DO_NOT_PAY_AGAIN_TEXT)).toBeTruthy();
    expect(button(CHECK_PAYMENT_TEXT).disabled).toBe(true);
    expect(button(REQUEST_HELP_TEXT).disabled).toBe(true);
    await check.give({ status: 'pending', payment: payment('pending') } as TerminalRecoveryOutcome);
  });
});

describe('an order prepared and never charged', () => {
  it('offers its customer to pay it by card or cancel it, without staff', async () => {
    const prepared: Partial<CheckoutState> = { initialized: true, locked: true, preparedOnly: true, terminal: TEST_TERMINAL };
    const { controller } = await show('live', prepared);
    expect(screen.getByRole('status').textContent).toBe(PREPARED_NOT_CHARGED_TEXT);
    expect(buttonNames()).toEqual([BACK_TO_ORDER_TEXT, REQUEST_HELP_TEXT, PAY_BY_CARD_TEXT, CANCEL_ORDER_TEXT]);
    expect(button(BACK_TO_ORDER_TEXT).disabled).toBe(true);
    fireEvent.click(button(PAY_BY_CARD_TEXT));
    fireEvent.click(button(CANCEL_ORDER_TEXT));
    expect(controller.asked).toEqual(['initialize', 'start', 'cancel']);
  });

  it('shows the charge, not the offer, once one was journalled', async () => {
    await show('live', { initialized: true, locked: true, preparedOnly: true, terminal: TEST_TERMINAL, payment: payment('uncertain') });
    expect(screen.queryByText(PREPARED_NOT_CHARGED_TEXT)).toBeNull();
    expect(screen.queryByRole('button', { name: PAY_BY_CARD_TEXT })).toBeNull();
    expect(button(CHECK_PAYMENT_TEXT)).toBeTruthy();
  });
});

describe('an open order', () => {
  it('offers the demonstration payment and the counter in the demo workspace, and no card', async () => {
    const { controller, onLockChange } = await show('demo', { initialized: true, locked: false });
    expect(screen.getByText(DEMO_HINT_TEXT)).toBeTruthy();
    expect(screen.queryByRole('button', { name: PAY_BY_CARD_TEXT })).toBeNull();
    expect(screen.getByText(PAY_AT_COUNTER_HINT_TEXT)).toBeTruthy();
    expect(screen.getByText('$49.00')).toBeTruthy();
    expect(onLockChange).toHaveBeenLastCalledWith(false);
    fireEvent.click(button(SIMULATE_PAYMENT_TEXT));
    fireEvent.click(button(PAY_AT_COUNTER_TEXT));
    expect(controller.asked).toEqual(['initialize', 'simulate', 'counter']);
  });

  it('offers the card in live mode once the service total is ready', async () => {
    const { controller } = await show('live', { initialized: true, locked: false, terminal: TEST_TERMINAL });
    expect(screen.queryByText(NO_CARD_TERMINAL_TEXT)).toBeNull();
    fireEvent.click(button(PAY_BY_CARD_TEXT));
    expect(controller.asked).toEqual(['initialize', 'start']);
  });

  it('sends a live order without a card terminal to the counter', async () => {
    await show('live', { initialized: true, locked: false, terminal: null });
    expect(screen.queryByRole('button', { name: PAY_BY_CARD_TEXT })).toBeNull();
    expect(button(PAY_AT_COUNTER_TEXT).disabled).toBe(false);
    expect(screen.getByText(PAY_AT_COUNTER_HINT_TEXT)).toBeTruthy();
    expect(screen.getByText(NO_CARD_TERMINAL_TEXT)).toBeTruthy();
  });

  it.each(['demo', 'live'] as const)('sends no empty order to the counter (%s)', async (mode) => {
    const empty = terminalSnapshot(mode, {
      currentOrder: order({ id: ORDER_ID, lines: [], orvix: { fulfillment: 'takeaway', note: '' } }),
    });
    const { controller } = await show(mode, { initialized: true, locked: false }, empty);
    expect(screen.getByText('$0.00')).toBeTruthy();
    expect(button(PAY_AT_COUNTER_TEXT).disabled).toBe(true);
    fireEvent.click(button(PAY_AT_COUNTER_TEXT));
    expect(controller.asked).toEqual(['initialize']);
  });

  it('says so when this screen cannot take the payment', async () => {
    await show('demo', { initialized: true, locked: false }, terminalSnapshot('demo', { currentShift: null }));
    expect(screen.getByText(NOT_PAYABLE_HERE_TEXT)).toBeTruthy();
    expect(button(SIMULATE_PAYMENT_TEXT).disabled).toBe(true);
  });

  it('reports each new completion once and goes back on request', async () => {
    const { controller, onComplete, onBack } = await show('demo', { initialized: true, locked: false });
    fireEvent.click(button(BACK_TO_ORDER_TEXT));
    expect(onBack).toHaveBeenCalledTimes(1);
    const completion = { kind: 'recovery', record: {} } as CheckoutState['completion'];
    act(() => controller.store.setState({ completion }));
    act(() => controller.store.setState({ busy: true }));
    act(() => controller.store.setState({ busy: false }));
    expect(onComplete.mock.calls).toEqual([[completion]]);
  });
});

describe('a workspace without a checkout', () => {
  it('says why instead of offering anything', async () => {
    const snapshot = terminalSnapshot('demo');
    const workspace = new Workspace(createMemoryRepository(snapshot), () => snapshot, null);
    const services: CheckoutServices = {
      activeWorkspace: () => workspace,
      controllerFor: () => {
        throw new Error(POS_UNAVAILABLE_TEXT);
      },
      counterDeliveryContext: () => ({ assertCurrentScope: () => {} }),
      receiptDeliveryContext: () => ({ assertCurrentScope: () => {} }),
    };
    render(
      <CheckoutServicesContext value={services}>
        <OrvixCheckoutScreen onBack={() => {}} onComplete={() => {}} />
      </CheckoutServicesContext>,
    );
    expect(screen.getByRole('alert').textContent).toBe(POS_UNAVAILABLE_TEXT);
    expect(screen.queryAllByRole('button')).toEqual([]);
  });
});
