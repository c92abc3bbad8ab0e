import { defineConfig } from 'vitest/config';

// The soak of one terminal's day: kept out of the default unit run, started on its own by scripts/bench.
export default defineConfig({
  test: {
    root: new URL('..', import.meta.url).pathname,
    environment: 'node',
    include: ['soak/**/*.soak.test.ts'],
    // The faked clock is in place before the soak imports the page's modules.
    setupFiles: ['soak/fakeClock.ts'],
    passWithNoTests: false,
    // The soaks' figures are timings: one at a time, never beside each other.
    fileParallelism: false,
    // A full day of orders runs for minutes; the limit only guards against a hang.
    testTimeout: 3 * 60 * 60_000,
    hookTimeout: 180_000,
  },
});
