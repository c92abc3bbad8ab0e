import { fileURLToPath } from 'node:url';
import type { BuildOptions } from 'vite';

type PageBuild = NonNullable<BuildOptions['rollupOptions']>;
type PageOutput = Exclude<NonNullable<PageBuild['output']>, unknown[]>;

// The window suites' probes: page code a test imports into the running page by a fixed path. Test
// builds make them entries of the page's own build beside its document, so a probe shares the
// page's module instances (its workspace, outbox, operator lock and stores) instead of carrying
// copies of them. The page itself never loads them.
const PROBES: Record<string, string> = {
  'service-probe': './serviceProbe.ts',
  'delivery-probe': './deliveryProbe.ts',
  'checkout-probe': './checkoutProbe.ts',
  'ordering-probe': './orderingProbe.ts',
};

/** Set to 1 by the test builds' page step; the release page is built without it. */
export const PAGE_PROBES_VARIABLE = 'QUOLVANE_PAGE_PROBES';
/** Where the probes are served, as the suites import them. */
const PROBE_FOLDER = 'e2e-probe';
const PAGE_DOCUMENT = fileURLToPath(new URL('../index.html', import.meta.url));

/** What the page build adds for the probes: their entries and served names, or nothing. */
export function probeBuild(enabled: boolean): { options: Omit<PageBuild, 'output'>; output: PageOutput } {
  if (!enabled) return { options: {}, output: {} };
  const probes = Object.entries(PROBES).map(([name, file]) => [name, fileURLToPath(new URL(file, import.meta.url))]);
  return {
    options: {
      input: { index: PAGE_DOCUMENT, ...Object.fromEntries(probes) },
      // A probe is imported for its exports; the page's document has none.
      preserveEntrySignatures: 'exports-only',
    },
    output: {
      entryFileNames: (chunk) => (chunk.name in PROBES ? `${PROBE_FOLDER}/[name].js` : 'assets/[name]-[hash].js'),
    },
  };
}
