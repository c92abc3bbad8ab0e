// The customer's ordering screen in Debian's chromium on the page's demo workspace, stored through the
// real host: a whole order by touch, the timers under a controlled clock, and the layout at each
// window shape in both orientations, with pictures kept for people; then a paired terminal's live
// workspace of 5,000 products (its times are the benchmark's, in scripts/bench).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { orderingLayout, PRODUCTS_PER_STEP } from '../src/terminal/ordering';
import { ARTIFACTS_DIR, pauseClock, startHarness, untilShown, type Harness } from './harness';
import { SCREEN_WAIT_MS } from './waits';

const PICTURES = join(ARTIFACTS_DIR, 'ordering');
// The window shapes of the terminal, each also turned a quarter.
const WINDOWS = [
  [1920, 1080],
  [1100, 900],
  [1099, 900],
  [1080, 1920],
  [600, 900],
  [360, 740],
] as const;
const MIN_TOUCH_PX = 44;
// The terminal's window is never lower than this: shapes under it are turned phones, not terminals.
const MIN_WINDOW_HEIGHT = 480;
const SECOND = 1_000;
const RESULT_RETURN_MS = 60 * SECOND;
const IDLE_DIALOG_MS = 120 * SECOND;
const IDLE_CLEAR_MS = 140 * SECOND;
// The screen's timers tick once a second.
const TICK_MS = SECOND;
// The paired terminal's workspace of the benchmark, saved through the host, without sales.
const LARGE_WORKSPACE = { products: 5000, query: '?ordering=bench&theme=light&sales=0' };
const COUNTDOWN = /Tu pedido se limpiará en (\d+) segundos para el siguiente cliente\./;

let harness: Harness;

beforeAll(async () => {
  mkdirSync(PICTURES, { recursive: true });
  harness = await startHarness();
}, 180_000);

afterAll(async () => {
  await harness?.stop();
});

/** A touch on the control once it is enabled: every control is disabled while the order is being saved. */
async function tap(locator: Locator) {
  await locator.and(locator.page().locator(':enabled')).waitFor();
  await locator.scrollIntoViewIfNeeded();
  const box = (await locator.boundingBox())!;
  await locator.page().touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
}

const card = (page: Page, name: string) => page.getByRole('button', { name: new RegExp(`^Agregar ${name},`) });
const cardNames = (page: Page) => page.$$eval('.orvix-product .orvix-product-info > :first-child', (nodes) => nodes.map((node) => node.textContent));
const announcement = (page: Page) => page.locator('.orvix-app > [role="status"]');

async function search(page: Page, text: string) {
  const field = page.getByRole('searchbox', { name: 'Buscar producto' });
  await field.fill('');
  await field.pressSequentially(text);
}

/** The page with a clock that moves only when the test runs it; the demo's order is kept by the host across the reload. */
async function openWithClock(viewport: { width: number; height: number }): Promise<Page> {
  const page = await harness.open(viewport, '?ordering=flow&theme=light');
  await page.clock.install();
  await page.reload();
  await page.waitForSelector('.orvix-product');
  await pauseClock(page);
  await recordOnClock(page);
  return page;
}

type Seen = [at: number, result: boolean, idleText: string | null];
type Recorded = { __seen: Seen[]; __touches: number[] };

/**
 * Keeps, on the page's clock, every change of the result and of the idle dialog's text, and every touch: a
 * check reads when something happened, not only whether it shows at the moment it looks.
 */
async function recordOnClock(page: Page) {
  await page.evaluate(() => {
    const recorded = globalThis as unknown as Recorded;
    recorded.__seen = [];
    recorded.__touches = [];
    let last = '';
    const record = () => {
      const idle = [...document.querySelectorAll('[role="dialog"]')].find((dialog) => dialog.textContent?.includes('¿Sigues aquí?'));
      const now: Seen = [Date.now(), document.querySelector('[aria-label="Resultado del pedido"]') !== null, idle?.textContent ?? null];
      const key = JSON.stringify(now.slice(1));
      if (key !== last) recorded.__seen.push(now);
      last = key;
    };
    record();
    new MutationObserver(record).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    addEventListener('pointerdown', (event) => event.pointerType === 'touch' && recorded.__touches.push(Date.now()), true);
  });
}

