// A terminal run over the real code a customer's turn stands on (workspace, turn, deliveries, staff review,
// operator lock) with the memory store, the fake live adapter and a printer stand-in. Every call into a
// dependency goes through one Proxy that records it and can refuse it, or kill the program as it writes.
import { vi } from 'vitest';
import { createStore, type StoreApi } from 'zustand/vanilla';
import { parseRecord, workspaceSnapshotSchema, type Order, type Sale, type WorkspaceSnapshot } from '../../../domain';
import { product, testUuid } from '../../../domain/testData';
import { printOnceSweep } from '../../../liveWorkspace/printOnceRecords';
import { computeLockContext, createOperatorLock, WAIT_FOR_OPERATION_TEXT, WAIT_FOR_ORDER_TEXT, type OperatorLock } from '../../../operatorLock';
import { quickCrypto } from '../../../operatorLock/testing';
import {
  COUNTER_DELIVERY_PREFIX,
  createReceiptDeliveries,
  defaultPrinterConfiguration,
  deliveryStatusStore,
  RECEIPT_DELIVERY_PREFIX,
  STAFF_REVIEW_PREFIX,
  type PrinterConfiguration,
  type ThermalTicket,
} from '../../../printing';
import { connectedSession } from '../../../printing/testing';
import { createServiceSessionStore, LIVE_WORKSPACE_KEY_PREFIX, LiveWorkspaceRepository } from '../../../service';
import { MemoryScopedStorage, testScope } from '../../../service/testing';
import { operationGuard, type AppModeState } from '../../../shell';
import { Workspace } from '../../../workspace';
import { createFakeAdapter, type FakeAdapter } from '../../../workspace/testing/fakeAdapter';
import { testSnapshot } from '../../../workspace/testing/snapshots';
import { createStaffReview } from '../../checkout';
import type { CheckoutCompletion } from '../../checkout';
import { createCustomerTurn, type CustomerTurn, type TurnServices, type TurnStep } from '../customerTurn';
import { IDLE_TICK_MS, RESULT_RETURN_MS } from '../idleClock';
import { createOrderingServices } from '../orderingServices';
import { publishRefusal } from '../resultHold';

/** What a dependency says when it refuses: each a staff text, never one for a customer's screen. */
export const REFUSAL_TEXTS = {
  store: 'El disco de este equipo está lleno: libera espacio en el disco.',
  service: 'Reconecta Quolvane antes de utilizar Orvix.',
  printer: 'La impresora no responde.',
  turn: 'El estado local no respondió.',
} as const;
export type Dependency = keyof typeof REFUSAL_TEXTS;
const REFUSALS = new Set<string>(Object.values(REFUSAL_TEXTS));

/** How a recorded call is refused: that call alone, every call of its dependency until lifted, or for good. */
export type RefusalMode = 'once' | 'lifted' | 'good';
/** A kill comes as a write is asked for (before it is applied) or once it is applied (after). */
export type KillPoint = 'before' | 'after';
export type Plan = { kind: 'none' } | { kind: 'refuse'; at: number; mode: RefusalMode } | { kind: 'kill'; at: number; when: KillPoint };

export interface Call {
  dependency: Dependency;
  /** The method and, for the store, the kinds of keys it touched. */
  site: string;
  /** The turn's step when the call was made; "none" before any turn exists. */
  step: TurnStep | 'none';
  /** A store call that wrote. */
  write: boolean;
}

export const PIN = '258046';
const LATTE = product({ id: 'latte', name: 'Latte', priceCents: 7_500, stock: 50 });
const NETWORK_PRINTER = { ...defaultPrinterConfiguration, mode: 'tcp', host: '192.168.1.50', autoPrint: true } as PrinterConfiguration;
const DEVICE_DOCUMENT = 'device-doc-1';
/** How many times staff try an operation a refusal stopped, a second apart. */
const STAFF_TRIES = 15;
const STAFF_RETRY_MS = 1_000;
/** How long a killed program takes to start again. */
const RESTART_AFTER_MS = 1_000;
/** How often a refused load is tried again after a start. */
const BOOT_RETRY_MS = 1_000;
const ACTOR = { id: '7', name: 'Ana', role: 'ventas' } as const;

