// @vitest-environment jsdom-after-start
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CLOSE_DIALOG_LABEL } from './DialogShell';
import {
  ASSIST_BUTTON,
  ASSIST_DESCRIPTION,
  ASSIST_TEXT,
  EXIT_BUTTON,
  EXIT_DESCRIPTION,
  EXIT_TEXT,
  OperatorUnlockDialog,
  PIN_LABEL,
  VERIFYING_TEXT,
  type OperatorUnlockLock,
} from './OperatorUnlockDialog';

afterEach(cleanup);

function lock(overrides: Partial<OperatorUnlockLock> = {}): OperatorUnlockLock {
  return {
    pending: false,
    error: null,
    assistanceRequest: null,
    unlock: vi.fn(async () => {}),
    authorizeAssistance: vi.fn(async () => {}),
    cancelUnlock: vi.fn(),
    ...overrides,
  };
}

const pinField = () => screen.getByLabelText(PIN_LABEL) as HTMLInputElement;
const type = (text: string) => fireEvent.change(pinField(), { target: { value: text } });

describe('OperatorUnlockDialog', () => {
  it.each([
    [null, EXIT_DESCRIPTION, EXIT_TEXT, EXIT_BUTTON],
    ['order-7', ASSIST_DESCRIPTION, ASSIST_TEXT, ASSIST_BUTTON],
  ])('request %s shows its own texts', (assistanceRequest, description, text, button) => {
    render(<OperatorUnlockDialog lock={lock({ assistanceRequest })} />);
    const dialog = screen.getByRole('dialog', { name: 'Acceso del operador' });
    expect(dialog.getAttribute('aria-describedby')).toBeTruthy();
    expect(document.getElementById(dialog.getAttribute('aria-describedby')!)!.textContent).toBe(description);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByRole('button', { name: button })).toBeTruthy();
    expect(dialog.querySelector('form')!.className).toBe('orvix-unlock-form');
  });

  it('takes digits only, at most twelve, into a focused numeric password field', () => {
    render(<OperatorUnlockDialog lock={lock()} />);
    const field = pinField();
    expect(document.activeElement).toBe(field);
    expect([field.type, field.inputMode, field.autocomplete]).toEqual(['password', 'numeric', 'off']);
    type('12a-3 4');
    expect(field.value).toBe('1234');
    type('1234567890123456');
    expect(field.value).toBe('123456789012');
  });

  it('enables its button from six digits and clears the field on submit', () => {
    const current = lock();
    render(<OperatorUnlockDialog lock={current} />);
    const button = screen.getByRole('button', { name: EXIT_BUTTON }) as HTMLButtonElement;
    type('12345');
    expect(button.disabled).toBe(true);
    fireEvent.submit(pinField().form!);
    expect(current.unlock).not.toHaveBeenCalled();
    type('123456');
    expect(button.disabled).toBe(false);
    fireEvent.click(button);
    expect(current.unlock).toHaveBeenCalledWith('123456');
    expect(current.authorizeAssistance).not.toHaveBeenCalled();
    expect(pinField().value).toBe('');
  });

  it('authorises assistance for the requested order and keeps a refusal in the lock', async () => {
    const current = lock({ assistanceRequest: 'order-7', authorizeAssistance: vi.fn(async () => Promise.reject('El PIN no es correcto.')) });
    const { rerender } = render(<OperatorUnlockDialog lock={current} />);
    type('654321');
    fireEvent.click(screen.getByRole('button', { name: ASSIST_BUTTON }));
    expect(current.authorizeAssistance).toHaveBeenCalledWith('654321', 'order-7');
    rerender(<OperatorUnlockDialog lock={{ ...current, error: 'El PIN no es correcto.' }} />);
    expect(screen.getByRole('alert').textContent).toBe('El PIN no es correcto.');
  });

  it('is busy while the lock works: no submit, no close', () => {
    const current = lock({ pending: true });
    render(<OperatorUnlockDialog lock={current} />);
    type('123456');
    const button = screen.getByRole('button', { name: VERIFYING_TEXT }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.submit(pinField().form!);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(current.unlock).not.toHaveBeenCalled();
    expect(current.cancelUnlock).not.toHaveBeenCalled();
  });

  it('cancels the request when closed', () => {
    const current = lock();
    render(<OperatorUnlockDialog lock={current} />);
    fireEvent.click(screen.getByRole('button', { name: CLOSE_DIALOG_LABEL }));
    expect(current.cancelUnlock).toHaveBeenCalledTimes(1);
  });
});
