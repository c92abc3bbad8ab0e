/**
 * Points of a tap's way through the page as performance marks ("tap:" and a name), for the window
 * bench's breakdown of one tap. Off unless the bench turns them on through WebDriver, which only test
 * builds carry; off, a mark is one property read.
 */
declare global {
  var __QUOLVANE_TAP_MARKS__: boolean | undefined;
}

/** Whether the bench turned the marks on: only then do commands carry their own native time. */
export function tapMarksOn(): boolean {
  return globalThis.__QUOLVANE_TAP_MARKS__ === true;
}

/**
 * Marks a point of the tap. `spentMs` is time the step before it spent out of the page's sight (a
 * command's own work on the native side), kept in the mark's detail so the bench can take it out of
 * the round trip it is part of.
 */
export function markTap(name: string, spentMs?: number): void {
  if (!tapMarksOn()) return;
  performance.mark(`tap:${name}`, spentMs === undefined ? undefined : { detail: { spentMs } });
}
