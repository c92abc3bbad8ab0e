// A customer's turn checked by enumeration, as a database's I/O-error and crash tests are: each scenario
// runs once recording every call the turn's code makes into a dependency, then once per recorded call with
// that call refused (once, until lifted, for good) and once per write with the program killed before or
// after it, each alone and with a staff action. Every run is checked against the same invariants:
//   i   a result its customer left is never sent to print (a print under way may end), nor shows again once
//       its leave is on record;
//   ii  a ticket prints at most once; a paid sale's ticket is printed, failed on the printer, or listed for staff;
//   iii while a refusal stands, a terminal that cannot go on says why for staff;
//   iv  once the dependency answers again the menu is back within 10 s, and no staff operation is refused
//       or undone by the page's own work;
//   v   no change is applied twice, and none the turn asks for is refused for good;
//   vi  no print-once record of a sale still stored is deleted;
//   vii every text a customer's press gives on their screen is one of the customer's texts;
//   viii the right PIN leaves terminal mode, and lets the window close, within 2 s, a full disk included;
//   ix  no result shows over a customer's order, nor once its 60 s return has passed.
// Besides refusals and kills, each call of the turn is answered late (hung until its time-out, or slow), and
// has a person act while it is under way, and while it hangs: staff's PIN exit, PIN assist or window close, a
// customer's tap, pay button or "Hacer otro pedido". The page's own calls between customers (the ordering
// screen's keep-warm read, the pairing watch's catalogue refresh) and every command the page sends the native
// bridge are the turn's calls. Kills also fall on staff's calls, and the program starts again 1 s, 59 s or
// 61 s after one. The page's module-level stores are recorded with the rest: a person acts at their calls too.
// Calls of one site in one step are one case: only the first two of each (a call and its retry) are run,
// which bounds a scenario to a few thousand runs of faked time.
import { createHash } from 'node:crypto';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { operationGuard } from '../../shell';
import { counterReceiptOf, type CheckoutCompletion } from '../checkout';
import { currentOrderTotals } from '../../domain';
import { TURN_RETRY_MS } from './customerTurn';
import { KEEP_WARM_EVERY_MS, RESULT_RETURN_MS } from './idleClock';
import { routeModuleCalls } from './testing/moduleCalls';
import {
  CARD,
  drive,
  dropTimers,
  Faults,
  LATTE,
  PIN,
  PIN_EXIT_MS,
  recordModuleStores,
  RESTART_AFTER_MS,
  REUSED,
  STAFF_REVIEW_PREFIX,
  Terminal,
  recoveryRecord,
  resultKey,
  type Action,
  type Call,
  type Delay,
  type Dependency,
  type KillPoint,
  type Plan,
  type RefusalMode,
  type TerminalOptions,
} from './testing/turnHarness';

// Records the turn's refusals as they are published, like every other call it makes.
vi.mock('./resultHold', async (importOriginal) => {
  const real = await importOriginal<typeof import('./resultHold')>();
  const { moduleCall } = await import('./testing/moduleCalls');
  return {
    ...real,
    publishRefusal: (owner: object, reason: string | null) => moduleCall('refusals', 'refusals.publishRefusal', () => real.publishRefusal(owner, reason)),
  };
});

/** How long after the refused dependency answers again the menu must be back. */
const MENU_BACK_MS = 10_000;
/** A pause a customer or staff takes between two presses. */
const PAUSE_MS = 3_000;

type Staff = 'none' | 'reopen' | 'pin';

const wait = (ms: number) => vi.advanceTimersByTimeAsync(ms);

/** Terminal mode entered with the PIN and a latte on the terminal's order. */
async function openTerminal(t: Terminal): Promise<string> {
  const page = await t.start();
  await page.lock.configurePin(PIN);
  await page.lock.enter();
  const orderId = page.workspace.store.getState().snapshot!.currentOrder.id;
  await page.workspace.addOrvixProduct(LATTE, orderId);
  return orderId;
}

/**
 * The customer pays by card (after `first`, when given); the result shows and the checkout delivers its
 * ticket. The enumeration starts with the result.
 */
async function payByCard(t: Terminal, first?: () => Promise<unknown>): Promise<CheckoutCompletion> {
  const orderId = await openTerminal(t);
  await first?.();
  const sale = await t.page.workspace.complete(orderId, CARD, REUSED);
  const completion: CheckoutCompletion = { kind: 'paid', sale };
  t.faults.armed = true;
  t.page.turn.show(completion);
  t.deliver(completion);
  return completion;
}

