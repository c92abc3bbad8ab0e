import { balanceDueCents, paymentHistory, type Order, type Sale, type SettledTombstone, type WorkspaceSnapshot } from '../domain';

const DAY_MS = 24 * 60 * 60 * 1000;
/** Settled records stay whole for this long after they settled… */
export const SETTLED_KEEP_MS = 7 * DAY_MS;
/** …and the newest this many of each list stay whole whatever their age. */
export const SETTLED_KEEP_COUNT = 500;
/** Tombstones are dropped this long after their record settled. */
export const TOMBSTONE_KEEP_MS = 90 * DAY_MS;

interface Settled {
  index: number;
  settledMs: number;
  tombstone: SettledTombstone;
}

/** What the settled tests look up, built once per pass: references that keep a record whole, and shift closes. */
interface Lookups {
  /** Sales a quote names: converting that quote again must find its sale. */
  quoteSaleIds: ReadonlySet<string>;
  /** Orders with a discount request still waiting for a decision. */
  pendingApprovalOrderIds: ReadonlySet<string>;
  /** Close times of the closed shifts, by id. */
  closedAt: ReadonlyMap<string, string | null>;
}

function lookups(snapshot: WorkspaceSnapshot): Lookups {
  const quoteSaleIds = new Set<string>();
  for (const quote of snapshot.quotes) if (quote.convertedSaleId !== null) quoteSaleIds.add(quote.convertedSaleId);
  const pendingApprovalOrderIds = new Set(
    snapshot.discountApprovals.filter((approval) => approval.status === 'pending').map((approval) => approval.orderId),
  );
  const closedAt = new Map(snapshot.closedShifts.map((shift) => [shift.id, shift.closedAt]));
  return { quoteSaleIds, pendingApprovalOrderIds, closedAt };
}

/** The latest of the given date-times, as stored. */
function latest(times: readonly string[]): { text: string; ms: number } {
  let best = { text: times[0]!, ms: Date.parse(times[0]!) };
  for (const text of times.slice(1)) {
    const ms = Date.parse(text);
    if (ms > best.ms) best = { text, ms };
  }
  return best;
}

/**
 * Whether the figures of this sale's shift can no longer be recomputed from the local sales. In
 * live mode the service owns every shift's figures. Elsewhere a closed shift can be reopened and
 * its expected cash is then summed from its sales again, so only an invalidated close is final.
 */
function shiftIsFinal(snapshot: WorkspaceSnapshot, shiftId: string, guard: Lookups): { closedAt: string } | null {
  if (shiftId === snapshot.currentShift?.id) return null;
  const closedAt = guard.closedAt.get(shiftId);
  if (!closedAt) return null;
  if (snapshot.mode === 'live') return { closedAt };
  const control = Object.hasOwn(snapshot.cashControls, shiftId) ? snapshot.cashControls[shiftId] : undefined;
  return control?.status === 'invalidated' ? { closedAt } : null;
}

/** A sale that nothing open depends on any more: its tombstone, or null while it must stay whole. */
function settledSale(snapshot: WorkspaceSnapshot, sale: Sale, guard: () => Lookups): Omit<Settled, 'index'> | null {
  if (sale.status !== 'cancelled' && sale.status !== 'paid') return null;
  // A connected sale is settled only once the service has its document.
  if (snapshot.mode === 'live' && !sale.remoteDocumentId) return null;
  // A terminal card sale belongs to no register shift: no drawer's figures depend on it.
  const shift = sale.shiftId === null ? null : shiftIsFinal(snapshot, sale.shiftId, guard());
  if (sale.shiftId !== null && !shift) return null;
  if (sale.status === 'paid' && balanceDueCents(sale) > 0) return null;
  const { quoteSaleIds, pendingApprovalOrderIds } = guard();
  if (quoteSaleIds.has(sale.id) || pendingApprovalOrderIds.has(sale.order.id)) return null;

  const history = paymentHistory(sale);
  const currentShiftId = snapshot.currentShift?.id;
  if (currentShiftId !== undefined && history.some((record) => record.shiftId === currentShiftId)) return null;
  const times = [sale.createdAt, ...history.map((record) => record.createdAt)];
  if (sale.cancelledAt !== null) times.push(sale.cancelledAt);
  if (shift) times.push(shift.closedAt);

  const settled = latest(times);
  const tombstone: SettledTombstone = {
    key: sale.idempotencyKey,
    status: sale.status === 'cancelled' ? 'cancelled' : 'paid',
    documentId: sale.remoteDocumentId || sale.id,
    settledAt: settled.text,
  };
  return { settledMs: settled.ms, tombstone };
}

