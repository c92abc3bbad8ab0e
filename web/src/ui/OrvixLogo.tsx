import { clsx } from 'clsx';

export const ORVIX_LOGO_ALT = 'Quolvane Orvix';

const LOGO_SOURCES = {
  horizontal: { light: '/brand/orvix-color.svg', dark: '/brand/orvix-white.svg' },
  vertical: { light: '/brand/orvix-vertical-color.svg', dark: '/brand/orvix-vertical-white.svg' },
} as const;

/** The terminal's logo; the stylesheet shows the picture that suits the theme. */
export function OrvixLogo({ vertical = false }: { vertical?: boolean }) {
  const sources = LOGO_SOURCES[vertical ? 'vertical' : 'horizontal'];
  return (
    <span className={clsx('orvix-official-logo', vertical && 'orvix-official-logo-vertical')}>
      <img className="orvix-official-logo-light" src={sources.light} alt={ORVIX_LOGO_ALT} />
      <img className="orvix-official-logo-dark" src={sources.dark} alt={ORVIX_LOGO_ALT} />
    </span>
  );
}
