// The terminal's screen parts and shared controls in Debian's chromium, over the real headless host:
// the layout at each window shape in both themes (pictures kept for people), touch-target sizes,
// accessible names, dialog layers and the PIN prompt.
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { COMMAND_NOT_AVAILABLE_TEXT } from '../src/shell';
import { ARTIFACTS_DIR, startHarness, type Harness } from './harness';

const WINDOWS = [
  { name: 'wide', width: 1920, height: 1080 },
  { name: 'landscape-1100', width: 1100, height: 800 },
  { name: 'landscape-1099', width: 1099, height: 800 },
  { name: 'portrait', width: 1080, height: 1920 },
  { name: 'narrow-600', width: 600, height: 900 },
  { name: 'narrow-360', width: 360, height: 740 },
] as const;
type Window = (typeof WINDOWS)[number];
const THEMES = ['light', 'dark'] as const;
const BACKGROUND = { light: 'rgb(248, 247, 252)', dark: 'rgb(12, 10, 19)' };

const portrait = (w: Window) => w.height > w.width;
const docked = (w: Window) => w.width <= 1099 || portrait(w);
const small = (w: Window) => w.width <= 600;

interface Target {
  selector: string;
  width?: number;
  height: number;
}

/** The least box of every control a customer touches, by window shape. */
function touchTargets(w: Window): Target[] {
  const square = (selector: string, side: number): Target => ({ selector, width: side, height: side });
  return [
    square('.orvix-quantity button', 44),
    square('.orvix-product', 44),
    square('.orvix-banner-controls > button', 44),
    square('.orvix-feedback button', 44),
    { selector: '.orvix-banner-dots button', width: 28, height: 0 },
    { selector: '.orvix-text-button', height: 44 },
    { selector: '.orvix-cancel-button', height: 44 },
    { selector: '.orvix-help-button, .orvix-language', height: 48 },
    square('.orvix-icon-button', 48),
    { selector: '.orvix-operator-link', height: 48 },
    { selector: '.orvix-expand-order', height: 48 },
    { selector: '.orvix-categories button', height: small(w) ? 45 : 49 },
    { selector: '.orvix-primary, .orvix-secondary', height: small(w) ? 56 : 58 },
    { selector: '.orvix-fulfillment button', height: small(w) ? 54 : docked(w) ? 66 : 64 },
    {
      selector: '.orvix-pay-button',
      height: small(w) ? 56 : portrait(w) && w.width >= 700 ? 76 : docked(w) ? 66 : 72,
    },
  ];
}

async function boxes(page: Page, selector: string) {
  return page.$$eval(selector, (elements) =>
    elements
      .filter((element) => getComputedStyle(element).display !== 'none' && (element as HTMLElement).offsetParent !== null)
      .map((element) => {
        const box = element.getBoundingClientRect();
        return { label: element.getAttribute('aria-label') ?? element.textContent?.trim() ?? '', width: box.width, height: box.height };
      }),
  );
}

async function box(page: Page, selector: string) {
  return page.$eval(selector, (element) => {
    const box = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    const shown = style.display !== 'none' && style.visibility !== 'hidden' && box.width > 0;
    return { shown, left: box.left, right: box.right, top: box.top, bottom: box.bottom, width: box.width, height: box.height };
  });
}

let harness: Harness;

beforeAll(async () => {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  harness = await startHarness();
});

afterAll(async () => {
  await harness?.stop();
});

describe('the shell bridge', () => {
  it("reaches the real host: a scoped-state round trip and the gate's refusal as bare text", async () => {
    const page = await harness.open({ width: 1920, height: 1080 });
    const stored = await page.evaluate(() => globalThis.__gallery.scopedRoundTrip('browser-probe'));
    expect(stored).toEqual({ revision: 1, data: { probe: 'ñ' } });
    expect(await page.evaluate(() => globalThis.__gallery.nativeFailure())).toBe(`text:${COMMAND_NOT_AVAILABLE_TEXT}`);
    await page.context().close();
  });
});

describe('the system theme', () => {
  it('is followed live while no theme is chosen', async () => {
    const page = await harness.open({ width: 1100, height: 800 });
    const theme = () => page.evaluate(() => [document.documentElement.getAttribute('data-theme'), getComputedStyle(document.body).backgroundColor]);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');
    expect(await theme()).toEqual(['light', BACKGROUND.light]);
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
    expect(await theme()).toEqual(['dark', BACKGROUND.dark]);
    await page.context().close();
  });
});

