// How long the page's tests wait for a screen or a store to show what a step expects. A busy machine
// can take seconds for what a quiet one shows at once; waiting longer costs a passing test nothing, and
// speed is judged by the benchmarks, never by these waits.
export const SCREEN_WAIT_MS = 20_000;
export const SCREEN_POLL_MS = 50;

/** The options of `vi.waitFor`, whose own limit is one second. */
export const SCREEN_WAIT = Object.freeze({ timeout: SCREEN_WAIT_MS, interval: SCREEN_POLL_MS });
