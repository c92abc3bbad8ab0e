// A terminal run over the real code a customer's turn stands on (workspace, turn, deliveries, staff review,
// operator lock, save hold, operation guard, the pairing watch's catalogue refresh) with the memory store,
// the fake live adapter and a printer stand-in, on faked time. Every call into a dependency goes through one Proxy, every call into the page's
// module-level stores through one route, and every command the page sends the native bridge (the ordering
// screen's own reads while it waits for a customer among them) through the same disk: each is recorded and
// can be refused, answered late, have the program killed as it writes, or have a person act while it is
// under way: staff with the PIN or the window's close, a customer on the menu or the result.
import { vi } from 'vitest';
import { createStore, type StoreApi } from 'zustand/vanilla';
import { parseRecord, workspaceSnapshotSchema, type Order, type Sale, type WorkspaceSnapshot } from '../../../domain';
import { product, testUuid } from '../../../domain/testData';
import { printOnceSweep } from '../../../liveWorkspace/printOnceRecords';
import {
  computeLockContext,
  createOperatorLock,
  lockedForClose,
  WAIT_FOR_OPERATION_TEXT,
  WAIT_FOR_ORDER_TEXT,
  type OperatorLock,
} from '../../../operatorLock';
import { quickCrypto } from '../../../operatorLock/testing';
import {
  COUNTER_DELIVERY_PREFIX,
  createReceiptDeliveries,
  defaultPrinterConfiguration,
  deliveryStatusStore,
  RECEIPT_DELIVERY_PREFIX,
  type DeliveryStatusState,
  STAFF_REVIEW_PREFIX,
  type PrinterConfiguration,
  type ThermalTicket,
} from '../../../printing';
import { connectedSession } from '../../../printing/testing';
import { createServiceSessionStore, DEFAULT_SERVICE_TIMEOUT_MS, LIVE_WORKSPACE_KEY_PREFIX, LiveWorkspaceRepository } from '../../../service';
import { MemoryScopedStorage, testScope } from '../../../service/testing';
import { NativeRefusal, operationGuard, type AppModeState, type OperationKind, type Release } from '../../../shell';
import { installFakeShell, memoryScopedState, type FakeShell } from '../../../shell/testing';
import { errorMessage, Workspace } from '../../../workspace';
import { createFakeAdapter, type FakeAdapter } from '../../../workspace/testing/fakeAdapter';
import { testSnapshot } from '../../../workspace/testing/snapshots';
import { createStaffReview } from '../../checkout';
import type { CheckoutCompletion } from '../../checkout';
import { createCustomerTurn, type CustomerTurn, type TurnStep } from '../customerTurn';
import { IDLE_TICK_MS, KEEP_WARM_EVERY_MS, keepWarmDue, RESULT_RETURN_MS } from '../idleClock';
import { createOrderingServices, type OrderingServices } from '../orderingServices';
import { publishRefusal } from '../resultHold';
import { CUSTOMER_TEXTS, customerFailureText } from '../customerTexts';
import { saveHoldsClose } from '../../mode/useCloseGuard';
import { createPairingWatch, PAIRING_CHECK_INTERVAL_MS } from '../../root/pairingWatch';
import { createSaveHold, type SaveHold } from '../../saving';
import { moduleCall, routeModuleCalls } from './moduleCalls';

/** What a dependency says when it refuses: the store's engine text, the others staff texts; none a customer's. */
export const REFUSAL_TEXTS = {
  store: 'disk I/O error',
  service: 'Reconecta Quolvane antes de utilizar Orvix.',
  printer: 'La impresora no responde.',
  turn: 'El estado local no respondió.',
} as const;
export type Refusable = keyof typeof REFUSAL_TEXTS;
/** The page's module-level stores the turn stands on: recorded like the rest, never refused (they answer in memory). */
export type ModuleStore = 'statuses' | 'refusals' | 'guard' | 'hold';
export type Dependency = Refusable | ModuleStore;
const REFUSALS = new Set<string>(Object.values(REFUSAL_TEXTS));
/** The kind the native store gives its engine's refusal: a failure of the data file. */
const STORE_REFUSAL_KIND = 'storage';

/** A refusal by `dependency`: the store's comes with its kind, as the native store gives it. */
function refusalBy(dependency: Dependency): Error {
  const text = REFUSAL_TEXTS[dependency as Refusable];
  return dependency === 'store' ? new NativeRefusal(text, STORE_REFUSAL_KIND) : new Error(text);
}

/** How a recorded call is refused: that call alone, every call of its dependency until lifted, or for good. */
export type RefusalMode = 'once' | 'lifted' | 'good';
/** A call answered late: only at its time-out, refused then (hung), or after SLOW_ANSWER_MS (slow). */
export type Delay = 'hung' | 'slow';
/** A kill comes as a write is asked for (before it is applied) or once it is applied (after). */
export type KillPoint = 'before' | 'after';
/** What a person starts as a call is made: staff's PIN exit, PIN assist or window close; a customer's press. */
export type Action = 'exit' | 'assist' | 'close' | 'tap' | 'pay' | 'another';
export type Plan =
  | { kind: 'none' }
  | { kind: 'refuse'; at: number; mode: RefusalMode; act?: Action }
  | { kind: 'delay'; at: number; delay: Delay; act?: Action }
  | { kind: 'kill'; at: number; when: KillPoint; restartAfter: number }
  | { kind: 'act'; at: number; action: Action };

export interface Call {
  dependency: Dependency;
  /** The method and, for the store, the kinds of keys it touched. */
  site: string;
  /** The turn's step when the call was made; "none" before any turn exists. */
  step: TurnStep | 'none';
  /** A store call that wrote. */
  write: boolean;
  /** Made while a staff operation ran. */
  staff: boolean;
  /** Answered at once, not with a promise: it cannot be made late. */
  sync: boolean;
}

