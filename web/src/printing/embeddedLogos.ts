// The maker's logo in the three colourings the receipts use, embedded in the page at build time.
// Drawn by tools/logos/render.sh; logos/logos.json records their hashes.
import inkLogo from './logos/ink.png?inline';
import thermalLogo from './logos/thermal.png?inline';
import whiteLogo from './logos/white.png?inline';

export type EmbeddedLogo = 'ink' | 'white' | 'thermal';

export const EMBEDDED_LOGO_SIZE = { width: 768, height: 188 } as const;

const logos: Record<EmbeddedLogo, string> = { ink: inkLogo, white: whiteLogo, thermal: thermalLogo };

/** The embedded logo as a PNG data URL: dark ink, white for dark backgrounds, black for thermal paper. */
export function embeddedLogoDataUrl(kind: EmbeddedLogo): string {
  return logos[kind];
}

/** Default colours of a receipt that has none of its own. */
export const defaultReceiptColors = { primary: '#1B1785', secondary: '#B12BF4' } as const;
