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

/** The pid of the host (or window program) running over dataHome; null where there is none. */
function hostPid(dataHome: string): number | null {
  for (const pid of processIds()) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] !== SOAK_PROGRAM_PATH) continue;
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`XDG_DATA_HOME=${dataHome}`)) continue;
      return pid;
    } catch {
      // The process ended or is not ours to read.
    }
  }
  return null;
}

function processIds(): number[] {
  try {
    return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number);
  } catch {
    return [];
  }
}

/** The engine's web process, which holds the page: started by the window program (through a sandbox
 * launcher where there is one), so the first such process below it. */
const WEB_PROCESS = /(^|\/)WebKitWebProcess$/;

function webProcessOf(pid: number): number | null {
  const parents = new Map<number, number>();
  for (const child of processIds()) {
    try {
      const stat = readFileSync(`/proc/${child}/stat`, 'utf8');
      // The name in parentheses may hold spaces: the parent follows its closing one and the state.
      parents.set(child, Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const below = (child: number) => {
    for (let parent = parents.get(child); parent !== undefined && parent > 1; parent = parents.get(parent)) {
      if (parent === pid) return true;
    }
    return false;
  };
  for (const child of parents.keys()) {
    try {
      if (below(child) && WEB_PROCESS.test(readFileSync(`/proc/${child}/cmdline`, 'utf8').split('\0')[0]!)) return child;
    } catch {
      // Gone meanwhile.
    }
  }
  return null;
}

/** One process's threads and memory from /proc (KiB). */
export interface ProcessFigures {
  threads: number;
  /** Its threads by name, so a reading shows which came and went (the engine's collector, a pool's). */
  threadNames: Record<string, number>;
  rssKiB: number;
  /** Of the resident memory, its anonymous pages (heap, stacks) and the pages of files it maps. */
  anonKiB: number;
  fileKiB: number;
  /** The pages no other process shares (smaps_rollup's private clean and dirty): what it holds on its own. */
  privateKiB: number;
}

function processFigures(pid: number): ProcessFigures | null {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const figure = (text: string, name: string) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? NaN);
    const threadNames: Record<string, number> = {};
    for (const thread of readdirSync(`/proc/${pid}/task`)) {
      try {
        const name = readFileSync(`/proc/${pid}/task/${thread}/comm`, 'utf8').trim();
        threadNames[name] = (threadNames[name] ?? 0) + 1;
      } catch {
        // The thread ended meanwhile.
      }
    }
    return {
      threads: figure(status, 'Threads'),
      threadNames,
      rssKiB: figure(status, 'VmRSS'),
      anonKiB: figure(status, 'RssAnon'),
      fileKiB: figure(status, 'RssFile'),
      privateKiB: figure(rollup, 'Private_Clean') + figure(rollup, 'Private_Dirty'),
    };
  } catch {
    return null;
  }
}

const threadsOf = (pid: number | null) => {
  if (pid === null) return null;
  try {
    return readdirSync(`/proc/${pid}/task`).length;
  } catch {
    return null;
  }
};

/** The resident memory of the host running over dataHome, from /proc; null where there is none. */
export const hostRssKiB = (dataHome: string) => {
  const pid = hostPid(dataHome);
  return pid === null ? null : (processFigures(pid)?.rssKiB ?? null);
};

/** The host (or window program) over dataHome and, for the window program, its web process. */
export interface SettledReading {
  host: ProcessFigures | null;
  web: ProcessFigures | null;
  /** How long their thread counts took to hold still, and whether they did before the time-out. */
  settleMs: number;
  settled: boolean;
}

/** Thread counts read this often, and held this long, count as settled: the engine's collector and
 * helper threads end a few seconds after their last work, so a reading taken while they live counts
 * them (the quick pass only shows that the readings run). The time-out bounds a reading on a program
 * whose threads never hold still. */
const SETTLE_READ_MS = 250;
const SETTLE_HELD_MS = process.env.QUOLVANE_BENCH_QUICK === '1' ? 1_000 : 15_000;
const SETTLE_TIMEOUT_MS = 90_000;

/** Reads the host (and its web process) once their thread counts have held still a while. */
export async function settledReading(dataHome: string): Promise<SettledReading> {
  const started = performance.now();
  const pid = hostPid(dataHome);
  const web = pid !== null && WINDOW_PROGRAM ? webProcessOf(pid) : null;
  const counts = () => `${threadsOf(pid)}/${threadsOf(web)}`;
  let last = counts();
  let heldSince = started;
  while (performance.now() - heldSince < SETTLE_HELD_MS && performance.now() - started < SETTLE_TIMEOUT_MS) {
    await new Promise((resolve) => setTimeout(resolve, SETTLE_READ_MS));
    const now = counts();
    if (now !== last) {
      last = now;
      heldSince = performance.now();
    }
  }
  return {
    host: pid === null ? null : processFigures(pid),
    web: web === null ? null : processFigures(web),
    settleMs: Math.round(performance.now() - started),
    settled: performance.now() - heldSince >= SETTLE_HELD_MS,
  };
}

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
