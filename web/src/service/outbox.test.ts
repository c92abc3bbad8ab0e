import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';
import { SETTLED_KEEP_COUNT, SETTLED_KEEP_MS, SETTLED_PASS_MAX_WRITES, TOMBSTONE_KEEP_MS } from '../workspace';
import { offlineScopeKey } from './offlineScope';
import {
  ALREADY_SENT_MESSAGE,
  CARD_PENDING_RECONCILIATION_MESSAGE,
  CASH_PENDING_RECONCILIATION_MESSAGE,
  DUPLICATE_OPERATION_MESSAGE,
  FLUSH_SCOPE_MESSAGE,
  KEY_IN_USE_MESSAGE,
  OPERATION_NOT_FOUND_MESSAGE,
  OTHER_SESSION_MESSAGE,
  Outbox,
  OutboxConflictError,
  OUTBOX_KINDS,
  outboxFor,
  outboxStateSchema,
  pruneOutbox,
  SESSION_CHANGED_MESSAGE,
  type CacheSettleTime,
  type OutboxDraft,
  type OutboxKind,
  type OutboxOperation,
  type OutboxState,
  type OutboxStatus,
} from './outbox';
import type { OfflineScope } from './offlineScope';
import { OUTBOX_CACHE_ROW, OUTBOX_HEAD_ROW, OUTBOX_OPERATION_ROW, OUTBOX_TOMBSTONE_ROW, outboxRowsPrefix } from './outboxRows';
import type { ScopedWrite } from '../persistence';
import { MemoryScopedStorage, testClock, testScope } from './testing';

const DAY_MS = 24 * 60 * 60 * 1000;
const KEY = 'sale-key-0001';
const OTHER_KEY = 'sale-key-0002';

function setUp(options: { isRetained?: (operation: OutboxOperation) => boolean } = {}) {
  const storage = new MemoryScopedStorage();
  const clock = testClock();
  const scope = testScope();
  const outbox = new Outbox(storage, scope, { now: clock.now, ...options });
  // The head row moves on with every transaction.
  const revision = () => JSON.parse(storage.texts.get(outboxRowsPrefix(offlineScopeKey(scope)) + OUTBOX_HEAD_ROW) ?? '{"revision":0}').revision as number;
  return { storage, clock, scope, outbox, revision };
}

const refusal = (message: string) => expect.objectContaining({ name: 'OutboxConflictError', message });

/** Moves the operation under key to the given status through the outbox's own steps. */
async function bringTo(outbox: Outbox, key: string, status: OutboxStatus): Promise<void> {
  if (status === 'synced') await outbox.resolve(key, { documentId: `doc-${key}` });
  if (status === 'failed') await outbox.recordFailure(key, 'sin red');
  if (status === 'conflict') await outbox.claimNonIdempotent(key, 'enviado');
  if (status === 'syncing') {
    await outbox.transaction((state) => {
      state.operations.find((operation) => operation.idempotencyKey === key)!.status = 'syncing';
    });
  }
}

/** The keys and envelopes of every batch saved. */
function recordBatches(storage: MemoryScopedStorage): ScopedWrite[][] {
  const batches: ScopedWrite[][] = [];
  const saveMany = storage.saveMany.bind(storage);
  storage.saveMany = (writes) => {
    batches.push([...writes]);
    return saveMany(writes);
  };
  return batches;
}

describe('the offline scope', () => {
  it('is one canonical text: members in a fixed order, unknown ones dropped, a numeric user id as text', () => {
    const key = offlineScopeKey({ registerId: 'r', deviceId: 'd', userId: 7, branchId: 'b', tenantId: 't', extra: 1 } as never);
    expect(key).toBe('{"tenantId":"t","branchId":"b","userId":"7","deviceId":"d","registerId":"r"}');
    expect(offlineScopeKey(testScope({ userId: '7' }))).toBe(offlineScopeKey(testScope({ userId: 7 })));
  });

  it.each([{ tenantId: '' }, { registerId: undefined }, { userId: 1.5 }])('refuses %o when an outbox is made', (change) => {
    expect(() => new Outbox(new MemoryScopedStorage(), { ...testScope(), ...change } as never)).toThrow();
  });
});

describe('enqueue', () => {
  it('creates a pending operation, stored at the next revision', async () => {
    const { outbox, clock, revision } = setUp();
    const operation = await outbox.enqueue('CREATE_SALE', { b: 1, a: 2 }, KEY);
    expect(operation).toMatchObject({
      idempotencyKey: KEY,
      kind: 'CREATE_SALE',
      payload: { b: 1, a: 2 },
      dependencies: [],
      status: 'pending',
      attempts: 0,
      nextAttemptAt: 0,
      lastError: '',
      createdAt: new Date(clock.ms).toISOString(),
      result: null,
    });
    expect(revision()).toBe(1);
    expect((await outbox.snapshot()).operations).toEqual([operation]);
  });

  it.each<OutboxStatus>(['pending', 'synced', 'conflict', 'failed'])('returns a %s operation unchanged for the same kind and payload', async (status) => {
    const { outbox, revision } = setUp();
    await outbox.enqueue('CARD_INTENT', { amount: 100, order: 'o-1' }, KEY);
    await bringTo(outbox, KEY, status);
    const [before] = (await outbox.snapshot()).operations;
    const saved = revision();
    expect(await outbox.enqueue('CARD_INTENT', { amount: 100, order: 'o-1' }, KEY)).toEqual(before);
    expect(revision()).toBe(saved + 1);
  });

  it.each<[string, OutboxKind, Record<string, unknown>]>([
    ['another payload', 'CARD_INTENT', { amount: 101, order: 'o-1' }],
    ['the same members in another order', 'CARD_INTENT', { order: 'o-1', amount: 100 }],
    ['another kind', 'CREATE_SALE', { amount: 100, order: 'o-1' }],
  ])('refuses the key with %s and changes nothing', async (_, kind, payload) => {
    const { outbox } = setUp();
    await outbox.enqueue('CARD_INTENT', { amount: 100, order: 'o-1' }, KEY);
    const before = await outbox.snapshot();
    await expect(outbox.enqueue(kind, payload, KEY)).rejects.toEqual(refusal(KEY_IN_USE_MESSAGE));
    expect(await outbox.snapshot()).toEqual(before);
  });

  it.each(['short', 'k'.repeat(201)])('refuses the key %s by its length', async (key) => {
    await expect(setUp().outbox.enqueue('CREATE_SALE', {}, key)).rejects.toThrow();
  });
});

