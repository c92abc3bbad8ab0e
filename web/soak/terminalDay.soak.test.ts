// One paired terminal's day and then a week of history, without a window: the page's own workspace,
// outbox and checkout code in Node, over the real headless host and the fake service. Every order is
// two taps and a card payment; the first day's orders come at one moment, the week's over seven days
// of the faked clock (soak/fakeClock.ts), so settled history ages and is compacted as on a shop's
// terminal. After every block of orders a row records what one tap, one payment and one counter order
// cost locally, how many native calls a payment makes and how many bytes it saves, the database's
// size and the host's resident memory. The rows go to the JSON file named by QUOLVANE_SOAK_OUT for
// bench/report.py.
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { enterOrvixDeviceWorkspace } from '../src/liveWorkspace';
import { startPairedTerminal, type PairedTerminal } from '../src/service/testing/pairedTerminal';
import { installFakeShell, type FakeShell } from '../src/shell/testing';
import { HOST_PATH } from '../src/shell/testHost';
import { pageCheckout } from '../src/terminal/checkout';
import type { Workspace } from '../src/workspace';
import { advanceClock } from './fakeClock';

/** Orders of the first day and of each day of the week after it, and orders per row; the quick pass checks that the harness runs. */
const QUICK = process.env.QUOLVANE_BENCH_QUICK === '1';
const DAY_ORDERS = Number(process.env.QUOLVANE_SOAK_ORDERS ?? (QUICK ? 10 : 1000));
const DAY_ROW_EVERY = Number(process.env.QUOLVANE_SOAK_EVERY ?? (QUICK ? 5 : 100));
const WEEK_DAYS = Number(process.env.QUOLVANE_SOAK_DAYS ?? (QUICK ? 1 : 7));
const WEEK_DAY_ORDERS = Number(process.env.QUOLVANE_SOAK_DAY_ORDERS ?? (QUICK ? 5 : 1000));
const DAY_MS = 24 * 60 * 60_000;
/** The fake's café products the day cycles through; their stock is not tracked, so none runs out. */
const PRODUCT_IDS = ['prod-americano', 'prod-latte', 'prod-chocolate', 'prod-concha', 'prod-cuernito'];
const TAPS_PER_ORDER = 2;
const DATABASE_FILE = /\.(db|sqlite3?)(-wal|-shm|-journal)?$/;

/** The scoped store's commands: they are local work. Every other native call waits for the service. */
const STORE_COMMAND = /scoped_state/;
const SAVE_COMMAND = /^save_scoped_state/;

interface Meter {
  calls: number;
  storeCalls: number;
  savedBytes: number;
  /** Bytes saved by family of keys (the key up to its first ":" or "|"). */
  savedByFamily: Record<string, number>;
  serviceMs: number;
  /** Wall time and count of every native call by command name. */
  byCommand: Record<string, { calls: number; ms: number }>;
}

/** The rows a save command writes: one, or a batch. */
function savedRows(args: Record<string, unknown>): { key: string; payload: unknown }[] {
  return Array.isArray(args.writes) ? (args.writes as { key: string; payload: unknown }[]) : [{ key: String(args.key), payload: args.payload }];
}

/**
 * The shell's bridge to the host, metering every call: the bytes of every save, and the wall time
 * during which at least one call that is not the scoped store's was out (the service's share).
 */
class MeteredBridge {
  meter: Meter = MeteredBridge.empty();
  private serviceOut = 0;
  private serviceSince = 0;
  readonly shell: FakeShell;

  constructor(host: PairedTerminal['host']) {
    this.shell = installFakeShell(async (command, args) => {
      const started = performance.now();
      try {
        return await this.call(host, command, args);
      } finally {
        const entry = (this.meter.byCommand[command] ??= { calls: 0, ms: 0 });
        entry.calls += 1;
        entry.ms += performance.now() - started;
      }
    });
  }

  private async call(host: PairedTerminal['host'], command: string, args: Record<string, unknown>): Promise<unknown> {
    {
      this.meter.calls += 1;
      if (STORE_COMMAND.test(command)) {
        this.meter.storeCalls += 1;
        if (SAVE_COMMAND.test(command)) {
          this.meter.savedBytes += JSON.stringify(args).length;
          for (const { key, payload } of savedRows(args)) {
            const family = /^[^:|]*/.exec(key)![0];
            this.meter.savedByFamily[family] = (this.meter.savedByFamily[family] ?? 0) + (typeof payload === 'string' ? payload.length : 0);
          }
        }
        return host.call(command, args);
      }
      if (this.serviceOut++ === 0) this.serviceSince = performance.now();
      try {
        return await host.call(command, args);
      } finally {
        if (--this.serviceOut === 0) this.meter.serviceMs += performance.now() - this.serviceSince;
      }
    }
  }

