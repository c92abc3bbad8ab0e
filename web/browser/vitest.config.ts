import { defineConfig } from 'vitest/config';
import { SCREEN_POLL_MS, SCREEN_WAIT_MS } from './waits.ts';

// The page in a real browser: kept out of the default unit run, started on its own by scripts/test.
export default defineConfig({
  test: {
    root: new URL('..', import.meta.url).pathname,
    environment: 'node',
    include: ['browser/**/*.browser.test.ts'],
    passWithNoTests: false,
    testTimeout: 120_000,
    hookTimeout: 180_000,
    // expect.poll's own default gives up after one second.
    expect: { poll: { timeout: SCREEN_WAIT_MS, interval: SCREEN_POLL_MS } },
  },
});