describe('failures, uncertainty and claims', () => {
  it('waits 2, 4, 8, 16, 32 and 64 s, then 120 s and never more', async () => {
    const { outbox, clock } = setUp();
    await outbox.enqueue('CREATE_SALE', {}, KEY);
    const waits: number[] = [];
    for (let attempt = 1; attempt <= 9; attempt += 1) {
      clock.ms += 1000;
      await outbox.recordFailure(KEY, 'sin red');
      const [operation] = (await outbox.snapshot()).operations;
      expect(operation).toMatchObject({ status: 'failed', attempts: attempt, lastError: 'sin red' });
      waits.push((operation!.nextAttemptAt - clock.ms) / 1000);
    }
    expect(waits).toEqual([2, 4, 8, 16, 32, 64, 120, 120, 120]);
  });

  it('moves a conflict to failed with a failure, as the cash gateway does after a definite refusal', async () => {
    const { outbox } = setUp();
    await outbox.enqueue('CASH_COMMAND', {}, KEY);
    await outbox.recordUncertain(KEY, 'sin respuesta');
    await outbox.recordFailure(KEY, 'rechazada');
    expect((await outbox.snapshot()).operations[0]).toMatchObject({ status: 'failed', attempts: 2, lastError: 'rechazada' });
  });

  it('keeps a synced operation synced and still stores a new revision', async () => {
    const { outbox, revision } = setUp();
    await outbox.enqueue('CREATE_SALE', {}, KEY);
    await outbox.resolve(KEY, { documentId: 'sale-1' });
    const before = (await outbox.snapshot()).operations[0];
    for (const step of [() => outbox.recordFailure(KEY, 'x'), () => outbox.recordUncertain(KEY, 'y')]) {
      const saved = revision();
      await step();
      expect(revision()).toBe(saved + 1);
    }
    expect((await outbox.snapshot()).operations[0]).toEqual(before);
    expect(before).toMatchObject({ status: 'synced', result: { documentId: 'sale-1' }, lastError: '' });
  });

  it('resolves a conflict once reconciled', async () => {
    const { outbox } = setUp();
    await outbox.enqueue('CREATE_QUOTE', {}, KEY);
    await outbox.claimNonIdempotent(KEY, 'enviada');
    await outbox.resolve(KEY, null);
    expect((await outbox.snapshot()).operations[0]).toMatchObject({ status: 'synced', result: null, lastError: '', attempts: 1 });
  });

  it.each<[string, OutboxKind, OutboxStatus, OutboxKind, OutboxStatus, string | null]>([
    ['a cash command beside a cash command in conflict', 'CASH_COMMAND', 'pending', 'CASH_COMMAND', 'conflict', CASH_PENDING_RECONCILIATION_MESSAGE],
    ['a cash command in conflict itself', 'CASH_COMMAND', 'conflict', 'CREATE_SALE', 'pending', CASH_PENDING_RECONCILIATION_MESSAGE],
    ['a synced cash command beside a cash conflict', 'CASH_COMMAND', 'synced', 'CASH_COMMAND', 'conflict', CASH_PENDING_RECONCILIATION_MESSAGE],
    ['a cash command beside a card conflict', 'CASH_COMMAND', 'failed', 'CARD_INTENT', 'conflict', null],
    ['a card intent in conflict', 'CARD_INTENT', 'conflict', 'CASH_COMMAND', 'pending', CARD_PENDING_RECONCILIATION_MESSAGE],
    ['a card intent beside a cash conflict', 'CARD_INTENT', 'syncing', 'CASH_COMMAND', 'conflict', null],
    ['a sale in conflict', 'CREATE_SALE', 'conflict', 'CASH_COMMAND', 'conflict', null],
  ])('recordUncertain on %s', async (_, kind, status, otherKind, otherStatus, message) => {
    const { outbox } = setUp();
    await outbox.enqueue(kind, {}, KEY);
    await outbox.enqueue(otherKind, {}, OTHER_KEY);
    await bringTo(outbox, KEY, status);
    await bringTo(outbox, OTHER_KEY, otherStatus);
    const before = await outbox.snapshot();
    const attempts = before.operations[0]!.attempts;
    if (message) {
      await expect(outbox.recordUncertain(KEY, 'sin respuesta')).rejects.toEqual(refusal(message));
      expect(await outbox.snapshot()).toEqual(before);
      return;
    }
    await outbox.recordUncertain(KEY, 'sin respuesta');
    expect((await outbox.snapshot()).operations[0]).toMatchObject({ status: 'conflict', lastError: 'sin respuesta', attempts: attempts + 1 });
  });

  it('claims a pending operation once: it is then in conflict', async () => {
    const { outbox } = setUp();
    await outbox.enqueue('CARD_INTENT', {}, KEY);
    await outbox.claimNonIdempotent(KEY, 'cobro enviado');
    expect((await outbox.snapshot()).operations[0]).toMatchObject({ status: 'conflict', attempts: 1, lastError: 'cobro enviado' });
  });

  it.each<OutboxStatus | 'absent'>(['conflict', 'failed', 'syncing', 'synced', 'absent'])(
    'refuses to claim a %s operation and changes nothing',
    async (status) => {
      const { outbox } = setUp();
      if (status !== 'absent') {
        await outbox.enqueue('CARD_INTENT', {}, KEY);
        await bringTo(outbox, KEY, status);
      }
      const before = await outbox.snapshot();
      await expect(outbox.claimNonIdempotent(KEY, 'otra vez')).rejects.toEqual(refusal(ALREADY_SENT_MESSAGE));
      expect(await outbox.snapshot()).toEqual(before);
    },
  );

  it.each([
    ['resolve', (outbox: Outbox) => outbox.resolve(OTHER_KEY, {})],
    ['recordFailure', (outbox: Outbox) => outbox.recordFailure(OTHER_KEY, 'x')],
    ['recordUncertain', (outbox: Outbox) => outbox.recordUncertain(OTHER_KEY, 'x')],
  ])('%s of an unknown key fails', async (_, step) => {
    const { outbox } = setUp();
    await outbox.enqueue('CREATE_SALE', {}, KEY);
    await expect(step(outbox)).rejects.toEqual(refusal(OPERATION_NOT_FOUND_MESSAGE));
  });

  it.each([
    ['recordFailure', (outbox: Outbox, message: string) => outbox.recordFailure(KEY, message)],
    ['recordUncertain', (outbox: Outbox, message: string) => outbox.recordUncertain(KEY, message)],
    ['claimNonIdempotent', (outbox: Outbox, message: string) => outbox.claimNonIdempotent(KEY, message)],
  ])('%s stores the first 500 characters of the message, never half a character', async (_, step) => {
    const { outbox } = setUp();
    await outbox.enqueue('CREATE_SALE', {}, KEY);
    await step(outbox, 'x'.repeat(499) + '😀' + 'y'.repeat(100));
    expect((await outbox.snapshot()).operations[0]!.lastError).toBe('x'.repeat(499));
  });
});

describe('transactions', () => {
  it('serve a snapshot taken right after a queued change with that change', async () => {
    const { outbox } = setUp();
    void outbox.enqueue('CREATE_SALE', {}, KEY);
    void outbox.cache('quote:o-1', { documentId: 'q-1' });
    const state = await outbox.snapshot();
    expect(state.operations.map((operation) => operation.idempotencyKey)).toEqual([KEY]);
    expect(state.cache).toEqual({ 'quote:o-1': { documentId: 'q-1' } });
  });

  it('go on after a failed one, which saved nothing', async () => {
    const { outbox, storage } = setUp();
    const failed = outbox.transaction((state) => {
      state.drafts.lost = true;
      throw new Error('boom');
    });
    const next = outbox.saveDraft('kept', 1);
    await expect(failed).rejects.toThrow('boom');
    await next;
    expect((await outbox.snapshot()).drafts).toEqual({ kept: 1 });
    expect(storage.saves).toBe(1);
  });

  it('refuse to store a document its schema would refuse', async () => {
    const { outbox, storage } = setUp();
    await expect(outbox.transaction((state) => void (state.operations as unknown[]).push({ id: 'x' }))).rejects.toThrow();
    expect(storage.saves).toBe(0);
  });

  it.each<[string, (scope: OfflineScope) => unknown, string | RegExp]>([
    ['of another scope', (scope) => ({ version: 1, scope: { ...scope, registerId: 'register-2' }, operations: [], drafts: {}, cache: {} }), OTHER_SESSION_MESSAGE],
    ['that fails its schema', () => ({ version: 2 }), /se esperaba 1/],
  ])('fail on a stored document %s, and rewrite nothing', async (_, document, failure) => {
    const { outbox, storage, scope } = setUp();
    const old = JSON.stringify({ revision: 3, data: document(scope) });
    storage.texts.set(offlineScopeKey(scope), old);
    await expect(outbox.snapshot()).rejects.toThrow(failure);
    await expect(outbox.enqueue('CREATE_SALE', {}, KEY)).rejects.toThrow(failure);
    expect([...storage.texts]).toEqual([[offlineScopeKey(scope), old]]);
  });

  it('fail on a damaged row, and rewrite nothing', async () => {
    const { outbox, storage, scope } = setUp();
    await outbox.enqueue('CREATE_SALE', {}, KEY);
    const [row] = [...storage.texts.keys()].filter((key) => key.includes(OUTBOX_OPERATION_ROW));
    storage.texts.set(row!, JSON.stringify({ revision: 1, data: { seq: 0, operation: { id: 'x' } } }));
    const texts = new Map(storage.texts);
    const reloaded = new Outbox(storage, scope);
    await expect(reloaded.snapshot()).rejects.toThrow();
    await expect(reloaded.cache('quote:order-1', {})).rejects.toThrow();
    expect(storage.texts).toEqual(texts);
  });
});

describe('the stored rows', () => {

  it('write the head and only the entries a change touched, however many are kept', async () => {
    const { outbox, storage, scope } = setUp();
    for (let index = 0; index < 40; index += 1) {
      await outbox.enqueue('CREATE_SALE', { index }, `sale-key-${1000 + index}`);
      await outbox.cache(`terminal-response:sale-key-${1000 + index}`, { status: 'pending' });
    }
    const batches = recordBatches(storage);
    const prefix = outboxRowsPrefix(offlineScopeKey(scope));
    const keysOf = (batch: ScopedWrite[]) => batch.map((write) => write.key.slice(prefix.length).replace(/[0-9a-f-]{36}$/, 'ID'));

    await outbox.resolve('sale-key-1007', { documentId: 'sale-7' });
    await outbox.cache('terminal-response:sale-key-1003', { status: 'approved' });
    await outbox.cache('quote:order-1', { documentId: 'quote-1' });
    await outbox.recordFailure('sale-key-1007', 'sin red');
    await outbox.transaction((state) => {
      delete state.cache['terminal-response:sale-key-1001'];
      state.cache['terminal-checkout:order-1'] = { n: 1 };
    });
    expect(batches.map(keysOf)).toEqual([
      [OUTBOX_HEAD_ROW, `${OUTBOX_OPERATION_ROW}ID`],
      [OUTBOX_HEAD_ROW, `${OUTBOX_CACHE_ROW}terminal-response:sale-key-1003`],
      [OUTBOX_HEAD_ROW, `${OUTBOX_CACHE_ROW}quote:order-1`],
      // A synced operation stays synced: only the head moves.
      [OUTBOX_HEAD_ROW],
      [OUTBOX_HEAD_ROW, `${OUTBOX_CACHE_ROW}terminal-checkout:order-1`, `${OUTBOX_CACHE_ROW}terminal-response:sale-key-1001`],
    ]);
    expect(batches.at(-1)!.at(-1)).toMatchObject({ envelope: null, expectedRevision: 1 });

    // What was saved is what a new page reads, in enqueue order.
    const reloaded = await new Outbox(storage, scope).snapshot();
    expect(reloaded).toEqual(await outbox.snapshot());
    expect(reloaded.operations.map((operation) => operation.idempotencyKey)).toEqual(Array.from({ length: 40 }, (_, index) => `sale-key-${1000 + index}`));
    expect(reloaded.operations[7]).toMatchObject({ status: 'synced', result: { documentId: 'sale-7' } });
  });

  it('move a document stored whole by an earlier build to rows, then switch over with the old key deleted', async () => {
    const { outbox, storage, scope, clock } = setUp();
    const operation = { ...(await new Outbox(new MemoryScopedStorage(), scope, { now: clock.now }).enqueue('CREATE_SALE', {}, KEY)), status: 'synced' };
    // Stored before tombstones and settle times were kept.
    delete (operation as Partial<OutboxOperation>).settledAt;
    const old = { version: 1, scope, operations: [operation], drafts: { kept: 1 }, cache: { 'quote:order-1': { documentId: 'q-1' } } };
    storage.texts.set(offlineScopeKey(scope), JSON.stringify({ revision: 4, data: old }));
    const batches = recordBatches(storage);
    const prefix = outboxRowsPrefix(offlineScopeKey(scope));
    // The rows written are known: none is read back once the head is there.
    const loadPrefix = storage.loadPrefix.bind(storage);
    const readsAfterSwitch = vi.fn();
    vi.spyOn(storage, 'loadPrefix').mockImplementation(async (rows) => {
      if (storage.texts.has(prefix + OUTBOX_HEAD_ROW)) readsAfterSwitch(rows);
      return loadPrefix(rows);
    });

    expect(await outbox.snapshot()).toMatchObject({ tombstones: [], operations: [{ status: 'synced', settledAt: null }], drafts: { kept: 1 }, cache: old.cache });
    expect(readsAfterSwitch).not.toHaveBeenCalled();
    expect(batches.map((batch) => batch.map((write) => write.key))).toEqual([
      [prefix + OUTBOX_OPERATION_ROW + operation.id, `${prefix}${OUTBOX_CACHE_ROW}quote:order-1`],
      [prefix + OUTBOX_HEAD_ROW, offlineScopeKey(scope)],
    ]);
    expect(batches[1]!.at(-1)).toEqual({ key: offlineScopeKey(scope), envelope: null, expectedRevision: 4 });
    expect(storage.texts.has(offlineScopeKey(scope))).toBe(false);
    await expect(outbox.enqueue('CREATE_SALE', {}, KEY)).resolves.toMatchObject({ id: operation.id, status: 'synced' });
    expect(await new Outbox(storage, scope).snapshot()).toEqual(await outbox.snapshot());
  });

  it('hand out a frozen state: a stored value is replaced, never changed inside', async () => {
    const { outbox } = setUp();
    await outbox.cache('quote:order-1', { documentId: 'q-1' });
    const state = await outbox.snapshot();
    expect(() => ((state.cache['quote:order-1'] as { documentId: string }).documentId = 'q-2')).toThrow(TypeError);
    await expect(
      outbox.transaction((working) => void ((working.cache['quote:order-1'] as { documentId: string }).documentId = 'q-2')),
    ).rejects.toThrow(TypeError);
    expect((await outbox.snapshot()).cache['quote:order-1']).toEqual({ documentId: 'q-1' });
  });
});

