// A customer's turn checked by enumeration, as a database's I/O-error and crash tests are: each scenario
// runs once recording every call the turn's code makes into a dependency, then once per recorded call with
// that call refused (once, until lifted, for good) and once per write with the program killed before or
// after it, each alone and with a staff action. Every run is checked against the same invariants:
//   i   a result its customer left never prints, nor shows again once its leave is on record or 60 s passed;
//   ii  a ticket prints at most once; a paid sale's ticket is printed, failed on the printer, or listed for staff;
//   iii while a refusal stands, a terminal that cannot go on says why for staff;
//   iv  once the dependency answers again the menu is back within 10 s, and no staff operation is refused
//       or undone by the page's own work;
//   v   no change is applied twice, and none the turn asks for is refused for good;
//   vi  no print-once record of a sale still stored is deleted.
// Calls of one site in one step are one case: only the first two of each (a call and its retry) are run,
// which bounds a scenario to a few hundred runs of faked time.
import { createHash } from 'node:crypto';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { operationGuard } from '../../shell';
import { counterReceiptOf, type CheckoutCompletion } from '../checkout';
import { currentOrderTotals } from '../../domain';
import { TURN_RETRY_MS } from './customerTurn';
import { RESULT_RETURN_MS } from './idleClock';
import {
  dropTimers,
  Faults,
  LATTE,
  PIN,
  STAFF_REVIEW_PREFIX,
  Terminal,
  recoveryRecord,
  resultKey,
  type Call,
  type KillPoint,
  type Plan,
  type RefusalMode,
  type TerminalOptions,
} from './testing/turnHarness';

/** How long after the refused dependency answers again the menu must be back. */
const MENU_BACK_MS = 10_000;
/** A pause a customer or staff takes between two presses. */
const PAUSE_MS = 3_000;
const CARD = { method: 'card', operatorConfirmed: true };
const REUSED = { operatorConfirmed: true as const, existingOrderDocumentId: 'srv-order-1' };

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
      await t.restart();
      await wait(PAUSE_MS);
      press(t);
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
  // The refused dependency answers again; staff act while what it refused may still be retried.
  faults.lifted = true;
  await t.finishStaff();
  await staffAction(t, staff);
  await wait(MENU_BACK_MS);
  const broken = new Set<string>();
  const { step, result } = t.page.turn.store.getState();
  const stillShown = step === 'result' && resultKey(result) !== null;
  if (stillShown) await wait(RESULT_RETURN_MS);
  checkMenu(t, broken);
  // Anything still retrying shows itself now.
  await wait(MENU_BACK_MS);
  checkRecords(t, broken);
  t.page.stop();
  for (const other of t.others) other.stop();
  dropTimers();
  operationGuard.store.setState({ active: 0, background: 0, maintenance: false });
  const detail = [...t.seen.staffBroken, ...(faults.refusing ? [] : faults.failuresAfterLift.slice(0, 2))].join(' ; ');
  return { broken: [...broken].sort(), calls: faults.calls, detail };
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
  for (const { key, at } of seen.prints) {
    const left = seen.left.get(key);
    if (left !== undefined && at >= left) broken.add('i printed after its customer left');
  }
  for (const { key, at } of seen.shows) {
    const stored = seen.leaveStored.get(key);
    const first = seen.firstShown.get(key)!;
    if ((stored !== undefined && at > stored) || at - first >= RESULT_RETURN_MS) broken.add('i shown again after its leave');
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

/**
 * The cases a recording gives: each call refused in each mode, each write followed by a kill. Calls of
 * the same site made in the same step are the same case: the first two of each are run.
 */
function casesOf(calls: readonly Call[]): { label: string; plan: Plan }[] {
  const cases: { label: string; plan: Plan }[] = [];
  const seen = new Map<string, number>();
  calls.forEach((call, at) => {
    const key = `${call.site}@${call.step}`;
    const count = (seen.get(key) ?? 0) + 1;
    seen.set(key, count);
    if (count > SAME_SITE_RUNS) return;
    const label = `${key}#${count}`;
    for (const mode of MODES) cases.push({ label, plan: { kind: 'refuse', at, mode } });
    if (call.write) for (const when of KILL_POINTS) cases.push({ label, plan: { kind: 'kill', at, when } });
  });
  return cases;
}

/** Calls of one site in one step run as cases: the first and the second (a retry) of each. */
const SAME_SITE_RUNS = 2;
const MODES: RefusalMode[] = ['once', 'lifted', 'good'];
const KILL_POINTS: KillPoint[] = ['before', 'after'];
const STAFF: Staff[] = ['none', 'reopen', 'pin'];

/**
 * The breaks the enumeration finds in the turn as it stands, each "scenario | staff action | invariant"
 * (the table names the calls): a break not listed here fails the test, and so does a listed break that no
 * run shows any more, so the list only ever shrinks, to empty.
 */
const EXPECTED_BREAKS: readonly string[] = [];

beforeEach(() => {
  // The same digest, answered without the thread pool: faked time cannot wait for it.
  vi.spyOn(crypto.subtle, 'digest').mockImplementation(async (_algorithm, data) => {
    const bytes = createHash('sha256').update(new Uint8Array(data as ArrayBuffer)).digest();
    return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  });
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse('2026-03-01T12:00:00.000Z'));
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
      for (const staff of STAFF) {
        const { broken, detail } = await runCase(scenario, plan, staff);
        const how = plan.kind === 'refuse' ? plan.mode : plan.kind === 'kill' ? `kill ${plan.when}` : '';
        runs += 1;
        if (broken.length > 0) table.push(`${scenario.name} | ${label} | ${how} | ${staff} | ${broken.join(', ')}${detail ? ` | ${detail}` : ''}`);
        for (const invariant of broken) {
          const row = `${scenario.name} | ${staff} | ${invariant}`;
          found.set(row, [...(found.get(row) ?? []), `${label} ${how}`]);
        }
      }
    }
    const sites = new Set(recording.calls.map((call) => call.site)).size;
    summary.push(`${scenario.name}: ${recording.calls.length} calls (${sites} sites), ${cases.length} cases, ${runs} runs, ${found.size} breaks`);
    const known = EXPECTED_BREAKS.filter((row) => row.startsWith(`${scenario.name} |`));
    expect([...found.keys()].filter((row) => !known.includes(row))).toEqual([]);
    expect(known.filter((row) => !found.has(row))).toEqual([]);
  });
});
