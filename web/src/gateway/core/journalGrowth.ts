import { SETTLED_KEEP_COUNT, SETTLED_KEEP_MS } from '../../workspace';
import type { Outbox, OutboxDraft } from '../../service/outbox';
import { storedHandoffSchema } from '../handoff/counterHandoff';
import { isRecord, preparedTerminalOrderSchema } from './gatewayRecords';
import { HANDOFF_CACHE_PREFIX, TERMINAL_CHECKOUT_CACHE_PREFIX } from './gatewayContext';

// Stored entries are frozen and kept by identity until replaced: each is read once.
const handoffSettledTimes = new WeakMap<object, number | null>();

/** When a stored hand-off stopped changing: answered by the counter, or refused; null while it is out. */
function handoffSettledMs(value: unknown): number | null {
  const known = isRecord(value) ? handoffSettledTimes.get(value) : undefined;
  if (known !== undefined) return known;
  const record = storedHandoffSchema.safeParse(value);
  let settledMs: number | null = null;
  if (record.success) {
    if (record.data.response) settledMs = Date.parse(record.data.response.createdAt);
    else if (record.data.refused) settledMs = Date.parse(record.data.order.createdAt);
  }
  if (isRecord(value)) handoffSettledTimes.set(value, settledMs);
  return settledMs;
}

/**
 * Drops the entries of orders that are settled history, by the outbox's own rule: a terminal
 * preparation once its sale was compacted to a tombstone; a hand-off once settled for longer than
 * the keep time and beyond the newest kept ones. Orders kept for review keep theirs.
 */
export function compactSettledEntries(state: OutboxDraft, nowMs: number, keptOrderIds: ReadonlySet<string>): void {
  const gone: string[] = [];
  for (const [name, value] of state.cacheEntries(TERMINAL_CHECKOUT_CACHE_PREFIX)) {
    if (keptOrderIds.has(name.slice(TERMINAL_CHECKOUT_CACHE_PREFIX.length))) continue;
    // Read whole only when its sale was compacted: every order's preparation is kept here.
    if (!isRecord(value) || typeof value.idempotencyKey !== 'string' || !state.isCompacted(value.idempotencyKey)) continue;
    const prepared = preparedTerminalOrderSchema.safeParse(value);
    if (prepared.success && state.isCompacted(prepared.data.idempotencyKey)) gone.push(name);
  }
  const handoffs: { name: string; settledMs: number }[] = [];
  for (const [name, value] of state.cacheEntries(HANDOFF_CACHE_PREFIX)) {
    if (keptOrderIds.has(name.slice(HANDOFF_CACHE_PREFIX.length))) continue;
    const settledMs = handoffSettledMs(value);
    if (settledMs !== null) handoffs.push({ name, settledMs });
  }
  // Nothing beyond the newest kept ones, or none old enough: nothing to sort.
  if (handoffs.length > SETTLED_KEEP_COUNT && handoffs.some((entry) => nowMs - entry.settledMs > SETTLED_KEEP_MS)) {
    handoffs.sort((left, right) => right.settledMs - left.settledMs);
    for (const entry of handoffs.slice(SETTLED_KEEP_COUNT)) if (nowMs - entry.settledMs > SETTLED_KEEP_MS) gone.push(entry.name);
  }
  for (const name of gone) state.setCached(name, undefined);
}

/** Stores a new entry of a growing kind, compacting the settled ones in the same transaction. */
export function cacheGrowingEntry(
  outbox: Outbox,
  name: string,
  value: unknown,
  nowMs: number,
  keptOrderIds: ReadonlySet<string>,
): Promise<void> {
  return outbox.transaction((state) => {
    compactSettledEntries(state, nowMs, keptOrderIds);
    state.setCached(name, value);
  });
}
