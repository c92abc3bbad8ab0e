// The ordering screen's touch budget in Debian's chromium, on a paired terminal's live workspace of
// 5,000 products saved through the real host (the optimised one when the benchmarks name it): the
// first render on a loaded page, and at 0, 500 and 2,000 sales (with their tombstones) a tap on a
// product until its count is in the document, until the frame that shows it starts, until that
// frame is painted in the page and until the next tap is possible; then a keystroke in the search
// until the grid is committed. Times are read by performance.now() inside the page, from the input
// event's own time stamp; the frame's time inside its requestAnimationFrame callback, never from
// the callback's argument (the frame's planned start, taken before a blocked main thread let it
// run). The time until the page hears the tap's click is kept apart: it is chromium's delivery of
// the input to the page, before any of the page's code. The figures are written for the benchmark
// report; they never fail the run.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ARTIFACTS_DIR, startHarness, type Harness } from '../harness';

const OUTPUT = process.env.QUOLVANE_ORDERING_BENCH_OUT ?? join(ARTIFACTS_DIR, 'ordering', 'touch-budget.json');
const QUICK = process.env.QUOLVANE_BENCH_QUICK === '1';
const MOUNTS = QUICK ? 2 : 7;
// Chromium's input delivery alone spreads a tap's time over about a frame: the median of 20 taps
// still moved a row by a quarter between runs, that of 60 by a few per cent.
const TAPS = QUICK ? 5 : 60;
// Sales the screen is tapped at (the quick pass drops the largest); the search runs at the most of them.
const SALES = QUICK ? [0, 500] : [0, 500, 2000];
const SEARCHED_SALES = Math.max(...SALES);
const SEARCH_TEXT = 'producto 4999';
// Taps cycle over the first cards so every tap adds to a line already shown.
const TAPPED_CARDS = 6;
// A tap that shows nothing in this long is a fault, not a figure.
const TAP_GIVE_UP_MS = 10_000;
const VIEWPORT = { width: 1920, height: 1080 };
// Chromium hands input to the page on its frame clock. Taps sent a fixed number of round trips after
// a frame all land at one point of that clock, and a page's rows then read the same lucky or unlucky
// delivery on every tap (up to a frame either way, whichever page it happens to); a customer's taps
// fall anywhere in the frame. So the taps start at offsets spread evenly over one frame, after a
// pause that lets the previous tap's late renders finish.
const FRAME_MS = 1000 / 60;
const TAP_PHASES = 10;
const TAP_PAUSE_MS = 50;

let harness: Harness;

beforeAll(async () => {
  mkdirSync(dirname(OUTPUT), { recursive: true });
  // The figures are the shipped page's: React's production build, as the terminal's own build has it.
  const testing = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    harness = await startHarness();
  } finally {
    process.env.NODE_ENV = testing;
  }
}, 180_000);

afterAll(async () => {
  await harness?.stop();
});

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;


interface TapTimes {
  dom: number;
  frame: number;
  painted: number;
  enabled: number;
  input: number;
}

/**
 * From the tap's pointer-down until the page hears its click, the card's new count is in the
 * document, its frame runs, that frame is painted (a message posted from the frame's callback
 * arrives once its style, layout and paint have run) and the card is enabled.
 */