/** A held order the counter finished: the terminal keeps it only to show what it sent. */
function settledHeldOrder(snapshot: WorkspaceSnapshot, order: Order, guard: () => Lookups): Omit<Settled, 'index'> | null {
  const handoff = order.orvix?.remoteHandoff;
  if (handoff?.status !== 'completed') return null;
  if (order.id === snapshot.orvixSession?.registerOrderId || guard().pendingApprovalOrderIds.has(order.id)) return null;
  // The hand-off records no completion time; the submission is the latest time the order knows.
  const settledAt = order.orvix?.submittedAt ?? order.createdAt;
  const tombstone: SettledTombstone = { key: order.id, status: 'completed', documentId: handoff.documentId, settledAt };
  return { settledMs: Date.parse(settledAt), tombstone };
}

/** The settled entries to compact: past the newest SETTLED_KEEP_COUNT and older than SETTLED_KEEP_MS. */
function toCompact<T>(
  records: readonly T[],
  settle: (record: T) => Omit<Settled, 'index'> | null,
  nowMs: number,
): Settled[] {
  // Fewer records than are kept by count: nothing to compact, and nothing to examine.
  if (records.length <= SETTLED_KEEP_COUNT) return [];
  const settled: Settled[] = [];
  records.forEach((record, index) => {
    const entry = settle(record);
    if (entry) settled.push({ index, ...entry });
  });
  // Newest first; equal times keep their list order, so a second pass ranks the survivors alike.
  settled.sort((a, b) => b.settledMs - a.settledMs || a.index - b.index);
  return settled.slice(SETTLED_KEEP_COUNT).filter((entry) => nowMs - entry.settledMs > SETTLED_KEEP_MS);
}

function withoutIndexes<T>(records: readonly T[], compacted: readonly Settled[]): T[] {
  const gone = new Set(compacted.map((entry) => entry.index));
  return records.filter((_, index) => !gone.has(index));
}

/**
 * Compacts settled history so a workspace never grows without bound: settled sales and held
 * orders older than SETTLED_KEEP_MS and beyond the newest SETTLED_KEEP_COUNT become tombstones,
 * and tombstones go TOMBSTONE_KEEP_MS after their record settled. Anything of the open shift,
 * with a balance, unconfirmed by the service, or named by a quote or a pending discount request
 * stays whole. Returns the very snapshot when nothing changes.
 */
export function pruneSettledHistory(snapshot: WorkspaceSnapshot, now: Date): WorkspaceSnapshot {
  const nowMs = now.getTime();
  const isExpired = (tombstone: SettledTombstone) => nowMs - Date.parse(tombstone.settledAt) > TOMBSTONE_KEEP_MS;
  let references: Lookups | undefined;
  const guard = () => (references ??= lookups(snapshot));
  const sales = toCompact(snapshot.sales, (sale) => settledSale(snapshot, sale, guard), nowMs);
  const held = toCompact(snapshot.heldOrders, (order) => settledHeldOrder(snapshot, order, guard), nowMs);
  if (sales.length === 0 && held.length === 0 && !snapshot.settledTombstones.some(isExpired)) return snapshot;

  const fresh = [...sales, ...held].map((entry) => entry.tombstone).filter((tombstone) => !isExpired(tombstone));
  const freshKeys = new Set(fresh.map((tombstone) => tombstone.key));
  const kept = snapshot.settledTombstones.filter((tombstone) => !isExpired(tombstone) && !freshKeys.has(tombstone.key));
  return {
    ...snapshot,
    sales: withoutIndexes(snapshot.sales, sales),
    heldOrders: withoutIndexes(snapshot.heldOrders, held),
    settledTombstones: [...fresh, ...kept],
  };
}

/**
 * Everything `pruneSettledHistory` reads: while none of these is replaced, a pass over the same
 * snapshot finds what the last one found, until time moves the records past their limits.
 */
export function settledHistoryInputs(snapshot: WorkspaceSnapshot): readonly unknown[] {
  return [
    snapshot.mode,
    snapshot.sales,
    snapshot.heldOrders,
    snapshot.settledTombstones,
    snapshot.quotes,
    snapshot.discountApprovals,
    snapshot.closedShifts,
    snapshot.cashControls,
    snapshot.currentShift,
    snapshot.orvixSession,
  ];
}

/** The tombstone of a compacted sale of this order, or of the held order itself. */
export function compactedOrder(snapshot: WorkspaceSnapshot, orderId: string): SettledTombstone | undefined {
  const saleKey = `${snapshot.mode}:${orderId}`;
  return snapshot.settledTombstones.find((tombstone) => tombstone.key === orderId || tombstone.key === saleKey);
}