export const PIN = '258046';
const LATTE = product({ id: 'latte', name: 'Latte', priceCents: 7_500, stock: 50 });
const NETWORK_PRINTER = { ...defaultPrinterConfiguration, mode: 'tcp', host: '192.168.1.50', autoPrint: true } as PrinterConfiguration;
const DEVICE_DOCUMENT = 'device-doc-1';
export const CARD = { method: 'card', operatorConfirmed: true };
export const REUSED = { operatorConfirmed: true as const, existingOrderDocumentId: 'srv-order-1' };
/** How many times staff try an operation a refusal stopped, a second apart. */
const STAFF_TRIES = 15;
const STAFF_RETRY_MS = 1_000;
/** How long a killed program takes to start again, unless its plan says otherwise. */
export const RESTART_AFTER_MS = 1_000;
/** How often a refused load is tried again after a start. */
const BOOT_RETRY_MS = 1_000;
/** A hung call answers when the service's calls time out. */
export const HUNG_ANSWER_MS = DEFAULT_SERVICE_TIMEOUT_MS;
/** A slow call answers this long after it was made. */
export const SLOW_ANSWER_MS = 5_000;
/** The right PIN leaves terminal mode, and lets the window close, within this much time. */
export const PIN_EXIT_MS = 2_000;
/** How long a customer who comes to the screen waits for the menu, and how often they look. */
const CUSTOMER_WAIT_MS = 3_000;
const CUSTOMER_LOOK_MS = 100;
/** The harness's page shows no dialog. */
const NO_DIALOGS = { querySelector: () => null } as unknown as Document;
/** The actions that are a customer's press on the screen. */
const CUSTOMER_PRESSES = new Set<Action>(['tap', 'pay', 'another']);
/** How often staff press the window's close again while it waits for a save. */
const CLOSE_AGAIN_MS = 500;
const ACTOR = { id: '7', name: 'Ana', role: 'ventas' } as const;

/** The kind of a stored key: its text up to the first separator. */
function keyKind(key: string): string {
  return /^[^|:]*/.exec(key)![0];
}

/** A call's site: its name and the kinds of the keys it touched. */
function keySite(name: string, keys: readonly string[]): string {
  const kinds = [...new Set(keys.map(keyKind))].sort().join('+');
  return kinds === '' ? name : `${name} ${kinds}`;
}

function storeSite(method: string, args: unknown[]): { site: string; write: boolean } {
  const keys =
    method === 'saveMany'
      ? (args[0] as { key: string }[]).map((write) => write.key)
      : typeof args[0] === 'string'
        ? [args[0]]
        : [];
  return { site: keySite(method, keys), write: method === 'save' || method === 'saveMany' || method === 'delete' };
}

const BRIDGE_WRITES = new Set(['save_scoped_state', 'save_scoped_states']);

/** A command to the native bridge as a site of the store: the command and the kinds of keys it names. */
function bridgeSite(command: string, args: Record<string, unknown>): { site: string; write: boolean } {
  const named = command === 'save_scoped_states' ? (args.writes as { key: string }[]).map((write) => write.key) : [args.key ?? args.prefix];
  const keys = named.filter((key): key is string => typeof key === 'string');
  return { site: keySite(command, keys), write: BRIDGE_WRITES.has(command) };
}

/** Drops every pending timer; the faked clock keeps its time, which clearing alone would set back. */
export function dropTimers(): void {
  const now = Date.now();
  vi.clearAllTimers();
  vi.setSystemTime(now);
}

const SYNC_SITES = new Set<string>();

const never = () => new Promise<never>(() => {});
const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Steps of faked time while a test awaits work that may wait for a late answer. */
const DRIVE_STEP_MS = 100;
/** Work still under way this long is work a kill stopped: it never ends, and the test goes on without it. */
const DRIVE_LIMIT_MS = 2 * HUNG_ANSWER_MS + RESULT_RETURN_MS;

/** Awaits `work`, moving faked time on while it waits: a late answer comes only with time. */
export async function drive(work: Promise<unknown>): Promise<void> {
  let done = false;
  const settled = () => (done = true);
  work.then(settled, settled);
  await vi.advanceTimersByTimeAsync(0);
  for (let waited = 0; !done && waited < DRIVE_LIMIT_MS; waited += DRIVE_STEP_MS) await vi.advanceTimersByTimeAsync(DRIVE_STEP_MS);
  if (done) await work;
}

/** `answer`, given only once `held` settled. */
function after<T>(answer: Promise<T>, held: Promise<unknown>): Promise<T> {
  return answer.then(
    (value) => held.then(() => value),
    (error: unknown) => held.then(() => Promise.reject(error)),
  );
}

/** One enumerated run's plan, its record of calls and what the checks need to know of them. */
export class Faults {
  readonly calls: Call[] = [];
  /** Sites whose calls answered at once, not a promise: a refusal of them throws. Learnt by every run. */
  readonly syncSites = SYNC_SITES;
  /** Calls are numbered and planned for only once the scenario's turn begins. */
  armed = false;
  lifted = false;
  /** The call at which the plan acted, once it did. */
  struck = false;
  /** Refusals made so far. */
  refusals = 0;
  /** A staff operation runs: the calls made meanwhile are staff's, not the turn's. */
  staffAtWork = false;
  /** When the last late answer came (or comes). */
  lateUntil = 0;
  /** Failures of the turn's own calls the plan did not cause, made after the lift. */
  readonly failuresAfterLift: string[] = [];
  onKill: () => void = () => {};
  onAct: (action: Action) => Promise<void> = async () => {};
  step: () => TurnStep | 'none' = () => 'none';

  constructor(readonly plan: Plan) {}

