import type { ResolvedTheme } from '../../ui';

export const PRODUCT_NAME = 'Quolvane Orvix';
export const PREPARING_TEXT = 'Preparando tu autoservicio…';
export const SUITE_TEXT = 'Una app de la suite';
const SUITE_LABEL = 'Una app de la suite Quolvane';

const SPLASH_LOGOS: Record<ResolvedTheme, string> = {
  dark: '/brand/orvix-vertical-white.svg',
  light: '/brand/orvix-vertical-color.svg',
};

/** The first screen while the start check runs; the loader appears only once the check is slow. */
export function StartupSplash({ slow, theme }: { slow: boolean; theme: ResolvedTheme }) {
  const className = `zelto-startup zelto-startup-waiting${slow ? ' is-slow' : ''}`;
  return (
    <section className={className} aria-label={`Inicio de ${PRODUCT_NAME}`} aria-busy="true">
      <h1 className="sr-only">{PRODUCT_NAME}</h1>
      <img className="zelto-startup-logo" src={SPLASH_LOGOS[theme]} alt={PRODUCT_NAME} draggable={false} />
      {slow && (
        <div className="zelto-startup-loader" role="status">
          <span className="sr-only">{PREPARING_TEXT}</span>
        </div>
      )}
      <footer className="zelto-startup-suite" aria-label={SUITE_LABEL}>
        <span>{SUITE_TEXT}</span>
        <span className="zelto-startup-suite-wordmark" aria-hidden="true" />
      </footer>
    </section>
  );
}