describe('two outboxes of one scope', () => {
  it('made directly: the stale one fails and loses nothing of the other', async () => {
    const { storage, scope, outbox } = setUp();
    const other = new Outbox(storage, scope);
    await outbox.enqueue('CREATE_SALE', {}, KEY);
    let release = () => {};
    const held = new Promise<void>((done) => (release = done));
    const stale = other.transaction(async (state) => {
      await held;
      state.cache.stale = true;
    });
    await new Promise((done) => setTimeout(done, 0));
    await outbox.enqueue('CARD_INTENT', {}, OTHER_KEY);
    release();
    await expect(stale).rejects.toThrow();
    const state = await other.snapshot();
    expect(state.operations.map((operation) => operation.idempotencyKey)).toEqual([KEY, OTHER_KEY]);
    expect(state.cache).toEqual({});
  });

  it('through outboxFor: one object per scope key, so racing writers all land', async () => {
    const storage = new MemoryScopedStorage();
    const scope = testScope({ registerId: 'register-outbox-for' });
    const outbox = outboxFor(storage, scope);
    expect(outboxFor(storage, testScope({ registerId: 'register-outbox-for', userId: '7' }))).toBe(outbox);
    expect(outboxFor(storage, testScope({ registerId: 'register-other' }))).not.toBe(outbox);
    const keys = Array.from({ length: 8 }, (_, index) => `racing-key-${index}`);
    await Promise.all(keys.map((key, index) => outboxFor(new MemoryScopedStorage(), scope).enqueue(index % 2 ? 'CARD_INTENT' : 'CASH_COMMAND', {}, key)));
    expect((await outbox.snapshot()).operations.map((operation) => operation.idempotencyKey)).toEqual(keys);
  });
});

describe('flush', () => {
  const context = (scope = testScope()) => ({ enabled: true, currentScope: scope });

  it('sends due operations the gateways do not own, customers first, after their dependencies', async () => {
    const { outbox, clock } = setUp();
    const sale = await outbox.enqueue('CREATE_SALE', { n: 1 }, 'sale-key-1');
    const customer = await outbox.enqueue('UPSERT_CUSTOMER', { n: 2 }, 'customer-key-1');
    const dependent = await outbox.enqueue('CREATE_SALE', { n: 3 }, 'sale-key-2', [sale.id]);
    const orphan = await outbox.enqueue('CREATE_SALE', { n: 4 }, 'sale-key-3', [crypto.randomUUID()]);
    for (const kind of ['CREATE_QUOTE', 'CASH_COMMAND', 'CARD_INTENT'] as const) await outbox.enqueue(kind, {}, `gateway-${kind}`);
    await outbox.enqueue('CREATE_SALE', { n: 5 }, 'sale-key-late');
    await outbox.recordFailure('sale-key-late', 'sin red');

    const sent: [string, Readonly<Record<string, unknown>>][] = [];
    const wholeReads = vi.spyOn(outbox, 'snapshot');
    const state = await outbox.flush(async (operation, scope, results) => {
      expect(scope).toEqual(testScope());
      sent.push([operation.idempotencyKey, { ...results }]);
      return { documentId: `doc-${operation.idempotencyKey}` };
    }, context());
    expect(sent).toEqual([
      ['customer-key-1', {}],
      ['sale-key-1', { [customer.id]: { documentId: 'doc-customer-key-1' } }],
      ['sale-key-2', { [customer.id]: { documentId: 'doc-customer-key-1' }, [sale.id]: { documentId: 'doc-sale-key-1' } }],
    ]);
    const byKey = new Map(state.operations.map((operation) => [operation.idempotencyKey, operation]));
    expect(byKey.get(dependent.idempotencyKey)).toMatchObject({ status: 'synced', attempts: 1, settledAt: new Date(clock.ms).toISOString() });
    expect(byKey.get(orphan.idempotencyKey)).toMatchObject({ status: 'pending', attempts: 0 });
    expect(byKey.get('sale-key-late')).toMatchObject({ status: 'failed', attempts: 1 });
    // The due ones are read through the indexes; the whole state is built once, for the answer.
    expect(wholeReads).toHaveBeenCalledTimes(1);
  });

  it('marks a refusal failed with back-off, an outbox refusal conflict, and stops when the session changes', async () => {
    const { outbox, clock } = setUp();
    await outbox.enqueue('CREATE_SALE', {}, 'sale-key-1');
    await outbox.enqueue('CREATE_SALE', {}, 'sale-key-2');
    await outbox.enqueue('CREATE_SALE', {}, 'sale-key-3');
    const answers = [new Error(''), new OutboxConflictError('revisar')];
    let current = true;
    const flushing = outbox.flush(async () => {
      const answer = answers.shift()!;
      if (answers.length === 0) current = false;
      throw answer;
    }, { ...context(), isCurrent: () => current });
    expect(outbox.flush(async () => null, context())).toBe(flushing);
    await expect(flushing).rejects.toEqual(refusal(SESSION_CHANGED_MESSAGE));
    const [first, second, third] = (await outbox.snapshot()).operations;
    expect(first).toMatchObject({ status: 'failed', attempts: 1, lastError: 'No se pudo sincronizar', nextAttemptAt: clock.ms + 2000 });
    expect(second).toMatchObject({ status: 'conflict', attempts: 1, lastError: 'revisar' });
    expect(third).toMatchObject({ status: 'pending', attempts: 0 });
  });

  it.each([
    { enabled: false, currentScope: testScope() },
    { enabled: true, currentScope: null },
    { enabled: true, currentScope: testScope({ registerId: 'register-2' }) },
  ])('is refused unless enabled for this very scope: %o', async (flushContext) => {
    const { outbox, storage } = setUp();
    await expect(outbox.flush(async () => null, flushContext)).rejects.toEqual(refusal(FLUSH_SCOPE_MESSAGE));
    expect(storage.saves).toBe(0);
  });
});

/** A state holding `count` synced operations settled one minute apart, the newest at `newestMs`. */
function syncedState(count: number, newestMs: number): OutboxState {
  const operations = Array.from({ length: count }, (_, index) => ({
    id: crypto.randomUUID(),
    idempotencyKey: `synced-key-${String(index).padStart(4, '0')}`,
    kind: 'CREATE_SALE',
    payload: { index },
    status: 'synced',
    attempts: 1,
    nextAttemptAt: 0,
    lastError: '',
    createdAt: new Date(newestMs - DAY_MS * 30).toISOString(),
    result: index % 2 ? { documentId: `sale-${index}` } : { documentId: 7 },
    settledAt: new Date(newestMs - (count - 1 - index) * 60_000).toISOString(),
  }));
  return outboxStateSchema.parse({ version: 1, scope: testScope(), operations, drafts: {}, cache: {} });
}