  /** Whether a refusal of the plan covers a call of `dependency` numbered `index`. */
  private refuses(index: number, dependency: Dependency): boolean {
    const { plan } = this;
    if (plan.kind !== 'refuse') return false;
    if (index === plan.at) return true;
    if (!this.struck || plan.mode === 'once' || dependency !== this.calls[plan.at]!.dependency) return false;
    return plan.mode === 'good' || !this.lifted;
  }

  /** A call passed through; a site that answers at once is noted as one. */
  private answer(site: string, run: () => unknown): unknown {
    let result: unknown;
    try {
      result = run();
    } catch (error) {
      this.syncSites.add(site);
      throw error;
    }
    if (!(result instanceof Promise)) this.syncSites.add(site);
    return result;
  }

  /** Refusals still standing: a refusal for good never lifts. */
  get refusing(): boolean {
    return this.plan.kind === 'refuse' && this.struck && (this.plan.mode === 'good' || (this.plan.mode === 'lifted' && !this.lifted));
  }

  call(dependency: Dependency, site: string, write: boolean, alive: () => boolean, run: () => unknown): unknown {
    if (!alive()) {
      // A killed page does nothing more.
      if (this.syncSites.has(site)) throw new Error('killed');
      return never();
    }
    if (!this.armed) return this.answer(site, run);
    const index = this.calls.length;
    const call: Call = { dependency, site, step: this.step(), write, staff: this.staffAtWork, sync: this.syncSites.has(site) };
    this.calls.push(call);
    const { plan } = this;
    const planned = plan.kind !== 'none' && plan.at === index;
    if (this.refuses(index, dependency)) {
      // A person acts while the refusal stands.
      if (planned && plan.kind === 'refuse' && plan.act) queueMicrotask(() => void this.onAct(plan.act!));
      this.struck = true;
      this.refusals += 1;
      const refusal = refusalBy(dependency);
      if (call.sync) throw refusal;
      return Promise.reject(refusal);
    }
    if (planned && plan.kind === 'kill' && plan.when === 'before') {
      this.struck = true;
      this.onKill();
      return never();
    }
    if (planned && plan.kind === 'delay' && plan.delay === 'hung') {
      this.struck = true;
      this.lateUntil = Date.now() + HUNG_ANSWER_MS;
      // A person acts while the call hangs.
      if (plan.act) queueMicrotask(() => void this.onAct(plan.act!));
      return new Promise((_resolve, reject) => setTimeout(() => reject(refusalBy(dependency)), HUNG_ANSWER_MS));
    }
    // A person acts while the call is under way: it answers once they are done, or as a slow call would.
    let held: Promise<unknown> | null = null;
    if (planned && plan.kind === 'delay') {
      this.struck = true;
      this.lateUntil = Date.now() + SLOW_ANSWER_MS;
      held = pause(SLOW_ANSWER_MS);
    }
    // A refusal of the plan passed on is not the turn's own failure.
    const noteFailure = (error: unknown) => {
      const text = error instanceof Error ? error.message : String(error);
      if (call.staff || !this.lifted || (dependency !== 'turn' && dependency !== 'service') || REFUSALS.has(text)) return;
      this.failuresAfterLift.push(`${site}: ${text}`);
    };
    let result: unknown;
    try {
      result = run();
    } catch (error) {
      this.syncSites.add(site);
      call.sync = true;
      noteFailure(error);
      if (planned && plan.kind === 'act') queueMicrotask(() => void this.onAct(plan.action));
      throw error;
    } finally {
      if (planned && plan.kind === 'act') {
        this.struck = true;
        this.lateUntil = Date.now() + SLOW_ANSWER_MS;
      }
    }
    if (!(result instanceof Promise)) {
      this.syncSites.add(site);
      call.sync = true;
      // A call answered at once: the person acts right after what made it.
      if (planned && plan.kind === 'act') queueMicrotask(() => void this.onAct(plan.action));
      return result;
    }
    // The call is made; the person acts before its answer comes.
    if (planned && plan.kind === 'act') held = Promise.race([this.onAct(plan.action), pause(SLOW_ANSWER_MS)]);
    const answered = held === null ? result : after(result, held);
    const settled = answered.catch((error: unknown) => {
      noteFailure(error);
      throw error;
    });
    if (planned && plan.kind === 'kill') {
      return settled.then(() => {
        this.struck = true;
        this.onKill();
        return never();
      });
    }
    return settled;
  }
}

/** The page's module-level stores, recorded while a run listens: the operation guard and the delivery statuses. */
export function recordModuleStores(): void {
  const { begin, run } = operationGuard;
  vi.spyOn(operationGuard, 'begin').mockImplementation((kind) => moduleCall('guard', `guard.begin ${kind ?? 'asked'}`, () => begin(kind)) as Release);
  vi.spyOn(operationGuard, 'run').mockImplementation(
    (work, kind) => moduleCall('guard', `guard.run ${kind ?? 'asked'}`, () => run(work, kind)) as Promise<never>,
  );
  const getState = deliveryStatusStore.getState;
  vi.spyOn(deliveryStatusStore, 'getState').mockImplementation(() => {
    const state = getState();
    return {
      ...state,
      setDeliveryStatus: (key, status) => moduleCall('statuses', 'statuses.setDeliveryStatus', () => state.setDeliveryStatus(key, status)),
      markDeliveryAvailable: (key) => moduleCall('statuses', 'statuses.markDeliveryAvailable', () => state.markDeliveryAvailable(key)),
    } as DeliveryStatusState;
  });
}

/** The memory store's view for the page's own work is the store itself: taking it is no call into the disk. */
const STORE_VIEWS = new Set(['inBackground']);

