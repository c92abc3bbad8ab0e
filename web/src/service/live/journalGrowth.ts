import { SETTLED_KEEP_COUNT, SETTLED_KEEP_MS } from '../../workspace';
import type { Outbox, OutboxState } from '../outbox';
import { storedHandoffSchema } from './counterHandoff';
import { isRecord, preparedTerminalOrderSchema } from './gatewayRecords';
import { HANDOFF_CACHE_PREFIX, TERMINAL_CHECKOUT_CACHE_PREFIX } from './liveGateway';

/** When a stored hand-off stopped changing: answered by the counter, or refused; null while it is out. */
function handoffSettledMs(value: unknown): number | null {
  const record = storedHandoffSchema.safeParse(value);
  if (!record.success) return null;
  if (record.data.response) return Date.parse(record.data.response.createdAt);
  return record.data.refused ? Date.parse(record.data.order.createdAt) : null;
}

/**
 * Drops the entries of orders that are settled history, by the outbox's own rule: a terminal
 * preparation once its sale was compacted to a tombstone; a hand-off once settled for longer than
 * the keep time and beyond the newest kept ones. Orders kept for review keep theirs.
 */
export function compactSettledEntries(state: OutboxState, nowMs: number, keptOrderIds: ReadonlySet<string>): void {
  const compactedKeys = new Set(state.tombstones.map((tombstone) => tombstone.key));
  const handoffs: { name: string; settledMs: number }[] = [];
  for (const [name, value] of Object.entries(state.cache)) {
    if (name.startsWith(TERMINAL_CHECKOUT_CACHE_PREFIX)) {
      if (keptOrderIds.has(name.slice(TERMINAL_CHECKOUT_CACHE_PREFIX.length))) continue;
      // Read whole only when its sale was compacted: every order's preparation is kept here.
      if (!isRecord(value) || typeof value.idempotencyKey !== 'string' || !compactedKeys.has(value.idempotencyKey)) continue;
      const prepared = preparedTerminalOrderSchema.safeParse(value);
      if (prepared.success && compactedKeys.has(prepared.data.idempotencyKey)) delete state.cache[name];
    } else if (name.startsWith(HANDOFF_CACHE_PREFIX)) {
      if (keptOrderIds.has(name.slice(HANDOFF_CACHE_PREFIX.length))) continue;
      const settledMs = handoffSettledMs(value);
      if (settledMs !== null) handoffs.push({ name, settledMs });
    }
  }
  handoffs.sort((left, right) => right.settledMs - left.settledMs);
  for (const entry of handoffs.slice(SETTLED_KEEP_COUNT)) {
    if (nowMs - entry.settledMs > SETTLED_KEEP_MS) delete state.cache[entry.name];
  }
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
    state.cache[name] = value;
  });
}
