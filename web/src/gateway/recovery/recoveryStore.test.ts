import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { RecordValidationError } from '../../domain';
import { STATE_CHANGED_TEXT } from '../../persistence';
import { offlineScopeKey } from '../../service/offlineScope';
import { MemoryScopedStorage, testScope } from '../../service/testing';
import { RECOVERY_ORDER_IDS, recoveryRecord } from './testing';
import {
  DUPLICATE_RECOVERY_MESSAGE,
  ORVIX_RECOVERIES_KEY_PREFIX,
  OrvixRecoveryStore,
  OTHER_RECOVERY_ORDER_MESSAGE,
  OTHER_RECOVERY_SCOPE_MESSAGE,
  RECOVERY_UNCONFIRMED_MESSAGE,
  type OrvixRecoveryRecord,
} from './recoveryStore';

const conflict = (message: string) => expect.objectContaining({ name: 'OutboxConflictError', message });

describe('OrvixRecoveryStore', () => {
  it('lists nothing for a scope that kept nothing, and keeps records under the scope key', async () => {
    const storage = new MemoryScopedStorage();
    const store = new OrvixRecoveryStore(storage, testScope());
    expect(await store.list()).toEqual([]);
    const first = recoveryRecord();
    expect(await store.save(first)).toEqual(first);
    expect(store.key).toBe(ORVIX_RECOVERIES_KEY_PREFIX + offlineScopeKey(testScope()));
    expect(JSON.parse(storage.texts.get(store.key)!)).toEqual({ revision: 1, data: { version: 1, scope: testScope(), records: [first] } });
    expect(await new OrvixRecoveryStore(storage, testScope({ registerId: 'register-2' })).list()).toEqual([]);
  });

  it('reads the store once for the page and again only after a save it could not confirm', async () => {
    const storage = new MemoryScopedStorage();
    let loads = 0;
    const load = storage.load.bind(storage);
    storage.load = (key) => {
      loads += 1;
      return load(key);
    };
    const first = recoveryRecord();
    await new OrvixRecoveryStore(storage, testScope()).save(first);
    const afterSave = loads;
    // Every check of a payment makes its own store object: all of them share the page's copy.
    for (let check = 0; check < 5; check += 1) expect(await new OrvixRecoveryStore(storage, testScope()).list()).toEqual([first]);
    expect(loads).toBe(afterSave);

    // Another writer moved the list on: the stale save fails, and the next read sees what is stored.
    const other = recoveryRecord({ localOrderId: RECOVERY_ORDER_IDS[1] });
    storage.texts.set(new OrvixRecoveryStore(storage, testScope()).key, JSON.stringify({ revision: 2, data: { version: 1, scope: testScope(), records: [first, other] } }));
    await expect(new OrvixRecoveryStore(storage, testScope()).save(recoveryRecord({ localOrderId: RECOVERY_ORDER_IDS[2] }))).rejects.toThrow(STATE_CHANGED_TEXT);
    expect(await new OrvixRecoveryStore(storage, testScope()).list()).toEqual([first, other]);
  });

  it('merges a newer observation into the kept record of the order', async () => {
    const store = new OrvixRecoveryStore(new MemoryScopedStorage(), testScope());
    const first = recoveryRecord({ paymentState: 'recorded', recordedPaymentCents: 5000, paymentDocumentIds: ['pay-1'], terminalIntentKeys: ['key-1'] });
    await store.save(first);
    const later = recoveryRecord({
      outcome: 'canceledPos',
      remoteStatus: 'canceled',
      paymentState: 'noneRecorded',
      recordedPaymentCents: 1000,
      paymentDocumentIds: ['pay-2', 'pay-1'],
      terminalIntentKeys: ['key-1', 'key-2', 'key-2'],
      createdAt: '2026-03-02T09:00:00.000Z',
      observedAt: '2026-03-02T09:00:00.000Z',
    });
    const merged = await store.save(later);
    expect(merged).toEqual({
      ...later,
      id: first.id,
      createdAt: first.createdAt,
      paymentState: 'recorded',
      recordedPaymentCents: 5000,
      paymentDocumentIds: ['pay-1', 'pay-2'],
      terminalIntentKeys: ['key-1', 'key-2'],
    });
    expect(await store.list()).toEqual([merged]);
  });

  it.each<[string, Partial<OrvixRecoveryRecord>]>([
    ['another total', { totalCents: 9900 }],
    ['another service order', { remoteOrderDocumentId: 'order-doc-2' }],
    ['another order number', { orderNumber: 'V-102' }],
  ])('refuses a record of the same local order with %s and keeps the stored one', async (_name, changes) => {
    const storage = new MemoryScopedStorage();
    const store = new OrvixRecoveryStore(storage, testScope());
    const first = await store.save(recoveryRecord());
    await expect(store.save(recoveryRecord(changes))).rejects.toEqual(conflict(OTHER_RECOVERY_ORDER_MESSAGE));
    expect(storage.saves).toBe(1);
    expect(await store.list()).toEqual([first]);
  });

  it('refuses records outside their schema before anything is stored', async () => {
    const storage = new MemoryScopedStorage();
    const store = new OrvixRecoveryStore(storage, testScope());
    for (const bad of [{ ...recoveryRecord(), extra: 1 }, recoveryRecord({ paymentReviewRequired: false as true }), recoveryRecord({ localOrderId: 'order-1' })]) {
      await expect(store.save(bad)).rejects.toBeInstanceOf(RecordValidationError);
    }
    expect(storage.saves).toBe(0);
  });

  it.each<[string, unknown, string | typeof RecordValidationError]>([
    ['another scope', { version: 1, scope: testScope({ registerId: 'register-2' }), records: [] }, OTHER_RECOVERY_SCOPE_MESSAGE],
    ['two records of one order', { version: 1, scope: testScope(), records: [recoveryRecord(), recoveryRecord({ totalCents: 1 })] }, DUPLICATE_RECOVERY_MESSAGE],
    ['an unknown member', { version: 1, scope: testScope(), records: [], archived: [] }, RecordValidationError],
  ])('refuses a stored document of %s on every read and save', async (_name, document, failure) => {
    const storage = new MemoryScopedStorage();
    const store = new OrvixRecoveryStore(storage, testScope());
    storage.texts.set(store.key, JSON.stringify({ revision: 3, data: document }));
    await expect(store.list()).rejects.toThrow(failure);
    await expect(store.save(recoveryRecord())).rejects.toThrow(failure);
    expect(storage.saves).toBe(0);
  });

  it('fails when the saved record does not read back as merged', async () => {
    // A store that accepts the save and keeps the old document, as a lost write would.
    class ForgetfulStorage extends MemoryScopedStorage {
      override async save(): Promise<void> {}
    }
    const store = new OrvixRecoveryStore(new ForgetfulStorage(), testScope());
    await expect(store.save(recoveryRecord())).rejects.toEqual(conflict(RECOVERY_UNCONFIRMED_MESSAGE));
  });

  it('loses no record when stores of one scope save at the same time', async () => {
    const storage = new MemoryScopedStorage();
    const stores = RECOVERY_ORDER_IDS.map(() => new OrvixRecoveryStore(storage, testScope()));
    const saved = await Promise.all(stores.map((store, index) => store.save(recoveryRecord({ localOrderId: RECOVERY_ORDER_IDS[index]!, orderNumber: `V-${index}` }))));
    expect(await stores[0]!.list()).toEqual(saved);
    expect(storage.saves).toBe(RECOVERY_ORDER_IDS.length);
  });
});

