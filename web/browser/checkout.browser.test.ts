// The checkout screen and the result screens it ends on in Debian's chromium, at each window shape in both
// themes: pictures kept for people, the buttons each state offers, touch-target sizes, and every action on
// screen with room below it, without scrolling either way.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ARTIFACTS_DIR, startHarness, type Harness } from './harness';

const WINDOWS = [
  { name: 'wide', width: 1920, height: 1080 },
  { name: 'landscape-1100', width: 1100, height: 900 },
  { name: 'landscape-1099', width: 1099, height: 900 },
  { name: 'portrait', width: 1080, height: 1920 },
  { name: 'narrow-600', width: 600, height: 900 },
  { name: 'narrow-360', width: 360, height: 740 },
] as const;
const THEMES = ['light', 'dark'] as const;
const BACKGROUND = { light: 'rgb(248, 247, 252)', dark: 'rgb(12, 10, 19)' };
const MIN_TOUCH_PX = 44;
// The lowest action stands at least this far above the window's bottom edge: a fit by a few pixels is one
// longer text away from a scroll.
const ACTION_ROOM_PX = 16;
const PICTURES = join(ARTIFACTS_DIR, 'checkout');

/** The buttons each gallery state shows, top to bottom. */
const STATES = {
  demo: ['Volver al pedido', 'Simular pago', 'Pagar en caja'],
  card: ['Volver al pedido', 'Pagar con tarjeta', 'Pagar en caja'],
  paying: ['Volver al pedido', 'Pagar con tarjeta', 'Pagar en caja'],
  awaiting: ['Volver al pedido', 'Solicitar ayuda al personal', 'Comprobar pago', 'Cancelar pedido'],
  assisted: [
    'Volver al pedido',
    'Nuevo intento tras rechazo',
    'Conservar para revisión y continuar',
    'Terminar asistencia',
    'Comprobar pago',
    'Cancelar pedido',
  ],
  parking: ['Volver al pedido', 'Conservar para revisión y continuar', 'Terminar asistencia', 'Comprobar pago', 'Cancelar pedido'],
} as const;

let harness: Harness;

beforeAll(async () => {
  mkdirSync(PICTURES, { recursive: true });
  harness = await startHarness();
}, 180_000);

afterAll(async () => {
  await harness?.stop();
});

async function shown(page: Page) {
  // The total is shown once the order's price is known.
  await page.waitForFunction(() => /\$/.test(document.querySelector('.orvix-checkout-total')?.textContent ?? ''));
  return page.$$eval('.orvix-checkout button', (buttons) =>
    buttons.map((button) => {
      const box = button.getBoundingClientRect();
      return { name: button.textContent?.trim() ?? '', width: box.width, height: box.height, disabled: (button as HTMLButtonElement).disabled };
    }),
  );
}

describe.each(Object.entries(STATES))('the checkout state %s', (state, names) => {
  it.each(THEMES)('fits every window in the %s theme', { timeout: 120_000 }, async (theme) => {
    const [first] = WINDOWS;
    const page = await harness.open({ width: first.width, height: first.height }, `?checkout=${state}&theme=${theme}`);
    const unfit: { window: string; scrolls: number; below: number }[] = [];
    for (const w of WINDOWS) {
      // The screen follows the window's size as it changes, as the terminal's window does.
      await page.setViewportSize({ width: w.width, height: w.height });
      await page.evaluate(() => new Promise(requestAnimationFrame));
      const buttons = await shown(page);
      await page.screenshot({ path: join(PICTURES, `${state}-${w.name}-${theme}.png`) });

      expect(buttons.map((button) => button.name)).toEqual(names);
      for (const button of buttons) {
        expect(Math.min(button.width, button.height), `${button.name} at ${w.name}`).toBeGreaterThanOrEqual(MIN_TOUCH_PX);
      }
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      expect(overflow, w.name).toBeLessThanOrEqual(0);
      // Every action on screen as it opens: nothing to scroll to.
      const fit = await page.evaluate(() => {
        const screen = document.querySelector('.orvix-checkout')!;
        const bottoms = [...screen.querySelectorAll('button')].map((button) => button.getBoundingClientRect().bottom);
        return { scrolls: screen.scrollHeight - screen.clientHeight, below: Math.max(...bottoms) - window.innerHeight };
      });
      if (fit.scrolls > 0 || fit.below > -ACTION_ROOM_PX) unfit.push({ window: w.name, ...fit });
      expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe(BACKGROUND[theme]);
    }
    expect(unfit).toEqual([]);
    await page.context().close();
  });
});

