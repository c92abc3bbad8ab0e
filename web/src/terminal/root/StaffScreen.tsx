import { Button, OrvixLogo } from '../../ui';

export const STAFF_TITLE = 'En este momento no podemos tomar tu pedido';
export const STAFF_TEXT = 'Pide ayuda a una persona del equipo.';
export const STAFF_RETRY_BUTTON = 'Volver a intentar';
export const OPERATOR_ACCESS_BUTTON = 'Acceso del operador';

export interface StaffScreenProps {
  busy: boolean;
  lockPending: boolean;
  error: string | null;
  onRetry(): void;
  onOperator(): void;
}

/**
 * A terminal left in terminal mode that could not start: it stays on the customers' side, asks for
 * staff, and lets the operator try again or leave with the PIN.
 */
export function StaffScreen({ busy, lockPending, error, onRetry, onOperator }: StaffScreenProps) {
  return (
    <main className="orvix-unavailable">
      <OrvixLogo vertical />
      <h1>{STAFF_TITLE}</h1>
      <p>{STAFF_TEXT}</p>
      {error !== null && (
        <p className="orvix-app-error" role="alert">
          {error}
        </p>
      )}
      <Button type="button" disabled={busy} onClick={onRetry}>
        {STAFF_RETRY_BUTTON}
      </Button>
      <Button type="button" variant="outline" disabled={lockPending} onClick={onOperator}>
        {OPERATOR_ACCESS_BUTTON}
      </Button>
    </main>
  );
}
