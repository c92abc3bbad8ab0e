// The banner editor and the banner strip in Debian's chromium: real pictures made by ImageMagick are
// chosen through the file input, prepared on the engine's own canvas, and the results checked with
// `identify`; the strip's rotation under a mouse and under a touch; pictures of both screens in both
// themes at every window shape, kept for people.
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MAX_BANNER_BYTES } from '../src/domain';
import {
  BANNER_ROTATION_MS,
  BANNERS_SAVED_TEXT,
  IMAGE_DIMENSIONS_TEXT,
  IMAGE_TOO_DETAILED_TEXT,
  NO_JPEG_ENCODER_TEXT,
  SAVE_BANNERS_LABEL,
} from '../src/terminal/presentation';
import { IMAGE_FILE_RULE_MESSAGE, IMAGE_NOT_COMPATIBLE_MESSAGE } from '../src/workspace';
import { afterQueuedTasks, ARTIFACTS_DIR, pauseClock, startHarness, type Harness } from './harness';

const run = promisify(execFile);
const WINDOWS = [
  { name: 'wide', width: 1920, height: 1080 },
  { name: 'landscape-1100', width: 1100, height: 900 },
  { name: 'landscape-1099', width: 1099, height: 900 },
  { name: 'portrait', width: 1080, height: 1920 },
  { name: 'narrow-600', width: 600, height: 900 },
  { name: 'narrow-360', width: 360, height: 740 },
] as const;
const THEMES = ['light', 'dark'] as const;
const PORTRAIT = { width: 1080, height: 1920 };
const QUALITIES = [88, 76, 64, 50];
const TAP_LEAD_MS = 3_000;
// Pictures are made in one convert run; the limit only stops a convert that hangs.
const FIXTURES_TIMEOUT_MS = 300_000;

/** Pictures to choose, as ImageMagick arguments (each written to its name in the work folder). */
const PICTURES: Record<string, string[]> = {
  'photo-4000x3000.png': ['-size', '4000x3000', 'gradient:#7928f5-#f5a623', '-fill', '#ffffff', '-draw', 'circle 2000,1500 2000,2400'],
  'tall-1000x3000.jpg': ['-size', '1000x3000', 'gradient:#0f766e-#facc15', '-quality', '92'],
  'plain-800x600.webp': ['-size', '800x600', 'plasma:fractal', '-quality', '90'],
  'odd-333x777.jpg': ['-size', '333x777', 'gradient:#1d4ed8-#22d3ee'],
  // Opaque only in its middle: what is see-through must come out white.
  'transparent-1601x1201.png': ['-size', '1601x1201', 'xc:none', '-fill', '#b4254d', '-draw', 'rectangle 400,300 1200,900'],
  'wide-8193x10.png': ['-size', '8193x10', 'xc:#7928f5'],
  'huge-5000x4000.png': ['-size', '5000x4000', 'xc:#0f766e'],
  'noise-1600x1200.jpg': ['-size', '1600x1200', 'xc:gray', '+noise', 'Random', '-quality', '40'],
  'noise-2600k.png': ['-size', '1000x1300', 'xc:gray', '+noise', 'Random'],
};

let harness: Harness;
let folder = '';

beforeAll(async () => {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  folder = mkdtempSync(join(tmpdir(), 'banners-'));
  const groups = Object.entries(PICTURES).flatMap(([name, args]) => ['(', ...args, '-strip', '-write', join(folder, name), ')']);
  await run('convert', ['-respect-parentheses', ...groups, 'null:'], { timeout: FIXTURES_TIMEOUT_MS });
  // A file that claims to be a PNG and is not one.
  writeFileSync(join(folder, 'not-a-picture.png'), 'esto no es una imagen');
  harness = await startHarness();
}, FIXTURES_TIMEOUT_MS);