/**
 * The customer pays while the session gives no scope, so the ticket stays owed; answers how to give it back.
 * The checkout's delivery finds no scope and claims nothing.
 */
async function payWithTicketOwed(t: Terminal): Promise<() => void> {
  const orderId = await openTerminal(t);
  const sale = await t.page.workspace.complete(orderId, CARD, REUSED);
  const completion: CheckoutCompletion = { kind: 'paid', sale };
  const { scope } = t.page.session.getState();
  t.faults.armed = true;
  t.page.turn.show(completion);
  t.page.session.setState({ scope: null });
  t.deliver(completion);
  return () => {
    if (!t.killed) t.page.session.setState({ scope });
  };
}

/** The customer sends their order to pay at the counter; the result shows and its counter ticket prints. */
async function sendToCounter(t: Terminal): Promise<void> {
  const orderId = await openTerminal(t);
  const { lines, discount } = t.page.workspace.store.getState().snapshot!.currentOrder;
  const preview = { signature: 'sig-1', scopeKey: 'scope-1', totals: currentOrderTotals(lines, discount), lines: [] };
  const order = await t.page.workspace.submitOrvixToCounter(orderId, preview);
  const completion: CheckoutCompletion = { kind: 'counter', order, receipt: counterReceiptOf('live', order)! };
  t.faults.armed = true;
  t.page.turn.show(completion);
  t.deliver(completion);
}

async function payAndPress(t: Terminal): Promise<void> {
  await payByCard(t);
  await wait(PAUSE_MS);
  press(t);
}

/** The customer presses "Hacer otro pedido" on the result showing now. */
function press(t: Terminal): void {
  if (!t.killed) t.leave(t.page.turn.store.getState().result);
}

interface Scenario {
  name: string;
  options?: TerminalOptions;
  run(t: Terminal): Promise<void>;
}

const SCENARIOS: Scenario[] = [
  { name: 'card paid, printer working', run: payAndPress },
  { name: 'card paid, printer away', options: { printerAway: true }, run: payAndPress },
  {
    name: 'card paid, ticket owed: the session goes at the charge and comes back after the press',
    async run(t) {
      const sessionBack = await payWithTicketOwed(t);
      await wait(PAUSE_MS);
      press(t);
      await wait(PAUSE_MS);
      sessionBack();
      await wait(TURN_RETRY_MS + PAUSE_MS);
    },
  },
  {
    name: 'sent to pay at the counter',
    async run(t) {
      await sendToCounter(t);
      await wait(PAUSE_MS);
      press(t);
    },
  },
  {
    name: 'leave by the 60 s return',
    async run(t) {
      await payByCard(t);
      await wait(RESULT_RETURN_MS + PAUSE_MS);
    },
  },
  {
    name: "a cancelled order's recovery",
    async run(t) {
      const orderId = await openTerminal(t);
      t.recoveryOf = orderId;
      t.faults.armed = true;
      t.page.turn.show({ kind: 'recovery', record: recoveryRecord(orderId) } as CheckoutCompletion);
      await wait(PAUSE_MS);
      press(t);
    },
  },
  {
    name: 'staff leave terminal mode on a result and open it again',
    async run(t) {
      const sessionBack = await payWithTicketOwed(t);
      await wait(PAUSE_MS);
      if (!t.killed) await t.staffLeave();
      await wait(PAUSE_MS);
      // The service answers again before staff open terminal mode.
      sessionBack();
      if (!t.killed) await t.staffEnter();
      await wait(PAUSE_MS);
    },
  },
  {
    name: 'a start with a result owed',
    async run(t) {
      // Killed before the checkout's delivery: the ticket is owed at the next start.
      const orderId = await openTerminal(t);
      await t.page.workspace.complete(orderId, CARD, REUSED);
      t.faults.armed = true;
      await drive(t.restart());
      await wait(PAUSE_MS);
      press(t);
    },
  },
  {
    name: 'a customer orders, pays and orders again',
    async run(t) {
      await openTerminal(t);
      t.faults.armed = true;
      await drive(t.act('tap'));
      await wait(PAUSE_MS);
      await drive(t.act('pay'));
      await wait(PAUSE_MS);
      await drive(t.act('another'));
      await wait(PAUSE_MS);
      await drive(t.act('tap'));
    },
  },
  {
    name: 'the screen waits between customers, who order and pay',
    async run(t) {
      // Each wait is long enough for the screen's own keep-warm read to run twice before the next press.
      const waitForCustomer = () => wait(2 * KEEP_WARM_EVERY_MS + PAUSE_MS);
      await openTerminal(t);
      t.faults.armed = true;
      await waitForCustomer();
      await drive(t.act('pay'));
      await wait(PAUSE_MS);
      await drive(t.act('another'));
      await waitForCustomer();
      await drive(t.act('tap'));
    },
  },
  {
    name: 'two workspaces of one user',
    async run(t) {
      // The other workspace is loaded before the sale, and sweeps its records a second after its load.
      await payByCard(t, () => t.openOther());
      await wait(PAUSE_MS);
      press(t);
    },
  },
];

