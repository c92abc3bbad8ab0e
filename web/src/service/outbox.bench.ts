import { bench, describe } from 'vitest';
import { benchOptions } from '../benchOptions';
import { SETTLED_KEEP_COUNT } from '../workspace';
import { offlineScopeKey } from './offlineScope';
import { Outbox, type OutboxOperation, type OutboxState, type OutboxStatus } from './outbox';
import { MemoryScopedStorage, testClock, testScope } from './testing';

const options = benchOptions();
const MINUTE_MS = 60_000;
const PENDING_COUNT = 20;
/** A busy register: about 50 settled writes a day, each leaving a tombstone for 90 days. */
const TOMBSTONE_COUNT = 4_500;
const LARGE_DOCUMENT_CHARS = 5 * 1024 * 1024;

const clock = testClock();
const scope = testScope();

/** A sale request of a few lines, about a kilobyte of JSON. */
function salePayload(index: number): Record<string, unknown> {
  const lines = Array.from({ length: 4 }, (_, line) => ({
    productDocumentId: `product-${(index + line) % 300}`,
    quantity: 1 + (line % 3),
    unitPriceCents: 1999 + line * 250,
    taxLines: [{ code: 'IVA', basisPoints: 1600, amountCents: 320 }],
  }));
  return { branchDocumentId: 'branch-centro', customerDocumentId: null, lines, orderId: `order-${index}`, payments: [{ amountCents: 10_000, method: 'cash' }] };
}

function operation(index: number, status: OutboxStatus): OutboxOperation {
  const at = new Date(clock.ms - index * MINUTE_MS).toISOString();
  return {
    id: crypto.randomUUID(),
    idempotencyKey: `sale-key-${String(index).padStart(6, '0')}`,
    kind: 'CREATE_SALE',
    payload: salePayload(index),
    dependencies: [],
    status,
    attempts: status === 'pending' ? 0 : 1,
    nextAttemptAt: 0,
    lastError: '',
    createdAt: at,
    result: status === 'synced' ? { documentId: `sale-${index}`, orderNumber: `A-${index}` } : null,
    settledAt: status === 'synced' ? at : null,
  };
}

/** An outbox whose stored document holds `synced` synced and PENDING_COUNT pending operations and the tombstones. */
function outboxWith(synced: number, tombstones: number): { outbox: Outbox; chars: number } {
  const state: OutboxState = {
    version: 1,
    scope,
    operations: [
      ...Array.from({ length: synced }, (_, index) => operation(index, 'synced')),
      ...Array.from({ length: PENDING_COUNT }, (_, index) => operation(synced + index, 'pending')),
    ],
    drafts: {},
    cache: {},
    tombstones: Array.from({ length: tombstones }, (_, index) => ({
      key: `old-sale-key-${String(index).padStart(6, '0')}`,
      status: 'synced' as const,
      documentId: `sale-old-${index}`,
      settledAt: new Date(clock.ms - 8 * 24 * 60 * MINUTE_MS - index * 20 * MINUTE_MS).toISOString(),
    })),
  };
  const storage = new MemoryScopedStorage();
  const text = JSON.stringify({ revision: 1, data: state });
  storage.texts.set(offlineScopeKey(scope), text);
  return { outbox: new Outbox(storage, scope, { now: clock.now }), chars: text.length };
}

// The page reads an outbox once and keeps it: the first read (which moves the whole document into
// its rows) stays out of the timings.

const steady = outboxWith(SETTLED_KEEP_COUNT, TOMBSTONE_COUNT);
// Synced operations enough for a document of LARGE_DOCUMENT_CHARS, sized from a document of operations only.
const operationChars = outboxWith(SETTLED_KEEP_COUNT, 0).chars / (SETTLED_KEEP_COUNT + PENDING_COUNT);
const large = outboxWith(Math.ceil(LARGE_DOCUMENT_CHARS / operationChars), 0);
await steady.outbox.snapshot();
await large.outbox.snapshot();

describe(`outbox at ${SETTLED_KEEP_COUNT} synced, ${TOMBSTONE_COUNT} tombstones and ${PENDING_COUNT} pending (${Math.round(steady.chars / 1024)} KB)`, () => {
  bench(
    'one transaction, read to save (target <= 50 ms)',
    async () => {
      await steady.outbox.cache('quote:order-1', { documentId: 'quote-1' });
    },
    options,
  );
});

describe(`outbox of ${(large.chars / 1024 / 1024).toFixed(1)} MB`, () => {
  bench(
    'one transaction, read to save',
    async () => {
      await large.outbox.cache('quote:order-1', { documentId: 'quote-1' });
    },
    options,
  );
});
