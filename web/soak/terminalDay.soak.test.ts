// One paired terminal's day and then a week of history, without a window: the page's own workspace,
// outbox and checkout code in Node, over the real headless host and the fake service. Every order is
// two taps and a card payment; the first day's orders come at one moment, the week's over seven days
// of the faked clock (soak/fakeClock.ts), so settled history ages and is compacted as on a shop's
// terminal. After every block of orders a row records what one tap, one payment and one counter order
// cost locally, how many native calls a payment makes and how many bytes it saves, the database's
// size and the host's resident memory. The rows go to the JSON file named by QUOLVANE_SOAK_OUT for
// bench/report.py.
import { writeFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { pageCheckout } from '../src/terminal/checkout';
import { advanceClock } from './fakeClock';
import {
  commandMeans,
  DAY_MS,
  databaseBytes,
  familyMeans,
  hostRssKiB,
  mean,
  median,
  openSoakTerminal,
  tapOrder,
  type Meter,
  type SoakTerminal,
} from './soakTerminal';

/** Orders of the first day and of each day of the week after it, and orders per row; the quick pass checks that the harness runs. */
const QUICK = process.env.QUOLVANE_BENCH_QUICK === '1';
const DAY_ORDERS = Number(process.env.QUOLVANE_SOAK_ORDERS ?? (QUICK ? 10 : 1000));
const DAY_ROW_EVERY = Number(process.env.QUOLVANE_SOAK_EVERY ?? (QUICK ? 5 : 100));
const WEEK_DAYS = Number(process.env.QUOLVANE_SOAK_DAYS ?? (QUICK ? 1 : 7));
const WEEK_DAY_ORDERS = Number(process.env.QUOLVANE_SOAK_DAY_ORDERS ?? (QUICK ? 5 : 1000));

interface SoakRow {
  orders: number;
  /** Days of the faked clock since the first order. */
  day: number;
  tapMs: number;
  tapMaxMs: number;
  paymentMs: number;
  paymentMaxMs: number;
  /** One order sent to the counter at the end of the block. */
  counterMs: number;
  databaseBytes: number;
  hostRssKiB: number | null;
  callsPerPayment: number;
  storeCallsPerPayment: number;
  bytesPerPayment: number;
  bytesPerPaymentByFamily: Record<string, number>;
  /** Per payment, by command: mean calls and mean milliseconds. */
  commandsPerPayment: Record<string, { calls: number; ms: number }>;
}

describe(`one terminal's day of ${DAY_ORDERS} card orders and ${WEEK_DAYS} days of ${WEEK_DAY_ORDERS}`, () => {
  let soak: SoakTerminal;

  beforeAll(async () => {
    soak = await openSoakTerminal();
  });

  afterAll(async () => {
    await soak?.stop();
  });

  it('takes its orders at a cost that stays flat through the day and the week', async () => {
    const { workspace, bridge, control, terminal } = soak;
    const checkout = pageCheckout();
    const rows: SoakRow[] = [];
    let taps: number[] = [];
    let payments: { localMs: number; meter: Meter }[] = [];
    let day = 0;
    const total = DAY_ORDERS + WEEK_DAYS * WEEK_DAY_ORDERS;
    for (let order = 1; order <= total; order += 1) {
      const inWeek = order > DAY_ORDERS;
      await tapOrder(soak, order, taps);
      await control('POST', '/card-provider/outcomes', { outcomes: [{ outcome: 'approved' }] });
      const controller = checkout.controllerFor(workspace);
      const payment = await bridge.measure(async () => {
        await controller.initialize();
        await controller.start(await workspace.preview());
      });
      const { completion, error } = controller.store.getState();
      expect({ order, completion: completion?.kind, error }).toEqual({ order, completion: 'paid', error: null });
      payments.push(payment);
      if (inWeek) {
        advanceClock(DAY_MS / WEEK_DAY_ORDERS);
        day += 1 / WEEK_DAY_ORDERS;
      }
      const rowDue = inWeek ? (order - DAY_ORDERS) % WEEK_DAY_ORDERS === 0 : order % DAY_ROW_EVERY === 0;
      if (!rowDue) continue;
      // One order to the counter per block, beside the card ones.
      const counterOrder = await tapOrder(soak, order, taps);
      const counter = await bridge.measure(async () => void (await workspace.submitOrvixToCounter(counterOrder, await workspace.preview())));
      rows.push({
        orders: order,
        day: Math.round(day * 100) / 100,
        tapMs: median(taps),
        tapMaxMs: Math.max(...taps),
        paymentMs: median(payments.map((entry) => entry.localMs)),
        paymentMaxMs: Math.max(...payments.map((entry) => entry.localMs)),
        counterMs: counter.localMs,
        databaseBytes: databaseBytes(terminal.dataHome),
        hostRssKiB: hostRssKiB(terminal.dataHome),
        callsPerPayment: mean(payments.map((entry) => entry.meter.calls)),
        storeCallsPerPayment: mean(payments.map((entry) => entry.meter.storeCalls)),
        bytesPerPayment: mean(payments.map((entry) => entry.meter.savedBytes)),
        bytesPerPaymentByFamily: familyMeans(payments.map((entry) => entry.meter.savedByFamily)),
        commandsPerPayment: commandMeans(payments.map((entry) => entry.meter.byCommand)),
      });
      console.log(JSON.stringify(rows.at(-1)));
      taps = [];
      payments = [];
    }
    if (process.env.QUOLVANE_SOAK_OUT) writeFileSync(process.env.QUOLVANE_SOAK_OUT, JSON.stringify({ rows }));
  });
});
