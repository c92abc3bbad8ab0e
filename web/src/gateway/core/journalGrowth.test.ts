import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { SETTLED_KEEP_COUNT, SETTLED_KEEP_MS, TOMBSTONE_KEEP_MS } from '../../workspace';
import { Outbox, type OutboxDraft } from '../../service/outbox';
import { MemoryScopedStorage, testClock, testScope } from '../../service/testing';
import { storedHandoffSchema } from '../handoff/counterHandoff';
import { HANDOFF_CACHE_PREFIX, TERMINAL_CHECKOUT_CACHE_PREFIX } from './gatewayContext';
import { cardPayment, confirmation, gatewayHarness, liveOrder, terminalOrder } from './gatewayTesting';
import { isRecord, preparedTerminalOrderSchema } from './gatewayRecords';
import { compactSettledEntries } from './journalGrowth';

const DAY_MS = 24 * 60 * 60 * 1000;
const BASE_MS = Date.parse('2026-03-01T00:00:00.000Z');

/** The walk over every stored entry that compaction made before it kept indexes: what should go. */
function walkedGone(state: OutboxDraft, nowMs: number, keptOrderIds: ReadonlySet<string>): Set<string> {
  const gone = new Set<string>();
  for (const [name, value] of state.cacheEntries(TERMINAL_CHECKOUT_CACHE_PREFIX)) {
    if (keptOrderIds.has(name.slice(TERMINAL_CHECKOUT_CACHE_PREFIX.length))) continue;
    if (!isRecord(value) || typeof value.idempotencyKey !== 'string' || !state.isCompacted(value.idempotencyKey)) continue;
    const prepared = preparedTerminalOrderSchema.safeParse(value);
    if (prepared.success && state.isCompacted(prepared.data.idempotencyKey)) gone.add(name);
  }
  const handoffs: { name: string; settledMs: number }[] = [];
  for (const [name, value] of state.cacheEntries(HANDOFF_CACHE_PREFIX)) {
    if (keptOrderIds.has(name.slice(HANDOFF_CACHE_PREFIX.length))) continue;
    const record = storedHandoffSchema.safeParse(value);
    if (!record.success) continue;
    if (record.data.response) handoffs.push({ name, settledMs: Date.parse(record.data.response.createdAt) });
    else if (record.data.refused) handoffs.push({ name, settledMs: Date.parse(record.data.order.createdAt) });
  }
  if (handoffs.length > SETTLED_KEEP_COUNT && handoffs.some((entry) => nowMs - entry.settledMs > SETTLED_KEEP_MS)) {
    handoffs.sort((left, right) => right.settledMs - left.settledMs);
    for (const entry of handoffs.slice(SETTLED_KEEP_COUNT)) if (nowMs - entry.settledMs > SETTLED_KEEP_MS) gone.add(entry.name);
  }
  return gone;
}

/** A real preparation and an answered hand-off, as the gateway stores them. */
async function storedRecords() {
  const harness = gatewayHarness({ isOrvixDevice: true });
  const order = liveOrder();
  const preview = await harness.gateway.preview(order);
  await harness.gateway.prepareTerminalOrder(order, cardPayment, confirmation(preview));
  const counter = terminalOrder();
  await harness.gateway.submitOrvixToCounter(counter, await harness.gateway.preview(counter));
  const view = await harness.gateway.outbox().view();
  const prepared = view.cached(TERMINAL_CHECKOUT_CACHE_PREFIX + order.id) as Record<string, unknown>;
  const handoff = view.cached(HANDOFF_CACHE_PREFIX + counter.id) as { response: Record<string, unknown>; order: Record<string, unknown> };
  expect(handoff.response).toBeDefined();
  return { prepared, handoff };
}

type Step =
  | { kind: 'handoff'; order: number; shape: 'answered' | 'refused' | 'pending' | 'unreadable'; hour: number }
  | { kind: 'prepared'; order: number; key: number; readable: boolean }
  | { kind: 'forget'; order: number; handoff: boolean }
  | { kind: 'tombstone'; key: number; add: boolean; old: boolean; whole: boolean }
  | { kind: 'kept'; orders: number[] }
  | { kind: 'time'; hours: number }
  | { kind: 'reload' }
  | { kind: 'compact'; before: Step[] };

const ORDERS = SETTLED_KEEP_COUNT + 40;
const KEYS = 12;
const orderId = (order: number) => `order-${order}`;
const saleKey = (key: number) => `sale-key-${String(key).padStart(4, '0')}`;