/** A staff action at the scenario's end, while what the plan refused may still be retried. */
async function staffAction(t: Terminal, staff: Staff): Promise<void> {
  if (staff === 'none' || t.killed) return;
  if (staff === 'pin') {
    const orderId = t.page.workspace.store.getState().snapshot?.currentOrder.id;
    if (orderId) await t.pinAssist(orderId);
    return;
  }
  await t.staffLeave();
  // A lock left while the workspace could not be reached leaves the workspace as it is, by design.
  const inTerminalMode = () => t.page.workspace.store.getState().snapshot?.orvixSession !== undefined;
  const left = t.page.workspace.store.getState().snapshot !== null && !inTerminalMode();
  await wait(TURN_RETRY_MS + 1_000);
  if (left && inTerminalMode() && !t.faults.refusing) t.seen.staffUndone = true;
  await t.staffEnter();
}

interface Outcome {
  broken: string[];
  calls: Call[];
  /** What broke, in the page's own words. */
  detail: string;
}

/** One run of a scenario under a plan, then the checks. */
async function runCase(scenario: Scenario, plan: Plan, staff: Staff): Promise<Outcome> {
  const faults = new Faults(plan);
  const t = new Terminal(faults, scenario.options);
  await scenario.run(t);
  await wait(1_000);
  // A restart, a late answer and a person's action take their time first.
  if (plan.kind === 'kill') await wait(plan.restartAfter);
  const late = faults.lateUntil - Date.now();
  if (late > 0) await wait(late + PIN_EXIT_MS);
  // The refused dependency answers again; staff act while what it refused may still be retried.
  faults.lifted = true;
  await t.finishStaff();
  await staffAction(t, staff);
  const checking = Date.now();
  await menuTime(t);
  // The screen's own calls go on while it waits for a customer: a person who acted at one of them meanwhile
  // is given the same time, once their action and a start it caused took theirs.
  if (t.actedAt !== null && t.actedAt >= checking) {
    await wait(RESTART_AFTER_MS + PIN_EXIT_MS);
    await menuTime(t);
  }
  const broken = new Set<string>();
  checkMenu(t, broken);
  // Anything still retrying shows itself now.
  await wait(MENU_BACK_MS);
  checkRecords(t, broken);
  checkPeople(t, broken);
  // The run ends as a kill would: what is still under way never answers, nor holds the next run's guard.
  t.end();
  routeModuleCalls(null);
  const refusedExits = t.seen.exits.flatMap((exit) => (exit.refused === null ? [] : [`PIN: ${exit.refused}`]));
  const detail = [
    ...t.seen.staffBroken,
    ...refusedExits.slice(0, 1),
    ...t.seen.customerTexts.slice(0, 1).map((text) => `customer read: ${text}`),
    ...(faults.refusing ? [] : faults.failuresAfterLift.slice(0, 2)),
  ].join(' ; ');
  return { broken: [...broken].sort(), calls: faults.calls, detail };
}

/**
 * Staff who left terminal mode with the PIN open it again (an entry a kill cut short is left with the PIN
 * first); then the menu has its time to come back, and a result still showing its return.
 */
async function menuTime(t: Terminal): Promise<void> {
  if (t.page.lock.store.getState().phase === 'entering') await t.staffLeave();
  if (t.staffLeft && !t.page.lock.store.getState().active) await t.staffEnter();
  await wait(MENU_BACK_MS);
  const { step, result } = t.page.turn.store.getState();
  if (step === 'result' && resultKey(result) !== null) await wait(RESULT_RETURN_MS);
}