  static empty(): Meter {
    return { calls: 0, storeCalls: 0, savedBytes: 0, savedByFamily: {}, serviceMs: 0, byCommand: {} };
  }

  /** Runs `work` on a fresh meter; answers its local time (wall time less the service's share) and the meter. */
  async measure(work: () => Promise<void>): Promise<{ localMs: number; meter: Meter }> {
    this.meter = MeteredBridge.empty();
    const started = performance.now();
    await work();
    const meter = this.meter;
    return { localMs: performance.now() - started - meter.serviceMs, meter };
  }
}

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

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const mean = (values: number[]) => values.reduce((sum, value) => sum + value, 0) / values.length;

function commandMeans(meters: Meter['byCommand'][]): SoakRow['commandsPerPayment'] {
  const commands = new Set(meters.flatMap((meter) => Object.keys(meter)));
  const round = (value: number) => Math.round(value * 100) / 100;
  return Object.fromEntries(
    [...commands].map((command) => [
      command,
      {
        calls: round(mean(meters.map((meter) => meter[command]?.calls ?? 0))),
        ms: round(mean(meters.map((meter) => meter[command]?.ms ?? 0))),
      },
    ]),
  );
}

function familyMeans(meters: Record<string, number>[]): Record<string, number> {
  const families = new Set(meters.flatMap((meter) => Object.keys(meter)));
  return Object.fromEntries([...families].map((family) => [family, Math.round(mean(meters.map((meter) => meter[family] ?? 0)))]));
}


/** The bytes of the database files under the host's data folder. */
function databaseBytes(folder: string): number {
  let total = 0;
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) total += databaseBytes(path);
    else if (DATABASE_FILE.test(entry.name)) total += statSync(path).size;
  }
  return total;
}

/** The resident memory of the host running over dataHome, from /proc; null where there is none. */
function hostRssKiB(dataHome: string): number | null {
  let pids: string[];
  try {
    pids = readdirSync('/proc').filter((name) => /^\d+$/.test(name));
  } catch {
    return null;
  }
  for (const pid of pids) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] !== HOST_PATH) continue;
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`XDG_DATA_HOME=${dataHome}`)) continue;
      const rss = /^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      return rss ? Number(rss[1]) : null;
    } catch {
      // The process ended or is not ours to read.
    }
  }
  return null;
}

describe(`one terminal's day of ${DAY_ORDERS} card orders and ${WEEK_DAYS} days of ${WEEK_DAY_ORDERS}`, () => {
  let terminal: PairedTerminal;
  let bridge: MeteredBridge;
  let workspace: Workspace;

  const control = (method: string, path: string, body?: unknown) => terminal.fake.control(method, path, body);

  beforeAll(async () => {
    terminal = await startPairedTerminal();
    terminal.shell.remove();
    bridge = new MeteredBridge(terminal.host);
    await control('POST', '/session', { state: 'open' });
    // A card terminal of the branch and one of the user, as a café sets them up.
    await control('POST', '/card-availability', { cardProvider: 'mercado_pago_point', terminals: ['branch', 'personal'] });
    for (const documentId of PRODUCT_IDS) await control('POST', '/catalogue/products', { documentId, trackStock: false });
    workspace = await enterOrvixDeviceWorkspace(terminal.context);
    await workspace.startOrvix();
  });

  afterAll(async () => {
    bridge?.shell.remove();
    await terminal?.stop();
  });

  /** Two taps on the current order; answers its id. */
  async function tapOrder(order: number, taps: number[]): Promise<string> {
    const orderId = workspace.store.getState().snapshot!.currentOrder.id;
    for (let tap = 0; tap < TAPS_PER_ORDER; tap += 1) {
      const productId = PRODUCT_IDS[(order + tap) % PRODUCT_IDS.length]!;
      taps.push((await bridge.measure(async () => void (await workspace.addOrvixProduct({ id: productId }, orderId)))).localMs);
    }
    return orderId;
  }

  it('takes its orders at a cost that stays flat through the day and the week', async () => {
    const checkout = pageCheckout();
    const rows: SoakRow[] = [];
    let taps: number[] = [];
    let payments: { localMs: number; meter: Meter }[] = [];
    let day = 0;
    const total = DAY_ORDERS + WEEK_DAYS * WEEK_DAY_ORDERS;
    for (let order = 1; order <= total; order += 1) {
      const inWeek = order > DAY_ORDERS;
      await tapOrder(order, taps);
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
      const counterOrder = await tapOrder(order, taps);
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