describe('compaction of settled history', () => {
  const never = () => false;

  it('keeps the newest 500 synced and anything younger than 7 days, compacting the rest with their keyed cache', () => {
    const nowMs = Date.parse('2026-03-01T00:00:00.000Z');
    const state = syncedState(SETTLED_KEEP_COUNT + 3, nowMs);
    const settledAgo = (ms: number) => new Date(nowMs - ms).toISOString();
    [SETTLED_KEEP_MS + 4 * 60_000, SETTLED_KEEP_MS + 3 * 60_000, SETTLED_KEEP_MS].forEach((ms, index) => {
      state.operations[index]!.settledAt = settledAgo(ms);
    });
    const oldest = state.operations[0]!.idempotencyKey;
    state.cache[`credit-payment:${oldest}`] = { fingerprint: 'f' };
    state.cache[`terminal-response:${oldest}`] = {};
    state.cache[`quote:${oldest}`] = { documentId: 'q' };
    pruneOutbox(state, nowMs, never);
    // Of the three beyond the newest 500, the youngest settled exactly 7 days ago: not yet past.
    expect(state.operations).toHaveLength(SETTLED_KEEP_COUNT + 1);
    expect(state.tombstones).toEqual([
      { key: oldest, status: 'synced', documentId: null, settledAt: settledAgo(SETTLED_KEEP_MS + 4 * 60_000) },
      { key: 'synced-key-0001', status: 'synced', documentId: 'sale-1', settledAt: settledAgo(SETTLED_KEEP_MS + 3 * 60_000) },
    ]);
    expect(state.cache).toEqual({ [`quote:${oldest}`]: { documentId: 'q' } });
    expect(outboxStateSchema.parse(JSON.parse(JSON.stringify(state)))).toEqual(state);
  });

  it('drops tombstones 90 days after they settled', () => {
    const nowMs = Date.parse('2026-03-01T00:00:00.000Z');
    const state = syncedState(0, nowMs);
    const tombstone = (ageMs: number) => ({ key: `gone-${ageMs}`, status: 'synced' as const, documentId: null, settledAt: new Date(nowMs - ageMs).toISOString() });
    state.tombstones = [tombstone(TOMBSTONE_KEEP_MS + 1), tombstone(TOMBSTONE_KEEP_MS), tombstone(DAY_MS)];
    pruneOutbox(state, nowMs, never);
    expect(state.tombstones.map((entry) => entry.key)).toEqual([`gone-${TOMBSTONE_KEEP_MS}`, `gone-${DAY_MS}`]);
  });

  it('keeps retained operations and the dependencies of unsettled ones', () => {
    const nowMs = Date.parse('2026-03-01T00:00:00.000Z');
    const state = syncedState(SETTLED_KEEP_COUNT + 4, nowMs - 30 * DAY_MS);
    const [first, second] = state.operations;
    state.operations.push({ ...state.operations[2]!, id: crypto.randomUUID(), idempotencyKey: 'waiting-key', status: 'pending', dependencies: [second!.id] });
    pruneOutbox(state, nowMs, (operation) => operation.id === first!.id);
    expect(state.tombstones.map((entry) => entry.key)).toEqual(['synced-key-0002', 'synced-key-0003']);
  });

  it('keeps what any owner retains, whichever of them made the page outbox first', async () => {
    const storage = new MemoryScopedStorage();
    const clock = testClock();
    const scope = testScope({ registerId: 'register-retainers' });
    const state = syncedState(SETTLED_KEEP_COUNT + 3, clock.ms - SETTLED_KEEP_MS - DAY_MS);
    storage.texts.set(offlineScopeKey(scope), JSON.stringify({ revision: 1, data: { ...state, scope } }));
    const [first, second] = state.operations;
    const outbox = outboxFor(storage, scope, { now: clock.now, isRetained: (operation) => operation.id === first!.id });
    expect(outboxFor(storage, scope, { isRetained: (operation) => operation.id === second!.id })).toBe(outbox);
    await outbox.saveDraft('any', 1);
    expect((await outbox.snapshot()).tombstones.map((entry) => entry.key)).toEqual(['synced-key-0002']);
  });

  it('refuses a compacted key instead of making a new operation under it', async () => {
    const { outbox, storage, scope, clock } = setUp();
    const state = syncedState(SETTLED_KEEP_COUNT + 1, clock.ms - SETTLED_KEEP_MS - DAY_MS);
    storage.texts.set(offlineScopeKey(scope), JSON.stringify({ revision: 1, data: state }));
    await expect(outbox.enqueue('CREATE_SALE', { index: 0 }, 'synced-key-0000')).rejects.toEqual(refusal(ALREADY_SENT_MESSAGE));
    await outbox.saveDraft('any', 1);
    const stored = await outbox.snapshot();
    expect(stored.tombstones.map((entry) => entry.key)).toEqual(['synced-key-0000']);
    await expect(outbox.enqueue('CREATE_SALE', { index: 0 }, 'synced-key-0000')).rejects.toEqual(refusal(ALREADY_SENT_MESSAGE));
    await expect(outbox.resolve('synced-key-0000', {})).rejects.toEqual(refusal(OPERATION_NOT_FOUND_MESSAGE));
  });

  it('never touches an unsettled operation, whatever the mix of statuses and ages', () => {
    const unsettled: OutboxStatus[] = ['pending', 'syncing', 'failed', 'conflict'];
    // Mostly synced, so that many runs pass the count kept whole and compaction has work to do.
    const status = fc.oneof({ weight: 4, arbitrary: fc.constant<OutboxStatus>('synced') }, { weight: 1, arbitrary: fc.constantFrom(...unsettled) });
    const entry = fc.record({ status, ageDays: fc.integer({ min: 0, max: 200 }) });
    fc.assert(
      fc.property(fc.array(entry, { maxLength: 1200, size: 'max' }), fc.integer({ min: 0, max: 120 }), (entries, tombstoneAgeDays) => {
        const nowMs = Date.parse('2026-06-01T00:00:00.000Z');
        const state = syncedState(entries.length, nowMs);
        entries.forEach(({ status, ageDays }, index) => {
          const operation = state.operations[index]!;
          operation.status = status;
          // Only the status decides: an unsettled operation with an old settle time stays whole too.
          operation.settledAt = new Date(nowMs - ageDays * DAY_MS).toISOString();
        });
        state.tombstones = [{ key: 'older-key', status: 'synced', documentId: null, settledAt: new Date(nowMs - tombstoneAgeDays * DAY_MS).toISOString() }];
        const whole = state.operations.filter((operation) => operation.status !== 'synced').map((operation) => structuredClone(operation));
        const synced = state.operations.filter((operation) => operation.status === 'synced');
        pruneOutbox(state, nowMs, never);

        expect(state.operations.filter((operation) => operation.status !== 'synced')).toEqual(whole);
        const kept = state.operations.filter((operation) => operation.status === 'synced');
        const young = synced.filter((operation) => nowMs - Date.parse(operation.settledAt!) <= SETTLED_KEEP_MS);
        expect(kept.length).toBe(Math.max(young.length, Math.min(SETTLED_KEEP_COUNT, synced.length)));
        for (const operation of young) expect(kept).toContain(operation);
        const keys = new Set(state.operations.map((operation) => operation.idempotencyKey));
        expect(state.tombstones.filter((tombstone) => keys.has(tombstone.key))).toEqual([]);
        for (const tombstone of state.tombstones) expect(nowMs - Date.parse(tombstone.settledAt)).toBeLessThanOrEqual(TOMBSTONE_KEEP_MS);
        expect(keys.size + state.tombstones.length - 1).toBeLessThanOrEqual(entries.length);
        expect(outboxStateSchema.safeParse(JSON.parse(JSON.stringify(state))).success).toBe(true);
      }),
      // A fixed seed: every run examines the same mixes. Shrinking a thousand entries would take
      // minutes; the first failing mix is reported as found.
      { numRuns: 60, seed: 20261214, endOnFailure: true },
    );
  });
});

describe('the page asking again for its outbox', () => {
  it('with the rule it already holds leaves the walk over the kept operations to the changes that call for one', async () => {
    const storage = new MemoryScopedStorage();
    const clock = testClock();
    const scope = testScope({ registerId: 'register-same-rule' });
    let asked = 0;
    // One rule for the page's outbox, asked for again before every operation as the gateway does. It
    // keeps the oldest operation whole, so more than the kept count stay synced.
    const isRetained = (operation: OutboxOperation) => {
      asked += 1;
      return operation.idempotencyKey === 'synced-key-0000';
    };
    const journal = () => outboxFor(storage, scope, { now: clock.now, isRetained });
    const state = { ...syncedState(SETTLED_KEEP_COUNT + 5, clock.ms - SETTLED_KEEP_MS - DAY_MS), scope };
    storage.texts.set(offlineScopeKey(scope), JSON.stringify({ revision: 1, data: state }));
    // The first transaction walks and compacts the four beyond the kept ones.
    await journal().saveDraft('any', 1);
    expect((await journal().snapshot()).tombstones).toHaveLength(4);
    const walks: number[] = [];
    for (let step = 2; step <= 6; step += 1) {
      asked = 0;
      await journal().saveDraft('any', step);
      walks.push(asked);
    }
    expect(walks).toEqual([0, 0, 0, 0, 0]);
  });
});

