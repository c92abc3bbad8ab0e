import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ScopedWrite } from '../persistence';
import { LiveGateway } from '../gateway';
import { deliverySnapshot, LIVE_ACTOR, saleRecord } from '../printing/testing';
import { MemoryScopedStorage, pairedClient, ScriptedTransport } from '../service/testing';
import { demoSnapshot, Workspace } from '../workspace';
import { createMemoryRepository } from '../workspace/testing/memoryRepository';
import { HISTORY_DRAIN_QUIET_MS, HISTORY_PASS_DELAY_MS } from '../workspace/workspace';
import {
  COUNTER_DELIVERY_PREFIX,
  PRINT_ONCE_READS_IN_FLIGHT,
  PRINT_ONCE_SWEEP_BATCH,
  RECEIPT_DELIVERY_PREFIX,
  STAFF_NOTE_KEEP_MS,
  UNHELD_RECORD_KEEP_MS,
  counterCopyOwner,
  counterTicketOwner,
  parkedReviewKeyOf,
  printOnceSweep,
  saleReceiptOwner,
  ticketReviewKey,
  type DeliveryOwnerScope,
} from './printOnceRecords';
import { WorkspaceSwitcher } from './workspaceSwitch';

const DAY_MS = 24 * 60 * 60 * 1000;
const daysAgo = (days: number) => new Date(Date.now() - days * DAY_MS).toISOString();
const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const saleKey = (scope: DeliveryOwnerScope, saleId: string) => RECEIPT_DELIVERY_PREFIX + saleReceiptOwner(scope, saleId);
const counterKeys = (scope: DeliveryOwnerScope, orderId: string) => {
  const owner = counterTicketOwner(scope, orderId);
  return [COUNTER_DELIVERY_PREFIX + owner, RECEIPT_DELIVERY_PREFIX + counterCopyOwner(owner, 0), RECEIPT_DELIVERY_PREFIX + counterCopyOwner(owner, 1)];
};

/** Records as a delivery leaves them; `holder` undefined for those of earlier builds. */
async function seed(storage: MemoryScopedStorage, keys: readonly string[], holder?: string) {
  for (const key of keys) await storage.save(key, { revision: 1, data: { owner: key, ...(holder === undefined ? {} : { holder }), destination: 'thermal', state: 'accepted' } }, 0);
}

/**
 * A store that counts the walks of the receipt records, the reads of one record in flight at once and
 * the sizes of the batches written, and can refuse one.
 */
class WatchedStorage extends MemoryScopedStorage {
  walks = 0;
  readsInFlight = 0;
  mostReadsInFlight = 0;
  batches: number[] = [];
  refuseNext = false;

  override async loadPrefix<T = unknown>(prefix: string) {
    if (prefix === RECEIPT_DELIVERY_PREFIX) this.walks += 1;
    return super.loadPrefix<T>(prefix);
  }

  override async load<T = unknown>(key: string) {
    this.readsInFlight += 1;
    this.mostReadsInFlight = Math.max(this.mostReadsInFlight, this.readsInFlight);
    try {
      // A read answers later, as the native store's does.
      await new Promise((resolve) => setImmediate(resolve));
      return await super.load<T>(key);
    } finally {
      this.readsInFlight -= 1;
    }
  }

  override async saveMany(writes: readonly ScopedWrite[]) {
    this.batches.push(writes.length);
    if (this.refuseNext) {
      this.refuseNext = false;
      throw new Error('disco lleno');
    }
    return super.saveMany(writes);
  }
}

/** Lets the pass that follows a load run, and the sweep it asks for end. */
async function afterLoad(workspace: Workspace) {
  await vi.advanceTimersByTimeAsync(HISTORY_PASS_DELAY_MS);
  await workspace.recordsSwept();
}