function checkMenu(t: Terminal, broken: Set<string>): void {
  const { step, refusal } = t.page.turn.store.getState();
  const snapshot = t.page.workspace.store.getState().snapshot;
  if (t.faults.refusing) {
    if (step !== 'ordering' && step !== 'result' && refusal === null) broken.add('iii no reason for staff');
    return;
  }
  const menu = step === 'ordering' && refusal === null && snapshot?.orvixSession !== undefined && snapshot.currentOrder.orvix !== undefined;
  if (!menu) broken.add('iv menu not back');
}

function checkRecords(t: Terminal, broken: Set<string>): void {
  const { seen } = t;
  // A delivery under way when its customer leaves may end in its print; one asked for later may not.
  for (const { key, event } of seen.prints) {
    const left = seen.left.get(key);
    const asked = seen.deliveries.filter((delivery) => delivery.key === key && delivery.event < event).at(-1)?.event;
    if (left !== undefined && (asked ?? event) > left) broken.add('i printed after its customer left');
  }
  for (const { key, at } of seen.shows) {
    const stored = seen.leaveStored.get(key);
    if (stored !== undefined && at > stored) broken.add('i shown again after its leave');
  }
  const printed = new Map<string, number>();
  for (const { key } of seen.prints) printed.set(key, (printed.get(key) ?? 0) + 1);
  if ([...printed.values()].some((count) => count > 1)) broken.add('ii printed twice');
  if (!t.faults.refusing) {
    for (const sale of t.storedSales()) {
      const noted = [...t.disk.texts.keys()].some((key) => key.startsWith(STAFF_REVIEW_PREFIX) && key.includes(sale.id));
      const failed = [...t.disk.texts].some(([key, text]) => !key.startsWith(STAFF_REVIEW_PREFIX) && key.includes(sale.id) && text.includes('"failed"'));
      if (!printed.has(sale.id) && !noted && !failed) broken.add('ii ticket lost');
    }
  }
  if (seen.staffBroken.length > 0) broken.add('iv staff operation refused');
  if (seen.staffUndone) broken.add('iv terminal mode back on after staff left it');
  if (!t.faults.refusing && t.faults.failuresAfterLift.length > 0) broken.add('v refused for good');
  const orders = t.storedSales().map((sale) => sale.order.id);
  if (new Set(orders).size !== orders.length) broken.add('v applied twice');
  if (seen.deletedOwed.length > 0) broken.add('vi record of a stored sale deleted');
}

/** What the people at the terminal met: their screen's texts, the PIN's exit and close, results shown. */
function checkPeople(t: Terminal, broken: Set<string>): void {
  const { seen } = t;
  if (seen.customerTexts.length > 0) broken.add("vii not a customer's text");
  for (const exit of seen.exits) {
    if (exit.refused !== null) broken.add('viii PIN refused');
    else if (exit.out === null ? exit.page.alive : exit.out - exit.at > PIN_EXIT_MS) broken.add('viii PIN kept waiting');
  }
  if (seen.closes.some((close) => close.closed === null && close.page.alive)) broken.add('viii window kept after the PIN');
  if (seen.shownOverOrder.length > 0) broken.add("ix shown over a customer's order");
  if (seen.shownPastReturn.length > 0) broken.add('ix shown past its return');
}

/**
 * The cases a recording gives: each call of the turn refused in each mode (people acting as a standing
 * refusal begins) and answered late (people acting as it hangs); each write followed by a kill and a start
 * after each wait; a person acting while each call of the turn or a module store is under way. Calls of the same site made in the
 * same step are the same case: the first two of each are run.
 */
