// Options shared by the page's benchmarks.
import type { BenchOptions } from 'vitest';

export const QUICK_BENCH_ENV = 'QUOLVANE_BENCH_QUICK';

/** A few short runs, enough to see every bench work; the figures are not meant to be compared. */
const QUICK_BENCH: Readonly<BenchOptions> = Object.freeze({ time: 50, iterations: 5, warmupTime: 10, warmupIterations: 1 });

/** The options of every page bench: vitest's defaults, or quick runs when QUOLVANE_BENCH_QUICK=1. */
export function benchOptions(): BenchOptions {
  return process.env[QUICK_BENCH_ENV] === '1' ? { ...QUICK_BENCH } : {};
}
