import type { Outbox, OutboxDraft } from '../../service/outbox';
import { storedHandoffSchema } from '../handoff/counterHandoff';
import { isRecord, preparedTerminalOrderSchema } from './gatewayRecords';
import { HANDOFF_CACHE_PREFIX, TERMINAL_CHECKOUT_CACHE_PREFIX } from './gatewayContext';

/** When a stored hand-off stopped changing: answered by the counter, or refused; null while it is out. */
function handoffSettledMs(value: unknown): number | null {
  const record = storedHandoffSchema.safeParse(value);
  if (!record.success) return null;
  if (record.data.response) return Date.parse(record.data.response.createdAt);
  if (record.data.refused) return Date.parse(record.data.order.createdAt);
  return null;
}

/**
 * Drops the entries of orders that are settled history, by the outbox's own rule: a terminal
 * preparation once its sale was compacted to a tombstone; a hand-off once settled for longer than
 * the keep time and beyond the newest kept ones. Orders kept for review keep theirs. Only the
 * preparations naming a compacted sale are looked at, and hand-offs only once the oldest is due.
 */
export function compactSettledEntries(state: OutboxDraft, nowMs: number, keptOrderIds: ReadonlySet<string>): void {
  const gone: string[] = [];
  for (const [name, value] of state.cacheEntriesNamingCompacted(TERMINAL_CHECKOUT_CACHE_PREFIX)) {
    if (keptOrderIds.has(name.slice(TERMINAL_CHECKOUT_CACHE_PREFIX.length))) continue;
    if (!isRecord(value) || typeof value.idempotencyKey !== 'string' || !state.isCompacted(value.idempotencyKey)) continue;
    const prepared = preparedTerminalOrderSchema.safeParse(value);
    if (prepared.success && state.isCompacted(prepared.data.idempotencyKey)) gone.push(name);
  }
  for (const name of gone) state.setCached(name, undefined);
  const keptHandoffs = new Set<string>();
  for (const orderId of keptOrderIds) keptHandoffs.add(HANDOFF_CACHE_PREFIX + orderId);
  state.compactSettledCache(HANDOFF_CACHE_PREFIX, handoffSettledMs, nowMs, keptHandoffs);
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