const seen = (page: Page) => page.evaluate(() => (globalThis as unknown as Recorded).__seen);
const lastTouch = (page: Page) => page.evaluate(() => (globalThis as unknown as Recorded).__touches.at(-1)!);

describe('a customer by touch', () => {
  it('browses, searches, builds the order, pays and comes back after 60 s', { timeout: 120_000 }, async () => {
    const page = await openWithClock({ width: 1920, height: 1080 });

    await tap(page.getByRole('button', { name: /Alimentos/ }));
    expect(await cardNames(page)).toEqual(['Croissant', 'Sándwich', 'Croissant mantequilla', 'Sándwich integral']);
    await tap(page.getByRole('button', { name: 'Todo', exact: true }));
    expect((await cardNames(page)).slice(0, 3)).toEqual(['Café americano', 'Latte', 'Capuchino']);

    await tap(page.getByRole('button', { name: 'Buscar producto' }));
    for (const text of ['cafe', 'CAFÉ']) {
      await search(page, text);
      await untilShown(`only Café americano found for "${text}"`, () => cardNames(page)).toEqual(['Café americano']);
    }
    await search(page, 'sandwich');
    await untilShown('both sandwiches found for "sandwich"', () => cardNames(page)).toEqual(['Sándwich', 'Sándwich integral']);
    await page.screenshot({ path: join(PICTURES, 'search-sandwich.png') });
    await tap(page.getByRole('button', { name: 'Cerrar búsqueda' }));

    await tap(card(page, 'Café americano'));
    await untilShown('"1 en tu pedido" on the tapped card', () => page.getByLabel('1 en tu pedido').count()).toBe(1);
    await untilShown('the announcement of the added coffee', () => announcement(page).textContent()).toBe('Café americano agregado a tu pedido');
    await tap(page.getByRole('button', { name: 'Sumar Café americano' }));
    await untilShown('"2 unidades" on the coffee\'s line', () => page.getByLabel('2 unidades').count()).toBe(1);
    await tap(card(page, 'Latte'));
    await untilShown('the latte\'s line in the order', () => page.getByRole('button', { name: 'Restar Latte' }).count()).toBe(1);
    await tap(page.getByRole('button', { name: 'Sumar Latte' }));
    await untilShown('"2 unidades" on both lines', () => page.getByLabel('2 unidades').count()).toBe(2);
    await tap(page.getByRole('button', { name: 'Restar Latte' }));
    await untilShown('"1 unidades" on the latte\'s line', () => page.getByLabel('1 unidades').count()).toBe(1);
    // The last unit's minus takes the line away.
    await tap(page.getByRole('button', { name: 'Restar Latte' }));
    await untilShown('the latte\'s line gone', () => page.getByRole('button', { name: 'Restar Latte' }).count()).toBe(0);

    await tap(page.getByRole('button', { name: 'Comer aquí' }));
    await untilShown('"Comer aquí" pressed', () => page.getByRole('button', { name: 'Comer aquí' }).getAttribute('aria-pressed')).toBe('true');
    await tap(page.getByRole('button', { name: 'Agregar una nota' }));
    await page.getByLabel('Nota del pedido').pressSequentially('Sin azúcar, por favor');
    await page.screenshot({ path: join(PICTURES, 'note-dialog.png') });
    await tap(page.getByRole('button', { name: 'Guardar nota' }));
    await untilShown('the saved note in the order', () => page.locator('.orvix-order-note').textContent()).toBe('Sin azúcar, por favor');
    expect(await page.locator('.orvix-order-heading p').textContent()).toBe('2 productos · Comer aquí');
    await untilShown('the order\'s total', () => page.locator('.orvix-total-row').textContent()).toBe('Total$98.00');
    await page.screenshot({ path: join(PICTURES, 'order-wide.png') });

    await tap(page.getByRole('button', { name: /^Continuar al pago/ }));
    await tap(page.getByRole('button', { name: 'Simular pago' }));
    const result = page.getByRole('region', { name: 'Resultado del pedido' });
    await result.waitFor();
    expect(await result.locator('.orvix-eyebrow').textContent()).toBe('Pago de demostración');
    expect(await result.getByRole('heading', { level: 1 }).textContent()).toBe('¡Gracias por tu compra!');
    await page.screenshot({ path: join(PICTURES, 'result-paid.png') });

    // The clock stands still but for the runs: the result must stay until its minute is over.
    await page.clock.runFor(RESULT_RETURN_MS - TICK_MS);
    expect(await result.count()).toBe(1);
    await page.clock.runFor(2 * TICK_MS);
    await untilShown('the result gone after its minute', () => result.count()).toBe(0);
    await untilShown('the announcement of a new order', () => announcement(page).textContent()).toBe('Listo para un nuevo pedido.');
    expect(await page.locator('.orvix-order-heading p').textContent()).toMatch(/^0 productos/);
    // When it came and went on the page's clock: a change drawn late still tells its time.
    const shown = (await seen(page)).map(([at, isShown]) => [at, isShown] as const).filter(([, isShown], i, all) => i === 0 || isShown !== all[i - 1]![1]);
    const came = shown.find(([, isShown]) => isShown)?.[0];
    const went = shown.find(([at, isShown]) => !isShown && came !== undefined && at > came)?.[0];
    expect(went! - came!, 'the result\'s time on screen').toBeGreaterThan(RESULT_RETURN_MS);
    expect(went! - came!, 'the result\'s time on screen').toBeLessThanOrEqual(RESULT_RETURN_MS + TICK_MS);
    await page.context().close();
  });

  it('asks "¿Sigues aquí?" 120 s after the last touch and clears the order at 140 s', { timeout: 120_000 }, async () => {
    const page = await openWithClock({ width: 1080, height: 1920 });
    await tap(card(page, 'Croissant'));
    await untilShown('"1 en tu pedido" on the croissant', () => page.getByLabel('1 en tu pedido').count()).toBe(1);
    const touched = await lastTouch(page);

    // The clock stands still but for the runs: the countdown shows its seconds exactly.
    await page.clock.runFor(IDLE_DIALOG_MS - TICK_MS);
    expect(await page.getByRole('dialog').count()).toBe(0);
    await page.clock.runFor(TICK_MS);
    const idle = page.getByRole('dialog', { name: '¿Sigues aquí?' });
    await idle.waitFor();
    const secondsLeft = async () => Number(COUNTDOWN.exec((await idle.textContent()) ?? '')?.[1]);
    expect(await secondsLeft()).toBe(20);
    await page.clock.runFor(5 * SECOND);
    await untilShown('the countdown five seconds further', secondsLeft).toBe(15);
    await page.screenshot({ path: join(PICTURES, 'idle-portrait.png') });

    await page.clock.runFor(IDLE_CLEAR_MS - IDLE_DIALOG_MS - 5 * SECOND);
    await untilShown('the announcement of the cleared order', () => announcement(page).textContent()).toBe('Pedido cancelado. Puedes empezar uno nuevo.');
    expect(await idle.count()).toBe(0);
    expect(await page.getByLabel('1 en tu pedido').count()).toBe(0);
    // When the dialog came and went on the page's clock, after the touch.
    const idleTexts = (await seen(page)).filter(([at]) => at >= touched).map(([at, , text]) => [at - touched, text] as const);
    expect(idleTexts.find(([, text]) => text !== null)?.[0], 'the dialog\'s first showing after the touch').toBe(IDLE_DIALOG_MS);
    expect([...idleTexts].reverse().find(([, text]) => text === null)?.[0], 'the order\'s clearing after the touch').toBe(IDLE_CLEAR_MS);
    await page.context().close();
  });
});

