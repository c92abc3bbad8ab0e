import { defineConfig } from 'vitest/config';

// The audit backlog's figures over the headless host: kept out of the unit run, started on its own by scripts/bench.
export default defineConfig({
  test: {
    root: new URL('..', import.meta.url).pathname,
    environment: 'node',
    include: ['backlog/**/*.backlog.test.ts'],
    passWithNoTests: false,
    // Seeding and draining 300,000 entries takes minutes; the limit only guards against a hang.
    testTimeout: 60 * 60_000,
    hookTimeout: 180_000,
  },
});
