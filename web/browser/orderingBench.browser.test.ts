// The ordering screen's touch budget in Debian's chromium, on a workspace of 5,000 products and
// 2,000 sales: the first render on a loaded page, a tap on a product until its feedback shows and the next tap is
// possible, and a keystroke in the search until the grid is committed. Times are taken inside the
// page from the input event's own time stamp. The figures are written for the benchmark report;
// they never fail the run.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ARTIFACTS_DIR, startHarness, type Harness } from './harness';

const OUTPUT = process.env.QUOLVANE_ORDERING_BENCH_OUT ?? join(ARTIFACTS_DIR, 'ordering', 'touch-budget.json');
const QUICK = process.env.QUOLVANE_BENCH_QUICK === '1';
const MOUNTS = QUICK ? 2 : 7;
const TAPS = QUICK ? 5 : 30;
const SEARCH_TEXT = 'producto 4999';
// Taps cycle over the first cards so every tap adds to a line already shown.
const TAPPED_CARDS = 6;
// A tap that shows nothing in this long is a fault, not a figure.
const TAP_GIVE_UP_MS = 10_000;
const VIEWPORT = { width: 1920, height: 1080 };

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


/** Frames from the tap's pointer-down until the card shows its new count, then until it is enabled again. */
async function tapTimes(page: Page, index: number, expected: number) {
  const selector = `.orvix-product[aria-label^="Agregar Producto ${index},"]`;
  const watched = page.evaluate(
    ([cardSelector, count, giveUp]) =>
      new Promise<{ feedback: number; enabled: number }>((resolve, reject) => {
        setTimeout(() => reject(new Error(`no answer to the tap on ${cardSelector}`)), giveUp);
        let start: number | null = null;
        let feedback: number | null = null;
        document.addEventListener('pointerdown', (event) => (start = event.timeStamp), { once: true, capture: true });
        const check = (now: number) => {
          const card = document.querySelector<HTMLButtonElement>(cardSelector as string)!;
          if (start !== null) {
            if (feedback === null && card.querySelector('.orvix-product-count')?.textContent === String(count)) feedback = now - start;
            if (feedback !== null && !card.disabled) return resolve({ feedback, enabled: now - start });
          }
          requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }),
    [selector, expected, TAP_GIVE_UP_MS] as const,
  );
  await page.locator(selector).scrollIntoViewIfNeeded();
  const box = (await page.locator(selector).boundingBox())!;
  await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
  return watched;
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

describe('the touch budget with 5,000 products and 2,000 sales', () => {
  it('measures first render, taps and keystrokes', { timeout: 300_000 }, async () => {
    const page = await harness.open(VIEWPORT, '?ordering=bench&theme=light');
    await page.waitForSelector('.orvix-product');
    const firstRender: number[] = [];
    for (let mount = 0; mount < MOUNTS; mount += 1) firstRender.push(await page.evaluate(() => globalThis.__ordering.remount()));

    const feedback: number[] = [];
    const enabled: number[] = [];
    for (let tap = 0; tap < TAPS; tap += 1) {
      const times = await tapTimes(page, tap % TAPPED_CARDS, Math.floor(tap / TAPPED_CARDS) + 1);
      feedback.push(times.feedback);
      enabled.push(times.enabled);
    }
    const keystrokes = await keystrokeTimes(page);
    await page.context().close();

    const figures = {
      first_render_ms: median(firstRender),
      tap_feedback_ms: median(feedback),
      tap_enabled_ms: median(enabled),
      keystroke_ms: median(keystrokes),
      keystroke_max_ms: Math.max(...keystrokes),
      samples: { firstRender, feedback, enabled, keystrokes },
    };
    writeFileSync(OUTPUT, JSON.stringify(figures, null, 2));
    expect(keystrokes).toHaveLength(SEARCH_TEXT.length);
    expect(feedback).toHaveLength(TAPS);
  });
});
