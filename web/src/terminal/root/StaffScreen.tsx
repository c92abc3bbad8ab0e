import { Button } from '../../ui/Button';
import { OPERATOR_ACCESS_LABEL, RETRY_LABEL, STAFF_TEXT, STAFF_TITLE } from '../mode/staffTexts';
import { UnavailableScreen } from '../mode/UnavailableScreen';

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
    <UnavailableScreen title={STAFF_TITLE} text={STAFF_TEXT}>
      {error !== null && (
        <p className="orvix-app-error" role="alert">
          {error}
        </p>
      )}
      <Button type="button" disabled={busy} onClick={onRetry}>
        {RETRY_LABEL}
      </Button>
      <Button type="button" variant="outline" disabled={lockPending} onClick={onOperator}>
        {OPERATOR_ACCESS_LABEL}
      </Button>
    </UnavailableScreen>
  );
}