async function tapTimes(page: Page, index: number, expected: number): Promise<TapTimes> {
  const selector = `.orvix-product[aria-label^="Agregar Producto ${index},"]`;
  await page.locator(selector).scrollIntoViewIfNeeded();
  const watched = page.evaluate(
    ([cardSelector, count, giveUp]) =>
      new Promise<TapTimes>((resolve, reject) => {
        setTimeout(() => reject(new Error(`no answer to the tap on ${cardSelector}`)), giveUp);
        let start: number | null = null;
        let dom: number | null = null;
        let painted: number | null = null;
        let input: number | null = null;
        document.addEventListener('pointerdown', (event) => (start = event.timeStamp), { once: true, capture: true });
        document.addEventListener('click', () => (input = performance.now() - start!), { once: true, capture: true });
        const card = () => document.querySelector<HTMLButtonElement>(cardSelector as string);
        const enabled = (frame: number) => {
          if (card() && !card()!.disabled && painted !== null) {
            return resolve({ dom: dom!, frame, painted, enabled: performance.now() - start!, input: input! });
          }
          requestAnimationFrame(() => enabled(frame));
        };
        const observer = new MutationObserver(() => {
          if (start === null || card()?.querySelector('.orvix-product-count')?.textContent !== String(count)) return;
          dom = performance.now() - start;
          observer.disconnect();
          requestAnimationFrame(() => {
            const paint = new MessageChannel();
            paint.port1.onmessage = () => (painted = performance.now() - start!);
            paint.port2.postMessage(null);
            enabled(performance.now() - start!);
          });
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      }),
    [selector, expected, TAP_GIVE_UP_MS] as const,
  );
  const box = (await page.locator(selector).boundingBox())!;
  await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
  return watched;
}

/** TAPS taps on a freshly loaded workspace with this many sales: the median and the slowest of each time. */
async function tapFigures(sales: number) {
  const page = await harness.open(VIEWPORT, `?ordering=bench&theme=light&sales=${sales}`);
  await page.waitForSelector('.orvix-product');
  const taps: TapTimes[] = [];
  for (let tap = 0; tap < TAPS; tap += 1) {
    await page.waitForTimeout(TAP_PAUSE_MS + ((tap % TAP_PHASES) * FRAME_MS) / TAP_PHASES);
    taps.push(await tapTimes(page, tap % TAPPED_CARDS, Math.floor(tap / TAPPED_CARDS) + 1));
  }
  await page.context().close();
  const of = (key: keyof TapTimes) => taps.map((times) => times[key]);
  return {
    sales,
    tap_dom_ms: median(of('dom')),
    tap_dom_max_ms: Math.max(...of('dom')),
    tap_frame_ms: median(of('frame')),
    tap_frame_max_ms: Math.max(...of('frame')),
    tap_postpaint_ms: median(of('painted')),
    tap_postpaint_max_ms: Math.max(...of('painted')),
    tap_enabled_ms: median(of('enabled')),
    tap_input_ms: median(of('input')),
    samples: taps,
  };
}

/** Each keystroke from its input event until React has committed the grid (same task, discrete event). */
async function keystrokeTimes(page: Page): Promise<number[]> {
  await page.evaluate(() => {
    const times: number[] = [];
    (globalThis as unknown as { __keystrokes: number[] }).__keystrokes = times;
    let start = 0;
    document.addEventListener('input', () => (start = performance.now()), { capture: true });
    // The window hears the event after the page's root has rendered for it.
    window.addEventListener('input', () => times.push(performance.now() - start));
  });
  await page.getByRole('button', { name: 'Buscar producto' }).click();
  await page.getByRole('searchbox', { name: 'Buscar producto' }).pressSequentially(SEARCH_TEXT, { delay: 20 });
  await page.waitForFunction(() => document.querySelectorAll('.orvix-product').length === 1);
  return page.evaluate(() => (globalThis as unknown as { __keystrokes: number[] }).__keystrokes);
}

describe('the touch budget with 5,000 products', () => {
  it('measures first render, taps at each size and keystrokes', { timeout: 900_000 }, async () => {
    const taps = [];
    for (const sales of SALES) taps.push(await tapFigures(sales));

    const page = await harness.open(VIEWPORT, `?ordering=bench&theme=light&sales=${SEARCHED_SALES}`);
    await page.waitForSelector('.orvix-product');
    const firstRender: number[] = [];
    for (let mount = 0; mount < MOUNTS; mount += 1) firstRender.push(await page.evaluate(() => globalThis.__ordering.remount()));
    const keystrokes = await keystrokeTimes(page);
    await page.context().close();

    const figures = {
      first_render_ms: median(firstRender),
      first_render_sales: SEARCHED_SALES,
      taps,
      keystroke_ms: median(keystrokes),
      keystroke_max_ms: Math.max(...keystrokes),
      samples: { firstRender, keystrokes },
    };
    writeFileSync(OUTPUT, JSON.stringify(figures, null, 2));
    expect(keystrokes).toHaveLength(SEARCH_TEXT.length);
    expect(taps.map((size) => size.samples.length)).toEqual(SALES.map(() => TAPS));
  });
});
