// @vitest-environment jsdom-after-start
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { createOperatorLock, PIN_RULE_TEXT, WRONG_PIN_TEXT, type OperatorLock, type OperatorLockContext } from '../../operatorLock';
import { fakeContext, quickCrypto, type FakeContext } from '../../operatorLock/testing';
import { MemoryScopedStorage } from '../../service/testing';
import { appModeStore } from '../../shell';
import { pageQueryClient } from '../../ui';
import type { LiveWorkspaceAdapter } from '../../workspace';
import { createFakeAdapter } from '../../workspace/testing/fakeAdapter';
import { SAVE_PRESENTATION_LABEL } from '../presentation';
import {
  CANCEL_PIN_BUTTON,
  CHANGE_PIN_BUTTON,
  CURRENT_PIN_LABEL,
  ENTER_BUTTON,
  FIRST_PIN_LABEL,
  NEW_PIN_LABEL,
  REPEAT_PIN_LABEL,
  RESUME_BUTTON,
  RESUME_EXPLANATION,
  SAVE_PIN_BUTTON,
} from './OperatorPinSettings';
import { DEVICE_ADMIN_TITLE } from './OrvixDeviceAdmin';
import {
  LOCAL_TITLE,
  NOT_AUTHORISED_TEXT,
  NOT_AVAILABLE_TEXT,
  OrvixSettingsSection,
  PIN_MISMATCH_TEXT,
  PIN_SAVED_TEXT,
  REGISTER_RETURN_TEXT,
  REGISTER_TITLE,
  TERMINAL_RETURN_TEXT,
  TERMINAL_TITLE,
} from './OrvixSettingsSection';
import { RECOVERY_CASES_TITLE } from './OrvixRecoveryCases';
import { ADMIN, openWorkspace, recoveryRecord, stubServiceClient } from './testing';

const PIN = '246810';
const SELLER = { id: '7', name: 'Vero', role: 'ventas' } as const;

interface Setup {
  snapshot?: Record<string, unknown>;
  context?: Partial<OperatorLockContext>;
  pairedTerminal?: boolean;
  /** A PIN stored for the context's owner before the section opens. */
  pin?: string;
  live?: LiveWorkspaceAdapter;
}

let lock: OperatorLock;
let context: FakeContext;

async function open({ snapshot = {}, context: contextChanges = { resume: undefined }, pairedTerminal = false, pin, live }: Setup = {}) {
  context = fakeContext(contextChanges);
  lock = createOperatorLock({ storage: new MemoryScopedStorage(), context: context.read, crypto: quickCrypto });
  if (pin) await lock.configurePin(pin);
  const client = stubServiceClient();
  client.isOrvixDevice = pairedTerminal;
  await openWorkspace({ actor: ADMIN, ...snapshot }, live);
  render(<OrvixSettingsSection lock={lock} lockContext={context.read} client={client} />);
  await waitFor(() => expect(lock.store.getState().initialized).toBe(true));
}

const button = (name: string) => screen.getByRole<HTMLButtonElement>('button', { name });
const field = (label: string) => screen.getByLabelText<HTMLInputElement>(label);
const type = (label: string, text: string) => fireEvent.change(field(label), { target: { value: text } });
const shown = (text: string) => screen.queryByText(text) !== null;
const shownButton = (name: string) => screen.queryByRole('button', { name }) !== null;

afterEach(() => {
  cleanup();
  pageQueryClient.clear();
  appModeStore.setState({ activeWorkspace: null });
});

