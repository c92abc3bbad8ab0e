import { fileURLToPath } from 'node:url';
import type { BuildOptions, Plugin } from 'vite';

type PageOutput = Exclude<NonNullable<NonNullable<BuildOptions['rollupOptions']>['output']>, unknown[]>;

// The window suites' probes: page code a test imports into the running page by a fixed path. Test
// builds make them chunks of the page's own graph (src/main.tsx imports them on demand), so a probe
// shares the page's module instances (its workspace, outbox, operator lock and stores) and the page's
// own chunks stay as in release. The page itself never loads them.
const PROBES: Record<string, string> = {
  'service-probe': './serviceProbe.ts',
  'delivery-probe': './deliveryProbe.ts',
  'checkout-probe': './checkoutProbe.ts',
  'ordering-probe': './orderingProbe.ts',
};

/** Set to 1 by the test builds' page step; the release page is built without it. */
export const PAGE_PROBES_VARIABLE = 'QUOLVANE_PAGE_PROBES';
/** The build-time constant src/main.tsx reads: true only when the probes are built. */
const PAGE_PROBES_CONSTANT = '__QUOLVANE_PAGE_PROBES__';
/** Where the probes are served, as the suites import them. */
const PROBE_FOLDER = 'e2e-probe';

const sourcePath = (relative: string) => fileURLToPath(new URL(relative, import.meta.url)).replaceAll('\\', '/');
const PROBE_SOURCES = sourcePath('./');
const probeFiles = new Map(Object.entries(PROBES).map(([name, file]) => [sourcePath(file), name]));

function probeName(moduleId: string | null): string | undefined {
  return moduleId ? probeFiles.get(moduleId.replaceAll('\\', '/')) : undefined;
}

/** The probe chunks under their served names, code only they share beside them, other chunks as Vite names them. */
function chunkFileNames(chunk: { facadeModuleId: string | null; moduleIds: readonly string[] }): string {
  const name = probeName(chunk.facadeModuleId);
  if (name) return `${PROBE_FOLDER}/${name}.js`;
  const probesOnly = chunk.moduleIds.length > 0 && chunk.moduleIds.every((id) => id.replaceAll('\\', '/').startsWith(PROBE_SOURCES));
  return probesOnly ? `${PROBE_FOLDER}/[name]-[hash].js` : 'assets/[name]-[hash].js';
}

/** Fails the build when a probe was not built at its served path (the page's imports of them were dropped). */
const probesBuilt: Plugin = {
  name: 'page-probes-built',
  generateBundle(_options, bundle) {
    const missing = Object.keys(PROBES).filter((name) => !(`${PROBE_FOLDER}/${name}.js` in bundle));
    if (missing.length > 0) this.error(`window probes not built: ${missing.join(', ')}`);
  },
};

/** What the page build adds for the probes: the constant, their served names and the check, or the constant alone. */
export function probeBuild(enabled: boolean): { define: Record<string, string>; output: PageOutput; plugins: Plugin[] } {
  const define = { [PAGE_PROBES_CONSTANT]: JSON.stringify(enabled) };
  if (!enabled) return { define, output: {}, plugins: [] };
  return { define, output: { chunkFileNames }, plugins: [probesBuilt] };
}
