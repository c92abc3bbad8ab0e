// The page's build keeps the PDF renderer and its library out of the code that loads it: they come in the
// "receipt-renderer" chunk, fetched when a receipt is first drawn.
import { fileURLToPath } from 'node:url';
import { build, type Plugin, type Rollup } from 'vite';
import { describe, expect, it } from 'vitest';

const CONFIG = fileURLToPath(new URL('../../vite.config.ts', import.meta.url));
const CHUNK_MODULE = fileURLToPath(new URL('./receiptRendererChunk.ts', import.meta.url));
const PROBE_ID = 'virtual:receipt-renderer-probe';

// An entry that only keeps the loader, as a screen of the page would.
const probe: Plugin = {
  name: 'receipt-renderer-probe',
  resolveId: (id) => (id === PROBE_ID ? `\0${PROBE_ID}` : null),
  load: (id) =>
    id === `\0${PROBE_ID}`
      ? `import { loadReceiptRenderer } from ${JSON.stringify(CHUNK_MODULE)}; globalThis.loadReceiptRenderer = loadReceiptRenderer;`
      : null,
};

describe('the receipt-renderer chunk', () => {
  it('is emitted under its own name, with the renderer and pdf-lib, and loaded only on demand', { timeout: 60_000 }, async () => {
    const result = await build({
      configFile: CONFIG,
      logLevel: 'silent',
      plugins: [probe],
      build: { write: false, rollupOptions: { input: { probe: PROBE_ID } } },
    });
    const chunks = (Array.isArray(result) ? result : [result as Rollup.RollupOutput])
      .flatMap((output) => output.output)
      .filter((output): output is Rollup.OutputChunk => output.type === 'chunk');
    const renderer = chunks.find((chunk) => chunk.fileName.startsWith('assets/receipt-renderer-'));
    expect(renderer?.fileName).toMatch(/^assets\/receipt-renderer-[\w-]+\.js$/);
    expect(renderer!.isDynamicEntry).toBe(true);
    const modules = Object.keys(renderer!.modules);
    expect(modules.some((id) => id.endsWith('/src/printing/receiptRenderer.ts'))).toBe(true);
    expect(modules.some((id) => id.includes('/node_modules/pdf-lib/'))).toBe(true);

    const entry = chunks.find((chunk) => chunk.isEntry)!;
    expect(entry.dynamicImports).toEqual([renderer!.fileName]);
    expect(entry.imports).not.toContain(renderer!.fileName);
    expect(Object.keys(entry.modules).some((id) => id.includes('pdf-lib') || id.endsWith('receiptRenderer.ts'))).toBe(false);
  });
});