/** The kind of a stored key: its text up to the first separator. */
function keyKind(key: string): string {
  return /^[^|:]*/.exec(key)![0];
}

function storeSite(method: string, args: unknown[]): { site: string; write: boolean } {
  const keys =
    method === 'saveMany'
      ? (args[0] as { key: string }[]).map((write) => write.key)
      : typeof args[0] === 'string'
        ? [args[0]]
        : [];
  const kinds = [...new Set(keys.map(keyKind))].sort().join('+');
  return { site: kinds === '' ? method : `${method} ${kinds}`, write: method === 'save' || method === 'saveMany' || method === 'delete' };
}

/** Drops every pending timer; the faked clock keeps its time, which clearing alone would set back. */
export function dropTimers(): void {
  const now = Date.now();
  vi.clearAllTimers();
  vi.setSystemTime(now);
}

const SYNC_SITES = new Set<string>();

const never = () => new Promise<never>(() => {});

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
  /** Failures of the turn's own calls the plan did not cause, made after the lift. */
  readonly failuresAfterLift: string[] = [];
  onKill: () => void = () => {};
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
    if (!this.armed || this.staffAtWork) {
      // Not the turn's own call: never a case of its own, but refused while a refusal stands.
      if (this.armed && this.refusing && dependency === this.calls[(this.plan as { at: number }).at]!.dependency) {
        this.refusals += 1;
        throw new Error(REFUSAL_TEXTS[dependency]);
      }
      return this.answer(site, run);
    }
    const index = this.calls.length;
    this.calls.push({ dependency, site, step: this.step(), write });
    if (this.refuses(index, dependency)) {
      this.struck = true;
      this.refusals += 1;
      const refusal = new Error(REFUSAL_TEXTS[dependency]);
      if (this.syncSites.has(site)) throw refusal;
      return Promise.reject(refusal);
    }
    // A refusal of the plan passed on is not the turn's own failure.
    const noteFailure = (error: unknown) => {
      const text = error instanceof Error ? error.message : String(error);
      if (!this.lifted || (dependency !== 'turn' && dependency !== 'service') || REFUSALS.has(text)) return;
      this.failuresAfterLift.push(`${site}: ${text}`);
    };
    if (this.plan.kind === 'kill' && this.plan.at === index && this.plan.when === 'before') {
      this.struck = true;
      this.onKill();
      return never();
    }
    let result: unknown;
    try {
      result = run();
    } catch (error) {
      this.syncSites.add(site);
      noteFailure(error);
      throw error;
    }
    if (!(result instanceof Promise)) {
      this.syncSites.add(site);
      return result;
    }
    const settled = result.catch((error: unknown) => {
      noteFailure(error);
      throw error;
    });
    if (this.plan.kind === 'kill' && this.plan.at === index) {
      return settled.then(() => {
        this.struck = true;
        this.onKill();
        return never();
      });
    }
    return settled;
  }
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
  /** Every ticket sent to the printer: the sale or order it was of, and when. */
  prints: { key: string; at: number }[];
  /** Every time a result came to show: its key and when. */
  shows: { key: string; at: number }[];
  /** When each result was first shown. */
  firstShown: Map<string, number>;
  /** When each result's customer left it (their press, its return, staff leaving terminal mode over it). */
  left: Map<string, number>;
  /** When each result's leave was on record (the turn went on to the next order). */
  leaveStored: Map<string, number>;
  /** Records of sales deleted while their sale was stored. */
  deletedOwed: string[];
  /** Staff operations refused, with why. */
  staffBroken: string[];
  /** Terminal mode came back on by itself after staff left it. */
  staffUndone: boolean;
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
  turn: CustomerTurn;
  /** The turn's services, as the turn calls them. */
  services: TurnServices;
  appMode: StoreApi<AppMode>;
  /** The ordering screen shows (terminal mode is on). */
  mounted: boolean;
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
    shows: [],
    firstShown: new Map(),
    left: new Map(),
    leaveStored: new Map(),
    deletedOwed: [],
    staffBroken: [],
    staffUndone: false,
  };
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

  constructor(
    readonly faults: Faults,
    readonly options: TerminalOptions = {},
  ) {
    this.death = new Promise<never>((_resolve, reject) => (this.die = reject));
    this.death.catch(() => {});
    faults.step = () => (this.page?.alive ? this.page.turn.store.getState().step : 'none');
    faults.onKill = () => this.kill();
    this.watchDeletions();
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
          this.seen.prints.push({ key: sent.preview, at: Date.now() });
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
    const services = wrap(createOrderingServices(deliveries, createStaffReview(disk)), 'turn', faults, alive);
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
      turn,
      services,
      appMode,
      mounted: false,
      stop: () => {},
    };
    if (screen) page.stop = this.screen(page, turnWorkspace);
    return page;
  }

  /**
   * The ordering screen's use of the turn while terminal mode is on: the start's look once mounted, the
   * owed ticket's retries, a next order whenever it stands on none, the 60 s return of a result.
   */
  private screen(page: Page, owner: object): () => void {
    const { workspace, turn } = page;
    let detach: (() => void) | null = null;
    let lastActivity = Date.now();
    let timer: ReturnType<typeof setInterval> | null = null;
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
    };
    const unmount = () => {
      page.mounted = false;
      detach?.();
      if (timer !== null) clearInterval(timer);
      detach = timer = null;
    };
    const follow = () => {
      if (!page.alive) return;
      const snapshot = workspace.store.getState().snapshot;
      const inTerminalMode = snapshot?.orvixSession !== undefined;
      if (inTerminalMode && !page.mounted) mount();
      if (!inTerminalMode && page.mounted) unmount();
      const { step } = turn.store.getState();
      if (page.mounted && snapshot && snapshot.currentOrder.orvix === undefined && snapshot.currentOrder.lines.length === 0 && step !== 'result' && step !== 'leaving') {
        turn.needNextOrder();
      }
    };
    let shown: CheckoutCompletion | null = null;
    const watchTurn = turn.store.subscribe(({ step, result }) => {
      const key = resultKey(result);
      if ((step === 'result' || step === 'leaving') && key !== null && result !== shown) {
        shown = result;
        lastActivity = Date.now();
        this.seen.shows.push({ key, at: Date.now() });
        if (!this.seen.firstShown.has(key)) this.seen.firstShown.set(key, Date.now());
      }
      if (step === 'next' && key !== null && !this.seen.leaveStored.has(key)) this.seen.leaveStored.set(key, Date.now());
      if (step === 'ordering') shown = null;
      follow();
    });
    const watchWorkspace = workspace.store.subscribe(follow);
    follow();
    return () => {
      unmount();
      watchTurn();
      watchWorkspace();
      publishRefusal(owner, null);
    };
  }

  /** The customer leaves the result showing (their press or its return); nothing when none shows. */
  leave(result: CheckoutCompletion | null): void {
    const key = resultKey(result);
    if (key !== null && !this.seen.left.has(key)) this.seen.left.set(key, Date.now());
    void this.page.turn.leave();
  }

  /** The program dies: its page does nothing more, what it kept in memory is gone, and it starts again. */
  kill(): void {
    this.killed = true;
    this.stopPages();
    this.die(new Error('killed'));
    setTimeout(() => void this.restart(), RESTART_AFTER_MS);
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
    const key = resultKey(this.page.turn.store.getState().result);
    if (key !== null && !this.seen.left.has(key)) this.seen.left.set(key, Date.now());
    if (key !== null && !this.seen.leaveStored.has(key)) this.seen.leaveStored.set(key, Date.now());
    await this.staff('unlock', () => this.page.lock.unlock(PIN));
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
    await this.staff('enter', () => this.page.lock.enter());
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
        await Promise.race([operation(), this.death]);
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