afterAll(async () => {
  await harness?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const picture = (name: string) => join(folder, name);
const previews = (page: Page) => page.locator('.orvix-banner-drafts img');

async function openSettings(viewport: { width: number; height: number }, theme = 'light'): Promise<Page> {
  const page = await harness.open(viewport, `?presentation=settings&theme=${theme}`);
  await page.getByLabel('Añadir imagen').waitFor();
  return page;
}

/** Chooses a picture through the real file input and waits for its preview or the refusal. */
async function choose(page: Page, name: string): Promise<string> {
  const before = await previews(page).count();
  await page.getByLabel('Añadir imagen').setInputFiles(picture(name));
  await page.waitForFunction(
    (count) => document.querySelectorAll('.orvix-banner-drafts img').length > count || document.querySelector('[role="alert"]') !== null,
    before,
  );
  const alert = page.getByRole('alert');
  return (await alert.count()) > 0 ? ((await alert.textContent()) ?? '') : '';
}

/** The prepared banner written out, and what ImageMagick reads in it. */
async function identifyPreview(page: Page, position: number, name: string) {
  const source = await previews(page).nth(position).getAttribute('src');
  const file = join(folder, `prepared-${name}.jpg`);
  writeFileSync(file, Buffer.from(source!.replace(/^data:image\/jpeg;base64,/, ''), 'base64'));
  const { stdout } = await run('identify', ['-format', '%m %w %h %Q', file]);
  const [type, width, height, quality] = stdout.trim().split(' ');
  const { stdout: corner } = await run('convert', [file, '-format', '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]', '-crop', '1x1+2+2', 'info:']);
  return { type, width: Number(width), height: Number(height), quality: Number(quality), bytes: statSync(file).size, corner: corner.trim() };
}

describe('banners from real pictures', () => {
  it.each([
    ['photo-4000x3000.png', 1600, 1200],
    ['tall-1000x3000.jpg', 400, 1200],
    ['plain-800x600.webp', 800, 600],
    ['odd-333x777.jpg', 333, 777],
    ['transparent-1601x1201.png', 1600, 1200],
  ])('%s becomes a JPEG of %i × %i within the banner limits', async (name, width, height) => {
    const page = await openSettings(PORTRAIT);
    expect(await choose(page, name)).toBe('');
    const prepared = await identifyPreview(page, 0, name);
    expect(prepared).toMatchObject({ type: 'JPEG', width, height });
    expect(QUALITIES).toContain(prepared.quality);
    expect(prepared.bytes).toBeGreaterThan(0);
    expect(prepared.bytes).toBeLessThanOrEqual(MAX_BANNER_BYTES);
    if (name.startsWith('transparent')) {
      const [r, g, b] = prepared.corner.split(',').map(Number);
      expect(Math.min(r!, g!, b!)).toBeGreaterThanOrEqual(250);
    }
    await page.context().close();
  });

  it('are saved in the workspace, at most five, and each may be chosen again', async () => {
    const page = await openSettings(PORTRAIT);
    for (let added = 0; added < 5; added += 1) expect(await choose(page, 'odd-333x777.jpg')).toBe('');
    expect(await page.getByLabel('Añadir imagen').isDisabled()).toBe(true);
    await page.getByLabel('Descripción del banner 3').fill('Pan de muerto');
    await page.getByRole('button', { name: SAVE_BANNERS_LABEL }).click();
    await page.getByText(BANNERS_SAVED_TEXT).waitFor();
    const stored = await page.evaluate(() => globalThis.__presentationGallery.stored()?.banners?.map((banner) => banner.description));
    expect(stored).toEqual([
      'Novedades del negocio 1',
      'Novedades del negocio 2',
      'Pan de muerto',
      'Novedades del negocio 4',
      'Novedades del negocio 5',
    ]);
    await page.context().close();
  });

  it.each([
    ['wide-8193x10.png', IMAGE_DIMENSIONS_TEXT],
    ['huge-5000x4000.png', IMAGE_DIMENSIONS_TEXT],
    ['noise-1600x1200.jpg', IMAGE_TOO_DETAILED_TEXT],
    ['noise-2600k.png', IMAGE_FILE_RULE_MESSAGE],
    ['not-a-picture.png', IMAGE_NOT_COMPATIBLE_MESSAGE],
  ])('%s is refused with its text and nothing is added', async (name, text) => {
    const page = await openSettings(PORTRAIT);
    expect(await choose(page, name)).toBe(text);
    expect(await previews(page).count()).toBe(0);
    await page.context().close();
  });

  it('an engine that hands back PNG for a JPEG request is named as the cause', async () => {
    const page = await openSettings(PORTRAIT);
    await page.evaluate(() => {
      const toDataURL = HTMLCanvasElement.prototype.toDataURL;
      const toBlob = HTMLCanvasElement.prototype.toBlob;
      HTMLCanvasElement.prototype.toDataURL = function () {
        return toDataURL.call(this, 'image/png');
      };
      HTMLCanvasElement.prototype.toBlob = function (callback) {
        toBlob.call(this, callback, 'image/png');
      };
    });
    expect(await choose(page, 'plain-800x600.webp')).toBe(NO_JPEG_ENCODER_TEXT);
    expect(await previews(page).count()).toBe(0);
    await page.context().close();
  });
});

describe('the banner strip in the engine', () => {
  const active = (page: Page) => page.locator('.orvix-banner-slide[data-active="true"]').getAttribute('alt');

  async function openCarousel(): Promise<Page> {
    const page = await harness.open(PORTRAIT, '?presentation=carousel&banners=3');
    // From the next load on, the page's timers move only when the test runs the clock.
    await page.clock.install();
    await pauseClock(page);
    await page.reload();
    await page.locator('.orvix-banner').waitFor();
    await rotation(page, 'off');
    return page;
  }

  /** Waits until the strip turns by itself ("off") or is held ("polite"), and for the effects of that change. */
  async function rotation(page: Page, live: 'off' | 'polite') {
    await page.locator(`.orvix-banner-image[aria-live="${live}"]`).waitFor();
    await afterQueuedTasks(page);
  }

  it('stops under a mouse and resumes when it leaves; a tap on a slide does not stop it', async () => {
    const page = await openCarousel();
    expect(await active(page)).toBe('Promoción 1');
    await page.clock.runFor(BANNER_ROTATION_MS);
    expect(await active(page)).toBe('Promoción 2');

    await page.hover('.orvix-banner-image', { position: { x: 100, y: 100 } });
    await rotation(page, 'polite');
    await page.clock.runFor(3 * BANNER_ROTATION_MS);
    expect(await active(page)).toBe('Promoción 2');
    await page.mouse.move(PORTRAIT.width / 2, PORTRAIT.height - 10);
    await rotation(page, 'off');
    await page.clock.runFor(BANNER_ROTATION_MS);
    expect(await active(page)).toBe('Promoción 3');

    // Tapped part-way through a period: had the touch counted as hovering, the period would start again.
    const strip = (await page.locator('.orvix-banner').boundingBox())!;
    await page.clock.runFor(BANNER_ROTATION_MS - TAP_LEAD_MS);
    await page.touchscreen.tap(strip.x + 100, strip.y + 100);
    await page.clock.runFor(TAP_LEAD_MS);
    expect(await active(page)).toBe('Promoción 1');
    await page.context().close();
  });

  it('stays still under reduced motion, without a pause button, while a tap on a dot still chooses', async () => {
    const page = await openCarousel();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    // The strip has taken the preference once its pause button is gone; only then does the clock run.
    await page.getByRole('button', { name: 'Pausar banners' }).waitFor({ state: 'detached' });
    await rotation(page, 'polite');
    await page.clock.runFor(3 * BANNER_ROTATION_MS);
    expect(await active(page)).toBe('Promoción 1');
    await page.getByRole('button', { name: 'Ver banner 3: Promoción 3' }).tap();
    expect(await active(page)).toBe('Promoción 3');
    await page.context().close();
  });
});

describe('accessible names', () => {
  const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  const rules = ['button-name', 'image-alt', 'label', 'select-name', 'aria-toggle-field-name', 'aria-allowed-attr'];

  it.each(['settings', 'carousel'])('every control of the %s has a name', async (view) => {
    const page = view === 'settings' ? await openSettings(PORTRAIT) : await harness.open(PORTRAIT, '?presentation=carousel');
    if (view === 'settings') await choose(page, 'odd-333x777.jpg');
    await page.addScriptTag({ content: axeSource });
    const violations = await page.evaluate(async (values) => {
      const axe = (globalThis as unknown as { axe: { run(context: Document, options: object): Promise<{ violations: { id: string; nodes: { target: string[] }[] }[] }> } }).axe;
      const result = await axe.run(document, { runOnly: { type: 'rule', values } });
      return result.violations.map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(' ')).join(', ')}`);
    }, rules);
    expect(violations).toEqual([]);
    await page.context().close();
  });
});

describe.each(THEMES)('pictures in the %s theme', (theme) => {
  it.each(WINDOWS)('$name: the settings with two banners, and the strip', async (w) => {
    const viewport = { width: w.width, height: w.height };
    const settings = await openSettings(viewport, theme);
    expect(await choose(settings, 'photo-4000x3000.png')).toBe('');
    expect(await choose(settings, 'plain-800x600.webp')).toBe('');
    // The settings scroll inside their own frame: one picture of its top, one of the banner list.
    await settings.screenshot({ path: join(ARTIFACTS_DIR, `presentation-${w.name}-${theme}.png`) });
    await settings.locator('.orvix-banner-drafts').evaluate((list) => list.scrollIntoView({ block: 'end' }));
    await settings.screenshot({ path: join(ARTIFACTS_DIR, `presentation-${w.name}-${theme}-banners.png`) });
    const overflow = await settings.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    expect(overflow).toBe(0);
    await settings.context().close();

    const strip = await harness.open(viewport, `?presentation=carousel&banners=3&theme=${theme}`);
    await strip.waitForFunction(() => [...document.images].every((image) => image.complete));
    await strip.screenshot({ path: join(ARTIFACTS_DIR, `banners-${w.name}-${theme}.png`) });
    expect(await strip.locator('.orvix-banner').count()).toBe(w.height > w.width ? 1 : 0);
    await strip.context().close();
  });
});