describe.each(THEMES)('the %s theme', (theme) => {
  describe.each(WINDOWS)('a window of $width × $height', (w) => {
    let page: Page;

    beforeAll(async () => {
      page = await harness.open({ width: w.width, height: w.height }, `?theme=${theme}`);
      await page.screenshot({ path: join(ARTIFACTS_DIR, `${w.name}-${theme}.png`) });
    });
    afterAll(async () => {
      await page.context().close();
    });

    it('marks the document with the theme the page background follows', async () => {
      expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe(theme);
      expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe(BACKGROUND[theme]);
    });

    it('places the order panel beside the menu, or docks it below', async () => {
      const menu = await box(page, '.orvix-menu');
      const panel = await box(page, '.orvix-order-panel');
      const lines = await box(page, '.orvix-order-lines');
      const expand = await box(page, '.orvix-expand-order');
      if (docked(w)) {
        expect(panel.top).toBeGreaterThanOrEqual(menu.bottom - 1);
        expect([lines.shown, expand.shown]).toEqual([false, true]);
      } else {
        expect(panel.left).toBeGreaterThanOrEqual(menu.right);
        const workspace = await page.$eval('.orvix-workspace', (element) => {
          const style = getComputedStyle(element);
          return element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        });
        expect(Math.abs(panel.width - Math.max(360, workspace * 0.375))).toBeLessThanOrEqual(1);
        expect([lines.shown, expand.shown]).toEqual([true, false]);
      }
    });

    it('shows the banner strip across the window only in portrait', async () => {
      const banner = await box(page, '.orvix-banner');
      expect(banner.shown).toBe(portrait(w));
      if (portrait(w)) {
        expect(Math.abs(banner.height - w.height * 0.24)).toBeLessThanOrEqual(1);
        expect([Math.round(banner.left), Math.round(banner.width)]).toEqual([0, w.width]);
      }
    });

    it('hides the language mark at 600 wide or less', async () => {
      expect((await box(page, '.orvix-language span')).shown).toBe(!small(w));
    });

    it('keeps every touch target at its least size', async () => {
      const short: string[] = [];
      for (const target of touchTargets(w)) {
        const found = await boxes(page, target.selector);
        for (const found1 of found) {
          if (found1.height + 0.5 < target.height || found1.width + 0.5 < (target.width ?? 0)) {
            short.push(`${target.selector} "${found1.label}" is ${found1.width.toFixed(1)} × ${found1.height.toFixed(1)}`);
          }
        }
      }
      expect(short).toEqual([]);
    });
  });
});

const NAMING_RULES = [
  'aria-command-name',
  'aria-dialog-name',
  'aria-input-field-name',
  'aria-toggle-field-name',
  'button-name',
  'image-alt',
  'input-button-name',
  'label',
  'link-name',
  'select-name',
  'svg-img-alt',
];

describe('accessible names', () => {
  const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

  it.each(['', '?dialog=unlock', '?dialog=assist&customer=1'])('no control without a name (%s)', async (query) => {
    const page = await harness.open({ width: 1920, height: 1080 }, query);
    await page.addScriptTag({ content: axeSource });
    const violations = await page.evaluate(async (rules) => {
      const axe = (globalThis as unknown as { axe: { run(context: Document, options: object): Promise<{ violations: { id: string; nodes: { target: string[] }[] }[] }> } }).axe;
      const result = await axe.run(document, { runOnly: { type: 'rule', values: rules } });
      return result.violations.map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(' ')).join(', ')}`);
    }, NAMING_RULES);
    expect(violations).toEqual([]);
    await page.context().close();
  });
});

describe('the operator PIN prompt', () => {
  it('sits above an open customer dialog', async () => {
    const page = await harness.open({ width: 1100, height: 800 }, '?dialog=unlock&customer=1');
    await page.screenshot({ path: join(ARTIFACTS_DIR, 'unlock-over-customer-dialog.png') });
    const topmost = await page.evaluate(() => {
      const dialog = document.querySelector('.dialog-content')!.getBoundingClientRect();
      const hit = document.elementFromPoint(dialog.left + dialog.width / 2, dialog.top + 10);
      return hit?.closest('.dialog-content') !== null;
    });
    expect(topmost).toBe(true);
    await page.context().close();
  });

  it('takes a PIN by touch, clears it, keeps a refusal on screen and closes once accepted', async () => {
    const page = await harness.open({ width: 1080, height: 1920 }, '?dialog=unlock&theme=dark');
    const field = page.getByLabel('PIN del operador');
    expect(await field.evaluate((element) => element === document.activeElement)).toBe(true);
    await field.tap();
    await page.keyboard.type('65-43a21');
    expect(await field.inputValue()).toBe('654321');
    await page.getByRole('button', { name: 'Salir de Orvix' }).tap();
    await page.getByRole('alert').waitFor();
    expect(await page.getByRole('alert').textContent()).toBe('El PIN no es correcto.');
    expect(await field.inputValue()).toBe('');
    await page.screenshot({ path: join(ARTIFACTS_DIR, 'unlock-refused-dark.png') });
    await field.tap();
    await page.keyboard.type('123456');
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect(await page.evaluate(() => globalThis.__gallery.unlocks)).toEqual(['654321', '123456']);
    await page.context().close();
  });

  it('asks for assistance with the requested order and closes on Escape', async () => {
    const page = await harness.open({ width: 600, height: 900 }, '?dialog=assist');
    await page.screenshot({ path: join(ARTIFACTS_DIR, 'assist-narrow-600.png') });
    await page.getByLabel('PIN del operador').fill('123456');
    await page.getByRole('button', { name: 'Autorizar asistencia' }).tap();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect(await page.evaluate(() => globalThis.__gallery.assists)).toEqual([['123456', 'order-1']]);
    await page.context().close();

    const second = await harness.open({ width: 600, height: 900 }, '?dialog=unlock');
    await second.keyboard.press('Escape');
    await second.getByRole('dialog').waitFor({ state: 'detached' });
    expect(await second.evaluate(() => globalThis.__gallery.cancels)).toBe(1);
    await second.context().close();
  });

  it('stays open while the lock works', async () => {
    const page = await harness.open({ width: 1920, height: 1080 }, '?dialog=unlock&pending=1');
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    expect(await page.getByRole('dialog').getAttribute('aria-busy')).toBe('true');
    expect(await page.getByRole('button', { name: 'Verificando…' }).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'Cerrar ventana' }).isDisabled()).toBe(true);
    expect(await page.evaluate(() => globalThis.__gallery.cancels)).toBe(0);
    await page.context().close();
  });
});
