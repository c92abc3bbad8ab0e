/**
 * How many of the newest left results stay marked. The screen stops starting deliveries of a result at its
 * leave, so a delivery of one that many customers back has nothing left that could start it.
 */
export const LEFT_RESULTS_KEPT = 1_000;

const settled = () => {};

/** A delivery that runs: its promise and the claim it is making now. */
interface RunningDelivery {
  promise: Promise<void>;
  claiming: Promise<unknown> | null;
}

/** What a running delivery asks before it claims its ticket. */
export interface DeliveryRun {
  /** Makes the claim unless the customer left the result first; null then, and nothing is claimed. */
  claimWhileShown<T>(claim: () => Promise<T>): Promise<T | null>;
}

/**
 * The deliveries that run, one per status key (a sale, a counter order), and the results their customers
 * left. "Left" belongs to the result, not to a delivery: whoever starts a delivery of a left result, and
 * whenever, it never claims the ticket.
 */
export function createDeliveryRuns() {
  const running = new Map<string, RunningDelivery>();
  // In the order they were left, the newest last.
  const left = new Set<string>();

  /** Starts a delivery of the key, which ends when `start`'s promise settles. */
  function track(key: string, start: (run: DeliveryRun) => Promise<void>): Promise<void> {
    const delivery: RunningDelivery = { promise: Promise.resolve(), claiming: null };
    const run: DeliveryRun = {
      async claimWhileShown(claim) {
        // Asked and claimed in one step: a leave cannot slip in between.
        if (left.has(key)) return null;
        const claiming = claim();
        delivery.claiming = claiming;
        try {
          return await claiming;
        } finally {
          delivery.claiming = null;
        }
      },
    };
    delivery.promise = start(run).finally(() => running.delete(key));
    running.set(key, delivery);
    return delivery.promise;
  }

  /** The delivery of a status key that runs now, if any; it never starts one. */
  function runningDelivery(key: string): Promise<void> | null {
    return running.get(key)?.promise ?? null;
  }

  /**
   * The customer left the result of a status key: marked at once, before this returns, so no delivery of
   * it claims the ticket from now on, however long its ticket takes to build. The promise settles once a
   * claim being made at this moment has settled, so the record read next tells whether it was claimed.
   */
  function leaveDelivery(key: string): Promise<void> {
    left.delete(key);
    left.add(key);
    if (left.size > LEFT_RESULTS_KEPT) left.delete(left.values().next().value!);
    const claiming = running.get(key)?.claiming;
    return claiming ? claiming.then(settled, settled) : Promise.resolve();
  }

  return { track, runningDelivery, leaveDelivery };
}