/** `target` with every method call recorded under `dependency` and subject to `faults`. */
export function wrap<T extends object>(target: T, dependency: Dependency, faults: Faults, alive: () => boolean): T {
  const wrapped: T = new Proxy(target, {
    get(object, property) {
      const value: unknown = Reflect.get(object, property, object);
      if (typeof value !== 'function' || typeof property !== 'string' || property === 'constructor') return value;
      if (dependency === 'store' && STORE_VIEWS.has(property)) return () => wrapped;
      return (...args: unknown[]) => {
        const { site, write } =
          dependency === 'store' ? storeSite(property, args) : { site: `${dependency}.${property}`, write: false };
        return faults.call(dependency, site, write, alive, () => (value as (...a: unknown[]) => unknown).apply(object, args));
      };
    },
  });
  return wrapped;
}

/** What a run saw happen, for the checks. */
export interface Observations {
  /** Every ticket sent to the printer: the sale or order it was of, when, and its place among the events. */
  prints: { key: string; at: number; event: number }[];
  /** Every delivery of a result's ticket asked for: its key and its place among the events. */
  deliveries: { key: string; event: number }[];
  /** Every time a result came to show: its key and when. */
  shows: { key: string; at: number }[];
  /** When each result was first shown. */
  firstShown: Map<string, number>;
  /** When each result's customer left it (their press, its return, staff leaving terminal mode over it), as an event. */
  left: Map<string, number>;
  /** When each result's leave was on record (the turn went on to the next order). */
  leaveStored: Map<string, number>;
  /** Records of sales deleted while their sale was stored. */
  deletedOwed: string[];
  /** Staff operations refused, with why. */
  staffBroken: string[];
  /** Terminal mode came back on by itself after staff left it. */
  staffUndone: boolean;
  /** Results that came to show over a customer's order, and any older than their return when they did. */
  shownOverOrder: string[];
  shownPastReturn: string[];
  /** Right PINs typed to leave terminal mode: when, when it was left (null: not yet), what refused it. */
  exits: { page: Page; at: number; out: number | null; refused: string | null }[];
  /** Window closes asked for: when, and when the window went (null: it stayed). */
  closes: { page: Page; at: number; closed: number | null }[];
  /** Texts a customer's screen gave that are none of the customer's. */
  customerTexts: string[];
}

/** The order a result is of. */
function resultOrderId(result: CheckoutCompletion): string | null {
  if (result.kind === 'paid') return result.sale.order.id;
  if (result.kind === 'counter') return result.order.id;
  if (result.kind === 'recovery') return result.record.localOrderId;
  return null;
}

/** The key a result's ticket is known by. */
export function resultKey(result: CheckoutCompletion | null): string | null {
  if (result?.kind === 'paid') return result.sale.id;
  if (result?.kind === 'counter') return result.order.id;
  if (result?.kind === 'recovery') return result.record.localOrderId;
  return null;
}

function ticket(preview: string): ThermalTicket {
  return { data: new Uint8Array([27, 64]), preview, encoding: 'cp850', columns: 42 } as ThermalTicket;
}

/** A live terminal on the paired device, its PIN set, not yet in terminal mode. */
export function initialSnapshot(): WorkspaceSnapshot {
  return parseRecord(
    workspaceSnapshotSchema,
    testSnapshot({
      mode: 'live',
      actor: ACTOR,
      catalogOverrides: [LATTE],
      nextOrderNumber: 10,
      orvixDeviceDocumentId: DEVICE_DOCUMENT,
    }),
  );
}

type AppMode = Pick<AppModeState, 'activeWorkspace' | 'entry' | 'switching' | 'mode' | 'epoch'>;

/** One start of the program: everything a kill loses. */
export interface Page {
  alive: boolean;
  workspace: Workspace;
  adapter: FakeAdapter;
  session: ReturnType<typeof createServiceSessionStore>;
  lock: OperatorLock;
  /** The hold of a terminal that cannot save, over the same disk. */
  saveHold: SaveHold;
  turn: CustomerTurn;
  /** The ordering screen's services, as the turn and the screen call them. */
  services: OrderingServices;
  appMode: StoreApi<AppMode>;
  /** The ordering screen shows (terminal mode is on). */
  mounted: boolean;
  /** A press on the screen: its idle time starts afresh. */
  touch(): void;
  stop(): void;
}

export interface TerminalOptions {
  printerAway?: boolean;
}

/** The disk a terminal keeps across starts, and its starts. */
export class Terminal {
  readonly disk = new MemoryScopedStorage();
  readonly seen: Observations = {
    prints: [],
    deliveries: [],
    shows: [],
    firstShown: new Map(),
    left: new Map(),
    leaveStored: new Map(),
    deletedOwed: [],
    staffBroken: [],
    staffUndone: false,
    shownOverOrder: [],
    shownPastReturn: [],
    exits: [],
    closes: [],
    customerTexts: [],
  };
  /** Staff left terminal mode with the PIN and have not opened it again. */
  staffOut = false;
  /** Since staff left, terminal mode was seen off: seen on again, it came back by itself. */
  private seenOff = false;
  private events = 0;
  /** Staff typed the PIN to leave terminal mode at least once. */
  staffLeft = false;
  page!: Page;
  /** Pages of other workspaces of the same user, over the same disk. */
  readonly others: Page[] = [];
  killed = false;
  /** Staff operations given up while a refusal stood. */
  private readonly unfinished: { name: string; operation: () => Promise<void> }[] = [];
  /** Settles (never) and rejects once the program is killed: what awaited the dead page stops there. */
  private readonly death: Promise<never>;
  private die: (reason: Error) => void = () => {};
  recoveryOf: string | null = null;
  /** When the plan had a person act, once it did. */
  actedAt: number | null = null;
  /** The native bridge over the same disk, for what the page reaches through it rather than through a store it was given. */
  private readonly bridge: FakeShell;