describe('the layout', () => {
  it('docks the order panel by size and orientation, as the rule says', { timeout: 180_000 }, async () => {
    const page = await harness.open({ width: 1920, height: 1080 }, '?ordering=flow&theme=light');
    await tap(card(page, 'Latte'));
    await tap(card(page, 'Capuchino'));
    await untilShown('both tapped cards in the order', () => page.getByLabel('1 en tu pedido').count()).toBe(2);
    const shapes = WINDOWS.flatMap(([width, height]) => [
      [width, height],
      [height, width],
    ]);
    const unfit: { window: string; pageScrolls: number; actionsBelow: number }[] = [];
    for (const [width, height] of shapes) {
      await page.setViewportSize({ width: width!, height: height! });
      await page.evaluate(() => new Promise(requestAnimationFrame));
      const seen = await page.evaluate(() => {
        const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
        const shown = (selector: string) => {
          const element = document.querySelector(selector);
          return element !== null && getComputedStyle(element).display !== 'none' && element.getBoundingClientRect().width > 0;
        };
        const workspace = box('.orvix-workspace');
        const panel = box('.orvix-order-panel');
        return {
          // The dock spans the screen under the menu; the column stands beside it.
          panel: panel.width >= workspace.width - 1 ? 'dock' : 'column',
          gridColumns: getComputedStyle(document.querySelector('.orvix-product-grid')!).gridTemplateColumns.split(' ').length,
          headerTexts: shown('.orvix-demo-badge') && parseFloat(getComputedStyle(document.querySelector('.orvix-help-button')!).fontSize) > 0,
          languageMark: shown('.orvix-language'),
          linesShown: shown('.orvix-order-detail'),
          expandShown: shown('.orvix-expand-order'),
          overflow: document.documentElement.scrollWidth - window.innerWidth,
          // The page itself never scrolls, and the panel's own actions stand inside the window.
          pageScrolls: document.documentElement.scrollHeight - window.innerHeight,
          actionsBelow: Math.max(
            ...[...document.querySelectorAll('.orvix-order-panel button')]
              .map((button) => button.getBoundingClientRect())
              .filter((rect) => rect.width > 0 && rect.height > 0)
              .map((rect) => rect.bottom - window.innerHeight),
          ),
          smallTargets: [...document.querySelectorAll('.orvix-app button')]
            .map((button) => button.getBoundingClientRect())
            .filter((rect) => rect.width > 0 && Math.min(rect.width, rect.height) < 44).length,
        };
      });
      await page.screenshot({ path: join(PICTURES, `layout-${width}x${height}.png`) });
      const rule = orderingLayout(width!, height!);
      const label = `${width}×${height}`;
      expect({ panel: seen.panel, gridColumns: seen.gridColumns, headerTexts: seen.headerTexts, languageMark: seen.languageMark }, label).toEqual({
        panel: rule.panel,
        gridColumns: rule.gridColumns,
        headerTexts: rule.headerTexts,
        languageMark: rule.languageMark,
      });
      // The column shows the lines; the dock reaches them through "Ver pedido ".
      expect({ lines: seen.linesShown, expand: seen.expandShown }, label).toEqual({ lines: rule.panel === 'column', expand: rule.panel === 'dock' });
      expect(seen.overflow, label).toBeLessThanOrEqual(0);
      if (height! >= MIN_WINDOW_HEIGHT && (seen.pageScrolls > 0 || seen.actionsBelow > 0)) {
        unfit.push({ window: label, pageScrolls: seen.pageScrolls, actionsBelow: seen.actionsBelow });
      }
      expect(seen.smallTargets, `${label}: buttons under ${MIN_TOUCH_PX} px`).toBe(0);
    }
    expect(unfit).toEqual([]);
    // In the dock the lines open in the order dialog.
    await page.setViewportSize({ width: 1080, height: 1920 });
    await tap(page.getByRole('button', { name: /^Ver pedido/ }));
    await page.getByRole('dialog', { name: 'Tu pedido' }).waitFor();
    await page.screenshot({ path: join(PICTURES, 'order-dialog-portrait.png') });
    await tap(page.getByRole('button', { name: 'Seguir eligiendo' }));
    await tap(page.getByRole('button', { name: 'Cancelar pedido' }));
    await untilShown('the cancelled order emptied', () => page.getByLabel('1 en tu pedido').count()).toBe(0);
    await page.context().close();
  });
});

