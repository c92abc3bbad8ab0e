/** With lines in the order, the order is cleared this long after the last press. */
export const IDLE_LIMIT_MS = 140_000;
/** The idle dialog shows once this many seconds are left. */
export const COUNTDOWN_FROM_SECONDS = 20;
/** A result view gives way to a new order once this long has passed without a press. */
export const RESULT_RETURN_MS = 60_000;
/**
 * Once no one has pressed for this long, the screen runs a light read along a press's way, and again this
 * often while the wait lasts: ten seconds without a message from the page, the engine lets go of what the
 * next press needs (the window program's script context for the page's messages among it), and a
 * customer's first press after a wait took several times as long as one in a series.
 */
export const KEEP_WARM_EVERY_MS = 4_000;

/** Whether the keep-warm read runs now: nobody has pressed for a while and no change is being saved. */
export function keepWarmDue(now: number, lastActivity: number, pendingChanges: number): boolean {
  return now - lastActivity >= KEEP_WARM_EVERY_MS && pendingChanges === 0;
}
/** Both idle timers tick once a second. */
export const IDLE_TICK_MS = 1_000;

const MS_PER_SECOND = 1_000;

/** Whole seconds left before an idle order is cleared; 0 or less means now. */
export function idleSecondsLeft(now: number, lastActivity: number): number {
  return Math.ceil((IDLE_LIMIT_MS - (now - lastActivity)) / MS_PER_SECOND);
}
