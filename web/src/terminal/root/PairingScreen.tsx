import { RefreshCw } from 'lucide-react';
import { useId, type FormEvent } from 'react';
import { PAIRING_CODE_LENGTH } from '../../service/pairingCode';
import { Button } from '../../ui/Button';
import { OrvixLogo } from '../../ui/OrvixLogo';
import { CloseButton } from './CloseButton';
import { pairingCodeDisplay, pairingCodeFromInput } from './pairingCode';
import { SUITE_TEXT } from './StartupSplash';

export const PAIRING_TITLE = 'Vincula tu autoservicio';
export const PAIRING_TEXT = 'En Zelto, abre Ajustes → Orvix y genera un código para esta sucursal.';
export const NAME_LABEL = 'Nombre de este Orvix';
export const CODE_LABEL = 'Código de vinculación';
export const CODE_PLACEHOLDER = 'XXXX-XXXX-XXXX';
export const PAIR_BUTTON = 'Vincular Orvix';
export const VERIFYING_TEXT = 'Verificando…';
export const VERIFY_PAIRING_BUTTON = ' Verificar vinculación';
export const MAX_NAME_LENGTH = 80;
const GROUPED_CODE_LENGTH = 14;
// The stylesheet lets the logo fill its brand box; the card shows it at a modest width.
const CARD_BRAND_SIZE = { width: 200 } as const;

export interface PairingForm {
  code: string;
  name: string;
}

export interface PairingScreenProps {
  form: PairingForm;
  busy: boolean;
  error: string | null;
  onChange(form: PairingForm): void;
  onSubmit(): void;
  onVerify(): void;
}

/** The pairing form can be sent with a whole code and a name that is not blank. */
export function canSubmitPairing(form: PairingForm, busy: boolean): boolean {
  return !busy && form.code.length === PAIRING_CODE_LENGTH && form.name.trim() !== '';
}

/** The screen of a computer that is not a paired terminal yet. */
export function PairingScreen({ form, busy, error, onChange, onSubmit, onVerify }: PairingScreenProps) {
  const titleId = useId();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (canSubmitPairing(form, busy)) onSubmit();
  };
  return (
    <main className="orvix-activation">
      <CloseButton />
      <section className="orvix-activation-card" aria-labelledby={titleId} aria-busy={busy}>
        <div className="orvix-app-brand" style={CARD_BRAND_SIZE}>
          <OrvixLogo />
        </div>
        <h1 id={titleId}>{PAIRING_TITLE}</h1>
        <p>{PAIRING_TEXT}</p>
        <form onSubmit={submit} noValidate>
          <label>
            {NAME_LABEL}
            <input
              value={form.name}
              maxLength={MAX_NAME_LENGTH}
              required
              autoComplete="off"
              onChange={(event) => onChange({ ...form, name: event.target.value })}
            />
          </label>
          <label>
            {CODE_LABEL}
            <input
              className="orvix-pairing-input"
              value={pairingCodeDisplay(form.code)}
              placeholder={CODE_PLACEHOLDER}
              maxLength={GROUPED_CODE_LENGTH}
              autoComplete="off"
              spellCheck={false}
              onChange={(event) => onChange({ ...form, code: pairingCodeFromInput(event.target.value) })}
            />
          </label>
          <Button type="submit" disabled={!canSubmitPairing(form, busy)}>
            {busy ? VERIFYING_TEXT : PAIR_BUTTON}
          </Button>
        </form>
        {error !== null && (
          <p className="orvix-app-error" role="alert">
            {error}
          </p>
        )}
        <Button type="button" variant="ghost" disabled={busy} onClick={onVerify}>
          <RefreshCw size={16} aria-hidden="true" />
          {VERIFY_PAIRING_BUTTON}
        </Button>
      </section>
      <footer>
        <span>{SUITE_TEXT}</span>
        <img src="/brand/quolvane-light.svg" alt="Quolvane" />
      </footer>
    </main>
  );
}