/** What a result screen shows that must be on screen as it opens, by the gallery's kind. */
const RESULTS = {
  paid: { heading: '¡Gracias por tu compra!', notice: 'Tu pago está registrado. Pide tu comprobante al personal.' },
  counter: { heading: 'Tu pedido está listo para caja', notice: 'Tu pedido está guardado. Si necesitas el ticket, pide ayuda al personal con este número.' },
  review: { heading: 'Pedido en revisión', notice: null },
} as const;

describe.each(Object.entries(RESULTS))('the result %s', (kind, shows) => {
  it.each(THEMES)('fits every window in the %s theme with its number, notice and button on screen', { timeout: 120_000 }, async (theme) => {
    const [first] = WINDOWS;
    const page = await harness.open({ width: first.width, height: first.height }, `?result=${kind}&theme=${theme}`);
    await page.waitForSelector('.orvix-result');
    const unfit: { window: string; scrolls: number; below: number }[] = [];
    for (const w of WINDOWS) {
      await page.setViewportSize({ width: w.width, height: w.height });
      await page.evaluate(() => new Promise(requestAnimationFrame));
      await page.screenshot({ path: join(PICTURES, `result-${kind}-${w.name}-${theme}.png`) });
      expect(await page.textContent('.orvix-result h1')).toBe(shows.heading);
      const receipt = await page.$$eval('.orvix-receipt p', (lines) => lines.map((line) => line.textContent));
      expect(receipt).toEqual(shows.notice === null ? [] : [shows.notice]);
      const fit = await page.evaluate(() => {
        const screen = document.querySelector('.orvix-result')!;
        const shown = ['.orvix-order-number', '.orvix-receipt', '.orvix-result .orvix-primary']
          .map((selector) => document.querySelector(selector)?.getBoundingClientRect().bottom ?? 0);
        return {
          scrolls: screen.scrollHeight - screen.clientHeight,
          below: Math.max(...shown) - window.innerHeight,
          sideways: document.documentElement.scrollWidth - window.innerWidth,
        };
      });
      expect(fit.sideways, w.name).toBeLessThanOrEqual(0);
      if (fit.scrolls > 0 || fit.below > 0) unfit.push({ window: w.name, scrolls: fit.scrolls, below: fit.below });
    }
    expect(unfit).toEqual([]);
    await page.context().close();
  });
});

describe('the staff screen of a terminal that could not start', () => {
  it.each(THEMES)('fits every window in the %s theme with its failure and both actions on screen', { timeout: 120_000 }, async (theme) => {
    const [first] = WINDOWS;
    const page = await harness.open({ width: first.width, height: first.height }, `?screen=staff&theme=${theme}`, '.orvix-unavailable');
    const unfit: { window: string; scrolls: number; below: number }[] = [];
    for (const w of WINDOWS) {
      await page.setViewportSize({ width: w.width, height: w.height });
      await page.evaluate(() => new Promise(requestAnimationFrame));
      await page.screenshot({ path: join(PICTURES, `staff-${w.name}-${theme}.png`) });
      const fit = await page.evaluate(() => {
        const screen = document.querySelector('.orvix-unavailable')!;
        const buttons = [...screen.querySelectorAll('button')].map((button) => button.getBoundingClientRect());
        return {
          names: [...screen.querySelectorAll('button')].map((button) => button.textContent),
          top: Math.min(...buttons.map((box) => box.top), screen.querySelector('h1')!.getBoundingClientRect().top),
          scrolls: screen.scrollHeight - screen.clientHeight,
          below: Math.max(...buttons.map((box) => box.bottom)) - window.innerHeight,
          sideways: document.documentElement.scrollWidth - window.innerWidth,
        };
      });
      expect(fit.names).toEqual(['Volver a intentar', 'Acceso del operador']);
      expect(fit.sideways, w.name).toBeLessThanOrEqual(0);
      if (fit.scrolls > 0 || fit.below > 0 || fit.top < 0) unfit.push({ window: w.name, scrolls: fit.scrolls, below: fit.below });
    }
    expect(unfit).toEqual([]);
    await page.context().close();
  });
});

describe('an open order', () => {
  it('lets the customer pay by card once the service total is known, and keeps the way back open', { timeout: 60_000 }, async () => {
    const page = await harness.open({ width: 1100, height: 900 }, '?checkout=card&theme=light');
    const buttons = await shown(page);
    expect(buttons.filter((button) => button.disabled).map((button) => button.name)).toEqual([]);
    expect(await page.textContent('.orvix-checkout-total')).toBe('$173.00');
    await page.context().close();
  });
});
