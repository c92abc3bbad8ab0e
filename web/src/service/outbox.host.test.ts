// The outbox and the saved live workspace over the real scoped store: page code through the shell
// bridge to the headless host's `load_scoped_state` and `save_scoped_state`.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ScopedStorage } from '../persistence';
import { installFakeShell, type FakeShell } from '../shell/testing';
import { requireTestHost, startTestHost, type TestHost } from '../shell/testHost';
import { SETTLED_KEEP_COUNT, TOMBSTONE_KEEP_MS } from '../workspace';
import { testSnapshot } from '../workspace/testing/snapshots';
import { LIVE_MODE_REQUIRED_MESSAGE, LiveWorkspaceRepository } from './liveWorkspaceRepository';
import { offlineScopeKey } from './offlineScope';
import { ALREADY_SENT_MESSAGE, Outbox, outboxFor, type OutboxOperation, type OutboxStatus } from './outbox';
import { OUTBOX_HEAD_ROW, outboxRowsPrefix } from './outboxRows';
import { testClock, testScope } from './testing';

const IDENTIFIER = 'com.quolvane.orvix';
const STALE_SAVE_TEXT = 'El estado cambió en otra ventana. Recupera la operación guardada.';
const DAY_MS = 24 * 60 * 60 * 1000;
const CARD_KEY = 'card-intent-0001';

/** One headless host over its own data folder, installed as the page's shell bridge. */
class Host {
  private readonly host: TestHost;
  private readonly shell: FakeShell;

  constructor(dataHome: string) {
    this.host = startTestHost(IDENTIFIER, dataHome);
    this.shell = installFakeShell((command, args) => this.host.call(command, args));
  }

  stop(): Promise<void> {
    this.shell.remove();
    return this.host.stop();
  }
}

