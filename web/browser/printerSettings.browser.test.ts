// The printer settings section in Debian's chromium over the real headless host, which runs among faked
// USB and serial devices and talks to a private CUPS scheduler: the listings, a test ticket through a
// raw queue and over the network, and the section at each window shape in both themes (pictures kept).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ARTIFACTS_DIR, startHarness, untilShown, type Harness } from './harness';
import {
  startLoopbackPrinter,
  startPrivateCups,
  UMOCKDEV_ENV,
  UMOCKDEV_LAUNCHER,
  type LoopbackPrinter,
  type PrivateCups,
} from './printerDevices';
import { SCREEN_WAIT_MS } from './waits';

const WINDOWS = [
  { name: 'wide', width: 1920, height: 1080 },
  { name: 'landscape-1100', width: 1100, height: 900 },
  { name: 'landscape-1099', width: 1099, height: 900 },
  { name: 'portrait', width: 1080, height: 1920 },
  { name: 'narrow-600', width: 600, height: 900 },
  { name: 'narrow-360', width: 360, height: 740 },
] as const;
const THEMES = ['light', 'dark'] as const;
const SECTION_QUERY = '?section=printer';
const QUEUE = 'rawq';
const TOUCH_MINIMUM = 44;
const TEST_TEXT = 'Prueba de configuraci';
const SENT_TEXT = 'Prueba enviada a la impresora. Comprueba el papel antes de repetirla.';

let harness: Harness;
let cups: PrivateCups;
let queuePrinter: LoopbackPrinter;
let networkPrinter: LoopbackPrinter;

beforeAll(async () => {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  [queuePrinter, networkPrinter, cups] = await Promise.all([startLoopbackPrinter(), startLoopbackPrinter(), startPrivateCups()]);
  cups.addRawQueue(QUEUE, queuePrinter.port);
  harness = await startHarness({ launcher: UMOCKDEV_LAUNCHER, env: { ...UMOCKDEV_ENV, CUPS_SERVER: cups.server } });
});

afterAll(async () => {
  await harness?.stop();
  await cups?.stop();
  await queuePrinter?.stop();
  await networkPrinter?.stop();
});

const optionTexts = (page: Page, label: string) =>
  page.getByLabel(label).evaluate((select) => [...(select as HTMLSelectElement).options].map((option) => option.textContent));

async function chooseMode(page: Page, mode: string) {
  await page.getByLabel('Conexión de impresora').selectOption(mode);
}

async function refresh(page: Page, button: string) {
  await page.getByRole('button', { name: button }).click();
  await page.getByRole('button', { name: button }).and(page.locator(':enabled')).waitFor();
}

async function saveAndTest(page: Page) {
  await page.getByRole('button', { name: 'Guardar impresora' }).click();
  await untilShown('the saved settings\' status', () => page.getByRole('status').textContent()).toContain('Configuración de impresora guardada.');
  await page.getByRole('button', { name: 'Imprimir prueba' }).click();
  await untilShown('the test print\'s status', () => page.getByRole('status').textContent()).toContain(SENT_TEXT);
}

describe('listings from the host', () => {
  it('lists the CUPS queues, the serial ports and the USB printer the host sees', async () => {
    const page = await harness.open({ width: 1100, height: 900 }, SECTION_QUERY);
    await chooseMode(page, 'windows');
    await refresh(page, 'Actualizar impresoras de Windows');
    expect(await optionTexts(page, 'Impresora instalada')).toEqual(['Selecciona una impresora', `${QUEUE} · predeterminada`]);
    await page.getByLabel('Impresora instalada').selectOption(QUEUE);
    await untilShown('the chosen queue\'s loopback port', () => page.getByText(/ · Puerto socket:\/\/127\.0\.0\.1:/).count()).toBe(1);

    await chooseMode(page, 'serial');
    await refresh(page, 'Actualizar puertos COM');
    expect(await optionTexts(page, 'Puerto COM de la impresora')).toEqual(
      expect.arrayContaining(['ttyUSB0 · USB-Serial Controller', 'rfcomm0 · Bluetooth SPP']),
    );
    await page.getByLabel('Puerto COM de la impresora').selectOption('ttyUSB0');
    expect(await page.getByText('Prolific Technology Inc. · USB-Serial Controller').count()).toBe(1);

    await chooseMode(page, 'usb');
    await refresh(page, 'Actualizar impresoras USB');
    const usb = await optionTexts(page, 'Impresora USB conectada');
    expect(usb).toEqual(['Selecciona una impresora USB', 'TM-T20III · X5C1000123']);
    await page.getByLabel('Impresora USB conectada').selectOption({ label: 'TM-T20III · X5C1000123' });
    expect(await page.getByText('USB 04B8:0E28').count()).toBe(1);
    await page.context().close();
  });
});

