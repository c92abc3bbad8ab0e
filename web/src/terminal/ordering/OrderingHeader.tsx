import { CircleQuestionMark } from 'lucide-react';
import { OrvixLogo } from '../../ui';

export const HELP_LABEL = '¿Necesitas ayuda?';
export const DEMO_BADGE_TEXT = 'Demostración';
export const LANGUAGE_MARK = 'ES';
export const LANGUAGE_LABEL = 'Idioma: Español';
const BUSINESS_SEPARATOR = ' · ';
const HELP_ICON_SIZE = 23;

export interface OrderingHeaderProps {
  businessName: string;
  branchName: string;
  demo: boolean;
  onHelp(): void;
}

/** The customer's header over every ordering view: the logo, the shop and the way to help. */
export function OrderingHeader({ businessName, branchName, demo, onHelp }: OrderingHeaderProps) {
  return (
    <header className="orvix-header">
      <div className="orvix-brand">
        <OrvixLogo />
      </div>
      <p className="orvix-business">
        {businessName}
        {BUSINESS_SEPARATOR}
        {branchName}
      </p>
      <div className="orvix-header-actions">
        {demo ? <span className="orvix-demo-badge">{DEMO_BADGE_TEXT}</span> : null}
        <button type="button" className="orvix-help-button" aria-label={HELP_LABEL} onClick={onHelp}>
          <CircleQuestionMark size={HELP_ICON_SIZE} aria-hidden="true" />
          <span>{HELP_LABEL}</span>
        </button>
        <span className="orvix-language" aria-label={LANGUAGE_LABEL} role="img">
          {LANGUAGE_MARK}
        </span>
      </div>
    </header>
  );
}
