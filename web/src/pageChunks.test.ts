// The test builds' page carries the window suites' probes without changing the page's own start: the
// same document and chunks as release, the probes only as chunks the page never loads, at the paths the
// suites import. Release carries no probe code at all.
import { fileURLToPath } from 'node:url';
import { build, type Rollup } from 'vite';
import { describe, expect, it } from 'vitest';

const CONFIG = fileURLToPath(new URL('../vite.config.ts', import.meta.url));
const PROBES_VARIABLE = 'QUOLVANE_PAGE_PROBES';
const PROBE_NAMES = ['checkout-probe', 'delivery-probe', 'ordering-probe', 'service-probe'];
// Code the start screens do without, by folder or file: a paired terminal's, and the PIN dialog's frame.
const LATER_CODE = [
  '/src/terminal/ordering/',
  '/src/terminal/checkout/',
  '/src/terminal/settings/',
  '/src/terminal/selfService/',
  '/src/terminal/presentation/',
  '/src/liveWorkspace/',
  '/src/gateway/',
  '/src/printing/',
  '/src/updates/',
  '/node_modules/pdf-lib/',
  '/node_modules/@tanstack/',
  '/src/service/serviceClient.ts',
  '/src/service/outbox.ts',
  '/src/workspace/workspace.ts',
  '/node_modules/@radix-ui/react-dialog/',
  // Records are checked only once there is a record to read: the schema library's classic API and the
  // schemas of the device context and the PIN document.
  '/node_modules/zod/v4/classic/',
  '/src/service/deviceContext.ts',
  '/src/operatorLock/documentSchema.ts',
  '/src/operatorLock/ownerSchema.ts',
];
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

/** The page's modules a chunk loads at once (itself and what it imports, transitively), and those chunks. */
function loadedWith(chunks: Rollup.OutputChunk[], first: Rollup.OutputChunk) {
  const byName = new Map(chunks.map((chunk) => [chunk.fileName, chunk]));
  const seen = new Set<string>();
  const pending = [first.fileName];
  while (pending.length > 0) {
    const name = pending.pop()!;
    if (seen.has(name)) continue;
    seen.add(name);
    pending.push(...(byName.get(name)?.imports ?? []));
  }
  const modules = [...seen].flatMap((name) =>
    Object.entries(byName.get(name)?.modules ?? {})
      .filter(([, module]) => module.renderedLength > 0)
      .map(([id]) => id),
  );
  return { chunks: [...seen], modules: modules.sort() };
}

describe('the page build', () => {
  it('gives test builds the release page and its start, plus the probes as chunks loaded only by the suites', { timeout: BUILDS_LIMIT_MS }, async () => {
    const release = await pageBuild(false);
    const withProbes = await pageBuild(true);
    const releaseChunks = chunksOf(release);
    const testChunks = chunksOf(withProbes);

    expect(releaseChunks.filter((chunk) => Object.keys(chunk.modules).some(isProbeModule))).toEqual([]);
    expect(release.filter((file) => file.fileName.startsWith('e2e-probe/'))).toEqual([]);

    // The same document (the scripts and preloads the page starts with), and the same code at each step of
    // the start: the entry's, then the application's once the first frame is drawn. Where the code shared
    // with the probes is cut into chunks may differ; what is loaded may not.
    expect(documentOf(withProbes)).toBe(documentOf(release));
    expect(testChunks.filter((chunk) => chunk.isEntry).map((chunk) => withoutHash(chunk.fileName))).toEqual(['assets/index.js']);
    for (const [built, chunks] of [['release', releaseChunks], ['test', testChunks]] as const) {
      expect(Object.keys(pageChunks(chunks)).filter((name) => name.startsWith('assets/main')), built).toEqual(['assets/main.js']);
    }
    const steps = (chunks: Rollup.OutputChunk[]) => ({
      entry: loadedWith(chunks, chunks.find((chunk) => chunk.isEntry)!).modules,
      application: loadedWith(chunks, chunks.find((chunk) => withoutHash(chunk.fileName) === 'assets/main.js')!).modules,
    });
    expect(steps(testChunks)).toEqual(steps(releaseChunks));

    const application = testChunks.find((chunk) => withoutHash(chunk.fileName) === 'assets/main.js')!;
    for (const name of PROBE_NAMES) {
      const probe = testChunks.find((chunk) => chunk.fileName === `e2e-probe/${name}.js`);
      expect(probe, name).toBeDefined();
      expect(probe!.isDynamicEntry).toBe(true);
      expect(application.dynamicImports).toContain(probe!.fileName);
      expect(application.imports).not.toContain(probe!.fileName);
      // The probe takes the page's modules from the page's own chunks, not copies of them.
      expect(probe!.imports.some((name) => loadedWith(testChunks, application).chunks.includes(name))).toBe(true);
    }
    const probeCode = testChunks.filter((chunk) => Object.keys(chunk.modules).some(isProbeModule));
    expect(probeCode.every((chunk) => chunk.fileName.startsWith('e2e-probe/'))).toBe(true);

    // The start screens (start-up logo, pairing, staff) come without a paired terminal's code: its
    // screens, workspaces, service client, gateway and printing are fetched once a start check finds the
    // pairing, and the PIN dialog when staff ask for it.
    const atStart = steps(releaseChunks).application.map((id) => id.replaceAll('\\', '/'));
    for (const later of LATER_CODE) expect(atStart.filter((id) => id.includes(later)), later).toEqual([]);
    expect(atStart.some((id) => id.endsWith('/src/terminal/root/PairingScreen.tsx'))).toBe(true);
  });
});