function casesOf(calls: readonly Call[]): { label: string; plan: Plan }[] {
  const cases: { label: string; plan: Plan }[] = [];
  const seen = new Map<string, number>();
  calls.forEach((call, at) => {
    const key = `${call.staff ? 'staff ' : ''}${call.site}@${call.step}`;
    const count = (seen.get(key) ?? 0) + 1;
    seen.set(key, count);
    if (count > SAME_SITE_RUNS) return;
    const label = `${key}#${count}`;
    // Staff's own calls are killed at, never refused or delayed: their refusal is staff's to read.
    const turns = !call.staff && !MODULE_STORES.has(call.dependency);
    if (turns) for (const mode of MODES) cases.push({ label, plan: { kind: 'refuse', at, mode } });
    if (turns) for (const mode of STANDING) for (const act of ACTIONS) cases.push({ label, plan: { kind: 'refuse', at, mode, act } });
    if (turns && !call.sync) for (const delay of DELAYS) cases.push({ label, plan: { kind: 'delay', at, delay } });
    if (turns && !call.sync) for (const act of ACTIONS) cases.push({ label, plan: { kind: 'delay', at, delay: 'hung', act } });
    if (call.write) {
      for (const when of KILL_POINTS) for (const restartAfter of RESTARTS) cases.push({ label, plan: { kind: 'kill', at, when, restartAfter } });
    }
    if (!call.staff) for (const action of ACTIONS) cases.push({ label, plan: { kind: 'act', at, action } });
  });
  return cases;
}

/** Calls of one site in one step run as cases: the first and the second (a retry) of each. */
const SAME_SITE_RUNS = 2;

const MODES: RefusalMode[] = ['once', 'lifted', 'good'];
const KILL_POINTS: KillPoint[] = ['before', 'after'];
const DELAYS: Delay[] = ['hung', 'slow'];
/** Refusals that stand a while: people act as they begin. */
const STANDING: RefusalMode[] = ['lifted', 'good'];
/** A killed program starts again at once, just before its last result's return ends, or just after. */
const RESTARTS = [RESTART_AFTER_MS, RESULT_RETURN_MS - 1_000, RESULT_RETURN_MS + 1_000];
const ACTIONS: Action[] = ['exit', 'assist', 'close', 'tap', 'pay', 'another'];
const MODULE_STORES = new Set<Dependency>(['statuses', 'refusals', 'guard', 'hold']);
const STAFF: Staff[] = ['none', 'reopen', 'pin'];
/** Staff's actions at a scenario's end go with refusals and quick restarts; a person acting mid-call, alone. */
const staffFor = (plan: Plan): Staff[] =>
  (plan.kind === 'refuse' && !plan.act) || plan.kind === 'none' || (plan.kind === 'kill' && plan.restartAfter === RESTART_AFTER_MS)
    ? STAFF
    : ['none'];

/** A plan's kind of answer, for the count of cases. */
function planKind(plan: Plan): string {
  if (plan.kind === 'refuse') return plan.act ? 'refused as a person acts' : 'refused';
  if (plan.kind === 'delay') return plan.act ? 'hung as a person acts' : 'late';
  if (plan.kind === 'kill') return 'killed';
  return 'a person acts meanwhile';
}

/** A plan as the table names it, without its call. */
function planName(plan: Plan): string {
  if (plan.kind === 'refuse') return plan.act ? `${plan.mode}, ${plan.act} as it begins` : plan.mode;
  if (plan.kind === 'delay') return plan.act ? `${plan.delay}, ${plan.act} as it hangs` : plan.delay;
  if (plan.kind === 'kill') return `kill ${plan.when}, start ${plan.restartAfter / 1_000} s later`;
  if (plan.kind === 'act') return `${plan.action} meanwhile`;
  return '';
}

/**
 * The breaks the enumeration finds in the turn as it stands, each "scenario | answer or action | staff's
 * action at the end | invariant" (the table names the calls): a break not listed here fails the test, and
 * so does a listed break that no run shows any more, so the list only ever shrinks, to empty.
 */
