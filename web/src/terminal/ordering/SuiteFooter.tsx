export const SUITE_TEXT = 'Una app de la suite';
export const MAKER_LOGO = '/brand/quolvane-light.svg';
export const MAKER_NAME = 'Quolvane';

/** The maker's line under the terminal's screens. */
export function SuiteFooter({ className = '' }: { className?: string }) {
  return (
    <footer className={`orvix-suite ${className}`.trim()}>
      <span>{SUITE_TEXT}</span>
      <img src={MAKER_LOGO} alt={MAKER_NAME} />
    </footer>
  );
}
