// One paired terminal's months at a steady pace: a few orders a day over a hundred days of the faked
// clock (soak/fakeClock.ts), so settled history fills up to what is kept and, from the ninetieth day,
// expires as it does on a shop's terminal. Every order is two taps and a card payment, and the
// terminal's catalogue is refreshed every few orders as the pairing watch does. Once history can
// expire, each day ends with a pause between customers, in which the terminal lets go what came of
// age (before then the pause would find nothing, so those days run back to back). A row every few days
// records what one tap, one payment and one refresh cost locally (median; the payment's CPU time of
// the page too), and how long the lists the workspace keeps have grown. At the start and every fifty
// days the host's threads and memory are read after a pause between customers, once its thread count
// holds still; with QUOLVANE_SOAK_WINDOW naming the automated window program, that program answers
// every command in place of the headless host (soak/windowHost.ts) and its own process and its web
// process are read. The rows go to the JSON file named by QUOLVANE_MONTHS_OUT for bench/report.py.
import { writeFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { pageCheckout } from '../src/terminal/checkout';
import { AUDIT_KEEP_MS, TOMBSTONE_KEEP_MS } from '../src/workspace';
import { HISTORY_DRAIN_QUIET_MS } from '../src/workspace/workspace';
import { advanceClock } from './fakeClock';
import {
  DAY_MS,
  databaseBytes,
  mean,
  median,
  openSoakTerminal,
  settledReading,
  SOAK_PROGRAM,
  tapOrder,
  type SettledReading,
  type SoakTerminal,
} from './soakTerminal';

const QUICK = process.env.QUOLVANE_BENCH_QUICK === '1';
/** Days of history and orders a day; the quick pass keeps the days (expiry starts late) with one order a day. */
const MONTH_DAYS = Number(process.env.QUOLVANE_MONTHS_DAYS ?? 100);
const MONTH_DAY_ORDERS = Number(process.env.QUOLVANE_MONTHS_DAY_ORDERS ?? (QUICK ? 1 : 20));
const ROW_DAYS = Number(process.env.QUOLVANE_MONTHS_ROW_DAYS ?? 10);
/** Orders between two refreshes of the terminal's catalogue. */
const REFRESH_EVERY = 10;
/** Payments tried again when no card terminal was offered. */
const PAYMENT_RETRIES = 3;
/** The day's pause between customers: the terminal's own quiet before it drains, and time to drain. */
const DAY_PAUSE_MS = HISTORY_DRAIN_QUIET_MS + 500;
/** Days between two readings of the host's threads and memory, and the pause before each: longer
 * than the host keeps a thread a burst of reads started. */
const HOST_ROW_DAYS = 50;
const HOST_SETTLE_MS = 5_000;

interface HostFigures extends SettledReading {
  day: number;
}

interface MonthsRow {
  /** The row's days of the faked clock: from `fromDay` to `day`. */
  fromDay: number;
  day: number;
  orders: number;
  tapMs: number;
  paymentMs: number;
  /** The page's own CPU time of a payment (user and system), whatever else the machine runs. */
  paymentCpuMs: number;
  refreshMs: number | null;
  /** Payments tried again in the row because no card terminal was offered the first time. */
  retries: number;
  storeCallsPerPayment: number;
  bytesPerPayment: number;
  databaseBytes: number;
  /** How long the workspace's lists are at the end of the row. */
  lists: Record<string, number>;
}

async function settledHost(soak: SoakTerminal, day: number): Promise<HostFigures> {
  await new Promise((resolve) => setTimeout(resolve, HOST_SETTLE_MS));
  return { day, ...(await settledReading(soak.terminal.dataHome)) };
}

const cpuMsOf = (started: NodeJS.CpuUsage) => {
  const used = process.cpuUsage(started);
  return (used.user + used.system) / 1000;
};

describe(`one terminal's ${MONTH_DAYS} days of ${MONTH_DAY_ORDERS} card orders`, () => {
  let soak: SoakTerminal;

  beforeAll(async () => {
    soak = await openSoakTerminal();
  });

  afterAll(async () => {
    await soak?.stop();
  });

  it('takes its orders at a cost that stays flat as history fills and expires', async () => {
    const { workspace, bridge, control, terminal } = soak;
    const checkout = pageCheckout();
    const rows: MonthsRow[] = [];
    const host: HostFigures[] = [await settledHost(soak, 0)];
    let taps: number[] = [];
    let payments: { localMs: number; cpuMs: number; storeCalls: number; savedBytes: number }[] = [];
    let refreshes: number[] = [];
    let fromDay = 0;
    let retries = 0;
    const total = MONTH_DAYS * MONTH_DAY_ORDERS;
    for (let order = 1; order <= total; order += 1) {
      await tapOrder(soak, order, taps);
      await control('POST', '/card-provider/outcomes', { outcomes: [{ outcome: 'approved' }] });
      const controller = checkout.controllerFor(workspace);
      let cpu = process.cpuUsage();
      let payment = await bridge.measure(async () => {
        await controller.initialize();
        await controller.start(await workspace.preview());
      });
      // On a loaded machine the card terminals' list may not come back in time: the screen then
      // offers no terminal, and the customer taps again once the check found one.
      for (let retry = 0; retry < PAYMENT_RETRIES && !controller.store.getState().terminal && !controller.store.getState().completion; retry += 1) {
        retries += 1;
        cpu = process.cpuUsage();
        payment = await bridge.measure(async () => {
          await controller.check();
          await controller.start(await workspace.preview());
        });
      }
      const cpuMs = cpuMsOf(cpu);
      const { completion, error } = controller.store.getState();
      expect({ order, completion: completion?.kind, error }).toEqual({ order, completion: 'paid', error: null });
      payments.push({ localMs: payment.localMs, cpuMs, storeCalls: payment.meter.storeCalls, savedBytes: payment.meter.savedBytes });
      if (order % REFRESH_EVERY === 0) refreshes.push((await bridge.measure(() => workspace.refreshLive())).localMs);
      advanceClock(DAY_MS / MONTH_DAY_ORDERS);
      if (order % MONTH_DAY_ORDERS === 0 && (order / MONTH_DAY_ORDERS) * DAY_MS >= Math.min(AUDIT_KEEP_MS, TOMBSTONE_KEEP_MS)) {
        await new Promise((resolve) => setTimeout(resolve, DAY_PAUSE_MS));
        await workspace.recordsSwept();
      }
      if (order % (ROW_DAYS * MONTH_DAY_ORDERS) !== 0 && order !== total) continue;
      const snapshot = workspace.store.getState().snapshot!;
      const day = order / MONTH_DAY_ORDERS;
      rows.push({
        fromDay,
        day,
        orders: order,
        tapMs: median(taps),
        paymentMs: median(payments.map((entry) => entry.localMs)),
        paymentCpuMs: median(payments.map((entry) => entry.cpuMs)),
        refreshMs: refreshes.length ? median(refreshes) : null,
        retries,
        storeCallsPerPayment: mean(payments.map((entry) => entry.storeCalls)),
        bytesPerPayment: mean(payments.map((entry) => entry.savedBytes)),
        databaseBytes: databaseBytes(terminal.dataHome),
        lists: {
          sales: snapshot.sales.length,
          heldOrders: snapshot.heldOrders.length,
          settledTombstones: snapshot.settledTombstones.length,
          audit: snapshot.audit.length,
        },
      });
      console.log(JSON.stringify(rows.at(-1)));
      if (day % HOST_ROW_DAYS === 0 || order === total) {
        host.push(await settledHost(soak, day));
        console.log(JSON.stringify(host.at(-1)));
      }
      fromDay = day;
      taps = [];
      payments = [];
      refreshes = [];
      retries = 0;
    }
    if (process.env.QUOLVANE_MONTHS_OUT) writeFileSync(process.env.QUOLVANE_MONTHS_OUT, JSON.stringify({ program: SOAK_PROGRAM, rows, host }));
  });
});