// Each test starts the native host: the limit only guards against a hang, never the machine's load.
describe('the outbox in the native scoped store', { timeout: 60_000 }, () => {
  let dataHome = '';
  let host: Host | undefined;
  let scopeNumber = 0;
  const start = () => (host = new Host(dataHome));
  const scope = () => testScope({ registerId: `register-host-${scopeNumber}` });

  // Without the host every test fails with the reason: a skipped suite would let a lost suite pass unseen.
  beforeEach(() => {
    requireTestHost();
    scopeNumber += 1;
    dataHome = mkdtempSync(join(tmpdir(), 'orvix-outbox-'));
    start();
  });

  afterEach(async () => {
    await host?.stop();
    host = undefined;
    rmSync(dataHome, { recursive: true, force: true });
  });

  it('keeps a claimed card intent across a restart and refuses to claim it again', async () => {
    const payload = { amountCents: 12_500, orderId: 'order-1', terminalId: 'tpv-1' };
    const outbox = new Outbox(new ScopedStorage(), scope());
    expect(await outbox.enqueue('CARD_INTENT', payload, CARD_KEY)).toMatchObject({ status: 'pending', attempts: 0 });
    await outbox.claimNonIdempotent(CARD_KEY, 'Cobro enviado a la terminal');
    await outbox.cache(`terminal-response:${CARD_KEY}`, { status: 'approved' });

    await host!.stop();
    start();
    const reloaded = new Outbox(new ScopedStorage(), scope());
    const state = await reloaded.snapshot();
    expect(state.operations).toEqual([
      expect.objectContaining({ idempotencyKey: CARD_KEY, kind: 'CARD_INTENT', payload, status: 'conflict', attempts: 1, lastError: 'Cobro enviado a la terminal' }),
    ]);
    expect(state.cache).toEqual({ [`terminal-response:${CARD_KEY}`]: { status: 'approved' } });
    await expect(reloaded.claimNonIdempotent(CARD_KEY, 'otra vez')).rejects.toMatchObject({ name: 'OutboxConflictError', message: ALREADY_SENT_MESSAGE });
    expect(await reloaded.enqueue('CARD_INTENT', payload, CARD_KEY)).toMatchObject({ status: 'conflict' });
    // Its rows: the head counts the four transactions; the charge and its reply marker have their own.
    const rows = await new ScopedStorage().loadPrefix(outboxRowsPrefix(offlineScopeKey(scope())));
    expect(rows.map((row) => [row.key.slice(outboxRowsPrefix(offlineScopeKey(scope())).length).replace(/[0-9a-f-]{36}$/, 'ID'), row.envelope.revision])).toEqual([
      [`cache|terminal-response:${CARD_KEY}`, 1],
      [OUTBOX_HEAD_ROW, 4],
      ['op|ID', 2],
    ]);
  });

  it('moves an outbox an earlier build stored whole under the scope key into its rows on first start, in one transaction', async () => {
    const clock = testClock();
    const key = offlineScopeKey(scope());
    const operations = [operation('sale-key-old-1', 'synced', clock.ms - DAY_MS), operation('card-key-old-2', 'conflict', clock.ms)];
    const old = { version: 1, scope: scope(), operations, drafts: {}, cache: { 'terminal-response:card-key-old-2': { status: 'pending' } }, tombstones: [] };
    // As the earlier build saved it: one document, at its second revision.
    await new ScopedStorage().save(key, { revision: 1, data: { ...old, operations: [] } }, 0);
    await new ScopedStorage().save(key, { revision: 2, data: old }, 1);
    await host!.stop();
    start();

    const moved = await new Outbox(new ScopedStorage(), scope(), { now: clock.now }).snapshot();
    expect(moved).toEqual(old);
    expect(await new ScopedStorage().load(key)).toBeNull();
    const rows = await new ScopedStorage().loadPrefix(outboxRowsPrefix(key));
    expect(rows).toHaveLength(4);
    expect(rows.every((row) => row.envelope.revision === 1)).toBe(true);

    // After a restart the rows are read as they are; the claimed charge is still never claimed again.
    await host!.stop();
    start();
    const reloaded = new Outbox(new ScopedStorage(), scope(), { now: clock.now });
    expect(await reloaded.snapshot()).toEqual(old);
    await expect(reloaded.claimNonIdempotent('card-key-old-2', 'otra vez')).rejects.toMatchObject({ message: ALREADY_SENT_MESSAGE });
    await reloaded.resolve('sale-key-old-1', { documentId: 'doc-again' });
    expect((await new Outbox(new ScopedStorage(), scope()).snapshot()).operations[0]).toMatchObject({ result: { documentId: 'doc-again' } });
  });

  it('refuses the stale one of two outboxes of a scope, keeping the other one’s write', async () => {
    const first = new Outbox(new ScopedStorage(), scope());
    const second = new Outbox(new ScopedStorage(), scope());
    await first.enqueue('CREATE_SALE', { n: 1 }, 'sale-key-1');
    let release = () => {};
    const held = new Promise<void>((done) => (release = done));
    let read = () => {};
    const reading = new Promise<void>((done) => (read = done));
    const stale = second.transaction(async (state) => {
      read();
      await held;
      state.cache.stale = true;
    });
    await reading;
    await first.enqueue('CASH_COMMAND', { n: 2 }, 'cash-key-1');
    release();
    await expect(stale).rejects.toBe(STALE_SAVE_TEXT);
    const state = await second.snapshot();
    expect(state.operations.map((operation) => operation.idempotencyKey)).toEqual(['sale-key-1', 'cash-key-1']);
    expect(state.cache).toEqual({});
  });

  it('lands every write of racing callers that share the page outbox', async () => {
    const keys = Array.from({ length: 10 }, (_, index) => `shared-key-${index}`);
    const kinds = ['CREATE_SALE', 'CASH_COMMAND', 'CARD_INTENT'] as const;
    await Promise.all([
      ...keys.map((key, index) => outboxFor(new ScopedStorage(), scope()).enqueue(kinds[index % 3]!, { index }, key)),
      outboxFor(new ScopedStorage(), scope()).cache('quote:order-1', { documentId: 'quote-1' }),
    ]);
    const state = await new Outbox(new ScopedStorage(), scope()).snapshot();
    expect(state.operations.map((operation) => operation.idempotencyKey)).toEqual(keys);
    expect(state.cache).toEqual({ 'quote:order-1': { documentId: 'quote-1' } });
  });

  it('backs off 2 to 64 s, then 120 s', async () => {
    const clock = testClock();
    const outbox = new Outbox(new ScopedStorage(), scope(), { now: clock.now });
    await outbox.enqueue('CREATE_SALE', {}, 'sale-key-1');
    const waits: number[] = [];
    for (let attempt = 0; attempt < 8; attempt += 1) {
      await outbox.recordFailure('sale-key-1', 'Sin conexión');
      waits.push(((await outbox.snapshot()).operations[0]!.nextAttemptAt - clock.ms) / 1000);
    }
    expect(waits).toEqual([2, 4, 8, 16, 32, 64, 120, 120]);
  });

  it('compacts old synced history and keeps every unsettled operation whole', async () => {
    const clock = testClock();
    const outbox = new Outbox(new ScopedStorage(), scope(), { now: clock.now });
    const unsettled: [OutboxStatus, number][] = [
      ['pending', 0],
      ['pending', 200],
      ['syncing', 100],
      ['failed', 30],
      ['conflict', 120],
      ['conflict', 8],
    ];
    const oldCount = 20;
    const syncedCount = SETTLED_KEEP_COUNT + oldCount;
    // The 20 oldest settled 120 down to 63 days ago, the rest a minute apart up to now.
    const settledMs = (index: number) =>
      index < oldCount ? clock.ms - (120 - 3 * index) * DAY_MS : clock.ms - (syncedCount - 1 - index) * 60_000;
    await outbox.transaction((state) => {
      for (let index = 0; index < syncedCount; index += 1) {
        state.operations.push(operation(`synced-key-${index}`, 'synced', settledMs(index)));
        state.cache[`credit-payment:synced-key-${index}`] = { receipt: index };
      }
      unsettled.forEach(([status, ageDays], index) => state.operations.push(operation(`open-key-${index}`, status, clock.ms - ageDays * DAY_MS)));
    });
    const before = (await outbox.snapshot()).operations.filter((item) => item.status !== 'synced');
    await outbox.saveDraft('tick', 1);

    const after = await new Outbox(new ScopedStorage(), scope(), { now: clock.now }).snapshot();
    expect(after.operations.filter((item) => item.status !== 'synced')).toEqual(before);
    const kept = after.operations.filter((item) => item.status === 'synced');
    expect(kept.map((item) => item.idempotencyKey)).toEqual(Array.from({ length: SETTLED_KEEP_COUNT }, (_, index) => `synced-key-${index + oldCount}`));
    // Of the 20 compacted, those settled within 90 days stay as tombstones.
    const tombstoned = Array.from({ length: oldCount }, (_, index) => index).filter((index) => clock.ms - settledMs(index) <= TOMBSTONE_KEEP_MS);
    expect(tombstoned).toEqual([10, 11, 12, 13, 14, 15, 16, 17, 18, 19]);
    expect(after.tombstones).toEqual(
      tombstoned.map((index) => ({
        key: `synced-key-${index}`,
        status: 'synced',
        documentId: `doc-synced-key-${index}`,
        settledAt: new Date(settledMs(index)).toISOString(),
      })),
    );
    expect(Object.keys(after.cache)).toHaveLength(SETTLED_KEEP_COUNT);
    expect(after.drafts).toEqual({ tick: 1 });
  });

  it('saves and loads the live workspace under its scope, refusing a demo snapshot', async () => {
    const repository = new LiveWorkspaceRepository(scope());
    expect(repository.storageKind).toBe('sqlite');
    expect(repository.key).toBe(`live-workspace:${offlineScopeKey(scope())}`);
    expect(await repository.load()).toBeNull();
    const live = testSnapshot({ mode: 'live', revision: 1 });
    await repository.save(live, 0);
    await expect(repository.save(testSnapshot({ mode: 'demo', revision: 2 }), 1)).rejects.toThrow(LIVE_MODE_REQUIRED_MESSAGE);
    await expect(repository.save({ ...live, revision: 2, version: 9 } as never, 1)).rejects.toThrow();
    await expect(repository.save({ ...live, revision: 2 }, 0)).rejects.toBeTruthy();
    await host!.stop();
    start();
    expect(await new LiveWorkspaceRepository(scope()).load()).toEqual(live);
    expect(await new LiveWorkspaceRepository(testScope({ registerId: 'register-elsewhere' })).load()).toBeNull();
  });
});

function operation(key: string, status: OutboxStatus, atMs: number): OutboxOperation {
  return {
    id: crypto.randomUUID(),
    idempotencyKey: key,
    kind: 'CREATE_SALE',
    payload: { key },
    dependencies: [],
    status,
    attempts: 1,
    nextAttemptAt: 0,
    lastError: '',
    createdAt: new Date(atMs).toISOString(),
    result: status === 'synced' ? { documentId: `doc-${key}` } : null,
    settledAt: status === 'synced' ? new Date(atMs).toISOString() : null,
  };
}
