/** With lines in the order, the order is cleared this long after the last press. */
export const IDLE_LIMIT_MS = 140_000;
/** The idle dialog shows once this many seconds are left. */
export const COUNTDOWN_FROM_SECONDS = 20;
/** A result view gives way to a new order once this long has passed without a press. */
export const RESULT_RETURN_MS = 60_000;
/** Both idle timers tick once a second. */
export const IDLE_TICK_MS = 1_000;

const MS_PER_SECOND = 1_000;

/** Whole seconds left before an idle order is cleared; 0 or less means now. */
export function idleSecondsLeft(now: number, lastActivity: number): number {
  return Math.ceil((IDLE_LIMIT_MS - (now - lastActivity)) / MS_PER_SECOND);
}