describe('a transaction over the kept maps', () => {
  /** Stores a whole state as the rows of the scope, through a transaction that writes every entry. */
  async function stored(state: OutboxState, options: { isRetained?: (operation: OutboxOperation) => boolean } = {}) {
    const setup = setUp(options);
    const { clock } = setup;
    const writer = new Outbox(setup.storage, setup.scope, { now: () => Date.parse('2000-01-01T00:00:00.000Z') });
    await writer.transaction((draft) => {
      draft.operations = state.operations.map((operation) => ({ ...operation }));
      draft.tombstones = state.tombstones.slice();
    });
    return { ...setup, clock };
  }

  it('compacts through a transaction exactly what the whole-state rule compacts, whatever the mix', async () => {
    // Mostly synced, so that most runs pass the count kept whole and have something to compact.
    const status = fc.oneof({ weight: 12, arbitrary: fc.constant<OutboxStatus>('synced') }, fc.constantFrom<OutboxStatus>('pending', 'failed', 'conflict'));
    let compacting = 0;
    await fc.assert(
      fc.asyncProperty(
        fc.array(fc.record({ status, ageDays: fc.integer({ min: 0, max: 12 }), retained: fc.boolean() }), {
          minLength: SETTLED_KEEP_COUNT,
          maxLength: SETTLED_KEEP_COUNT + 120,
        }),
        fc.integer({ min: 0, max: 3 }),
        async (entries, dependents) => {
          const nowMs = Date.parse('2026-06-01T00:00:00.000Z');
          const state = syncedState(entries.length, nowMs);
          entries.forEach(({ status, ageDays }, index) => {
            state.operations[index]!.status = status;
            state.operations[index]!.settledAt = new Date(nowMs - ageDays * DAY_MS - index).toISOString();
          });
          // Unsettled ones that wait on the oldest operations.
          for (let index = 0; index < dependents; index += 1) state.operations[state.operations.length - 1 - index]!.dependencies = [state.operations[index]!.id];
          const retainedIds = new Set(state.operations.filter((_, index) => entries[index]!.retained && index % 7 === 0).map((operation) => operation.id));
          const isRetained = (operation: OutboxOperation) => retainedIds.has(operation.id);

          const expected = structuredClone(state);
          pruneOutbox(expected, nowMs, isRetained);
          if (expected.tombstones.length > 0) compacting += 1;
          const { outbox, clock } = await stored(state, { isRetained });
          clock.ms = nowMs;
          await outbox.saveDraft('any', 1);
          const after = await outbox.snapshot();
          expect(after.operations.map((operation) => operation.id).sort()).toEqual(expected.operations.map((operation) => operation.id).sort());
          expect(after.tombstones.map((tombstone) => tombstone.key).sort()).toEqual(expected.tombstones.map((tombstone) => tombstone.key).sort());
        },
      ),
      { numRuns: 25, seed: 20261214, endOnFailure: true },
    );
    expect(compacting).toBeGreaterThan(5);
  });

  it('compacts a backlog a small share of one batch at a time, the rest at the transactions after', async () => {
    const settledMs = Date.parse('2026-03-01T00:00:00.000Z');
    const { outbox, clock, storage } = await stored(syncedState(SETTLED_KEEP_COUNT + SETTLED_PASS_MAX_WRITES * 2, settledMs));
    const batches = recordBatches(storage);
    clock.ms = settledMs + SETTLED_KEEP_MS + DAY_MS;
    let left = Number.POSITIVE_INFINITY;
    for (let transaction = 1; left > SETTLED_KEEP_COUNT; transaction += 1) {
      await outbox.saveDraft('any', transaction);
      const now = (await outbox.snapshot()).operations.length;
      expect(now).toBeLessThan(left);
      left = now;
    }
    expect(batches.length).toBeGreaterThan(1);
    // Each batch: what compaction took, and the head.
    for (const batch of batches) expect(batch.length).toBeLessThanOrEqual(SETTLED_PASS_MAX_WRITES + 1);
  });

  it('gives operations an earlier build synced their settle time once, so a terminal reopened daily compacts them', async () => {
    const { storage, scope, clock } = setUp();
    const firstOpenMs = clock.ms;
    const old = syncedState(SETTLED_KEEP_COUNT + 100, firstOpenMs);
    // Stored whole, before settle times were kept.
    const operations = old.operations.map(({ settledAt: _none, ...operation }) => operation);
    storage.texts.set(offlineScopeKey(scope), JSON.stringify({ revision: 1, data: { ...old, operations } }));
    for (let day = 0; day <= 20; day += 1) {
      clock.ms = firstOpenMs + day * DAY_MS;
      const outbox = new Outbox(storage, scope, { now: clock.now });
      await outbox.saveDraft('day', day);
      const state = await outbox.snapshot();
      if (day === 0) expect(new Set(state.operations.map((operation) => operation.settledAt))).toEqual(new Set([new Date(firstOpenMs).toISOString()]));
    }
    const after = await new Outbox(storage, scope).snapshot();
    expect(after.operations).toHaveLength(SETTLED_KEEP_COUNT);
    expect(after.tombstones).toHaveLength(100);
  });

  it('compacts the oldest settled operation the moment it is past the keep time, not before, and writes only what went', async () => {
    const settledMs = Date.parse('2026-03-01T00:00:00.000Z');
    const state = syncedState(SETTLED_KEEP_COUNT + 1, settledMs);
    for (const operation of state.operations) operation.settledAt = new Date(settledMs).toISOString();
    const { outbox, clock, storage, scope } = await stored(state);
    const batches = recordBatches(storage);
    const prefix = outboxRowsPrefix(offlineScopeKey(scope));
    clock.ms = settledMs + SETTLED_KEEP_MS;
    await outbox.saveDraft('any', 1);
    expect((await outbox.view()).operation('synced-key-0000')).toBeDefined();
    clock.ms += 1;
    await outbox.saveDraft('any', 2);
    expect((await outbox.view()).operation('synced-key-0000')).toBeUndefined();
    expect(batches.map((batch) => batch.map((write) => write.key.slice(prefix.length).replace(/[0-9a-f-]{36}$/, 'ID')))).toEqual([
      [OUTBOX_HEAD_ROW],
      [OUTBOX_HEAD_ROW, `${OUTBOX_OPERATION_ROW}ID`, `${OUTBOX_TOMBSTONE_ROW}synced-key-0000`],
    ]);
    await expect(outbox.enqueue('CREATE_SALE', { index: 0 }, 'synced-key-0000')).rejects.toEqual(refusal(ALREADY_SENT_MESSAGE));
  });

  it('answers through its indexes what a scan of the whole state answers, across changes and a refused save', async () => {
    const { outbox, storage, scope } = setUp();
    const intent = (orderId: unknown, attempt: number) => ({ localOrderId: orderId, attempt });
    await outbox.enqueue('CARD_INTENT', intent('order-1', 0), 'card-key-1');
    await outbox.enqueue('CREATE_SALE', { localOrderId: 'order-1' }, 'sale-key-1');
    await outbox.enqueue('CARD_INTENT', intent('order-2', 0), 'card-key-2');
    await outbox.enqueue('CARD_INTENT', intent(7, 0), 'card-key-unplaced');
    await outbox.enqueue('CARD_INTENT', intent('order-1', 1), 'card-key-1b');
    await outbox.resolve('card-key-1', { documentId: 'd-1' });
    await outbox.cache('terminal-response:card-key-1', { status: 'approved' });
    // Another object of the scope moves the rows on: this one's next save is refused and publishes nothing.
    const before = await outbox.view();
    await new Outbox(storage, scope).enqueue('CARD_INTENT', intent('order-2', 1), 'card-key-2b');
    await expect(outbox.cache('terminal-response:card-key-2', { status: 'declined' })).rejects.toThrow();
    expect(before.cached('terminal-response:card-key-2')).toBeUndefined();
    expect(before.operation('card-key-2b')).toBeUndefined();
    await outbox.recordFailure('card-key-2', 'sin red');

    const view = await outbox.view();
    const whole = await outbox.snapshot();
    for (const key of ['card-key-1', 'sale-key-1', 'card-key-2', 'card-key-2b', 'card-key-unplaced', 'missing-key']) {
      expect(view.operation(key)).toEqual(whole.operations.find((operation) => operation.idempotencyKey === key));
    }
    for (const orderId of ['order-1', 'order-2', 'order-3']) {
      const scanned = whole.operations.filter(
        (operation) => operation.payload.localOrderId === orderId || (operation.kind === 'CARD_INTENT' && typeof operation.payload.localOrderId !== 'string'),
      );
      expect(view.operationsOfOrder(orderId)).toEqual(scanned);
    }
    for (const name of ['terminal-response:card-key-1', 'terminal-response:card-key-2', 'quote:none']) expect(view.cached(name)).toEqual(whole.cache[name]);
    for (const kind of OUTBOX_KINDS) expect(view.operationsOfKind(kind)).toEqual(whole.operations.filter((operation) => operation.kind === kind));
    // A failure re-files card-key-2 after the later ones: enqueue order still rules.
    expect(view.unsettled()).toEqual(whole.operations.filter((operation) => operation.status !== 'synced'));
    expect(view.unsettled().map((operation) => operation.idempotencyKey)).toEqual(['sale-key-1', 'card-key-2', 'card-key-unplaced', 'card-key-1b', 'card-key-2b']);
    expect(view.operation('card-key-2')).toMatchObject({ status: 'failed' });
  });

  it('reads a cache entry\'s settle time once per stored value, and drops settled entries only once the oldest is due', async () => {
    const { outbox, storage, scope, clock } = setUp();
    let reads = 0;
    const settledMs = (value: unknown) => {
      reads += 1;
      return (value as { at: number | null }).at;
    };
    const names = (state: OutboxState) => Object.keys(state.cache).filter((name) => name.startsWith('done:')).sort();
    const startMs = clock.ms;
    await outbox.transaction((state) => {
      for (let index = 0; index < SETTLED_KEEP_COUNT; index += 1) state.setCached(`done:${String(index).padStart(4, '0')}`, { at: startMs + index });
      state.setCached('done:open', { at: null });
    });
    const compact = () => outbox.transaction((state) => state.compactSettledCache('done:', settledMs, clock.ms, new Set(['done:0001'])));

    await compact();
    expect(reads).toBe(SETTLED_KEEP_COUNT + 1);
    clock.ms += SETTLED_KEEP_MS * 2;
    // All old, but no more than the count kept, the kept one not counted.
    await compact();
    expect(names(await outbox.snapshot())).toHaveLength(SETTLED_KEEP_COUNT + 1);
    // Newer entries stored: each read once, when stored; the kept one is neither counted nor dropped.
    await outbox.cache('done:new-1', { at: clock.ms });
    await outbox.cache('done:new-2', { at: clock.ms });
    expect(reads).toBe(SETTLED_KEEP_COUNT + 3);
    await compact();
    expect(reads).toBe(SETTLED_KEEP_COUNT + 3);
    const after = names(await outbox.snapshot());
    // 501 counted: the oldest goes, the kept one older still stays.
    expect(after).not.toContain('done:0000');
    expect(after).toEqual(expect.arrayContaining(['done:0001', 'done:0002', 'done:open', 'done:new-1', 'done:new-2']));
    expect(after).toHaveLength(SETTLED_KEEP_COUNT + 2);

    // A fresh object reads each stored value once again, and drops nothing more.
    reads = 0;
    const reloaded = new Outbox(storage, scope, { now: clock.now });
    await reloaded.transaction((state) => state.compactSettledCache('done:', settledMs, clock.ms, new Set(['done:0001'])));
    expect(reads).toBe(SETTLED_KEEP_COUNT + 2);
    expect(names(await reloaded.snapshot())).toEqual(after);
  });

  describe('a cache kind past the kept count', () => {
    const HOUR_MS = 60 * 60 * 1000;
    const rule = (value: unknown) => (value as { at: number | null }).at;
    const name = (index: number) => `done:${String(index).padStart(4, '0')}`;
    const namesOf = (state: OutboxState) => Object.keys(state.cache).filter((entry) => entry.startsWith('done:')).sort();
    /** The names kept out of compaction; every entry a walk looks at is asked about. */
    class AskedNames extends Set<string> {
      asked = 0;
      override has(entry: string): boolean {
        this.asked += 1;
        return super.has(entry);
      }
    }

    it('a walk looks at what changed since the last one, not at every kept entry', async () => {
      const { outbox, clock } = setUp();
      const baseMs = clock.ms;
      // Entry i settled i hours after `baseMs`, every one of age: each entry added pushes the oldest counted past the kept.
      await outbox.transaction((state) => {
        for (let index = 0; index < SETTLED_KEEP_COUNT + 10; index += 1) state.setCached(name(index), { at: baseMs + index * HOUR_MS });
      });
      clock.ms = baseMs + SETTLED_KEEP_MS + SETTLED_KEEP_COUNT * 2 * HOUR_MS;
      const kept = new AskedNames([name(3)]);
      const asked: number[] = [];
      for (let step = 0; step < 20; step += 1) {
        kept.asked = 0;
        // As a hand-off is stored: the settled ones compacted first, then the new one put.
        await outbox.transaction((state) => {
          state.compactSettledCache('done:', rule, clock.ms, kept);
          state.setCached(`done:new-${step}`, { at: clock.ms });
        });
        asked.push(kept.asked);
        clock.ms += HOUR_MS;
      }
      // The first walk counts the kept ones back from the newest; the walks after it move on from there.
      expect(asked[0]).toBeGreaterThan(SETTLED_KEEP_COUNT);
      // What changed since the last walk: at first the nine it took and the one added, then one taken and one added.
      expect(Math.max(...asked.slice(1))).toBeLessThanOrEqual(20);
      // Nine went at the first walk and one at each after it, the oldest first; the kept one, older than all, stays.
      const after = namesOf(await outbox.snapshot());
      expect(after).toHaveLength(SETTLED_KEEP_COUNT + 2);
      expect(after.filter((entry) => !entry.startsWith('done:new-')).slice(0, 2)).toEqual([name(3), name(29)]);
    });

    /** A small seeded generator of whole numbers below a bound, so that a failing history can be run again. */
    function seeded(seed: number): (below: number) => number {
      let state = seed;
      return (below) => {
        state = (state * 1_103_515_245 + 12_345) % 2 ** 31;
        return state % below;
      };
    }

    it.each([1, 7, 68])('a walk moved on from the last one keeps and drops what a fresh walk does (seed %i)', async (seed) => {
      const pick = seeded(seed);
      const carried = setUp();
      const { clock } = carried;
      const fresh = { outbox: new Outbox(new MemoryScopedStorage(), carried.scope, { now: clock.now }) };
      // Settle times fall on whole hours, so that many entries settle at the same moment and their place ranks them.
      // Most are of age: a walk that counts one too many or too few kept ones then takes another set at once.
      const settleAt = () => ({ at: clock.ms - (pick(5) ? SETTLED_KEEP_MS : 0) - pick(SETTLED_KEEP_COUNT + 40) * HOUR_MS });
      const initial = Array.from({ length: SETTLED_KEEP_COUNT + 30 }, (_, index) => [name(index), settleAt()] as const);
      let made = initial.length;
      const stored = new Set(initial.map(([entry]) => entry));
      const open = new Set<string>();
      for (const outbox of [carried.outbox, fresh.outbox]) await outbox.transaction((state) => initial.forEach(([entry, value]) => state.setCached(entry, value)));
      clock.ms += SETTLED_KEEP_MS;
      const kept = new Set<string>();
      const anyOf = (names: Set<string>) => [...names][pick(names.size)];
      type Change = (state: OutboxDraft) => void;
      const addOne = (): Change => {
        const entry = name(made++);
        const value = settleAt();
        stored.add(entry);
        return (state) => state.setCached(entry, value);
      };
      // Each round picks its change once, then applies it to both outboxes.
      const changes: [string, number, () => Change][] = [
        ['entries added', 6, () => {
          const added = Array.from({ length: 1 + pick(3) }, () => [name(made++), settleAt()] as const);
          for (const [entry] of added) stored.add(entry);
          return (state) => added.forEach(([entry, value]) => state.setCached(entry, value));
        }],
        ['one added that has not settled', 2, () => {
          const entry = name(made++);
          open.add(entry);
          return (state) => state.setCached(entry, { at: null });
        }],
        ['an open one settles', 2, () => {
          const entry = anyOf(open);
          if (entry === undefined) return () => undefined;
          open.delete(entry);
          stored.add(entry);
          const value = settleAt();
          return (state) => state.setCached(entry, value);
        }],
        ['one settles again', 2, () => {
          const entry = anyOf(stored);
          const value = pick(2) ? { at: clock.ms } : settleAt();
          return (state) => entry !== undefined && state.cached(entry) !== undefined && state.setCached(entry, value);
        }],
        ['one taken out', 1, () => {
          const entry = anyOf(stored);
          return (state) => entry !== undefined && state.setCached(entry, undefined);
        }],
        // With one added, so that the walk at this change finds more than it keeps.
        ['one kept', 2, () => {
          const entry = pick(4) ? anyOf(stored) : name(made + 1);
          if (entry !== undefined) kept.add(entry);
          return addOne();
        }],
        ['one kept no longer', 2, () => {
          const entry = anyOf(kept);
          if (entry !== undefined) kept.delete(entry);
          return addOne();
        }],
        ['time passes', 3, () => {
          clock.ms += pick(6) * HOUR_MS;
          return () => undefined;
        }],
      ];
      const weighted = changes.flatMap(([what, weight, change]) => Array.from({ length: weight }, () => [what, change] as const));
      let gone = 0;
      for (let round = 0; round < 300; round += 1) {
        const [what, makeChange] = weighted[pick(weighted.length)]!;
        const change = makeChange();
        const keptNow = new Set(kept);
        // The change comes before the walk in its transaction, after it, or in one of its own.
        const when = pick(3);
        const step = (outbox: Outbox, settledMs: CacheSettleTime) =>
          outbox.transaction((state) => {
            if (when === 0) change(state);
            state.compactSettledCache('done:', settledMs, clock.ms, keptNow);
            if (when === 1) change(state);
          });
        if (when === 2) {
          await carried.outbox.transaction(change);
          await fresh.outbox.transaction(change);
        }
        await step(carried.outbox, rule);
        // A rule the outbox has not seen: its settle index is made again, and the walk counts from the newest.
        await step(fresh.outbox, (value) => rule(value));
        const found = namesOf(await carried.outbox.snapshot());
        expect({ round, what, found }).toEqual({ round, what, found: namesOf(await fresh.outbox.snapshot()) });
        for (const entry of stored) {
          if (found.includes(entry)) continue;
          stored.delete(entry);
          gone += 1;
        }
      }
      // Walks took entries all along.
      expect(gone).toBeGreaterThan(100);
    });
  });

  describe('once more than the kept count has settled long ago', () => {
    const HOUR_MS = 60 * 60 * 1000;
    /** Retention asked of the outbox under test, counted; the keys in `retained` are kept whole. */
    function countingRetention() {
      const retained = new Set<string>();
      const counter = { calls: 0, retained };
      const isRetained = (operation: OutboxOperation) => {
        counter.calls += 1;
        return retained.has(operation.idempotencyKey);
      };
      return { counter, isRetained, uncounted: (operation: OutboxOperation) => retained.has(operation.idempotencyKey) };
    }
    /** Asks of retention per idle transaction when nothing is due: what a check costs, not a walk over the kept. */
    const IDLE_CALLS = 2;

    it('asks nothing of the kept operations at a transaction while nothing is due', async () => {
      const settledMs = Date.parse('2026-03-01T00:00:00.000Z');
      const { counter, isRetained } = countingRetention();
      // The oldest is retained by a record: the synced count stays past the kept one, and the oldest of age.
      counter.retained.add('synced-key-0000');
      const { outbox, clock } = await stored(syncedState(SETTLED_KEEP_COUNT + 2, settledMs), { isRetained });
      clock.ms = settledMs + SETTLED_KEEP_MS + DAY_MS;
      await outbox.saveDraft('any', 0);
      expect((await outbox.snapshot()).tombstones.map((tombstone) => tombstone.key)).toEqual(['synced-key-0001']);
      const calls: number[] = [];
      for (let transaction = 1; transaction <= 5; transaction += 1) {
        clock.ms += HOUR_MS;
        counter.calls = 0;
        await outbox.saveDraft('any', transaction);
        calls.push(counter.calls);
      }
      expect(Math.max(...calls)).toBeLessThanOrEqual(IDLE_CALLS);
      expect((await outbox.snapshot()).operations).toHaveLength(SETTLED_KEEP_COUNT + 1);
    });

    it('at the kept count, an operation settled costs its walk what joined and what it passes, however many are kept', async () => {
      const baseMs = Date.parse('2026-03-01T00:00:00.000Z');
      const state = syncedState(SETTLED_KEEP_COUNT, baseMs);
      state.operations.forEach((operation, index) => (operation.settledAt = new Date(baseMs + index * HOUR_MS).toISOString()));
      const { counter, isRetained } = countingRetention();
      const { outbox, clock } = await stored(state, { isRetained });
      // Every kept one is of age: each one settled pushes the oldest past the kept and it goes.
      clock.ms = baseMs + SETTLED_KEEP_MS + SETTLED_KEEP_COUNT * HOUR_MS;
      const settle = async (name: string) => {
        await outbox.enqueue('CREATE_SALE', { name }, name);
        await outbox.resolve(name, { documentId: name });
      };
      // The first walk after the read counts the kept ones; the walks after it move on from there.
      await settle('new-key-0000');
      clock.ms += HOUR_MS;
      await settle('new-key-0001');
      const calls: number[] = [];
      for (let step = 2; step <= 20; step += 1) {
        clock.ms += HOUR_MS;
        counter.calls = 0;
        await settle(`new-key-${String(step).padStart(4, '0')}`);
        calls.push(counter.calls);
      }
      // One call for the boundary, one for the joined, one for the one passed and one for the one taken, give or take.
      expect(Math.max(...calls)).toBeLessThanOrEqual(2 * IDLE_CALLS + 4);
      // The last one pushed past goes at the next transaction, as a walk from the newest finds.
      await outbox.saveDraft('any', 1);
      const after = await outbox.snapshot();
      expect(after.operations).toHaveLength(SETTLED_KEEP_COUNT);
      expect(after.tombstones.map((tombstone) => tombstone.key).sort()).toEqual(
        Array.from({ length: 21 }, (_, index) => `synced-key-${String(index).padStart(4, '0')}`),
      );
    });

    it('compacts at each step what a walk over the freshly read state compacts', async () => {
      // Operation i settled i hours after `baseMs`: ten lie beyond the newest 500, and come of age an hour apart.
      const baseMs = Date.parse('2026-03-01T00:00:00.000Z');
      const state = syncedState(SETTLED_KEEP_COUNT + 10, baseMs);
      state.operations.forEach((operation, index) => (operation.settledAt = new Date(baseMs + index * HOUR_MS).toISOString()));
      const { counter, isRetained, uncounted } = countingRetention();
      // The oldest is retained throughout: every step finds an operation of age, as a terminal does that has traded for months.
      counter.retained.add('synced-key-0000');
      const { outbox, clock, storage, scope } = await stored(state, { isRetained });
      const hours = (count: number) => baseMs + SETTLED_KEEP_MS + count * HOUR_MS;
      const key = (index: number) => `synced-key-${String(index).padStart(4, '0')}`;
      const idOf = async (target: Outbox, index: number) => (await target.view()).operation(key(index))!.id;
      const settle = async (target: Outbox, name: string) => {
        await target.enqueue('CREATE_SALE', { name }, name);
        await target.resolve(name, { documentId: name });
      };
      type Act = (target: Outbox, storage: MemoryScopedStorage) => Promise<unknown>;
      const idle: Act = (target) => target.saveDraft('any', clock.ms);
      // `lags`: a rule let go of an operation; that may wait for the next walk, which then agrees again.
      const steps: { what: string; atMs: number; act: Act; compacted: number; cheap: boolean; lags?: boolean }[] = [
        { what: 'one waits on an old one', atMs: hours(0.5), act: async (target) => target.enqueue('CREATE_SALE', {}, 'waiting-key-01', [await idOf(target, 3)]), compacted: 0, cheap: false },
        { what: 'those of age go but the one waited on', atMs: hours(5.5), act: idle, compacted: 4, cheap: false },
        { what: 'the waiting one settles while nothing is due', atMs: hours(5.9), act: (target) => target.resolve('waiting-key-01', {}), compacted: 0, cheap: true },
        { what: 'so what it waited on may go', atMs: hours(5.95), act: idle, compacted: 1, cheap: false },
        { what: 'the next one comes of age', atMs: hours(6) + 1, act: idle, compacted: 1, cheap: false },
        { what: 'one waits on a young one', atMs: hours(6.5), act: async (target) => target.enqueue('CREATE_SALE', {}, 'waiting-key-02', [await idOf(target, 8)]), compacted: 0, cheap: true },
        { what: 'it comes of age and stays, the one before it goes', atMs: hours(8.5), act: idle, compacted: 1, cheap: false },
        {
          what: 'the waiting one is taken out by hand',
          atMs: hours(8.7),
          act: (target) => target.transaction((draft) => (draft.operations = draft.operations.filter((operation) => operation.idempotencyKey !== 'waiting-key-02'))),
          compacted: 0,
          cheap: true,
        },
        { what: 'so what it waited on may go', atMs: hours(8.8), act: idle, compacted: 1, cheap: false },
        { what: 'one settles, pushing a young one past the kept', atMs: hours(8.9), act: (target) => settle(target, 'new-key-0001'), compacted: 0, cheap: true },
        { what: 'nothing is due yet', atMs: hours(8.95), act: idle, compacted: 0, cheap: true },
        { what: 'the next comes of age', atMs: hours(9.5), act: idle, compacted: 1, cheap: false },
        {
          what: 'a record comes to need a kept one, and one settles',
          atMs: hours(9.6),
          act: (target) => {
            // The rule's owner says so, as the gateway does when a record comes to keep an order.
            counter.retained.add(key(14));
            target.retentionChanged();
            return settle(target, 'new-key-0002');
          },
          compacted: 0,
          cheap: true,
        },
        { what: 'the retained one stays, those beyond it go', atMs: hours(16.5), act: idle, compacted: 2, cheap: false },
        {
          what: 'another writer settles one: this save is refused',
          atMs: hours(17.5),
          act: async (target, rows) => {
            await settle(new Outbox(rows, scope, { now: clock.now, isRetained: uncounted }), 'new-key-0003');
            await expect(target.saveDraft('any', 1)).rejects.toThrow();
          },
          compacted: 0,
          cheap: false,
        },
        { what: 'read again, what it pushed past goes', atMs: hours(18.5), act: idle, compacted: 1, cheap: false },
        {
          what: 'the record lets go, years later',
          atMs: hours(24 * 400),
          act: (target, rows) => {
            counter.retained.delete(key(14));
            target.retentionChanged();
            return idle(target, rows);
          },
          compacted: 0,
          cheap: true,
          lags: true,
        },
        { what: 'one settles', atMs: hours(24 * 400) + 1, act: (target) => settle(target, 'new-key-0004'), compacted: 0, cheap: true, lags: true },
        { what: 'the next walk takes the one let go and what was pushed past', atMs: hours(24 * 400) + 2, act: idle, compacted: 2, cheap: false },
      ];
      const keysOf = (whole: OutboxState) => ({
        operations: whole.operations.map((operation) => operation.idempotencyKey).sort(),
        tombstones: whole.tombstones.map((tombstone) => tombstone.key).sort(),
      });
      for (const { what, atMs, act, compacted, cheap, lags = false } of steps) {
        // The reference reads the rows as they are now, so its first transaction walks them whatever was remembered.
        const rows = new MemoryScopedStorage();
        for (const [name, text] of storage.texts) rows.texts.set(name, text);
        const reference = new Outbox(rows, scope, { now: clock.now, isRetained: uncounted });
        await reference.view();
        const synced = (await outbox.snapshot()).operations.filter((operation) => operation.status === 'synced');
        clock.ms = atMs;
        counter.calls = 0;
        await act(outbox, storage);
        const calls = counter.calls;
        await act(reference, rows);
        const after = keysOf(await outbox.snapshot());
        if (!lags) expect(after, what).toEqual(keysOf(await reference.snapshot()));
        expect(synced.filter((operation) => !after.operations.includes(operation.idempotencyKey)).length, what).toBe(compacted);
        if (cheap) expect(calls, what).toBeLessThanOrEqual(IDLE_CALLS);
      }
    });

    it('a rule keeping operations not synced, or one settled again, costs the next walk what changed, and it keeps what a fresh walk keeps', async () => {
      const baseMs = Date.parse('2026-03-01T00:00:00.000Z');
      const keptKeys = new Set<string>();
      const keptOrders = new Set<string>();
      const keeps = (operation: OutboxOperation) => {
        const { localOrderId } = operation.payload;
        return keptKeys.has(operation.idempotencyKey) || (typeof localOrderId === 'string' && keptOrders.has(localOrderId));
      };
      let calls = 0;
      const counted = (operation: OutboxOperation) => {
        calls += 1;
        return keeps(operation);
      };
      /** What two transactions cost that move on from the kept ones left by the walk before. */
      const CARRIED_CALLS = 4 * IDLE_CALLS + 8;
      const name = (index: number) => `new-key-${String(index).padStart(4, '0')}`;
      const orderOf = (index: number) => `order-${index}`;
      type Step =
        | 'keep one not synced'
        | 'keep an order not synced'
        | 'settle one again'
        | 'settle the oldest again'
        | 'settle the newest again'
        | 'keep one synced'
        | 'keep a synced order'
        | 'nothing';
      const cheapSteps: ReadonlySet<Step> = new Set([
        'keep one not synced',
        'keep an order not synced',
        'settle one again',
        'settle the oldest again',
        'settle the newest again',
        'nothing',
      ]);
      // A rule coming to keep a synced one makes the next walk count again: rarer, so that a carried start lives for rounds.
      const stepKinds: Step[] = [...cheapSteps, ...cheapSteps, 'keep one synced', 'keep a synced order'];
      const keysOf = (whole: OutboxState) => ({
        operations: whole.operations.map((operation) => `${operation.idempotencyKey}@${operation.settledAt}`).sort(),
        tombstones: whole.tombstones.map((tombstone) => tombstone.key).sort(),
      });

      // Operation i settled i hours after `baseMs`. Every one of age: a walk that keeps one too few or too
      // many compacts differently at once. Young ones beyond the kept: some of those settle again.
      const histories = [
        { what: 'every one of age', beyond: 0, startMs: baseMs + SETTLED_KEEP_MS + (SETTLED_KEEP_COUNT + 2) * HOUR_MS, roundMs: 10 * 60_000 },
        { what: 'young ones beyond the kept', beyond: 3, startMs: baseMs + SETTLED_KEEP_MS + HOUR_MS / 2, roundMs: HOUR_MS },
      ];
      for (const { what: history, beyond, startMs, roundMs } of histories) for (const seed of [1, 7, 68]) {
        keptKeys.clear();
        keptOrders.clear();
        let random = seed;
        const next = (below: number) => {
          random = (random * 1_103_515_245 + 12_345) % 2 ** 31;
          return random % below;
        };
        const state = syncedState(SETTLED_KEEP_COUNT + beyond, baseMs);
        state.operations.forEach((operation, index) => (operation.settledAt = new Date(baseMs + index * HOUR_MS).toISOString()));
        const { outbox, clock, storage, scope } = await stored(state, { isRetained: counted });
        clock.ms = startMs;
        let settledCount = 0;
        const settle = async (target: Outbox, index: number) => {
          await target.enqueue('CREATE_SALE', { localOrderId: orderOf(index) }, name(index));
          await target.resolve(name(index), { documentId: name(index) });
        };
        // The first walk after the read counts the kept ones; the walks after it move on from there.
        for (; settledCount < 2; settledCount += 1) await settle(outbox, settledCount);

        let cheapBefore = true;
        for (let round = 0; round < 40; round += 1) {
          const step = stepKinds[next(stepKinds.length)]!;
          const bySettling = (await outbox.snapshot()).operations
            .filter((operation) => operation.status === 'synced')
            .sort((left, right) => Date.parse(left.settledAt!) - Date.parse(right.settledAt!));
          const picked = bySettling[next(bySettling.length)]!;
          const oldest = bySettling.find((operation) => !keeps(operation))!;
          const newest = bySettling.at(-1)!;
          // The oldest of the kept ones settling again leaves no known start: the next walk counts again.
          const oldestKept = bySettling.filter((operation) => !keeps(operation)).at(-SETTLED_KEEP_COUNT);
          const settledAgain = { 'settle one again': picked, 'settle the oldest again': oldest, 'settle the newest again': newest }[step as string];
          const cheap = cheapSteps.has(step) && settledAgain?.settledAt !== oldestKept?.settledAt;
          const change = (target: Outbox): Promise<unknown> => {
            switch (step) {
              case 'keep one not synced':
                keptKeys.add(`waiting-key-${round}`);
                target.retentionChanged({ keys: [`waiting-key-${round}`], orders: [] });
                return Promise.resolve();
              case 'keep an order not synced':
                // An order whose sale settles at this very step: it joins as kept.
                keptOrders.add(orderOf(settledCount));
                target.retentionChanged({ keys: [], orders: [orderOf(settledCount)] });
                return Promise.resolve();
              case 'settle one again':
                return target.resolve(picked.idempotencyKey, { documentId: 'again' });
              case 'settle the oldest again':
                return target.resolve(oldest.idempotencyKey, { documentId: 'again' });
              case 'settle the newest again':
                return target.resolve(newest.idempotencyKey, { documentId: 'again' });
              case 'keep one synced':
                keptKeys.add(picked.idempotencyKey);
                target.retentionChanged({ keys: [picked.idempotencyKey], orders: [] });
                return Promise.resolve();
              case 'keep a synced order': {
                const orderId = picked.payload.localOrderId;
                if (typeof orderId !== 'string') return Promise.resolve();
                keptOrders.add(orderId);
                target.retentionChanged({ keys: [], orders: [orderId] });
                return Promise.resolve();
              }
              case 'nothing':
                return Promise.resolve();
            }
          };
          // The reference reads the rows as they are now, so its first transaction walks them all.
          const rows = new MemoryScopedStorage();
          for (const [row, text] of storage.texts) rows.texts.set(row, text);
          const reference = new Outbox(rows, scope, { now: clock.now, isRetained: keeps });
          await reference.view();

          // The newest settles again a minute after it settled: no walk comes between while the kept ones are young.
          clock.ms += step === 'settle the newest again' ? 60_000 : roundMs + next(roundMs / 4);
          calls = 0;
          await change(outbox);
          // Each one settled pushes the oldest kept past the kept count, and that one is of age.
          await settle(outbox, settledCount);
          const cost = calls;
          await change(reference);
          await settle(reference, settledCount);
          settledCount += 1;
          const what = `${history}, seed ${seed}, round ${round}: ${step}`;
          expect(keysOf(await outbox.snapshot()), what).toEqual(keysOf(await reference.snapshot()));
          // A walk counted again after a round that called for it may fall in this round.
          if (cheap && cheapBefore) expect(cost, what).toBeLessThanOrEqual(CARRIED_CALLS);
          cheapBefore = cheap;
        }
      }
    });

    it('one settled again takes its new place among the kept ones, wherever its old place lay', async () => {
      const baseMs = Date.parse('2026-03-01T00:00:00.000Z');
      const key = (index: number) => `synced-key-${String(index).padStart(4, '0')}`;
      const settle = async (target: Outbox, name: string) => {
        await target.enqueue('CREATE_SALE', { name }, name);
        await target.resolve(name, { documentId: name });
      };
      // Three young ones lie beyond the kept ones; the walk before each case kept those from the fourth on.
      const cases: { what: string; act: (target: Outbox, clock: { ms: number }) => Promise<unknown> }[] = [
        { what: 'one beyond the kept', act: (target) => target.resolve(key(1), { documentId: 'again' }) },
        { what: 'one among the kept', act: (target) => target.resolve(key(250), { documentId: 'again' }) },
        { what: 'the newest', act: (target) => target.resolve(key(SETTLED_KEEP_COUNT + 2), { documentId: 'again' }) },
        {
          what: 'one settled since the last walk',
          act: async (target, clock) => {
            await settle(target, 'new-key-0001');
            clock.ms += 60_000;
            await target.resolve('new-key-0001', { documentId: 'again' });
          },
        },
      ];
      for (const { what, act } of cases) {
        const state = syncedState(SETTLED_KEEP_COUNT + 3, baseMs);
        state.operations.forEach((operation, index) => (operation.settledAt = new Date(baseMs + index * HOUR_MS).toISOString()));
        const { counter, isRetained, uncounted } = countingRetention();
        const { outbox, clock, storage, scope } = await stored(state, { isRetained });
        // The first is of age and goes; the walk keeps the newest 500.
        clock.ms = baseMs + SETTLED_KEEP_MS + HOUR_MS / 2;
        await outbox.saveDraft('any', 0);
        await act(outbox, clock);
        // Hours later the ones pushed past are of age: the walk moves on from the kept ones it left.
        clock.ms += 4 * HOUR_MS;
        const rows = new MemoryScopedStorage();
        for (const [row, text] of storage.texts) rows.texts.set(row, text);
        const reference = new Outbox(rows, scope, { now: clock.now, isRetained: uncounted });
        counter.calls = 0;
        await outbox.saveDraft('any', 1);
        expect(counter.calls, what).toBeLessThanOrEqual(2 * IDLE_CALLS + 4);
        await reference.saveDraft('any', 1);
        const keysOf = (whole: OutboxState) => whole.operations.map((operation) => operation.idempotencyKey).sort();
        const after = await outbox.snapshot();
        expect(keysOf(after), what).toEqual(keysOf(await reference.snapshot()));
        expect(after.tombstones.length, what).toBeGreaterThan(1);
      }
    });
  });

  it('refuses a change that lists one operation twice, and stores nothing of it', async () => {
    const { outbox, storage } = setUp();
    await outbox.enqueue('CREATE_SALE', {}, KEY);
    const saves = storage.saves;
    await expect(outbox.transaction((state) => void state.operations.push({ ...state.operations[0]!, idempotencyKey: OTHER_KEY }))).rejects.toEqual(
      refusal(DUPLICATE_OPERATION_MESSAGE),
    );
    expect(storage.saves).toBe(saves);
    expect((await outbox.snapshot()).operations.map((operation) => operation.idempotencyKey)).toEqual([KEY]);
  });
});
