// The soak's clock: the real one plus an offset the soak moves forward, so a week of history ages in
// minutes. Installed as a setup file, before the page's modules are imported: a module that keeps
// `Date.now` or reads the time when loaded gets this clock. performance.now stays real, for the figures.
const RealDate = Date;
const realNow = RealDate.now.bind(RealDate);
const state = ((globalThis as { soakClock?: { offsetMs: number } }).soakClock ??= { offsetMs: 0 });

function fakeNow(): number {
  return realNow() + state.offsetMs;
}

class SoakDate extends RealDate {
  constructor(...args: unknown[]) {
    if (args.length === 0) super(fakeNow());
    else super(...(args as [string | number | Date]));
  }

  static override now(): number {
    return fakeNow();
  }
}

globalThis.Date = SoakDate as DateConstructor;

/** Moves the page's clock forward by ms. */
export function advanceClock(ms: number): void {
  state.offsetMs += ms;
}
