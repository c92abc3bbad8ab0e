// Options shared by the page's benchmarks.
import type { BenchOptions } from 'vitest';

export const QUICK_BENCH_ENV = 'QUOLVANE_BENCH_QUICK';

/**
 * Every bench warms up this long before its figures count. Until V8's optimising compiler has run, a
 * sub-millisecond bench measures the interpreter (the 200-line totals, ten times slower), and on a busy
 * machine that compiler's background threads get the processor late (over a second at a load of 40 on 8 cores).
 */
const WARM_UP: Readonly<BenchOptions> = Object.freeze({ warmupTime: 2_000, warmupIterations: 1 });

/** One run and no warm-up, enough to see every bench work; the figures are not meant to be compared. */
const QUICK_BENCH: Readonly<BenchOptions> = Object.freeze({ warmupTime: 0, warmupIterations: 0, time: 0, iterations: 1 });

/** The options of every page bench: vitest's run time after the warm-up, or a single run when QUOLVANE_BENCH_QUICK=1. */
export function benchOptions(): BenchOptions {
  return process.env[QUICK_BENCH_ENV] === '1' ? { ...QUICK_BENCH } : { ...WARM_UP };
}