describe('the test ticket', () => {
  it('goes once to the saved CUPS queue and once to the saved network printer', async () => {
    const page = await harness.open({ width: 1100, height: 900 }, SECTION_QUERY);
    await chooseMode(page, 'windows');
    await refresh(page, 'Actualizar impresoras de Windows');
    await page.getByLabel('Impresora instalada').selectOption(QUEUE);
    await saveAndTest(page);
    const [queued] = await queuePrinter.waitForJobs(1, SCREEN_WAIT_MS);
    expect(queued?.toString('latin1')).toContain(TEST_TEXT);

    await chooseMode(page, 'tcp');
    await page.getByLabel('Dirección IP de la impresora').fill('127.0.0.1');
    await page.getByLabel('Puerto de impresión').fill(String(networkPrinter.port));
    expect(await page.getByRole('button', { name: 'Imprimir prueba' }).isDisabled()).toBe(true);
    expect(await page.getByText('Guarda los ajustes antes de imprimir una prueba.').count()).toBe(1);
    await saveAndTest(page);
    const jobs = await networkPrinter.waitForJobs(1, SCREEN_WAIT_MS);
    expect(jobs).toHaveLength(1);
    expect(jobs[0]!.toString('latin1')).toContain(TEST_TEXT);
    expect(await page.getByText(`Último envío a 127.0.0.1:${networkPrinter.port}: `).count()).toBe(1);
    expect(queuePrinter.jobs).toHaveLength(1);
    await page.context().close();
  });
});

describe.each(THEMES)('the %s theme', (theme) => {
  it.each(WINDOWS)('lays the section out in a window of $width × $height', async (w) => {
    const page = await harness.open({ width: w.width, height: w.height }, `${SECTION_QUERY}&theme=${theme}`);
    await chooseMode(page, 'serial');
    await page.evaluate(() => document.querySelectorAll('details').forEach((details) => (details.open = true)));
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe(theme);
    const layout = await page.evaluate((minimum) => {
      const section = document.querySelector('.printer-settings')!;
      const controls = [...section.querySelectorAll('button, select, input:not([type="checkbox"]), summary, .printer-settings-check')]
        .map((element) => ({ name: element.textContent?.trim() || element.getAttribute('aria-label') || element.tagName, box: element.getBoundingClientRect() }))
        .filter(({ box }) => box.width > 0);
      return {
        overflow: section.scrollWidth - section.clientWidth,
        right: section.getBoundingClientRect().right,
        small: controls.filter(({ box }) => box.height < minimum).map(({ name, box }) => `${name}: ${box.height}`),
      };
    }, TOUCH_MINIMUM);
    expect(layout.overflow).toBeLessThanOrEqual(0);
    expect(layout.right).toBeLessThanOrEqual(w.width);
    expect(layout.small).toEqual([]);
    // The window as it opens, then scrolled to the section's buttons.
    await page.screenshot({ path: join(ARTIFACTS_DIR, `printer-settings-${w.name}-${theme}.png`) });
    await page.getByRole('button', { name: 'Imprimir prueba' }).scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(ARTIFACTS_DIR, `printer-settings-${w.name}-${theme}-end.png`) });
    await page.context().close();
  });
});