const present = (storage: MemoryScopedStorage, cases: readonly [string, boolean][]) => cases.map(([key]) => [key, storage.texts.has(key)]);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout'] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the print-once records sweep', () => {
  it("runs in the connected workspace a switcher opens, over its session's tenant and its user's records alone", async () => {
    const transport = new ScriptedTransport()
      .answer('GET /api/mobile/pos/categories', { status: 200, body: { data: [] } })
      .answer('GET /api/mobile/pos/products', { status: 200, body: { data: [] } });
    const { client } = pairedClient(transport);
    const storage = new MemoryScopedStorage();
    const switcher = new WorkspaceSwitcher({ gateway: new LiveGateway(client, storage) }, new Workspace(createMemoryRepository(), demoSnapshot));
    const workspace = await switcher.switchToLiveWorkspace();

    const { currentOrder, actor } = workspace.store.getState().snapshot!;
    const { branchId, registerId } = currentOrder.scope;
    const scope = { mode: 'live', tenantId: client.store.getState().scope!.tenantDocumentId, branchId, registerId };
    const notedCounter = counterKeys(scope, id(402));
    // Each record: its key, the user it names as holder (none: an earlier build's), and whether it stays.
    const records: [string, string | undefined, boolean][] = [
      [saleKey(scope, id(401)), actor.id, false],
      ...counterKeys(scope, id(403)).map((key): [string, string, boolean] => [key, actor.id, false]),
      // Another tenant's records on the same register are another workspace's.
      [saleKey({ ...scope, tenantId: 'otro-tenant' }, id(401)), actor.id, true],
      // A staff note on a counter ticket keeps its copies too.
      ...notedCounter.map((key): [string, string, boolean] => [key, actor.id, true]),
      // Another user's workspace on the register may still print these.
      [saleKey(scope, id(404)), 'otra-cajera', true],
      // An earlier build's records may be another user's: only their owner's tombstones let them go.
      ...counterKeys(scope, id(405)).map((key): [string, undefined, boolean] => [key, undefined, true]),
    ];
    for (const [key, holder] of records) await seed(storage, [key], holder);
    const cases = records.map(([key, , kept]): [string, boolean] => [key, kept]);
    await storage.save(ticketReviewKey(notedCounter[0]!), { revision: 1, data: { reason: 'uncertain' } }, 0);

    await afterLoad(workspace);
    expect(present(storage, cases)).toEqual(cases);
  });

  it('keeps the records of orders a tombstone not yet expired names, and those of the sales still whole', async () => {
    const scope = { mode: 'local', tenantId: '', branchId: 'b1', registerId: 'r1' };
    const storage = new MemoryScopedStorage();
    const snapshot = deliverySnapshot({
      settledTombstones: [
        { key: id(501), status: 'completed', documentId: 'doc', settledAt: daysAgo(80) },
        { key: id(502), status: 'completed', documentId: 'doc', settledAt: daysAgo(91) },
        // A local sale compacted before tombstones kept its id: its document is the sale's id.
        { key: `local:${id(503)}`, status: 'paid', documentId: id(504), settledAt: daysAgo(80) },
      ],
    });
    const cases: [string, boolean][] = [
      ...counterKeys(scope, id(501)).map((key): [string, boolean] => [key, true]),
      ...counterKeys(scope, id(502)).map((key): [string, boolean] => [key, false]),
      [saleKey(scope, id(504)), true],
      // Another register's.
      [saleKey({ ...scope, registerId: 'r2' }, id(505)), true],
      [saleKey(scope, id(505)), false],
      // Not a record this build writes.
      [`${RECEIPT_DELIVERY_PREFIX}otra-cosa`, true],
    ];
    await seed(storage, cases.map(([key]) => key));
    const workspace = new Workspace(createMemoryRepository(snapshot), () => snapshot, null, printOnceSweep(storage, () => null));
    await workspace.initialize();
    await afterLoad(workspace);
    expect(present(storage, cases)).toEqual(cases);
  });

  it('walks the records at the load, and again at the change after a refused piece, never at a change that lets nothing go', async () => {
    const scope = { mode: 'local', tenantId: '', branchId: 'b1', registerId: 'r1' };
    const storage = new WatchedStorage();
    const gone = Array.from({ length: PRINT_ONCE_SWEEP_BATCH + 1 }, (_, index) => saleKey(scope, id(1_000 + index)));
    await seed(storage, gone);
    const snapshot = deliverySnapshot();
    const workspace = new Workspace(createMemoryRepository(snapshot), () => snapshot, null, printOnceSweep(storage, () => null));
    const change = async (note: string) => {
      await workspace.editOrder((order) => ({ ...order, note }), true);
      await workspace.recordsSwept();
    };

    await workspace.initialize();
    storage.refuseNext = true;
    await afterLoad(workspace);
    expect([storage.walks, storage.batches, gone.filter((key) => storage.texts.has(key)).length]).toEqual([1, [PRINT_ONCE_SWEEP_BATCH, 1], PRINT_ONCE_SWEEP_BATCH]);

    await change('una');
    await change('otra');
    await change('otra más');
    expect([storage.walks, storage.batches, gone.filter((key) => storage.texts.has(key)).length]).toEqual([2, [PRINT_ONCE_SWEEP_BATCH, 1, PRINT_ONCE_SWEEP_BATCH], 0]);
  });

  it('looks up only the records of the tombstones a pass lets go, a few reads at a time, with no walk of every record', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'Date'] });
    const scope = { mode: 'local', tenantId: '', branchId: 'b1', registerId: 'r1' };
    const storage = new WatchedStorage();
    const [expiring, kept, noted] = [id(2_001), id(2_002), id(2_003)];
    const tombstone = (n: number, saleId: string, ageMs: number) => ({
      key: `local:${id(n)}`,
      status: 'paid' as const,
      documentId: `doc-${n}`,
      settledAt: new Date(Date.now() - ageMs).toISOString(),
      saleId,
    });
    const snapshot = deliverySnapshot({
      settledTombstones: [tombstone(3_001, expiring, 90 * DAY_MS - 60_000), tombstone(3_002, kept, 80 * DAY_MS), tombstone(3_003, noted, 90 * DAY_MS - 60_000)],
    });
    await seed(storage, [saleKey(scope, expiring), saleKey(scope, kept), saleKey(scope, noted)]);
    await storage.save(ticketReviewKey(saleKey(scope, noted)), { revision: 1, data: { reason: 'uncertain' } }, 0);
    const workspace = new Workspace(createMemoryRepository(snapshot), () => snapshot, null, printOnceSweep(storage, () => null));
    await workspace.initialize();
    await afterLoad(workspace);
    expect(storage.walks).toBe(1);

    // Two minutes on, two tombstones are due: the pass between customers, once changes pause, lets them go.
    vi.setSystemTime(Date.now() + 120_000);
    await workspace.editOrder((order) => ({ ...order, note: 'más tarde' }), true);
    await vi.advanceTimersByTimeAsync(HISTORY_DRAIN_QUIET_MS);
    await workspace.recordsSwept();
    expect(workspace.store.getState().snapshot!.settledTombstones.map(({ saleId }) => saleId)).toEqual([kept]);
    expect([storage.walks, [expiring, kept, noted].map((saleId) => storage.texts.has(saleKey(scope, saleId)))]).toEqual([1, [false, true, true]]);
    expect(storage.mostReadsInFlight).toBe(PRINT_ONCE_READS_IN_FLIGHT);
  });

  it.each([
    ['together with', 0],
    ['a moment after', HISTORY_PASS_DELAY_MS / 2],
  ])("keeps the record of a sale another workspace of the user stored, loaded %s this one", async (_when, laterMs) => {
    const scope = { mode: 'live', tenantId: 'tenant-1', branchId: 'b1', registerId: 'r1' };
    const storage = new MemoryScopedStorage();
    const repository = createMemoryRepository(deliverySnapshot({ mode: 'live' }));
    // Two windows of the same user, each with its workspace over the one stored.
    const open = async () => {
      const workspace = new Workspace(repository, () => deliverySnapshot({ mode: 'live' }), null, printOnceSweep(storage, () => scope.tenantId));
      await workspace.initialize();
      return workspace;
    };
    const first = await open();
    await vi.advanceTimersByTimeAsync(laterMs);
    const second = await open();
    const sale = saleRecord({ id: id(701), idempotencyKey: `live:${id(702)}`, mode: 'live' });
    await second.transact((draft) => ({ next: { ...draft, sales: [sale, ...draft.sales] }, value: undefined }));
    // Its ticket is claimed once the sale is stored, as a delivery does.
    const record = saleKey(scope, sale.id);
    await seed(storage, [record], LIVE_ACTOR.id);

    await vi.advanceTimersByTimeAsync(HISTORY_PASS_DELAY_MS);
    await Promise.all([first.recordsSwept(), second.recordsSwept()]);
    expect(repository.stored!.sales.map(({ id: saleId }) => saleId)).toEqual([sale.id]);
    expect(storage.texts.has(record)).toBe(true);
  });

  it('bounds what earlier builds and staff notes leave: records without a holder, notes staff reviewed or never will', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'Date'] });
    const scope = { mode: 'live', tenantId: 'tenant-1', branchId: 'b1', registerId: 'r1' };
    const storage = new MemoryScopedStorage();
    const whole = saleRecord({ id: id(801), idempotencyKey: `live:${id(802)}`, mode: 'live' });
    const repository = createMemoryRepository(deliverySnapshot({ mode: 'live', sales: [whole] }));
    const firstWalk = Date.now();
    const note = (seen: boolean, ageDays: number) => ({ reason: 'owed', mode: 'live', branchId: 'b1', registerId: 'r1', orderNumber: '9', totalCents: 4900, at: daysAgo(ageDays), seen });
    // A note young at both walks, and one that outlives STAFF_NOTE_KEEP_MS between them.
    const [young, old] = [10, STAFF_NOTE_KEEP_MS / DAY_MS - 30];
    const gone = (n: number) => saleKey(scope, id(n));
    // Each entry: its key, the holder of a record (null for a note), the note's data, and whether it is
    // there after the first walk and after a walk UNHELD_RECORD_KEEP_MS later.
    const entries: [string, string | undefined | null, object | null, boolean, boolean][] = [
      // An earlier build's record: another user's or gone for good, no walk can tell until the bound.
      [gone(811), undefined, null, true, false],
      [saleKey(scope, whole.id), undefined, null, true, true],
      [gone(812), LIVE_ACTOR.id, null, false, false],
      // Reviewed by staff: the note goes with its record.
      [gone(813), LIVE_ACTOR.id, null, false, false],
      [ticketReviewKey(gone(813)), null, note(true, young), false, false],
      // Never reviewed: kept with its record until the note outlives its bound.
      [gone(814), LIVE_ACTOR.id, null, true, true],
      [ticketReviewKey(gone(814)), null, note(false, young), true, true],
      [gone(815), LIVE_ACTOR.id, null, true, false],
      [ticketReviewKey(gone(815)), null, note(false, old), true, false],
      // A sale still whole keeps its record and its note, reviewed or not.
      [ticketReviewKey(saleKey(scope, whole.id)), null, note(true, old), true, true],
      // Another user's record is theirs; a note it cannot tell its own waits for the bound.
      [gone(816), 'otra-cajera', null, true, true],
      [ticketReviewKey(gone(816)), null, note(true, young), true, true],
      [ticketReviewKey(gone(817)), null, note(true, old), true, false],
      [parkedReviewKeyOf('live', 'b1', 'r1', id(818)), null, note(true, old), true, false],
      [parkedReviewKeyOf('live', 'b1', 'r1', deliverySnapshot().currentOrder.id), null, note(true, old), true, true],
    ];
    for (const [key, holder, data] of entries) {
      if (holder === null) await storage.save(key, { revision: 1, data }, 0);
      else await seed(storage, [key], holder);
    }
    const walk = async () => {
      const workspace = new Workspace(repository, () => deliverySnapshot({ mode: 'live' }), null, printOnceSweep(storage, () => scope.tenantId));
      await workspace.initialize();
      await afterLoad(workspace);
      return entries.map(([key]) => [key, storage.texts.has(key)]);
    };

    expect(await walk()).toEqual(entries.map(([key, , , first]) => [key, first]));
    vi.setSystemTime(firstWalk + UNHELD_RECORD_KEEP_MS + DAY_MS);
    expect(await walk()).toEqual(entries.map(([key, , , , later]) => [key, later]));
  });

  it('judges again at a change once the tenant is known what a sweep before it could not', async () => {
    const scope = { mode: 'live', tenantId: 'tenant-1', branchId: 'b1', registerId: 'r1' };
    const storage = new MemoryScopedStorage();
    const gone = saleKey(scope, id(601));
    await seed(storage, [gone], LIVE_ACTOR.id);
    const snapshot = deliverySnapshot({ mode: 'live' });
    let tenant: string | null = null;
    const workspace = new Workspace(createMemoryRepository(snapshot), () => snapshot, null, printOnceSweep(storage, () => tenant));
    const change = async (note: string) => {
      await workspace.editOrder((order) => ({ ...order, note }), true);
      await workspace.recordsSwept();
    };

    await workspace.initialize();
    await afterLoad(workspace);
    await change('sin sesión');
    expect(storage.texts.has(gone)).toBe(true);
    tenant = scope.tenantId;
    await change('con sesión');
    expect(storage.texts.has(gone)).toBe(false);
  });
});
