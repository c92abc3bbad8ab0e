// How long the browser suite waits for the page to show what a step expects. A busy machine can take
// seconds for what a quiet one shows at once; waiting longer costs a passing test nothing, and speed is
// judged by the benchmarks, never by these waits.
export const SCREEN_WAIT_MS = 30_000;
/** How often a poll reads the page again. */
export const SCREEN_POLL_MS = 100;