describe('a disabled control', () => {
  it('dims only when it stays disabled past a quick save, and at once when shown disabled', { timeout: 120_000 }, async () => {
    const page = await harness.open({ width: 1920, height: 1080 }, '?ordering=flow&theme=light');
    // A control disabled when it is first shown is dim from its first frame: the empty order's payment.
    const pay = page.getByRole('button', { name: /^Continuar al pago/ });
    await pay.waitFor();
    expect(await pay.evaluate((button) => [(button as HTMLButtonElement).disabled, getComputedStyle(button).opacity])).toEqual([true, '0.5']);
    await tap(card(page, 'Latte'));
    await untilShown('the tapped card in the order', () => page.getByLabel('1 en tu pedido').count()).toBe(1);
    const seen = await page.evaluate(async (limit) => {
      const opacity = (element: Element) => getComputedStyle(element).opacity;
      const cancel = [...document.querySelectorAll('button')].find((button) => button.textContent?.includes('Cancelar pedido'))!;
      // Up to the suite's limit, not the tenth it takes: a busy machine may be slow to run the transition.
      const dimmed = new Promise<void>((resolve) => {
        cancel.addEventListener('transitionend', (event) => event.propertyName === 'opacity' && resolve());
        setTimeout(resolve, limit);
      });
      cancel.disabled = true;
      const atOnce = opacity(cancel);
      await dimmed;
      const later = opacity(cancel);
      cancel.disabled = false;
      const enabledAgain = opacity(cancel);
      // A control that blinks off and on within a frame is never dimmed.
      cancel.disabled = true;
      await new Promise(requestAnimationFrame);
      cancel.disabled = false;
      const blink = opacity(cancel);
      const product = document.querySelector<HTMLButtonElement>('.orvix-product')!;
      product.disabled = true;
      const productTransitions = getComputedStyle(product).transitionProperty;
      product.disabled = false;
      return { atOnce, later, enabledAgain, blink, productTransitions };
    }, SCREEN_WAIT_MS);
    expect(seen).toEqual({ atOnce: '1', later: '0.5', enabledAgain: '1', blink: '1', productTransitions: 'border-color, box-shadow, opacity' });
    await tap(page.getByRole('button', { name: 'Cancelar pedido' }));
    await untilShown('the cancelled order emptied', () => page.getByLabel('1 en tu pedido').count()).toBe(0);
    await page.context().close();
  });
});

