import { useState, type FormEvent } from 'react';
import { Button } from './Button';
import { DialogShell } from './DialogShell';

export const UNLOCK_TITLE = 'Acceso del operador';
export const EXIT_DESCRIPTION = 'Introduce el PIN para salir de Orvix.';
export const ASSIST_DESCRIPTION = 'Introduce el PIN para asistir en este pedido sin salir de Orvix.';
export const EXIT_TEXT = 'Vuelve a los ajustes de este Orvix.';
export const ASSIST_TEXT = 'Revisa el pago de este pedido. Los ajustes y las demás ventas permanecerán protegidos.';
export const EXIT_BUTTON = 'Salir de Orvix';
export const ASSIST_BUTTON = 'Autorizar asistencia';
export const VERIFYING_TEXT = 'Verificando…';
export const PIN_LABEL = 'PIN del operador';
export const MIN_PIN_DIGITS = 6;
export const MAX_PIN_DIGITS = 12;
// The frame pads only its header; the form keeps the same side margins below it.
const FORM_INSET = '18px 22px 22px';

/** What the PIN prompt reads of the operator lock and may ask of it. */
export interface OperatorUnlockLock {
  /** A lock operation runs. */
  pending: boolean;
  /** Text of the lock's last failure. */
  error: string | null;
  /** The order for which assistance is requested, or null to leave terminal mode. */
  assistanceRequest: string | null;
  unlock(pin: string): Promise<void>;
  authorizeAssistance(pin: string, orderId: string): Promise<void>;
  cancelUnlock(): void;
}

/** What a PIN field keeps of typed text: its digits, at most twelve. */
export function pinDigits(text: string): string {
  return text.replace(/\D/g, '').slice(0, MAX_PIN_DIGITS);
}

/** The operator's PIN prompt: leaves terminal mode, or authorises assistance with the requested order. */
export function OperatorUnlockDialog({ lock }: { lock: OperatorUnlockLock }) {
  const [pin, setPin] = useState('');
  const orderId = lock.assistanceRequest;
  const assisting = orderId !== null;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (lock.pending || pin.length < MIN_PIN_DIGITS) return;
    const entered = pin;
    setPin('');
    const attempt = orderId !== null ? lock.authorizeAssistance(entered, orderId) : lock.unlock(entered);
    // The lock keeps the failure in its error, which this dialog shows.
    attempt.catch(() => {});
  };

  return (
    <DialogShell
      title={UNLOCK_TITLE}
      description={assisting ? ASSIST_DESCRIPTION : EXIT_DESCRIPTION}
      onClose={() => lock.cancelUnlock()}
      busy={lock.pending}
    >
      <form className="orvix-unlock-form" style={{ padding: FORM_INSET }} onSubmit={submit} noValidate>
        <p>{assisting ? ASSIST_TEXT : EXIT_TEXT}</p>
        <label>
          {PIN_LABEL}
          <input
            type="password"
            inputMode="numeric"
            autoComplete="off"
            autoFocus
            minLength={MIN_PIN_DIGITS}
            maxLength={MAX_PIN_DIGITS}
            value={pin}
            onChange={(event) => setPin(pinDigits(event.target.value))}
          />
        </label>
        {lock.error ? <p role="alert">{lock.error}</p> : null}
        <Button type="submit" disabled={lock.pending || pin.length < MIN_PIN_DIGITS}>
          {lock.pending ? VERIFYING_TEXT : assisting ? ASSIST_BUTTON : EXIT_BUTTON}
        </Button>
      </form>
    </DialogShell>
  );
}