const change = fc.oneof(
  fc.record({
    kind: fc.constant('handoff' as const),
    order: fc.integer({ min: 0, max: ORDERS - 1 }),
    shape: fc.constantFrom('answered' as const, 'answered' as const, 'refused' as const, 'pending' as const, 'unreadable' as const),
    // Few distinct hours, so that many hand-offs settle at the same moment.
    hour: fc.integer({ min: 0, max: 30 }),
  }),
  fc.record({ kind: fc.constant('prepared' as const), order: fc.integer({ min: 0, max: 40 }), key: fc.integer({ min: 0, max: KEYS - 1 }), readable: fc.boolean() }),
  fc.record({ kind: fc.constant('forget' as const), order: fc.integer({ min: 0, max: ORDERS - 1 }), handoff: fc.boolean() }),
  fc.record({ kind: fc.constant('tombstone' as const), key: fc.integer({ min: 0, max: KEYS - 1 }), add: fc.boolean(), old: fc.boolean(), whole: fc.boolean() }),
);
const step: fc.Arbitrary<Step> = fc.oneof(
  { weight: 6, arbitrary: change },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('kept' as const), orders: fc.array(fc.integer({ min: 0, max: ORDERS - 1 }), { maxLength: 6 }) }) },
  { weight: 2, arbitrary: fc.record({ kind: fc.constant('time' as const), hours: fc.integer({ min: 1, max: 60 }) }) },
  { weight: 1, arbitrary: fc.constant({ kind: 'reload' as const }) },
  { weight: 4, arbitrary: fc.record({ kind: fc.constant('compact' as const), before: fc.array(change, { maxLength: 3 }) }) },
);

describe('compaction of settled cache entries', () => {
  it('drops exactly what a walk over every entry drops, across changes, ties, kept orders, reloads and tombstones', async () => {
    const { prepared, handoff } = await storedRecords();
    let dropped = 0;
    await fc.assert(
      fc.asyncProperty(fc.array(step, { minLength: 20, maxLength: 60 }), fc.integer({ min: SETTLED_KEEP_COUNT - 10, max: ORDERS }), async (steps, initial) => {
        const storage = new MemoryScopedStorage();
        const scope = testScope();
        const clock = testClock(BASE_MS + 8 * DAY_MS);
        let outbox = new Outbox(storage, scope, { now: clock.now });
        let kept = new Set<string>();

        const apply = (state: OutboxDraft, change: Step) => {
          if (change.kind === 'handoff') {
            const at = new Date(BASE_MS + change.hour * 6 * 60 * 60 * 1000).toISOString();
            const name = HANDOFF_CACHE_PREFIX + orderId(change.order);
            if (change.shape === 'answered') state.setCached(name, { ...handoff, response: { ...handoff.response, createdAt: at } });
            if (change.shape === 'refused') state.setCached(name, { ...handoff, response: undefined, refused: true, order: { ...handoff.order, createdAt: at } });
            if (change.shape === 'pending') state.setCached(name, { ...handoff, response: undefined });
            if (change.shape === 'unreadable') state.setCached(name, { response: { createdAt: at } });
          } else if (change.kind === 'prepared') {
            const value = { ...prepared, idempotencyKey: saleKey(change.key) };
            state.setCached(TERMINAL_CHECKOUT_CACHE_PREFIX + orderId(change.order), change.readable ? value : { idempotencyKey: value.idempotencyKey });
          } else if (change.kind === 'forget') {
            state.setCached((change.handoff ? HANDOFF_CACHE_PREFIX : TERMINAL_CHECKOUT_CACHE_PREFIX) + orderId(change.order), undefined);
          } else if (change.kind === 'tombstone') {
            const key = saleKey(change.key);
            // An old one expires within a few steps of time.
            const settledAt = new Date(clock.ms - (change.old ? TOMBSTONE_KEEP_MS - DAY_MS : DAY_MS)).toISOString();
            const tombstone = { key, status: 'synced' as const, documentId: null, settledAt };
            if (change.whole) {
              const others = state.tombstones.filter((other) => other.key !== key);
              state.tombstones = change.add ? [...others, tombstone] : others;
            } else if (change.add) {
              state.tombstonesAdded.set(key, tombstone);
            }
          }
        };

        await outbox.transaction((state) => {
          for (let order = 0; order < initial; order += 1) {
            apply(state, { kind: 'handoff', order, shape: 'answered', hour: order % 31 });
          }
        });
        for (const current of steps) {
          if (current.kind === 'kept') kept = new Set(current.orders.map(orderId));
          else if (current.kind === 'time') clock.ms += current.hours * 60 * 60 * 1000;
          else if (current.kind === 'reload') outbox = new Outbox(storage, scope, { now: clock.now });
          else {
            await outbox.transaction((state) => {
              const changes = current.kind === 'compact' ? current.before : [current];
              for (const each of changes) apply(state, each);
              if (current.kind !== 'compact') return;
              const expected = walkedGone(state, clock.ms, kept);
              const present = [...state.cacheEntries(HANDOFF_CACHE_PREFIX), ...state.cacheEntries(TERMINAL_CHECKOUT_CACHE_PREFIX)].map(([name]) => name);
              compactSettledEntries(state, clock.ms, kept);
              const gone = new Set(present.filter((name) => state.cached(name) === undefined));
              expect(gone).toEqual(expected);
              dropped += gone.size;
            });
          }
        }
      }),
      { numRuns: 30, seed: 20261215, endOnFailure: true },
    );
    expect(dropped).toBeGreaterThan(30);
  }, 600_000);
});