// ---- The merge over random sequences of observations ----

const POOL = ['a', 'b', 'c', 'd'];
const observation = fc.record({
  order: fc.nat({ max: RECOVERY_ORDER_IDS.length - 1 }),
  foreignIdentity: fc.boolean(),
  outcome: fc.constantFrom('canceledPos', 'pendingReview'),
  remoteStatus: fc.constantFrom('pending', 'canceled', 'completed'),
  paymentState: fc.constantFrom('noneRecorded', 'recorded', 'unknown'),
  recordedPaymentCents: fc.nat({ max: 20_000 }),
  paymentDocumentIds: fc.array(fc.constantFrom(...POOL), { maxLength: 5 }),
  terminalIntentKeys: fc.array(fc.constantFrom(...POOL), { maxLength: 5 }),
  observedSecond: fc.nat({ max: 59 }),
});
type Observation = typeof observation extends fc.Arbitrary<infer T> ? T : never;

function observed(step: Observation): OrvixRecoveryRecord {
  const at = `2026-03-01T12:00:${String(step.observedSecond).padStart(2, '0')}.000Z`;
  return recoveryRecord({
    localOrderId: RECOVERY_ORDER_IDS[step.order]!,
    remoteOrderDocumentId: `order-doc-${step.order}`,
    orderNumber: `V-${step.order}`,
    totalCents: step.foreignIdentity ? 1 : 1000 * (step.order + 1),
    outcome: step.outcome as OrvixRecoveryRecord['outcome'],
    remoteStatus: step.remoteStatus,
    paymentState: step.paymentState as OrvixRecoveryRecord['paymentState'],
    recordedPaymentCents: step.recordedPaymentCents,
    paymentDocumentIds: step.paymentDocumentIds,
    terminalIntentKeys: step.terminalIntentKeys,
    createdAt: at,
    observedAt: at,
  });
}

describe('the merge of kept records', () => {
  it('never forgets money taken or evidence, and never changes an identity', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(observation, { minLength: 1, maxLength: 12 }), async (steps) => {
        const store = new OrvixRecoveryStore(new MemoryScopedStorage(), testScope());
        const kept = new Map<string, OrvixRecoveryRecord>();
        for (const step of steps) {
          const incoming = observed(step);
          const before = kept.get(incoming.localOrderId);
          const identityChanged = before !== undefined && before.totalCents !== incoming.totalCents;
          if (identityChanged) {
            await expect(store.save(incoming)).rejects.toEqual(conflict(OTHER_RECOVERY_ORDER_MESSAGE));
            continue;
          }
          const saved = await store.save(incoming);
          if (before === undefined) {
            expect(saved).toEqual(incoming);
          } else {
            expect(saved.id).toBe(before.id);
            expect(saved.createdAt).toBe(before.createdAt);
            expect(saved.paymentState).toBe(before.paymentState === 'recorded' ? 'recorded' : incoming.paymentState);
            expect(saved.recordedPaymentCents).toBe(Math.max(before.recordedPaymentCents, incoming.recordedPaymentCents));
            for (const member of ['paymentDocumentIds', 'terminalIntentKeys'] as const) {
              // The stored list first, then what is new, each once.
              expect(saved[member]).toEqual([...new Set([...before[member], ...incoming[member]])]);
            }
            expect([saved.outcome, saved.remoteStatus, saved.observedAt]).toEqual([incoming.outcome, incoming.remoteStatus, incoming.observedAt]);
          }
          kept.set(incoming.localOrderId, saved);
        }
        // One record per order, in the order each was first kept, as last saved.
        expect(await store.list()).toEqual([...kept.values()]);
      }),
      { numRuns: 150, seed: 20261214 },
    );
  });
});