describe('the blocks of the self-service section', () => {
  it('lets a seller on a connected paired terminal set the PIN and open terminal mode, with the presentation disabled', async () => {
    await open({ snapshot: { mode: 'live', actor: SELLER }, pairedTerminal: true });
    expect(screen.getByRole('heading', { name: TERMINAL_TITLE })).toBeTruthy();
    expect(shown(TERMINAL_RETURN_TEXT)).toBe(true);
    expect(screen.queryByRole('region', { name: DEVICE_ADMIN_TITLE })).toBeNull();
    expect(button(SAVE_PRESENTATION_LABEL).disabled).toBe(true);
    type(FIRST_PIN_LABEL, PIN);
    type(REPEAT_PIN_LABEL, PIN);
    fireEvent.click(button(SAVE_PIN_BUTTON));
    await screen.findByText(PIN_SAVED_TEXT);
    fireEvent.click(button(ENTER_BUTTON));
    await waitFor(() => expect(lock.store.getState().active).toBe(true));
    expect(context.start).toHaveBeenCalledTimes(1);
  });

  it('tells a seller in the demo that an administrator must prepare Orvix, without a PIN form', async () => {
    await open({ snapshot: { actor: SELLER }, context: { canConfigure: false, resume: undefined } });
    expect(screen.getByRole('status').textContent).toBe(NOT_AUTHORISED_TEXT);
    expect(shownButton(SAVE_PIN_BUTTON)).toBe(false);
    expect(screen.getByRole('heading', { name: REGISTER_TITLE })).toBeTruthy();
  });

  it('shows a seller on a connected register only the terminal administration', async () => {
    await open({ snapshot: { mode: 'live', actor: SELLER }, context: { canConfigure: false, resume: undefined } });
    const section = document.querySelector('.orvix-settings')!;
    expect(screen.getByRole('region', { name: DEVICE_ADMIN_TITLE })).toBeTruthy();
    expect(section.children).toHaveLength(1);
  });

  it('shows an administrator on a connected register the terminal administration and the review list', async () => {
    const live = createFakeAdapter();
    live.answer('listOrvixRecoveries', () => [recoveryRecord('T-4', '2026-12-09T15:00:00.000Z')]);
    await open({ snapshot: { mode: 'live' }, live });
    await screen.findByRole('region', { name: RECOVERY_CASES_TITLE });
    const regions = [...document.querySelector('.orvix-settings')!.children].map((block) => block.className);
    expect(regions).toEqual(['orvix-device-settings', 'orvix-recovery-cases']);
    expect(screen.getByText('T-4')).toBeTruthy();
  });

  it('shows the terminal administration above the rest on a register with terminal mode on', async () => {
    await open({ snapshot: { mode: 'live', orvixSession: { registerOrderId: null } } });
    const section = document.querySelector('.orvix-settings')!;
    expect(section.firstElementChild!.className).toBe('orvix-device-settings');
    expect(screen.getByRole('heading', { name: REGISTER_TITLE })).toBeTruthy();
    expect(shown(REGISTER_RETURN_TEXT)).toBe(true);
    expect(shownButton(SAVE_PIN_BUTTON)).toBe(true);
  });

  it('in local mode only says that terminal mode needs the service', async () => {
    await open({ snapshot: { mode: 'local' } });
    expect(screen.getByRole('heading', { name: LOCAL_TITLE })).toBeTruthy();
    expect(screen.queryAllByRole('button')).toEqual([]);
  });

  it('asks to verify the session when the lock is not available, with the PIN fields disabled', async () => {
    await open({ context: { available: false, resume: undefined } });
    expect(screen.getByRole('status').textContent).toBe(NOT_AVAILABLE_TEXT);
    expect(field(FIRST_PIN_LABEL).disabled).toBe(true);
    expect(button(SAVE_PIN_BUTTON).disabled).toBe(true);
  });
});