  constructor(
    readonly faults: Faults,
    readonly options: TerminalOptions = {},
  ) {
    this.death = new Promise<never>((_resolve, reject) => (this.die = reject));
    this.death.catch(() => {});
    faults.step = () => (this.page?.alive ? this.page.turn.store.getState().step : 'none');
    faults.onKill = () => this.kill();
    faults.onAct = (action) => {
      this.actedAt = Date.now();
      return this.act(action).catch(() => {});
    };
    routeModuleCalls((store, site, run) => faults.call(store as ModuleStore, site, false, () => true, run));
    this.watchDeletions();
    const native = memoryScopedState(this.disk.texts);
    this.bridge = installFakeShell((command, args) => {
      const { site, write } = bridgeSite(command, args);
      // The bridge answers later, never at once, as the native program does.
      return faults.call('store', site, write, () => this.page?.alive ?? false, async () => native(command, args));
    });
  }

  /** Deletions of print-once records are checked against the stored workspace as they are made. */
  private watchDeletions(): void {
    const disk = this.disk;
    const saveMany = disk.saveMany.bind(disk);
    disk.saveMany = async (writes) => {
      await saveMany(writes);
      for (const { key, envelope, expectedRevision } of writes) {
        if (envelope !== null || expectedRevision === 0) continue;
        if (!key.startsWith(RECEIPT_DELIVERY_PREFIX) && !key.startsWith(COUNTER_DELIVERY_PREFIX)) continue;
        const sale = this.storedSales().find((stored) => key.includes(stored.id));
        if (sale) this.seen.deletedOwed.push(key);
      }
    };
  }

  /** The sales the stored workspace holds now, from its rows of sales. */
  storedSales(): Sale[] {
    return [...this.disk.texts]
      .filter(([key]) => key.startsWith(LIVE_WORKSPACE_KEY_PREFIX) && key.includes('|sales:'))
      .flatMap(([, text]) => (JSON.parse(text) as { data: { sales: Sale[] } }).data.sales);
  }

  /** A start: loads the stored workspace and the lock, and shows the ordering screen while terminal mode is on. */
  async start(): Promise<Page> {
    const page = this.open();
    this.page = page;
    await page.workspace.initialize();
    await page.lock.initialize();
    return page;
  }

  /**
   * The program starts again over the same disk. A load refused is tried again every second, as staff
   * would from the start's error screen.
   */
  async restart(): Promise<void> {
    // A new start knows nothing of a leave it may not have stored.
    this.staffOut = this.seenOff = false;
    this.stopPages();
    const page = this.open();
    this.page = page;
    const boot = async () => {
      if (!page.alive) return;
      try {
        await page.workspace.initialize();
        await page.lock.initialize();
      } catch {
        setTimeout(() => void boot(), BOOT_RETRY_MS);
      }
    };
    await boot();
  }

  /** The checkout's delivery of a result's ticket, as it makes it once the result shows. */
  deliver(completion: CheckoutCompletion): void {
    const snapshot = this.page.workspace.store.getState().snapshot!;
    void this.page.services.deliverResult(completion, snapshot).catch(() => {});
  }

  /** Another workspace of the same user, loaded now, with its own work between customers. */
  async openOther(): Promise<Page> {
    const page = this.open(false);
    this.others.push(page);
    await page.workspace.initialize();
    return page;
  }

  private open(screen = true): Page {
    const faults = this.faults;
    const state = { alive: true };
    const alive = () => state.alive;
    const disk = wrap(this.disk, 'store', faults, alive);
    const session = createServiceSessionStore();
    session.setState({
      ...connectedSession(),
      registers: [{ documentId: 'r1', name: 'Caja 1', code: 'C1', active: true, branchDocumentId: 'b1' }],
    } as never);
    const adapter = createFakeAdapter({ isOrvixDevice: true });
    adapter.answer('actor', () => ({ ...ACTOR }));
    adapter.answer('checkout', (order: { lines: { product: { priceCents: number }; quantity: number }[] }) => {
      const total = order.lines.reduce((sum, line) => sum + line.product.priceCents * line.quantity, 0);
      return { documentId: `srv-${testUuid()}`, orderNumber: 'A-17', totalCents: total, paidCents: total, raw: {} };
    });
    adapter.answer('submitOrvixToCounter', (order: Order) => ({
      ...order,
      orvix: { ...order.orvix!, remoteHandoff: { documentId: 'handoff-doc-1', folio: 'M-0042', requestedTotalCents: 7_500, status: 'pending' } },
    }));
    adapter.answer('reconcileOrvixRecovery', (orderId: string) => (orderId === this.recoveryOf ? recoveryRecord(orderId) : null));
    const service = wrap(adapter, 'service', faults, alive);
    const workspace = new Workspace(
      new LiveWorkspaceRepository(testScope(), disk),
      initialSnapshot,
      service,
      printOnceSweep(disk, () => session.getState().scope?.tenantDocumentId ?? null),
    );
    const appMode = createStore<AppMode>()(() => ({ activeWorkspace: workspace, entry: 'pos', switching: false, mode: 'live', epoch: 1 }) as AppMode);
    const lock = createOperatorLock({
      storage: disk,
      crypto: quickCrypto,
      context: () => computeLockContext({ appMode: appMode as never, service: { store: session, isOrvixDevice: true } as never, closeModal: () => {} }),
    });
    const printer = wrap(
      {
        print: async (_configuration: PrinterConfiguration, sent: ThermalTicket) => {
          if (this.options.printerAway) throw new Error(REFUSAL_TEXTS.printer);
          this.seen.prints.push({ key: sent.preview, at: Date.now(), event: this.event() });
          return { bytesSent: sent.data.length, endpoint: 'tcp://printer' };
        },
      },
      'printer',
      faults,
      alive,
    );
    const deliveries = createReceiptDeliveries({
      storage: disk,
      guard: operationGuard,
      printerConfiguration: () => NETWORK_PRINTER,
      recordDispatch: () => {},
      print: (configuration, sent) => printer.print(configuration, sent),
      statuses: deliveryStatusStore,
      activeWorkspace: () => appMode.getState().activeWorkspace as Workspace,
      client: { store: session } as never,
      prepareSaleNoteTicket: async (sale) => ticket(sale.id),
      prepareCounterThermalTicket: async (input) => ticket(input.order.id),
      buildReceiptDocument: async () => ({ base64: 'JVBERi0=', fileName: 'r.pdf', title: 'r', source: 'demo' as const }),
    });
    const saveHold = wrap(createSaveHold(disk), 'hold', faults, alive);
    const ordering = createOrderingServices(deliveries, createStaffReview(disk));
    const { deliverResult } = ordering;
    ordering.deliverResult = (completion, snapshot) => {
      const key = resultKey(completion);
      if (key !== null) this.seen.deliveries.push({ key, event: this.event() });
      return deliverResult(completion, snapshot);
    };
    const services = wrap(ordering, 'turn', faults, alive);
    const turnWorkspace = wrap(workspace, 'turn', faults, alive);
    const turn = createCustomerTurn(turnWorkspace, services, () => alive() && appMode.getState().activeWorkspace === workspace);
    const page: Page = {
      get alive() {
        return state.alive;
      },
      set alive(value) {
        state.alive = value;
      },
      workspace,
      adapter,
      session,
      lock,
      saveHold,
      turn,
      services,
      appMode,
      mounted: false,
      touch: () => {},
      stop: () => {},
    };
    if (screen) {
      const stopScreen = this.screen(page, turnWorkspace);
      const stopWatch = this.pairingWatch(page, turnWorkspace, alive);
      page.stop = () => {
        stopWatch();
        stopScreen();
      };
    }
    return page;
  }

