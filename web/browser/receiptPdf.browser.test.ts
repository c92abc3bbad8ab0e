// PDF receipts in a real browser: a WebP logo of the settings is redrawn as PNG with the page's image
// decoder and canvas (which node lacks), and a demonstration sale's PDF carries it.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build, type Plugin, type Rollup } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { parseRecord, workspaceSettingsSchema, type WorkspaceSettings } from '../src/domain';
import { pdfFolder } from '../src/printing/pdfTesting';
import type { ReceiptDocument } from '../src/printing/receiptDocument';
import { saleRecord } from '../src/printing/testing';
import { ARTIFACTS_DIR, CHROMIUM_PATH } from './harness';

const PROBE_ID = 'virtual:receipt-pdf-probe';
const MODULES = {
  webpToPng: fileURLToPath(new URL('../src/printing/webpToPng.ts', import.meta.url)),
  receiptDocument: fileURLToPath(new URL('../src/printing/receiptDocument.ts', import.meta.url)),
};
const LOGO = { width: 300, height: 80 } as const;

// The two modules under test, bundled into one script the page runs.
const probe: Plugin = {
  name: 'receipt-pdf-probe',
  resolveId: (id) => (id === PROBE_ID ? `\0${PROBE_ID}` : null),
  load: (id) =>
    id === `\0${PROBE_ID}`
      ? [
          `import { webpToPng } from ${JSON.stringify(MODULES.webpToPng)};`,
          `import { buildReceiptDocument } from ${JSON.stringify(MODULES.receiptDocument)};`,
          'globalThis.receiptProbe = { webpToPng, buildReceiptDocument };',
        ].join('\n')
      : null,
};

async function probeScript(): Promise<string> {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    plugins: [probe],
    build: {
      write: false,
      target: 'es2022',
      rollupOptions: { input: PROBE_ID, output: { format: 'iife', inlineDynamicImports: true } },
    },
  });
  const output = (Array.isArray(result) ? result : [result as Rollup.RollupOutput]).flatMap((each) => each.output);
  return output.filter((file): file is Rollup.OutputChunk => file.type === 'chunk').map((chunk) => chunk.code).join('\n');
}

interface ProbeWindow {
  receiptProbe: {
    webpToPng(logo: string): Promise<string | null>;
    buildReceiptDocument(sale: unknown, context: unknown): Promise<ReceiptDocument>;
  };
}

/** A WebP picture the browser encodes itself: a violet band with a white square. */
function drawWebp(page: Page): Promise<string> {
  return page.evaluate(({ width, height }) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d')!;
    context.fillStyle = '#6b21a8';
    context.fillRect(0, 0, width, height);
    context.fillStyle = '#ffffff';
    context.fillRect(20, 20, 40, 40);
    return canvas.toDataURL('image/webp');
  }, LOGO);
}

/** Width and height from a PNG data URL's header. */
function pngSize(dataUrl: string): { width: number; height: number } {
  const bytes = Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

describe('PDF receipts in the browser', () => {
  let browser: Browser;
  let page: Page;
  const writePdf = pdfFolder();
  const settings = parseRecord(workspaceSettingsSchema, {});
  const withLogo = (logo: string): WorkspaceSettings => ({ ...settings, receipt: { ...settings.receipt, logo } });
  const buildDocument = (logo: string) =>
    page.evaluate(
      ({ sale, settings: given }) =>
        (globalThis as unknown as ProbeWindow).receiptProbe.buildReceiptDocument(sale, {
          actorId: 'u1',
          settings: given,
          assertCurrentScope: () => undefined,
        }),
      { sale: saleRecord(), settings: withLogo(logo) },
    );

  beforeAll(async () => {
    const script = await probeScript();
    browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: ['--no-sandbox', '--disable-background-networking'] });
    page = await browser.newPage();
    await page.setContent('<!doctype html><html lang="es"><body></body></html>');
    await page.addScriptTag({ content: script });
  });

  afterAll(async () => {
    await browser?.close();
  });

  it('redraws a WebP logo as a PNG of the same size, and converts nothing else', async () => {
    const webp = await drawWebp(page);
    expect(webp.startsWith('data:image/webp;base64,')).toBe(true);
    const png = await page.evaluate((logo) => (globalThis as unknown as ProbeWindow).receiptProbe.webpToPng(logo), webp);
    expect(png?.startsWith('data:image/png;base64,')).toBe(true);
    expect(pngSize(png!)).toEqual(LOGO);
    const again = await page.evaluate((logo) => (globalThis as unknown as ProbeWindow).receiptProbe.webpToPng(logo), png!);
    expect(again).toBeNull();
  });

  it('draws a demonstration sale with the settings’ WebP logo as a picture of the PDF', async () => {
    const document = await buildDocument(await drawWebp(page));
    expect(document).toMatchObject({ fileName: 'demostracion_17.pdf', title: 'Demostración 17', source: 'demo' });
    const pdf = writePdf(document.base64, document.fileName);
    expect(pdf.run('qpdf', '--check', pdf.path)).toContain('No syntax or stream encoding errors found');
    expect(pdf.images().filter((image) => image.type === 'image')).toEqual([{ type: 'image', ...LOGO }]);
    expect(pdf.flatText()).toContain('Demostración');
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    execFileSync('pdftoppm', ['-png', '-r', '72', '-singlefile', pdf.path, join(ARTIFACTS_DIR, 'receipt-pdf-webp-logo')]);
  });

  it('draws the receipt without a logo when the WebP cannot be decoded', async () => {
    // A WebP header over bytes no decoder reads.
    const broken = `data:image/webp;base64,${Buffer.from('RIFF\u0010\u0000\u0000\u0000WEBPVP8 \u0004\u0000\u0000\u0000xxxx').toString('base64')}`;
    const document = await buildDocument(broken);
    const pdf = writePdf(document.base64);
    expect(pdf.images()).toEqual([]);
    expect(pdf.flatText()).toContain('Demostración');
  });
});
