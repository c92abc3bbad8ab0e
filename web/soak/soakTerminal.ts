// What the soaks share: one paired terminal over the real headless host and the fake service, with
// a bridge that meters every native call, and the figures a row records.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { enterOrvixDeviceWorkspace } from '../src/liveWorkspace';
import { startPairedTerminal, type PairedTerminal } from '../src/service/testing/pairedTerminal';
import { installFakeShell, type FakeShell } from '../src/shell/testing';
import { HOST_PATH } from '../src/shell/testHost';
import type { Workspace } from '../src/workspace';
import { startWindowHost, WINDOW_PROGRAM } from './windowHost';

export const DAY_MS = 24 * 60 * 60_000;
/** The fake's café products the soaks cycle through; their stock is not tracked, so none runs out. */
export const PRODUCT_IDS = ['prod-americano', 'prod-latte', 'prod-chocolate', 'prod-concha', 'prod-cuernito'];
export const TAPS_PER_ORDER = 2;
const DATABASE_FILE = /\.(db|sqlite3?)(-wal|-shm|-journal)?$/;

/** The scoped store's commands: they are local work. Every other native call waits for the service. */
const STORE_COMMAND = /scoped_state/;
const SAVE_COMMAND = /^save_scoped_state/;

export interface Meter {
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
export class MeteredBridge {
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

export const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
export const mean = (values: number[]) => values.reduce((sum, value) => sum + value, 0) / values.length;

export function commandMeans(meters: Meter['byCommand'][]): Record<string, { calls: number; ms: number }> {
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

export function familyMeans(meters: Record<string, number>[]): Record<string, number> {
  const families = new Set(meters.flatMap((meter) => Object.keys(meter)));
  return Object.fromEntries([...families].map((family) => [family, Math.round(mean(meters.map((meter) => meter[family] ?? 0)))]));
}


/** The bytes of the database files under the host's data folder. */
export function databaseBytes(folder: string): number {
  let total = 0;
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) total += databaseBytes(path);
    else if (DATABASE_FILE.test(entry.name)) total += statSync(path).size;
  }
  return total;
}

/** The program that answers the soak's commands: the window program when one is given, else the headless host. */
export const SOAK_PROGRAM = WINDOW_PROGRAM ? 'window' : 'host';
const SOAK_PROGRAM_PATH = WINDOW_PROGRAM ?? HOST_PATH;

/** The /proc status of the host (or window program) running over dataHome; null where there is none. */
function hostStatus(dataHome: string): string | null {
  let pids: string[];
  try {
    pids = readdirSync('/proc').filter((name) => /^\d+$/.test(name));
  } catch {
    return null;
  }
  for (const pid of pids) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] !== SOAK_PROGRAM_PATH) continue;
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`XDG_DATA_HOME=${dataHome}`)) continue;
      return readFileSync(`/proc/${pid}/status`, 'utf8');
    } catch {
      // The process ended or is not ours to read.
    }
  }
  return null;
}

const statusFigure = (dataHome: string, pattern: RegExp): number | null => {
  const found = pattern.exec(hostStatus(dataHome) ?? '');
  return found ? Number(found[1]) : null;
};

/** The resident memory of the host running over dataHome, from /proc; null where there is none. */
export const hostRssKiB = (dataHome: string) => statusFigure(dataHome, /^VmRSS:\s+(\d+) kB/m);

/** Of that, the host's own memory (heap, stacks) and the pages of files it maps (its libraries). */
export const hostAnonKiB = (dataHome: string) => statusFigure(dataHome, /^RssAnon:\s+(\d+) kB/m);
export const hostFileKiB = (dataHome: string) => statusFigure(dataHome, /^RssFile:\s+(\d+) kB/m);

/** The threads of the host running over dataHome, from /proc; null where there is none. */
export const hostThreads = (dataHome: string) => statusFigure(dataHome, /^Threads:\s+(\d+)/m);

/** A paired terminal in terminal mode, its workspace open, with a card terminal of the branch and one of the user. */
export interface SoakTerminal {
  terminal: PairedTerminal;
  bridge: MeteredBridge;
  workspace: Workspace;
  control: (method: string, path: string, body?: unknown) => Promise<unknown>;
  stop(): Promise<void>;
}

export async function openSoakTerminal(): Promise<SoakTerminal> {
  const windowProgram = WINDOW_PROGRAM;
  const terminal = await startPairedTerminal(
    windowProgram ? { startHost: (_identifier, dataHome, options) => startWindowHost(windowProgram, dataHome, options) } : {},
  );
  terminal.shell.remove();
  const bridge = new MeteredBridge(terminal.host);
  const control = (method: string, path: string, body?: unknown) => terminal.fake.control(method, path, body);
  await control('POST', '/session', { state: 'open' });
  // A card terminal of the branch and one of the user, as a café sets them up.
  await control('POST', '/card-availability', { cardProvider: 'mercado_pago_point', terminals: ['branch', 'personal'] });
  for (const documentId of PRODUCT_IDS) await control('POST', '/catalogue/products', { documentId, trackStock: false });
  const workspace = await enterOrvixDeviceWorkspace(terminal.context);
  await workspace.startOrvix();
  return {
    terminal,
    bridge,
    workspace,
    control,
    async stop() {
      bridge.shell.remove();
      await terminal.stop();
    },
  };
}

/** Taps the order's products (TAPS_PER_ORDER taps on the current order), each tap's local work into `taps`; answers its id. */
export async function tapOrder(soak: SoakTerminal, order: number, taps: number[]): Promise<string> {
  const { workspace, bridge } = soak;
  const orderId = workspace.store.getState().snapshot!.currentOrder.id;
  for (let tap = 0; tap < TAPS_PER_ORDER; tap += 1) {
    const productId = PRODUCT_IDS[(order + tap) % PRODUCT_IDS.length]!;
    taps.push((await bridge.measure(async () => void (await workspace.addOrvixProduct({ id: productId }, orderId)))).localMs);
  }
  return orderId;
}