describe('the operator PIN', () => {
  it('first asks only for the new PIN twice, keeping digits only and at most twelve', async () => {
    await open();
    expect(screen.queryByLabelText(CURRENT_PIN_LABEL)).toBeNull();
    expect(shownButton(CANCEL_PIN_BUTTON)).toBe(false);
    const pin = field(FIRST_PIN_LABEL);
    expect([pin.type, pin.inputMode, pin.autocomplete, pin.pattern, pin.required]).toEqual([
      'password',
      'numeric',
      'new-password',
      '[0-9]{6,12}',
      true,
    ]);
    type(FIRST_PIN_LABEL, '12a3-4 5b6');
    expect(pin.value).toBe('123456');
    type(FIRST_PIN_LABEL, '1234567890123');
    expect(pin.value).toBe('123456789012');
  });

  it('refuses two different PINs, then saves matching ones and shows the PIN block in place of the form', async () => {
    await open();
    type(FIRST_PIN_LABEL, PIN);
    type(REPEAT_PIN_LABEL, '246811');
    fireEvent.click(button(SAVE_PIN_BUTTON));
    // Said beside the repeated field, where the operator looks, and gone once that field is edited.
    const repeated = field(REPEAT_PIN_LABEL);
    expect(document.getElementById(repeated.getAttribute('aria-describedby') ?? '')?.textContent).toBe(PIN_MISMATCH_TEXT);
    expect(repeated.closest('.orvix-pin-field')?.textContent).toContain(PIN_MISMATCH_TEXT);
    expect(lock.store.getState().configuredOwners).toEqual([]);
    type(REPEAT_PIN_LABEL, PIN);
    expect(screen.queryByText(PIN_MISMATCH_TEXT)).toBeNull();
    fireEvent.click(button(SAVE_PIN_BUTTON));
    await screen.findByText(PIN_SAVED_TEXT);
    expect(lock.store.getState().configuredOwners).toHaveLength(1);
    expect(screen.queryByLabelText(FIRST_PIN_LABEL)).toBeNull();
    expect(shownButton(ENTER_BUTTON)).toBe(true);
    expect(shownButton(RESUME_BUTTON)).toBe(false);
  });

  it('refuses a short PIN in its own words beside the field, without the engine\'s validation', async () => {
    await open({ pin: PIN });
    fireEvent.click(button(CHANGE_PIN_BUTTON));
    expect(field(NEW_PIN_LABEL).closest('form')?.noValidate).toBe(true);
    type(CURRENT_PIN_LABEL, PIN);
    type(NEW_PIN_LABEL, '1357');
    type(REPEAT_PIN_LABEL, '1357');
    fireEvent.click(button(SAVE_PIN_BUTTON));
    const problems = [CURRENT_PIN_LABEL, NEW_PIN_LABEL, REPEAT_PIN_LABEL].map((label) => field(label).getAttribute('aria-invalid'));
    expect(problems).toEqual(['false', 'true', 'true']);
    expect(screen.getAllByText(PIN_RULE_TEXT)).toHaveLength(2);
    expect(lock.store.getState().pending).toBe(false);
    type(NEW_PIN_LABEL, '135790');
    expect(screen.getAllByText(PIN_RULE_TEXT)).toHaveLength(1);
  });

  it('changes the PIN given the current one, shows the lock refusing a wrong one, and cancels back to the block', async () => {
    await open({ pin: PIN });
    fireEvent.click(button(CHANGE_PIN_BUTTON));
    expect(field(CURRENT_PIN_LABEL).autocomplete).toBe('off');
    type(CURRENT_PIN_LABEL, '999999');
    type(NEW_PIN_LABEL, '135790');
    type(REPEAT_PIN_LABEL, '135790');
    fireEvent.click(button(SAVE_PIN_BUTTON));
    expect((await screen.findByRole('alert')).textContent).toBe(WRONG_PIN_TEXT);
    fireEvent.click(button(CANCEL_PIN_BUTTON));
    expect(shownButton(CHANGE_PIN_BUTTON)).toBe(true);
    fireEvent.click(button(CHANGE_PIN_BUTTON));
    expect([CURRENT_PIN_LABEL, NEW_PIN_LABEL, REPEAT_PIN_LABEL].map((label) => field(label).value)).toEqual(['', '', '']);
    type(CURRENT_PIN_LABEL, PIN);
    type(NEW_PIN_LABEL, '135790');
    type(REPEAT_PIN_LABEL, '135790');
    fireEvent.click(button(SAVE_PIN_BUTTON));
    await screen.findByText(PIN_SAVED_TEXT);
    expect(shownButton(CHANGE_PIN_BUTTON)).toBe(true);
  });

  it('offers to recover an unsent terminal order until terminal mode is on', async () => {
    await open({ snapshot: { mode: 'live' }, context: {}, pairedTerminal: true, pin: PIN });
    expect(shown(RESUME_EXPLANATION)).toBe(true);
    expect(button(RESUME_BUTTON).disabled).toBe(false);
    fireEvent.click(button(RESUME_BUTTON));
    await waitFor(() => expect(lock.store.getState().active).toBe(true));
    expect(context.resume).toHaveBeenCalledTimes(1);
    expect(shown(RESUME_EXPLANATION)).toBe(false);
    expect(shownButton(RESUME_BUTTON)).toBe(false);
  });

  it('keeps the saved-PIN line while "Abrir Orvix" runs, then gives the line to the lock\'s failure', async () => {
    await open();
    type(FIRST_PIN_LABEL, PIN);
    type(REPEAT_PIN_LABEL, PIN);
    fireEvent.click(button(SAVE_PIN_BUTTON));
    await screen.findByText(PIN_SAVED_TEXT);
    let refuse: (error: Error) => void = () => {};
    context.start.mockReturnValueOnce(new Promise<void>((_, reject) => (refuse = reject)));
    fireEvent.click(button(ENTER_BUTTON));
    await waitFor(() => expect(context.start).toHaveBeenCalledTimes(1));
    // Only the pressed row changes while the entry runs: the line below it keeps its place.
    expect(lock.store.getState().pending).toBe(true);
    expect(shown(PIN_SAVED_TEXT)).toBe(true);
    refuse(new Error('sin caja'));
    const alert = await screen.findByRole('alert');
    expect(shown(PIN_SAVED_TEXT)).toBe(false);
    expect(alert.textContent).toBeTruthy();
    expect(alert.textContent).toBe(lock.store.getState().error);
  });
});