// What stands: staff's PIN exit and assist while a customer's own tap or payment is still under way or hangs
// (the exit waits up to 2 s for work a person asked for, the assist not at all); the window kept while a
// cancelled order's next step, made through the service's lock and the workspace's save, still counts as
// asked; the window kept after the PIN while the page's own catalogue refresh hangs in its read or its save:
// the exit's own change of the workspace, a person's, waits in the workspace's queue behind the refresh; and a
// window closed as the store begins refusing everything until lifted: neither the leave nor the exit can be
// stored, so the next start enters terminal mode again with the result inside its return.
const EXPECTED_BREAKS: readonly string[] = [
  "a cancelled order's recovery | close meanwhile | none | viii window kept after the PIN",
  "a cancelled order's recovery | hung, close as it hangs | none | viii window kept after the PIN",
  "a customer orders, pays and orders again | assist meanwhile | none | iv staff operation refused",
  "a customer orders, pays and orders again | close meanwhile | none | viii PIN refused",
  "a customer orders, pays and orders again | exit meanwhile | none | viii PIN refused",
  "a customer orders, pays and orders again | hung, assist as it hangs | none | iv staff operation refused",
  "a customer orders, pays and orders again | hung, close as it hangs | none | viii PIN refused",
  "a customer orders, pays and orders again | hung, exit as it hangs | none | viii PIN refused",
  "a customer orders, pays and orders again | lifted, close as it begins | none | i shown again after its leave",
  "card paid, printer away | lifted, close as it begins | none | i shown again after its leave",
  "card paid, printer working | lifted, close as it begins | none | i shown again after its leave",
  "card paid, ticket owed: the session goes at the charge and comes back after the press | lifted, close as it begins | none | i shown again after its leave",
  "leave by the 60 s return | close meanwhile | none | viii window kept after the PIN",
  "leave by the 60 s return | hung, close as it hangs | none | viii window kept after the PIN",
  "sent to pay at the counter | lifted, close as it begins | none | i shown again after its leave",
  "staff leave terminal mode on a result and open it again | lifted, close as it begins | none | i shown again after its leave",
  "the screen waits between customers, who order and pay | assist meanwhile | none | iv staff operation refused",
  "the screen waits between customers, who order and pay | close meanwhile | none | viii PIN refused",
  "the screen waits between customers, who order and pay | exit meanwhile | none | viii PIN refused",
  "the screen waits between customers, who order and pay | hung, assist as it hangs | none | iv staff operation refused",
  "the screen waits between customers, who order and pay | hung, close as it hangs | none | viii PIN refused",
  "the screen waits between customers, who order and pay | hung, exit as it hangs | none | viii PIN refused",
  "the screen waits between customers, who order and pay | lifted, close as it begins | none | i shown again after its leave",
  "two workspaces of one user | lifted, close as it begins | none | i shown again after its leave",
];

beforeEach(() => {
  // The same digest, answered without the thread pool: faked time cannot wait for it.
  vi.spyOn(crypto.subtle, 'digest').mockImplementation(async (_algorithm, data) => {
    const bytes = createHash('sha256').update(new Uint8Array(data as ArrayBuffer)).digest();
    return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  });
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse('2026-03-01T12:00:00.000Z'));
  operationGuard.store.setState({ active: 0, background: 0, maintenance: false });
  recordModuleStores();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// One table: every run that broke an invariant (scenario | call@step#occurrence | refusal or kill | staff |
// invariants | what the page said), then each scenario's count of calls, cases and runs.
const table: string[] = [];
const summary: string[] = [];
afterAll(() => {
  console.log([...table, ...summary].join('\n'));
});

describe('every refusal and every kill of a customer\'s turn', () => {
  it.each(SCENARIOS)('$name', async (scenario) => {
    const recording = await runCase(scenario, { kind: 'none' }, 'none');
    const cases = casesOf(recording.calls);
    const found = new Map<string, string[]>();
    let runs = 1;
    for (const { label, plan } of [{ label: 'nothing refused', plan: { kind: 'none' } as Plan }, ...cases]) {
      for (const staff of staffFor(plan)) {
        const { broken, detail } = await runCase(scenario, plan, staff);
        const how = planName(plan);
        runs += 1;
        if (broken.length > 0) table.push(`${scenario.name} | ${label} | ${how} | ${staff} | ${broken.join(', ')}${detail ? ` | ${detail}` : ''}`);
        for (const invariant of broken) {
          const row = `${scenario.name} | ${how} | ${staff} | ${invariant}`;
          found.set(row, [...(found.get(row) ?? []), `${label} ${how}`]);
        }
      }
    }
    const sites = new Set(recording.calls.map((call) => call.site)).size;
    const kinds = new Map<string, number>();
    for (const { plan } of cases) kinds.set(planKind(plan), (kinds.get(planKind(plan)) ?? 0) + 1);
    const byKind = [...kinds].map(([kind, count]) => `${kind} ${count}`).join(', ');
    summary.push(`${scenario.name}: ${recording.calls.length} calls (${sites} sites), ${cases.length} cases (${byKind}), ${runs} runs, ${found.size} breaks`);
    const known = EXPECTED_BREAKS.filter((row) => row.startsWith(`${scenario.name} |`));
    expect([...found.keys()].filter((row) => !known.includes(row))).toEqual([]);
    expect(known.filter((row) => !found.has(row))).toEqual([]);
  });
});
