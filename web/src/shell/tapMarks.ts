/**
 * Points of a tap's way through the page as performance marks ("tap:" and a name), for the window
 * bench's breakdown of one tap. Off unless the bench turns them on through WebDriver, which only test
 * builds carry; off, a mark is one property read.
 */
declare global {
  var __QUOLVANE_TAP_MARKS__: boolean | undefined;
}

export function markTap(name: string): void {
  if (globalThis.__QUOLVANE_TAP_MARKS__ === true) performance.mark(`tap:${name}`);
}
