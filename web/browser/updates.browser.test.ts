// The updates section in Debian's chromium over the real headless host, which checks and downloads from
// the fake service over TLS: each step's look at every window shape in both themes (pictures kept).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startFakeService, type FakeService } from '../src/service/testing/fakeService';
import { nextMinorVersion } from '../src/updates/testing/releaseVersions';
import { ARTIFACTS_DIR, startHarness, untilShown, type Harness } from './harness';

const WINDOWS = [
  { name: 'wide', width: 1920, height: 1080 },
  { name: 'landscape-1100', width: 1100, height: 900 },
  { name: 'landscape-1099', width: 1099, height: 900 },
  { name: 'portrait', width: 1080, height: 1920 },
  { name: 'narrow-600', width: 600, height: 900 },
  { name: 'narrow-360', width: 360, height: 740 },
] as const;
const THEMES = ['light', 'dark'] as const;
const SECTION_QUERY = '?section=updates';
const TOUCH_MINIMUM = 44;
const NOTES = 'Cobros con tarjeta más rápidos.\nEl ticket muestra el número del pedido más grande.';
// Slow enough that the download's own look can be pictured.
const TRICKLE = { chunkBytes: 8 * 1024, intervalMs: 120 };
const NEWER = nextMinorVersion();

let fake: FakeService;
let harness: Harness;

beforeAll(async () => {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  fake = await startFakeService();
  const { updatePublicKey } = (await fake.control('GET', '/updates/keys')) as { updatePublicKey: string };
  await fake.control('POST', '/updates/release', { version: NEWER, notes: NOTES, size: 96 * 1024, trickle: TRICKLE });
  harness = await startHarness({ env: { ...fake.hostEnv, QUOLVANE_TEST_UPDATE_PUBLIC_KEY: updatePublicKey } });
}, 120_000);

// A host of its own for each case: the last case's downloaded update would be the next one's first look.
beforeEach(() => harness.restartHost());

afterAll(async () => {
  await harness?.stop();
  await fake?.stop();
});

const statusText = (page: Page) => page.getByRole('status').textContent();

async function waitForStatus(page: Page, text: string) {
  await untilShown(`the status "${text}"`, () => statusText(page)).toBe(text);
}

/** Controls under the touch minimum, and how far the section spills out of the window. */
function measure(page: Page) {
  return page.evaluate((minimum) => {
    const section = document.querySelector('.zelto-updates')!;
    const controls = [...section.querySelectorAll('button, select, summary, .zelto-update-preference')]
      .map((element) => ({ name: element.textContent?.trim() || element.tagName, box: element.getBoundingClientRect() }))
      .filter(({ box }) => box.width > 0);
    return {
      overflow: section.scrollWidth - section.clientWidth,
      right: section.getBoundingClientRect().right,
      small: controls.filter(({ box }) => box.height < minimum).map(({ name, box }) => `${name}: ${box.height}`),
    };
  }, TOUCH_MINIMUM);
}

describe.each(THEMES)('the %s theme', (theme) => {
  it.each(WINDOWS)('checks and downloads in a window of $width × $height', { timeout: 90_000 }, async (w) => {
    // The page's clock stands still, so the terminal's automatic first check (which downloads by itself) never
    // runs: on a busy machine it came before the tap and took the check the tap asked for.
    const page = await harness.open({ width: w.width, height: w.height }, `${SECTION_QUERY}&theme=${theme}`, undefined, {
      clockPaused: true,
    });
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe(theme);
    const picture = (step: string) => page.screenshot({ path: join(ARTIFACTS_DIR, `updates-${w.name}-${theme}-${step}.png`), fullPage: true });

    await page.getByRole('button', { name: 'Buscar actualizaciones' }).and(page.locator(':enabled')).waitFor();
    await page.getByRole('button', { name: 'Buscar actualizaciones' }).click();
    await waitForStatus(page, 'Hay una actualización disponible.');
    expect(await page.getByText(NEWER, { exact: true }).count()).toBe(1);
    await page.getByText('Novedades de esta versión').click();
    const layout = await measure(page);
    expect(layout.overflow).toBeLessThanOrEqual(0);
    expect(layout.right).toBeLessThanOrEqual(w.width);
    expect(layout.small).toEqual([]);
    await picture('available');

    await page.getByRole('button', { name: 'Descargar actualización' }).click();
    await waitForStatus(page, 'Descargando en segundo plano. Puedes seguir usando Orvix.');
    expect(await page.getByLabel('Canal de actualizaciones').isDisabled()).toBe(true);
    expect(await page.getByRole('progressbar', { name: 'Descarga de actualización' }).count()).toBe(1);
    await picture('downloading');

    await waitForStatus(page, 'Actualización descargada y verificada. Instálala cuando termines de trabajar.');
    expect(await page.getByRole('button', { name: 'Instalar actualización' }).isEnabled()).toBe(true);
    expect((await measure(page)).small).toEqual([]);
    await picture('ready');
    await page.context().close();
  });
});
