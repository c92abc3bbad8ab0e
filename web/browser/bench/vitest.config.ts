import { defineConfig } from 'vitest/config';
import { SCREEN_POLL_MS, SCREEN_WAIT_MS } from '../waits.ts';

// The page's timed figures in chromium: kept out of the browser suite, started on its own by scripts/bench.
export default defineConfig({
  test: {
    root: new URL('../..', import.meta.url).pathname,
    environment: 'node',
    include: ['browser/bench/**/*.bench.test.ts'],
    passWithNoTests: false,
    // The full run times hundreds of taps; the limit only guards against a hang.
    testTimeout: 900_000,
    hookTimeout: 180_000,
    expect: { poll: { timeout: SCREEN_WAIT_MS, interval: SCREEN_POLL_MS } },
  },
});