  /**
   * The ordering screen's use of the turn while terminal mode is on: the start's look once mounted, the
   * owed ticket's retries, a next order whenever it stands on none, the 60 s return of a result, and the
   * keep-warm read of its services while no one presses.
   */
  private screen(page: Page, owner: object): () => void {
    const { workspace, turn, services } = page;
    let detach: (() => void) | null = null;
    let lastActivity = Date.now();
    let orderOnScreen: string | null = null;
    let timer: ReturnType<typeof setInterval> | null = null;
    let warmTimer: ReturnType<typeof setInterval> | null = null;
    page.touch = () => (lastActivity = Date.now());
    const idle = () => {
      const snapshot = workspace.store.getState().snapshot;
      return turn.store.getState().result === null && (snapshot?.currentOrder.lines.length ?? 1) === 0;
    };
    const mount = () => {
      page.mounted = true;
      void turn.resume(idle).catch(() => {});
      detach = turn.attach();
      timer = setInterval(() => {
        const { step, result } = turn.store.getState();
        if (step === 'result' && workspace.store.getState().pending === 0 && Date.now() - lastActivity > RESULT_RETURN_MS) {
          this.leave(result);
        }
      }, IDLE_TICK_MS);
      warmTimer = setInterval(() => {
        // The screen's own rule, so a change to it is enumerated too.
        if (!keepWarmDue(Date.now(), lastActivity, workspace.store.getState().pending)) return;
        void services.keepWarm().catch(() => {});
      }, KEEP_WARM_EVERY_MS);
    };
    const unmount = () => {
      page.mounted = false;
      detach?.();
      if (timer !== null) clearInterval(timer);
      if (warmTimer !== null) clearInterval(warmTimer);
      detach = timer = warmTimer = null;
    };
    const follow = () => {
      if (!page.alive) return;
      const snapshot = workspace.store.getState().snapshot;
      // Each new order starts the idle time afresh.
      const orderId = snapshot?.currentOrder.id ?? null;
      if (orderId !== orderOnScreen) {
        orderOnScreen = orderId;
        lastActivity = Date.now();
      }
      const inTerminalMode = snapshot?.orvixSession !== undefined;
      if (this.staffOut && !inTerminalMode) this.seenOff = true;
      if (this.staffOut && this.seenOff && inTerminalMode) this.seen.staffUndone = true;
      // The shell draws the ordering screen only once the lock, read, says terminal mode is on and entered.
      const lock = page.lock.store.getState();
      const shown = inTerminalMode && lock.initialized && lock.active && lock.phase === 'ready';
      if (shown && !page.mounted) mount();
      if (!shown && page.mounted) unmount();
      const { step } = turn.store.getState();
      if (page.mounted && snapshot && snapshot.currentOrder.orvix === undefined && snapshot.currentOrder.lines.length === 0 && step !== 'result' && step !== 'leaving') {
        turn.needNextOrder();
      }
    };
    let shown: CheckoutCompletion | null = null;
    const watchTurn = turn.store.subscribe(({ step, result, finishedAt }) => {
      const key = resultKey(result);
      if ((step === 'result' || step === 'leaving') && key !== null && result !== shown) {
        shown = result;
        const now = Date.now();
        lastActivity = now;
        this.seen.shows.push({ key, at: now });
        if (!this.seen.firstShown.has(key)) this.seen.firstShown.set(key, now);
        const order = workspace.store.getState().snapshot?.currentOrder;
        if (order && order.lines.length > 0 && order.id !== resultOrderId(result!)) this.seen.shownOverOrder.push(key);
        const finished = Math.min(this.seen.firstShown.get(key)!, finishedAt ?? now);
        if (now - finished >= RESULT_RETURN_MS) this.seen.shownPastReturn.push(key);
      }
      if (step === 'next' && key !== null && !this.seen.leaveStored.has(key)) this.seen.leaveStored.set(key, Date.now());
      // The result going starts the idle time afresh, as a new one does.
      if (step === 'ordering' && shown !== null) {
        shown = null;
        lastActivity = Date.now();
      }
      follow();
    });
    const watchWorkspace = workspace.store.subscribe(follow);
    const watchLock = page.lock.store.subscribe(follow);
    follow();
    return () => {
      unmount();
      watchTurn();
      watchWorkspace();
      watchLock();
      publishRefusal(owner, null);
    };
  }

