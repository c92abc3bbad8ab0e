// The print-once records' clean-up over the real scoped store, in the page's own demo workspace as a
// register's screen opens it (never through the terminal's start check): whatever an earlier clean-up
// left, cut short by a kill or by a record saved meanwhile, goes at a later pass.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { WorkspaceSnapshot } from '../domain';
import { ScopedStorage, type ScopedWrite } from '../persistence';
import { deliverySnapshot, saleRecord } from '../printing/testing';
import { installFakeShell, type FakeShell } from '../shell/testing';
import { requireTestHost, startTestHost, type TestHost } from '../shell/testHost';
import { HISTORY_PASS_DELAY_MS, type Workspace } from '../workspace/workspace';
import {
  COUNTER_DELIVERY_PREFIX,
  RECEIPT_DELIVERY_PREFIX,
  counterCopyOwner,
  counterTicketOwner,
  saleReceiptOwner,
  ticketReviewKey,
} from './printOnceRecords';

const IDENTIFIER = 'com.quolvane.zelto';
const DAY_MS = 24 * 60 * 60 * 1000;
/** Clean-ups refused by a rival's save before one goes through. */
const RACES = 2;
const SCOPE = { mode: 'demo', tenantId: '', branchId: 'b1', registerId: 'r1' };
const WHOLE_SALE = saleRecord({
  idempotencyKey: 'demo:00000000-0000-4000-8000-000000000100',
  payment: { method: 'cash', receivedCents: saleRecord().totals.totalCents },
});
const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

const daysAgo = (days: number) => new Date(Date.now() - days * DAY_MS).toISOString();
const saleKey = (saleId: string, scope = SCOPE) => RECEIPT_DELIVERY_PREFIX + saleReceiptOwner(scope, saleId);
const counterKeys = (orderId: string) => {
  const owner = counterTicketOwner(SCOPE, orderId);
  return [COUNTER_DELIVERY_PREFIX + owner, RECEIPT_DELIVERY_PREFIX + counterCopyOwner(owner, 0), RECEIPT_DELIVERY_PREFIX + counterCopyOwner(owner, 1)];
};

describe('print-once records of the page workspace over the native store', { timeout: 60_000 }, () => {
  let host: TestHost;
  let shell: FakeShell;
  let dataHome = '';
  /** Runs before each native command; the test's own rival writes go straight to the host. */
  let before: (command: string, args: Record<string, unknown>) => Promise<void>;
  const storage = () => new ScopedStorage();

  beforeEach(() => {
    requireTestHost();
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    dataHome = mkdtempSync(join(tmpdir(), 'orvix-print-once-'));
    host = startTestHost(IDENTIFIER, dataHome);
    before = async () => undefined;
    shell = installFakeShell(async (command, args) => {
      await before(command, args);
      return host.call(command, args);
    });
  });

  afterEach(async () => {
    vi.useRealTimers();
    shell.remove();
    await host.stop();
    rmSync(dataHome, { recursive: true, force: true });
  });

  async function seed(snapshot: WorkspaceSnapshot, records: readonly string[], noted: readonly string[] = []) {
    await host.call('save_demo_state', { payload: JSON.stringify(snapshot), expectedRevision: 0 });
    for (const key of records) await storage().save(key, { revision: 1, data: { owner: key, destination: 'thermal', state: 'accepted' } }, 0);
    for (const key of noted) await storage().save(ticketReviewKey(key), { revision: 1, data: { reason: 'uncertain' } }, 0);
  }

  /** The page's demo workspace, loaded as a screen loads it, with the pass that follows the load made. */
  async function openPageWorkspace(): Promise<Workspace> {
    vi.resetModules();
    const { activeWorkspace } = await import('./pageWorkspace');
    const workspace = activeWorkspace();
    await workspace.initialize();
    await vi.advanceTimersByTimeAsync(HISTORY_PASS_DELAY_MS);
    await workspace.recordsSwept();
    return workspace;
  }

  async function change(workspace: Workspace, note: string) {
    await workspace.editOrder((order) => ({ ...order, note }), true);
    await workspace.recordsSwept();
  }

  const present = async (keys: readonly string[]) => Promise.all(keys.map(async (key) => [key, (await storage().load(key)) !== null]));

  it('drops the records of sales gone for good, however their clean-up was cut short, and keeps what can still print', async () => {
    const [expired, oldTombstone, killed, noted, recent, goneOrder] = [201, 202, 203, 204, 205, 206].map(id);
    const snapshot = deliverySnapshot({
      mode: 'demo',
      sales: [WHOLE_SALE],
      currentShift: {
        id: WHOLE_SALE.shiftId,
        scope: WHOLE_SALE.order.scope,
        openedAt: WHOLE_SALE.createdAt,
        openingCents: 0,
        movements: [],
        closedAt: null,
        countedCents: null,
      },
      settledTombstones: [
        { key: `demo:${id(301)}`, status: 'paid', documentId: 'doc-a', settledAt: daysAgo(91), saleId: expired },
        // Compacted before tombstones kept the sale's id.
        { key: `demo:${id(302)}`, status: 'paid', documentId: 'doc-b', settledAt: daysAgo(91) },
        { key: `demo:${id(305)}`, status: 'paid', documentId: 'doc-c', settledAt: daysAgo(80), saleId: recent },
      ],
    });
    const otherRegister = { ...SCOPE, registerId: 'r2' };
    const cases: [string, boolean][] = [
      [saleKey(WHOLE_SALE.id), true],
      [saleKey(recent!), true],
      [saleKey(noted!), true],
      [saleKey(killed!, otherRegister), true],
      [saleKey(expired!), false],
      [saleKey(oldTombstone!), false],
      // Its pass was saved, and the program was killed before the clean-up: nothing names it any more.
      [saleKey(killed!), false],
      ...counterKeys(goneOrder!).map((key): [string, boolean] => [key, false]),
    ];
    await seed(snapshot, cases.map(([key]) => key), [saleKey(noted!)]);

    const workspace = await openPageWorkspace();
    await change(workspace, 'otra');
    expect(workspace.store.getState().snapshot!.settledTombstones.map((kept) => kept.saleId)).toEqual([recent]);
    expect(await present(cases.map(([key]) => key))).toEqual(cases);
  });

  it('finishes at a later pass a clean-up refused because a record was saved meanwhile', async () => {
    const conflicted = id(211);
    const snapshot = deliverySnapshot({
      mode: 'demo',
      settledTombstones: [{ key: `demo:${id(311)}`, status: 'paid', documentId: 'doc', settledAt: daysAgo(91), saleId: conflicted }],
    });
    const key = saleKey(conflicted);
    await seed(snapshot, [key]);
    // Another window finishes the record between a clean-up's read and its delete, twice.
    let races = 0;
    before = async (command, args) => {
      const writes = command === 'save_scoped_states' ? (args.writes as ScopedWrite[]) : [];
      if (races === RACES || !writes.some((write) => write.key === key)) return;
      races += 1;
      const payload = JSON.stringify({ revision: races + 1, data: { owner: key, destination: 'thermal', state: 'failed' } });
      await host.call('save_scoped_state', { key, payload, expectedRevision: races });
    };

    const workspace = await openPageWorkspace();
    // The load's sweep was refused and left the record; how many sweeps the load's pass asks for is its own.
    expect(races).toBeGreaterThan(0);
    expect(await present([key])).toEqual([[key, true]]);
    for (let changes = 0; changes <= RACES && (await present([key]))[0]![1]; changes += 1) await change(workspace, `cambio ${changes}`);
    expect(races).toBe(RACES);
    expect(await present([key])).toEqual([[key, false]]);
  });
});
