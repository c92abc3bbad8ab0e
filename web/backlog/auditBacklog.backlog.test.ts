// A live workspace whose audit has a large backlog due (a store that grew under an earlier build),
// over the real headless host: a customer's tap while the backlog drains beside the same tap once it
// has drained, the taps of the first customer after a start (who comes as the drain begins with the
// audit's ranking), and how long the backlog takes to drain with the terminal idle. The figures go to
// the JSON file named by QUOLVANE_BACKLOG_OUT for bench/report.py.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import type { Product } from '../src/domain';
import { product } from '../src/domain/testData';
import { ScopedStorage } from '../src/persistence';
import { LiveWorkspaceRepository } from '../src/service/liveWorkspaceRepository';
import { testScope } from '../src/service/testing';
import { oldAudit, oldWorkspace } from '../src/service/testing/oldWorkspace';
import { installTestHost } from '../src/shell/testHost';
import { AUDIT_KEEP_COUNT } from '../src/workspace/settledHistory';
import { testSnapshot } from '../src/workspace/testing/snapshots';
import { HISTORY_DRAIN_QUIET_MS, Workspace } from '../src/workspace/workspace';

const QUICK = process.env.QUOLVANE_BENCH_QUICK === '1';
/** Audit entries due: the issue's larger store, or a few pieces' worth for the quick pass. */
const BACKLOG = QUICK ? 20_000 : 300_000;
/** Customers timed while the backlog drains, and once it has drained, each tapping TAPS_PER_ORDER products. */
const CUSTOMERS = QUICK ? 3 : 30;
const TAPS_PER_ORDER = 3;
/** A customer's pause between two taps. */
const TAP_PAUSE_MS = 200;
/** Entries younger than the audit's keep time: these stay. */
const YOUNG_ENTRIES = 500;
const SEED_BATCH = 50_000;
const PRODUCT_COUNT = 100;
const DAY_MS = 24 * 60 * 60_000;
/**
 * The next customer's first tap comes this much after the drain has resumed at most, so first taps
 * land at every moment of a piece being drained; the pause before the drain resumes is the workspace's own.
 */
const TAP_SPREAD_MS = 60;
/** How often the idle drain's progress is looked at. */
const DRAIN_POLL_MS = 5;

const products = Array.from({ length: PRODUCT_COUNT }, (_, index) =>
  product({ id: `p-${index}`, name: `Producto ${index}`, priceCents: 1000 + index, stock: 1_000_000 }),
);
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values: readonly number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
};

/** Stores a live workspace with BACKLOG old audit entries under the register's scope, as one that grew save by save. */
async function seeded(registerId: string): Promise<Workspace> {
  const old = new Date(Date.now() - 200 * DAY_MS).toISOString();
  const young = new Date(Date.now() - DAY_MS).toISOString();
  const audit = [...oldAudit(YOUNG_ENTRIES, young), ...oldAudit(BACKLOG, old)];
  const scope = testScope({ registerId });
  const seeding = new LiveWorkspaceRepository(scope, new ScopedStorage());
  const base = testSnapshot({ ...oldWorkspace(), catalogOverrides: products });
  let revision = 0;
  for (let end = 0; end < audit.length; ) {
    end = Math.min(audit.length, end + SEED_BATCH);
    await seeding.save({ ...base, revision: revision + 1, audit: audit.slice(0, end) }, revision);
    revision += 1;
  }
  return new Workspace(new LiveWorkspaceRepository(scope), () => {
    throw new Error('the seeded workspace was not found');
  });
}

let taps = 0;
/**
 * One customer's tap on a product `pauseMs` from now, timed from then to its change saved and
 * published: a page kept busy past that moment keeps the customer waiting too.
 */
async function tapAfter(workspace: Workspace, pauseMs: number): Promise<number> {
  const due = performance.now() + pauseMs;
  await sleep(pauseMs);
  const catalogue: readonly Product[] = workspace.store.getState().snapshot!.catalogOverrides;
  await workspace.add(catalogue[taps++ % PRODUCT_COUNT]!);
  return performance.now() - due;
}

const auditLength = (workspace: Workspace) => workspace.store.getState().snapshot!.audit.length;

/** CUSTOMERS customers one after another, each TAPS_PER_ORDER taps and the order emptied again; each one's tap times. */
async function customers(workspace: Workspace): Promise<number[][]> {
  const times: number[][] = [];
  for (let customer = 0; customer < CUSTOMERS; customer += 1) {
    const taps: number[] = [];
    for (let index = 0; index < TAPS_PER_ORDER; index += 1) {
      taps.push(await tapAfter(workspace, index > 0 ? TAP_PAUSE_MS : HISTORY_DRAIN_QUIET_MS + ((customer * 7919) % TAP_SPREAD_MS)));
    }
    times.push(taps);
    await workspace.editOrder((order) => ({ ...order, lines: [] }), true);
  }
  return times;
}

describe('an audit backlog over the host', () => {
  const home = mkdtempSync(join(tmpdir(), 'orvix-backlog-bench-'));
  const host = installTestHost('com.quolvane.orvix', home);
  const figures: Record<string, number> = { backlog: BACKLOG };

  afterAll(async () => {
    await host.stop();
    rmSync(home, { recursive: true, force: true });
    const out = process.env.QUOLVANE_BACKLOG_OUT;
    if (out) writeFileSync(out, JSON.stringify(figures, null, 2));
  });

  it('drains with the terminal idle, and a tap between its pieces costs about what it costs caught up', async () => {
    // Idle: from the load to the last piece, no tap.
    const idle = await seeded('register-idle');
    const loaded = performance.now();
    await idle.initialize();
    while (auditLength(idle) > AUDIT_KEEP_COUNT) await sleep(DRAIN_POLL_MS);
    figures.idleDrainMs = performance.now() - loaded;
    figures.idlePauseMs = HISTORY_DRAIN_QUIET_MS;

    // Customers while another store's backlog drains between them: each comes once the drain has
    // resumed, at a moment of a piece spread over TAP_SPREAD_MS, taps and leaves an empty order. The
    // first comes as the drain begins after the start, with the audit not ranked yet.
    const draining = await seeded('register-busy');
    await draining.initialize();
    const [started, ...later] = await customers(draining);
    const busy = [...started!, ...later.flat()];
    const left = auditLength(draining);
    expect(left).toBeGreaterThan(AUDIT_KEEP_COUNT);
    figures.drainingLeft = left;
    figures.drainingTapMs = median(busy);
    figures.drainingTapMaxMs = Math.max(...busy);
    figures.startedTapMs = median(started!);
    figures.startedTapMaxMs = Math.max(...started!);

    // The same customers caught up.
    const caughtUp = (await customers(idle)).flat();
    figures.caughtUpTapMs = median(caughtUp);
    figures.caughtUpTapMaxMs = Math.max(...caughtUp);
    expect(auditLength(idle)).toBe(AUDIT_KEEP_COUNT);
  });
});