  /**
   * The paired terminal's watch, as its root runs it every minute: the device's context read as the page's
   * own work, then, between customers, the catalogue refreshed as the page's own work.
   */
  private pairingWatch(page: Page, workspace: Workspace, alive: () => boolean): () => void {
    page.adapter.answer('refresh', () => ({ products: [LATTE], customers: [], settings: initialSnapshot().settings }));
    const device = wrap({ context: async (_kind: OperationKind) => ({}) }, 'service', this.faults, alive);
    const watch = createPairingWatch({
      fetchContext: (kind) => device.context(kind),
      // The harness's service is always paired: a refused read's block is the service client's to show.
      service: { verifyOrvixDeviceContext: () => {}, blockOrvixDevice: () => {} },
      guard: operationGuard,
      lock: page.lock,
      workspace: () => workspace,
      document: NO_DIALOGS,
    });
    const timer = setInterval(() => void watch.verifyPairingTick(), PAIRING_CHECK_INTERVAL_MS);
    return () => {
      watch.stop();
      clearInterval(timer);
    };
  }

  /** The customer leaves the result showing (their press or its return); nothing when none shows. */
  leave(result: CheckoutCompletion | null): void {
    const key = resultKey(result);
    if (key !== null && !this.seen.left.has(key)) this.seen.left.set(key, this.event());
    void this.page.turn.leave();
  }

  /** The program dies: its page does nothing more, what it kept in memory is gone, and it starts again. */
  kill(): void {
    this.killed = true;
    this.stopPages();
    this.die(new Error('killed'));
    const { plan } = this.faults;
    setTimeout(() => void this.restart(), plan.kind === 'kill' ? plan.restartAfter : RESTART_AFTER_MS);
  }

  /** The next event's place: what happened in one moment of faked time still comes in order. */
  private event(): number {
    this.events += 1;
    return this.events;
  }

  /** The run is over: its pages do nothing more and leave nothing running. */
  end(): void {
    this.stopPages();
    this.bridge.remove();
  }

  private stopPages(): void {
    for (const page of [this.page, ...this.others]) {
      page.alive = false;
      page.stop();
    }
    dropTimers();
    operationGuard.store.setState({ active: 0, background: 0, maintenance: false });
    deliveryStatusStore.setState({ entries: new Map() });
  }

  /**
   * Staff leave terminal mode with the PIN. A result showing goes with it: its customer is gone, and staff
   * were there, so it is left as if its leave were on record.
   */
  async staffLeave(): Promise<void> {
    // Already out (staff left meanwhile): nothing to leave. A lock not read yet is read by the leave.
    const { initialized, active } = this.page.lock.store.getState();
    if (initialized && !active) return;
    const key = resultKey(this.page.turn.store.getState().result);
    const [at, event] = [Date.now(), this.event()];
    this.staffLeft = true;
    await this.staff('unlock', async () => {
      await this.page.lock.unlock(PIN);
      this.staffOut = true;
      this.staffLeftOver(key, at, event);
    });
  }

  /** Staff left terminal mode over result `key` (at `at`, as event `event`): its customer is gone, its leave on record. */
  private staffLeftOver(key: string | null, at: number, event: number): void {
    if (key === null) return;
    if (!this.seen.left.has(key)) this.seen.left.set(key, event);
    if (!this.seen.leaveStored.has(key)) this.seen.leaveStored.set(key, at);
  }

  /** Staff carry out, once the refusal is lifted, the operations a standing refusal made them give up. */
  async finishStaff(): Promise<void> {
    const unfinished = this.unfinished.splice(0);
    for (const { name, operation } of unfinished) await this.staff(name, operation);
  }

  /** Staff authorise help with the current order with the PIN, staying in terminal mode. */
  async pinAssist(orderId: string): Promise<void> {
    await this.staff('assist', async () => {
      // The PIN dialog reads the lock again first, as after any refused save of it.
      await this.page.lock.initialize();
      this.page.lock.requestAssistance(orderId);
      await this.page.lock.authorizeAssistance(PIN, orderId);
    });
  }

  /** Staff open terminal mode again. */
  async staffEnter(): Promise<void> {
    await this.staff('enter', () => {
      this.staffOut = this.seenOff = false;
      return this.page.lock.enter();
    });
  }

  /** A person acts on the page showing now. */
  async act(action: Action): Promise<void> {
    if (!this.page.alive) return;
    if (CUSTOMER_PRESSES.has(action)) this.page.touch();
    if (action === 'exit') await this.pinExit();
    else if (action === 'close') await this.close();
    else if (action === 'assist') await this.assist();
    else if (action === 'another') this.leave(this.page.turn.store.getState().result);
    else if (await this.menuShows()) await (action === 'tap' ? this.tap() : this.pay());
  }

  /** A customer who comes to the screen waits a moment for the menu; answers whether it showed. */
  private async menuShows(): Promise<boolean> {
    for (let waited = 0; !this.customerMenu(); waited += CUSTOMER_LOOK_MS) {
      if (waited >= CUSTOMER_WAIT_MS || !this.page.alive) return false;
      await pause(CUSTOMER_LOOK_MS);
    }
    return true;
  }

  /** Staff type the right PIN once to leave terminal mode; answers whether it was left. */
  private async pinExit(): Promise<boolean> {
    const { page } = this;
    if (!page.lock.store.getState().active) return true;
    const key = resultKey(page.turn.store.getState().result);
    const event = this.event();
    const exit = { page, at: Date.now(), out: null as number | null, refused: null as string | null };
    this.seen.exits.push(exit);
    this.staffLeft = true;
    try {
      await page.lock.unlock(PIN);
    } catch (error) {
      // A page killed meanwhile refused nothing.
      if (page.alive) exit.refused = errorMessage(error);
      return false;
    }
    if (page.lock.store.getState().active) return false;
    exit.out = Date.now();
    this.staffOut = true;
    this.staffLeftOver(key, exit.at, event);
    return true;
  }

