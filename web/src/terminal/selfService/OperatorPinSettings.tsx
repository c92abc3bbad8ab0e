import { ShieldCheck } from 'lucide-react';
import { useId, useState, type FormEvent } from 'react';
import { PIN_RULE_TEXT } from '../../operatorLock';
import { Button, MAX_PIN_DIGITS, MIN_PIN_DIGITS, pinDigits } from '../../ui';

export const CURRENT_PIN_LABEL = 'PIN actual';
export const NEW_PIN_LABEL = 'Nuevo PIN del operador';
export const FIRST_PIN_LABEL = 'PIN del operador';
export const REPEAT_PIN_LABEL = 'Repite el PIN';
export const PIN_HINT =
  'Usa de 6 a 12 dígitos y conserva el PIN. Protege la salida de Orvix en este equipo; no sustituye la seguridad de Windows.';
export const SAVE_PIN_BUTTON = 'Guardar PIN';
export const CANCEL_PIN_BUTTON = 'Cancelar';
export const PIN_READY_TEXT = ' PIN preparado para esta caja y operador.';
export const RESUME_EXPLANATION =
  'Hay un pedido de autoservicio anterior en este equipo. Recuperarlo conserva el pedido y permite comprobar su pago o solicitar ayuda del operador. No inicia un cobro.';
export const RESUME_BUTTON = 'Recuperar pedido pendiente';
export const ENTER_BUTTON = 'Abrir Orvix';
export const CHANGE_PIN_BUTTON = 'Cambiar PIN';
export const PIN_MISMATCH_TEXT = 'Los PIN no coinciden.';
const NEW_PIN_PATTERN = `[0-9]{${MIN_PIN_DIGITS},${MAX_PIN_DIGITS}}`;
const PIN_RULE = new RegExp(`^${NEW_PIN_PATTERN}$`);

export interface PinFields {
  newPin: string;
  repeatPin: string;
  currentPin: string;
}

export const EMPTY_PIN_FIELDS: PinFields = Object.freeze({ newPin: '', repeatPin: '', currentPin: '' });

export type PinFieldProblems = Partial<Record<keyof PinFields, string>>;

/**
 * What the form says next to each field before anything is sent: the page's own words, never the
 * engine's validation bubble. The current PIN is asked for only when one is configured.
 */
export function pinFieldProblems(fields: PinFields, configured: boolean): PinFieldProblems {
  const problems: PinFieldProblems = {};
  if (configured && !PIN_RULE.test(fields.currentPin)) problems.currentPin = PIN_RULE_TEXT;
  if (!PIN_RULE.test(fields.newPin)) problems.newPin = PIN_RULE_TEXT;
  if (!PIN_RULE.test(fields.repeatPin)) problems.repeatPin = PIN_RULE_TEXT;
  else if (fields.repeatPin !== fields.newPin) problems.repeatPin = PIN_MISMATCH_TEXT;
  return problems;
}

interface PinFieldProps {
  label: string;
  value: string;
  disabled: boolean;
  newPassword: boolean;
  /** Why the field was refused, shown right under it. */
  problem: string | undefined;
  onChange: (digits: string) => void;
}

/** A password field that keeps only digits, at most twelve. */
function PinField({ label, value, disabled, newPassword, problem, onChange }: PinFieldProps) {
  const problemId = useId();
  return (
    <div className="orvix-pin-field">
      <label>
        {label}
        <input
          type="password"
          inputMode="numeric"
          required
          minLength={MIN_PIN_DIGITS}
          maxLength={MAX_PIN_DIGITS}
          pattern={newPassword ? NEW_PIN_PATTERN : undefined}
          autoComplete={newPassword ? 'new-password' : 'off'}
          disabled={disabled}
          value={value}
          aria-invalid={problem !== undefined}
          aria-describedby={problem !== undefined ? problemId : undefined}
          onChange={(event) => onChange(pinDigits(event.target.value))}
        />
      </label>
      {problem !== undefined ? (
        <span id={problemId} className="field-error" role="alert">
          {problem}
        </span>
      ) : null}
    </div>
  );
}

