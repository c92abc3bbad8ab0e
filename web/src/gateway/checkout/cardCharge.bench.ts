// The local work of one card charge at the terminal (its journal entry, its release, its reply
// marker), each a transaction over a journal of the size a busy register keeps.
import { bench, describe } from 'vitest';
import { benchOptions } from '../../benchOptions';
import { SETTLED_KEEP_COUNT } from '../../workspace';
import { canonicalJson } from '../core/canonicalJson';
import { TERMINAL_RESPONSE_CACHE_PREFIX } from './cardIntentJournal';
import { CHARGE_RELEASED_MESSAGE } from './cardTerminalIntents';
import { offlineScopeKey } from '../../service/offlineScope';
import { Outbox, type OutboxOperation, type OutboxState } from '../../service/outbox';
import { MemoryScopedStorage, testClock, testScope } from '../../service/testing';

const options = benchOptions();
const MINUTE_MS = 60_000;
const DAY_MS = 24 * 60 * MINUTE_MS;
/** Charges journalled and not yet settled: a few terminals waiting for their cards. */
const OPEN_CHARGES = 20;
/** About 50 settled charges a day, each leaving a tombstone for 90 days. */
const TOMBSTONE_COUNT = 4_500;

const clock = testClock();
const scope = testScope();
const scopeKey = offlineScopeKey(scope);
const intentKey = (index: number) => `zelto-card:${index.toString(16).padStart(64, '0')}`;

function intentPayload(index: number): Record<string, unknown> {
  return canonicalJson({
    localOrderId: crypto.randomUUID(),
    existingOrderDocumentId: `order-${index}`,
    orderNumber: `V-${String(index).padStart(6, '0')}`,
    previewSignature: 'ab'.repeat(32),
    scopeKey,
    terminalKey: 'clip-ana',
    provider: 'clip',
    cardAmountCents: 9800,
    totalCents: 9800,
    expectedRemainingCents: 0,
    attempt: 0,
  }) as Record<string, unknown>;
}

function intent(index: number, settled: boolean): OutboxOperation {
  const at = new Date(clock.ms - index * MINUTE_MS).toISOString();
  return {
    id: crypto.randomUUID(),
    idempotencyKey: intentKey(index),
    kind: 'CARD_INTENT',
    payload: intentPayload(index),
    dependencies: [],
    status: settled ? 'synced' : 'conflict',
    attempts: 1,
    nextAttemptAt: 0,
    lastError: settled ? '' : CHARGE_RELEASED_MESSAGE,
    createdAt: at,
    result: settled ? { status: 'approved', transactionId: `pinpad-${index}`, paymentDocumentId: `pay-${index}` } : null,
    settledAt: settled ? at : null,
  };
}

/** The stored text of a journal of SETTLED_KEEP_COUNT settled charges with their markers, the open ones and the tombstones. */
function steadyJournal(): string {
  const operations = Array.from({ length: SETTLED_KEEP_COUNT + OPEN_CHARGES }, (_, index) => intent(index, index < SETTLED_KEEP_COUNT));
  const cache: Record<string, unknown> = {};
  for (const operation of operations) {
    cache[TERMINAL_RESPONSE_CACHE_PREFIX + operation.idempotencyKey] = { status: 'pending', transactionId: null, providerIntentId: 'pinpad-7f3a9c' };
  }
  const state: OutboxState = {
    version: 1,
    scope,
    operations,
    drafts: {},
    cache,
    tombstones: Array.from({ length: TOMBSTONE_COUNT }, (_, index) => ({
      key: intentKey(1_000_000 + index),
      status: 'synced' as const,
      documentId: null,
      settledAt: new Date(clock.ms - 8 * DAY_MS - index * 20 * MINUTE_MS).toISOString(),
    })),
  };
  return JSON.stringify({ revision: 1, data: state });
}

// The journal as the page keeps it: read once (an earlier build's whole document moved into its
// rows on that read), then every step is one transaction over it.
const steady = steadyJournal();
const storage = new MemoryScopedStorage();
storage.texts.set(scopeKey, steady);
const outbox = new Outbox(storage, scope, { now: clock.now });
await outbox.snapshot();

/** Each run works on a charge of its own, so every run does the same work. */
let next = 2_000_000;

describe(`card charge steps over a journal of ${SETTLED_KEEP_COUNT} settled charges and ${TOMBSTONE_COUNT} tombstones (${Math.round(steady.length / 1024)} KB)`, () => {
  bench('journal the charge (target <= 50 ms)', async () => {
    next += 1;
    await outbox.enqueue('CARD_INTENT', intentPayload(next), intentKey(next));
  }, options);
  bench('journal it and release it before it leaves (target <= 50 ms)', async () => {
    next += 1;
    await outbox.enqueue('CARD_INTENT', intentPayload(next), intentKey(next));
    await outbox.claimNonIdempotent(intentKey(next), CHARGE_RELEASED_MESSAGE);
  }, options);
  bench('keep the reply marker (target <= 50 ms)', async () => {
    next += 1;
    await outbox.cache(TERMINAL_RESPONSE_CACHE_PREFIX + intentKey(next), { status: 'pending', transactionId: null, providerIntentId: 'pinpad-1' });
  }, options);
});