  /**
   * The window's close as the close guard decides it: terminal mode asks for the PIN first; then the window
   * goes once no save staff would lose runs, staff pressing close again meanwhile. The program then starts again.
   */
  private async close(): Promise<void> {
    const { page } = this;
    // Until the lock is read the window stays, and no PIN is asked for yet.
    if (!page.lock.store.getState().initialized) return;
    if (lockedForClose(page.lock.store.getState()) && !(await this.pinExit())) return;
    const close = { page, at: Date.now(), closed: null as number | null };
    this.seen.closes.push(close);
    for (;;) {
      if (!page.alive) return;
      const lock = page.lock.store.getState();
      if (!lockedForClose(lock) && !saveHoldsClose(lock, page.workspace.store.getState())) break;
      if (Date.now() - close.at >= PIN_EXIT_MS) return;
      await pause(CLOSE_AGAIN_MS);
    }
    close.closed = Date.now();
    this.kill();
  }

  /** Staff authorise help with the current order with the PIN; a refusal for the page's own work is a break. */
  private async assist(): Promise<void> {
    const { lock, workspace } = this.page;
    const orderId = workspace.store.getState().snapshot?.currentOrder.id;
    if (!orderId || lock.store.getState().phase !== 'ready') return;
    try {
      lock.requestAssistance(orderId);
      await lock.authorizeAssistance(PIN, orderId);
    } catch (error) {
      const text = errorMessage(error);
      if (text === WAIT_FOR_OPERATION_TEXT || text === WAIT_FOR_ORDER_TEXT) this.seen.staffBroken.push(`assist: ${text}`);
    }
  }

  /** The customer's menu shows: terminal mode on, no result, nothing refused, the terminal able to save. */
  private customerMenu(): boolean {
    const { lock, turn, workspace, saveHold } = this.page;
    const snapshot = workspace.store.getState().snapshot;
    const { step, refusal } = turn.store.getState();
    return (
      lock.store.getState().active &&
      step === 'ordering' &&
      refusal === null &&
      saveHold.store.getState().reason === null &&
      snapshot?.orvixSession !== undefined &&
      snapshot.currentOrder.orvix !== undefined
    );
  }

  /**
   * A customer's press as the ordering screen runs it: a failure shows in its alert unless the hold finds
   * that the terminal cannot save (the staff screen then shows). The alert must hold a customer's text.
   */
  private async press(work: () => Promise<unknown>): Promise<boolean> {
    try {
      await work();
      return true;
    } catch (failure) {
      if (await this.page.saveHold.judge(failure)) return false;
      const text = customerFailureText(failure);
      if (!CUSTOMER_TEXTS.includes(text)) this.seen.customerTexts.push(text);
      return false;
    }
  }

  /** A tap adds a latte to the customer's order. */
  private async tap(): Promise<boolean> {
    const { workspace } = this.page;
    const orderId = workspace.store.getState().snapshot!.currentOrder.id;
    return this.press(() => workspace.addOrvixProduct(LATTE, orderId));
  }

  /**
   * The customer pays by card (a latte first when their order is empty); the result shows and its ticket
   * is delivered. A refused charge is the checkout's to tell, with texts of its own.
   */
  private async pay(): Promise<void> {
    const page = this.page;
    if (page.workspace.store.getState().snapshot!.currentOrder.lines.length === 0 && !(await this.tap())) return;
    const orderId = page.workspace.store.getState().snapshot!.currentOrder.id;
    const sale = await page.workspace.complete(orderId, CARD, REUSED).catch(() => null);
    if (sale === null || !page.alive) return;
    const completion: CheckoutCompletion = { kind: 'paid', sale };
    page.turn.show(completion);
    this.deliver(completion);
  }

  /**
   * A staff operation, tried again every second while a refusal of the plan is what refused it, as staff
   * would. Any other refusal is a break, and so is one that says the page's own work is running.
   */
  private async staff(name: string, operation: () => Promise<void>): Promise<void> {
    for (let attempt = 1; ; attempt += 1) {
      const before = this.faults.refusals;
      this.faults.staffAtWork = true;
      try {
        await drive(Promise.race([operation(), this.death]));
        return;
      } catch (error) {
        if (this.killed) return;
        const text = error instanceof Error ? error.message : String(error);
        const ownWork = text === WAIT_FOR_OPERATION_TEXT || text === WAIT_FOR_ORDER_TEXT;
        if (ownWork || (this.faults.refusals === before && !this.faults.refusing)) {
          this.seen.staffBroken.push(`${name}: ${text}`);
          return;
        }
        if (attempt === STAFF_TRIES) {
          this.unfinished.push({ name, operation });
          return;
        }
        this.faults.staffAtWork = false;
        await vi.advanceTimersByTimeAsync(STAFF_RETRY_MS);
      } finally {
        this.faults.staffAtWork = false;
      }
    }
  }
}

function recoveryRecord(localOrderId: string) {
  return {
    id: testUuid(),
    localOrderId,
    remoteOrderDocumentId: 'order-doc-1',
    orderNumber: 'A-12',
    totalCents: 7_500,
    outcome: 'canceledPos' as const,
    remoteStatus: 'cancelled',
    paymentReviewRequired: true,
    paymentState: 'noneRecorded' as const,
    recordedPaymentCents: 0,
    paymentDocumentIds: [],
    terminalIntentKeys: [],
    createdAt: '2025-03-01T12:00:00.000Z',
    observedAt: '2025-03-01T12:00:00.000Z',
  };
}

export { LATTE, recoveryRecord, STAFF_REVIEW_PREFIX };