export interface OperatorPinFormProps {
  /** The owner already has a PIN: the current one is asked for and the change can be cancelled. */
  configured: boolean;
  fields: PinFields;
  canAct: boolean;
  /** The lock's document is loaded. */
  initialized: boolean;
  /** A lock operation runs. */
  pending: boolean;
  onChange: (fields: PinFields) => void;
  onSubmit: () => void;
  onCancel: () => void;
}

/** Sets the operator's PIN of this register and user, or changes it given the current one. */
export function OperatorPinForm({ configured, fields, canAct, initialized, pending, onChange, onSubmit, onCancel }: OperatorPinFormProps) {
  const [problems, setProblems] = useState<PinFieldProblems>({});
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!canAct || !initialized) return;
    const found = pinFieldProblems(fields, configured);
    setProblems(found);
    if (Object.keys(found).length === 0) onSubmit();
  };
  const field = (name: keyof PinFields) => (digits: string) => {
    // A field's complaint goes as soon as it is edited; the mismatch is the repeated field's.
    setProblems((current) => {
      const rest: PinFieldProblems = { ...current };
      delete rest[name];
      if (name === 'newPin' && rest.repeatPin === PIN_MISMATCH_TEXT) delete rest.repeatPin;
      return rest;
    });
    onChange({ ...fields, [name]: digits });
  };

  return (
    <form className="orvix-settings" onSubmit={submit} noValidate>
      {configured ? (
        <PinField
          label={CURRENT_PIN_LABEL}
          value={fields.currentPin}
          disabled={!canAct}
          newPassword={false}
          problem={problems.currentPin}
          onChange={field('currentPin')}
        />
      ) : null}
      <div className="orvix-pin-fields">
        <PinField
          label={configured ? NEW_PIN_LABEL : FIRST_PIN_LABEL}
          value={fields.newPin}
          disabled={!canAct}
          newPassword
          problem={problems.newPin}
          onChange={field('newPin')}
        />
        <PinField
          label={REPEAT_PIN_LABEL}
          value={fields.repeatPin}
          disabled={!canAct}
          newPassword
          problem={problems.repeatPin}
          onChange={field('repeatPin')}
        />
      </div>
      <p className="field-hint">{PIN_HINT}</p>
      <div className="orvix-settings-actions">
        <Button type="submit" disabled={!canAct || !initialized}>
          {SAVE_PIN_BUTTON}
        </Button>
        {configured ? (
          <Button type="button" variant="ghost" disabled={pending} onClick={onCancel}>
            {CANCEL_PIN_BUTTON}
          </Button>
        ) : null}
      </div>
    </form>
  );
}

export interface OperatorPinBlockProps {
  /** An unsent terminal order can be taken up again (terminal mode is off). */
  offerResume: boolean;
  canAct: boolean;
  canResume: boolean;
  canEnter: boolean;
  onResume: () => void;
  onEnter: () => void;
  onChangePin: () => void;
}

/** The prepared PIN: open terminal mode, take up an unsent terminal order, or change the PIN. */
export function OperatorPinBlock({ offerResume, canAct, canResume, canEnter, onResume, onEnter, onChangePin }: OperatorPinBlockProps) {
  return (
    <>
      <p className="orvix-pin-ready">
        <ShieldCheck aria-hidden="true" />
        {PIN_READY_TEXT}
      </p>
      {offerResume ? <p>{RESUME_EXPLANATION}</p> : null}
      <div className="orvix-settings-actions">
        {offerResume ? (
          <Button type="button" variant="outline" disabled={!canAct || !canResume} onClick={onResume}>
            {RESUME_BUTTON}
          </Button>
        ) : null}
        <Button type="button" disabled={!canAct || !canEnter} onClick={onEnter}>
          {ENTER_BUTTON}
        </Button>
        <Button type="button" variant="outline" disabled={!canAct} onClick={onChangePin}>
          {CHANGE_PIN_BUTTON}
        </Button>
      </div>
    </>
  );
}