describe('a paired terminal with 5,000 products', () => {
  it('shows the first of them, counts a tap and filters on each keystroke', { timeout: 180_000 }, async () => {
    const page = await harness.open({ width: 1920, height: 1080 }, LARGE_WORKSPACE.query);
    const products = page.locator('.orvix-product');
    await untilShown('the first step of the catalogue', () => cardNames(page)).toEqual(
      Array.from({ length: PRODUCTS_PER_STEP }, (_, i) => `Producto ${i}`),
    );
    expect(await page.getByRole('button', { name: 'Ver más productos' }).count()).toBe(1);

    await tap(card(page, 'Producto 2'));
    await untilShown('"1 en tu pedido" on the tapped card', () => card(page, 'Producto 2').getByLabel('1 en tu pedido').count()).toBe(1);
    await tap(card(page, 'Producto 2'));
    await untilShown('"2 en tu pedido" on the card tapped again', () => card(page, 'Producto 2').getByLabel('2 en tu pedido').count()).toBe(1);

    await tap(page.getByRole('button', { name: 'Buscar producto' }));
    const field = page.getByRole('searchbox', { name: 'Buscar producto' });
    await field.pressSequentially('producto ');
    // Each key narrows the names: "producto 4" starts 1,111 of them, "producto 49" 111, "producto 499" 11.
    for (const [text, found] of [['producto 4', 1111], ['producto 49', 111], ['producto 499', 11], ['producto 4999', 1]] as const) {
      await field.press(text.at(-1)!);
      const shown = Math.min(found, PRODUCTS_PER_STEP);
      const matching = async () => (await cardNames(page)).filter((name) => name!.toLowerCase().startsWith(text)).length;
      await untilShown(`${shown} cards, all matching "${text}"`, async () => [await products.count(), await matching()]).toEqual([shown, shown]);
    }
    expect(await cardNames(page)).toEqual(['Producto 4999']);
    await page.screenshot({ path: join(PICTURES, 'large-search.png') });
    await page.context().close();
  });
});
