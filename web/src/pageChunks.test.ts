// The test builds' page carries the window suites' probes without changing the page's own start: the
// same document and chunks as release, the probes only as chunks the page never loads, at the paths the
// suites import. Release carries no probe code at all.
import { fileURLToPath } from 'node:url';
import { build, type Rollup } from 'vite';
import { describe, expect, it } from 'vitest';

const CONFIG = fileURLToPath(new URL('../vite.config.ts', import.meta.url));
const PROBES_VARIABLE = 'QUOLVANE_PAGE_PROBES';
const PROBE_NAMES = ['checkout-probe', 'delivery-probe', 'ordering-probe', 'service-probe'];
// Two whole page builds; a busy machine takes a while.
const BUILDS_LIMIT_MS = 240_000;

async function pageBuild(probes: boolean): Promise<Rollup.OutputBundle[string][]> {
  const before = process.env[PROBES_VARIABLE];
  process.env[PROBES_VARIABLE] = probes ? '1' : '0';
  try {
    const result = await build({ configFile: CONFIG, logLevel: 'silent', build: { write: false } });
    return (Array.isArray(result) ? result : [result as Rollup.RollupOutput]).flatMap((output) => output.output);
  } finally {
    if (before === undefined) delete process.env[PROBES_VARIABLE];
    else process.env[PROBES_VARIABLE] = before;
  }
}

const chunksOf = (files: Rollup.OutputBundle[string][]) =>
  files.filter((file): file is Rollup.OutputChunk => file.type === 'chunk');
const isProbeModule = (id: string) => id.replaceAll('\\', '/').includes('/e2e-probe/');
const withoutHash = (fileName: string) => fileName.replace(/-[\w-]{8}(\.\w+)$/, '$1');
const documentOf = (files: Rollup.OutputBundle[string][]) => {
  const document = files.find((file) => file.fileName === 'index.html');
  return document?.type === 'asset' ? withoutHashes(String(document.source)) : undefined;
};
const withoutHashes = (text: string) => text.replace(/-[\w-]{8}\.(js|css)\b/g, '.$1');
/** The page's own chunks by name, each with the chunks it imports at once. */
const pageChunks = (chunks: Rollup.OutputChunk[]) =>
  Object.fromEntries(
    chunks
      .filter((chunk) => !chunk.fileName.startsWith('e2e-probe/'))
      .map((chunk) => [withoutHash(chunk.fileName), { entry: chunk.isEntry, imports: chunk.imports.map(withoutHash).sort() }]),
  );

describe('the page build', () => {
  it('gives test builds the release page and its start, plus the probes as chunks loaded only by the suites', { timeout: BUILDS_LIMIT_MS }, async () => {
    const release = await pageBuild(false);
    const withProbes = await pageBuild(true);
    const releaseChunks = chunksOf(release);
    const testChunks = chunksOf(withProbes);

    expect(releaseChunks.filter((chunk) => Object.keys(chunk.modules).some(isProbeModule))).toEqual([]);
    expect(release.filter((file) => file.fileName.startsWith('e2e-probe/'))).toEqual([]);

    // The same document (the scripts and preloads the page starts with) and the same chunks.
    expect(documentOf(withProbes)).toBe(documentOf(release));
    expect(pageChunks(testChunks)).toEqual(pageChunks(releaseChunks));
    expect(testChunks.filter((chunk) => chunk.isEntry).map((chunk) => withoutHash(chunk.fileName))).toEqual(['assets/index.js']);

    const entry = testChunks.find((chunk) => chunk.isEntry)!;
    for (const name of PROBE_NAMES) {
      const probe = testChunks.find((chunk) => chunk.fileName === `e2e-probe/${name}.js`);
      expect(probe, name).toBeDefined();
      expect(probe!.isDynamicEntry).toBe(true);
      expect(entry.dynamicImports).toContain(probe!.fileName);
      expect(entry.imports).not.toContain(probe!.fileName);
      // The probe takes the page's modules from the page's own chunk, not copies of them.
      expect(probe!.imports).toContain(entry.fileName);
    }
    const probeCode = testChunks.filter((chunk) => Object.keys(chunk.modules).some(isProbeModule));
    expect(probeCode.every((chunk) => chunk.fileName.startsWith('e2e-probe/'))).toBe(true);
  });
});
