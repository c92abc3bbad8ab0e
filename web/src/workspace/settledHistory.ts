import { balanceDueCents, paymentHistory, type AuditEntry, type Order, type Sale, type SettledTombstone, type WorkspaceSnapshot } from '../domain';
import { MAX_SCOPED_WRITES } from '../shell';
import { isFrozenWhole } from './deepFreeze';
import { freezeGrown, grownAtEnds, rememberRemoval, type ListGrowth } from './listGrowth';
import { tombstoneByKeys } from './saleIndex';

const DAY_MS = 24 * 60 * 60 * 1000;
/** Settled records stay whole for this long after they settled… */
export const SETTLED_KEEP_MS = 7 * DAY_MS;
/** …and the newest this many of each list stay whole whatever their age. */
export const SETTLED_KEEP_COUNT = 500;
/** Tombstones are dropped this long after their record settled. */
export const TOMBSTONE_KEEP_MS = 90 * DAY_MS;
/** Audit entries stay this long, and the newest this many whatever their age. */
export const AUDIT_KEEP_MS = 90 * DAY_MS;
export const AUDIT_KEEP_COUNT = 1_000;
/**
 * Rows one pass removes or writes at most. A pass is saved in the batch of the change that makes it,
 * so it takes a small share of what one batch may carry (its writes, and its bytes even at the
 * longest keys); what it leaves goes at the changes after it.
 */
export const SETTLED_PASS_MAX_WRITES = MAX_SCOPED_WRITES / 50;
/**
 * Rows the pass made inside a change removes or writes at most: a change is a customer's tap, so it
 * carries a small share and a backlog drains while the terminal is idle.
 */
export const SETTLED_CHANGE_MAX_WRITES = 20;
/**
 * Rows one piece of a drain between customers removes or writes at most: a customer who starts an
 * order while a piece is saved waits for that piece.
 */
export const SETTLED_DRAIN_MAX_WRITES = 200;
/**
 * Audit entries one step of a ranking reads or merges at most: the drain between customers ranks a
 * long audit in steps of a few milliseconds, so that a customer who comes meanwhile waits for one
 * step at most, not for the whole ranking.
 */
export const AUDIT_RANK_STEP = 5_000;
/** Rows a compacted sale or held order costs: its own row goes and its tombstone's is written. */
const COMPACTED_RECORD_WRITES = 2;

/** The lists a pass looks at entry by entry. */
export type CompactedList = 'sales' | 'heldOrders' | 'audit';
export const COMPACTED_LISTS: readonly CompactedList[] = ['sales', 'heldOrders', 'audit'];

/**
 * When a pass can next find something in one list: not before `until`, and not while at most
 * `room` entries were added to the list since (entries added are new, so newer than those kept).
 */
interface ListOutlook {
  room: number;
  until: number;
}

/** What a pass left, and until when a pass over it with only entries added finds nothing. */
export interface SettledOutlook {
  snapshot: WorkspaceSnapshot;
  lists: Record<CompactedList, ListOutlook>;
  tombstonesUntil: number;
  /** What this pass let go for good: expired tombstones, and records compacted already past their tombstone's time. */
  expired: SettledTombstone[];
  /** The audit ranked by age, handed from pass to pass. */
  ages?: AuditAges;
  /** What the settled test found for each sale, handed from pass to pass. */
  settles?: SaleSettles;
  /** The settled sales and held orders ranked by age, handed from pass to pass. */
  ranks?: ListRanks;
}

/** What a pass may do besides its snapshot and time. */
export interface PassOptions {
  /** Rows the pass removes or writes at most. */
  writes?: number;
  /** The outlook the last pass left: its ranking of the audit is brought up to date, not made again. */
  last?: SettledOutlook | null;
  /** The audit ranked apart (`rankAuditInSteps`), taken up in place of the last pass's ranking. */
  ranked?: AuditAges;
  /**
   * Whether expired tombstones and audit entries go in this pass (the default). A customer's change
   * leaves them to the drain between customers and only compacts settled records; nor does it rank
   * the audit: without a ranking that fits, it leaves the audit due, for the drain to rank.
   */
  expire?: boolean;
}

/** What the settled test finds of a record that nothing open depends on any more. */
interface SettledAnswer {
  ms: number;
  tombstone: SettledTombstone;
}

/** A settled record ranked by age: `place` is its place in the list, the first record's highest. */
interface Settled<T> extends SettledAnswer {
  record: T;
  place: number;
}

/** Ranks newest first; equal times keep their list order, so a second pass ranks the survivors alike. */
function byAge<T>(a: Settled<T>, b: Settled<T>): number {
  return b.ms - a.ms || b.place - a.place;
}

/**
 * The settled records of one list ranked newest first, kept from pass to pass: ranked once, then
 * told the records added at the list's ends and those a pass took out, so that a pass at the kept
 * count asks about the records added and reads the oldest it takes, not every record kept. It
 * follows one list, `list`, under one set of the settled test's inputs.
 */
interface RecordRanks<T> {
  list: readonly T[];
  inputs: readonly unknown[];
  /** The settled records of `list`, newest first. */
  ranked: Settled<T>[];
  /** Records asked about before they were frozen, and their places: their answer may still change, so they are asked again. */
  unsure: { record: T; place: number }[];
  /** The places of the list's first and last records. */
  top: number;
  bottom: number;
}

/** The ranked records of the lists a pass compacts record by record, handed from pass to pass. */
export interface ListRanks {
  sales?: RecordRanks<Sale>;
  heldOrders?: RecordRanks<Order>;
}

/** Where an entry goes among those ranked newest first: after every one that ranks before it. */
function rankedAt<T>(ranked: readonly Settled<T>[], entry: Settled<T>): number {
  let low = 0;
  let high = ranked.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (byAge(ranked[middle]!, entry) < 0) low = middle + 1;
    else high = middle;
  }
  return low;
}

/** Asks the settled test about one record and ranks it when settled. */
function rankRecord<T>(ranks: RecordRanks<T>, record: T, place: number, settle: (record: T) => SettledAnswer | null): void {
  if (!Object.isFrozen(record)) ranks.unsure.push({ record, place });
  const answer = settle(record);
  if (!answer) return;
  const entry = { ...answer, record, place };
  ranks.ranked.splice(rankedAt(ranks.ranked, entry), 0, entry);
}

/**
 * The ranking of `records`: the last one brought up to date when the list only gained records at
 * its ends since and the settled test reads the same inputs, else a new one.
 */
function recordRanks<T>(
  records: readonly T[],
  settle: (record: T) => SettledAnswer | null,
  inputs: readonly unknown[],
  known: RecordRanks<T> | undefined,
): RecordRanks<T> {
  const fits = known && inputs.length === known.inputs.length && inputs.every((input, index) => input === known.inputs[index]);
  const grown = fits ? grownAtEnds(known.list, records) : null;
  if (!known || !grown) {
    const ranks: RecordRanks<T> = { list: records, inputs, ranked: [], unsure: [], top: records.length, bottom: 1 };
    records.forEach((record, index) => {
      const place = records.length - index;
      if (!Object.isFrozen(record)) ranks.unsure.push({ record, place });
      const answer = settle(record);
      if (answer) ranks.ranked.push({ ...answer, record, place });
    });
    ranks.ranked.sort(byAge);
    return ranks;
  }
  // Every record of the last list is still there: those asked before they were frozen are asked again.
  const unsure = known.unsure;
  known.unsure = [];
  for (const { record, place } of unsure) {
    const at = known.ranked.findIndex((entry) => entry.record === record);
    if (at >= 0) known.ranked.splice(at, 1);
    rankRecord(known, record, place, settle);
  }
  for (let index = 0; index < grown.front; index += 1) rankRecord(known, records[index]!, known.top + grown.front - index, settle);
  const after = records.length - grown.back;
  for (let index = 0; index < grown.back; index += 1) rankRecord(known, records[after + index]!, known.bottom - 1 - index, settle);
  known.top += grown.front;
  known.bottom -= grown.back;
  known.list = records;
  return known;
}

/**
 * Of the settled records ranked newest first, those past the newest `count` and older than
 * `keepMs`, newest first; and the outlook of what is left. Reads the records it drops and the two at
 * the edge of the newest `count`: the ranking is by time, so those past them are older still.
 */
function rankedPass<T>(ranked: readonly Settled<T>[], count: number, keepMs: number, nowMs: number): { dropped: Settled<T>[]; outlook: ListOutlook } {
  let left = ranked.length;
  while (left > count && nowMs - ranked[left - 1]!.ms > keepMs) left -= 1;
  const dropped = ranked.slice(left);
  // The oldest left past the newest `count` is the first to come of age.
  const until = left > count ? Math.min(nowMs + keepMs, ranked[left - 1]!.ms + keepMs) : nowMs + keepMs;
  // Each record added pushes the oldest of the newest `count` past them: room while those are young
  // enough, and they are younger the newer they are.
  const young = Math.min(count, left);
  const room = Math.max(0, count - left) + (young > 0 && ranked[young - 1]!.ms + keepMs >= until ? young : 0);
  return { dropped, outlook: { room, until } };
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
function settledSale(snapshot: WorkspaceSnapshot, sale: Sale, guard: () => Lookups): SettledAnswer | null {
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
    saleId: sale.id,
  };
  return { ms: settled.ms, tombstone };
}

/** What a sale's settled test reads besides the sale: while none is replaced, its answer stands. */
function saleInputs(snapshot: WorkspaceSnapshot): readonly unknown[] {
  return [snapshot.mode, snapshot.quotes, snapshot.discountApprovals, snapshot.closedShifts, snapshot.cashControls, snapshot.currentShift];
}

/**
 * The settled test's answers by sale, for one set of inputs: a frozen sale never changes, so a
 * pass asks only about the sales added since the last one, not every sale kept.
 */
interface SaleSettles {
  inputs: readonly unknown[];
  bySale: WeakMap<Sale, SettledAnswer | null>;
}

function saleSettles(snapshot: WorkspaceSnapshot, known: SaleSettles | undefined): SaleSettles {
  const inputs = saleInputs(snapshot);
  if (known && inputs.every((input, index) => input === known.inputs[index])) return known;
  return { inputs, bySale: new WeakMap() };
}

function settledSaleOnce(settles: SaleSettles, snapshot: WorkspaceSnapshot, sale: Sale, guard: () => Lookups): SettledAnswer | null {
  // A sale a change is still making may change before it is frozen (whole: its members first).
  if (!Object.isFrozen(sale)) return settledSale(snapshot, sale, guard);
  const known = settles.bySale.get(sale);
  if (known !== undefined) return known;
  const found = settledSale(snapshot, sale, guard);
  settles.bySale.set(sale, found);
  return found;
}

/** A held order the counter finished: the terminal keeps it only to show what it sent. */
function settledHeldOrder(snapshot: WorkspaceSnapshot, order: Order, guard: () => Lookups): SettledAnswer | null {
  const handoff = order.orvix?.remoteHandoff;
  if (handoff?.status !== 'completed') return null;
  if (order.id === snapshot.orvixSession?.registerOrderId || guard().pendingApprovalOrderIds.has(order.id)) return null;
  // The hand-off records no completion time; the submission is the latest time the order knows.
  const settledAt = order.orvix?.submittedAt ?? order.createdAt;
  const tombstone: SettledTombstone = { key: order.id, status: 'completed', documentId: handoff.documentId, settledAt };
  return { ms: Date.parse(settledAt), tombstone };
}

/**
 * The settled records to compact: past the newest SETTLED_KEEP_COUNT and older than SETTLED_KEEP_MS;
 * and the ranking they were found in, which a pass hands on.
 */
function toCompact<T>(
  records: readonly T[],
  settle: (record: T) => SettledAnswer | null,
  inputs: readonly unknown[],
  known: RecordRanks<T> | undefined,
  nowMs: number,
): { dropped: Settled<T>[]; outlook: ListOutlook; ranks?: RecordRanks<T> } {
  // Fewer records than are kept by count: nothing to compact, and nothing to examine; the last
  // ranking is handed on for when the list grows past the count again.
  if (records.length <= SETTLED_KEEP_COUNT) {
    return { dropped: [], outlook: { room: SETTLED_KEEP_COUNT - records.length, until: nowMs + SETTLED_KEEP_MS }, ...(known && { ranks: known }) };
  }
  const ranks = recordRanks(records, settle, inputs, known);
  return { ...rankedPass(ranks.ranked, SETTLED_KEEP_COUNT, SETTLED_KEEP_MS, nowMs), ranks };
}

/** An audit entry ranked by age: `place` is its place in the list, the first entry's highest. */
interface AgedEntry {
  entry: AuditEntry;
  ms: number;
  place: number;
}

/** Oldest first; equal times rank the later in the list older, as `byAge` does. */
function olderFirst(a: AgedEntry, b: AgedEntry): number {
  return a.ms - b.ms || a.place - b.place;
}

/**
 * One audit list ranked oldest first, kept from pass to pass: ranked once, then told the entries
 * added and removed, so that a pass reads the entries it removes (and the old ones a kept sale
 * holds) instead of the whole history. It follows one list at a time, `list`.
 */
export interface AuditAges {
  list: readonly AuditEntry[];
  /** Every entry of `list` from `start` on, oldest first; what lies before `start` is gone. */
  aged: AgedEntry[];
  start: number;
  /** The places of the list's first and last entries. */
  top: number;
  bottom: number;
  /** The ids of the sales last asked about, which keep their entries. */
  sales?: { list: readonly Sale[]; ids: ReadonlySet<string> };
}

/**
 * Ranks `list` a step at a time, each step reading or merging AUDIT_RANK_STEP entries at most: runs
 * of that many ranked on their own, then merged two by two. Yields between steps and returns the
 * ranking, so that whoever makes it can let others go between two steps; a short list takes one.
 */
export function* rankAuditInSteps(list: readonly AuditEntry[]): Generator<void, AuditAges> {
  const work = { left: AUDIT_RANK_STEP };
  let runs: AgedEntry[][] = [];
  for (let from = 0; from < list.length; from += AUDIT_RANK_STEP) {
    const run: AgedEntry[] = [];
    for (let index = from; index < Math.min(list.length, from + AUDIT_RANK_STEP); index += 1) {
      if (stepDone(work)) yield;
      const entry = list[index]!;
      run.push({ entry, ms: Date.parse(entry.at), place: list.length - index });
    }
    runs.push(run.sort(olderFirst));
  }
  while (runs.length > 1) {
    const merged: AgedEntry[][] = [];
    for (let index = 0; index < runs.length; index += 2) {
      merged.push(index + 1 < runs.length ? yield* mergeInSteps(runs[index]!, runs[index + 1]!, work) : runs[index]!);
    }
    runs = merged;
  }
  return { list, aged: runs[0] ?? [], start: 0, top: list.length, bottom: 1 };
}

/** Counts one entry of a step's work: true when the step has none left, and a new step begins. */
function stepDone(work: { left: number }): boolean {
  if (work.left > 0) {
    work.left -= 1;
    return false;
  }
  work.left = AUDIT_RANK_STEP - 1;
  return true;
}

/** Two runs ranked oldest first made one. */
function* mergeInSteps(first: readonly AgedEntry[], second: readonly AgedEntry[], work: { left: number }): Generator<void, AgedEntry[]> {
  const merged = new Array<AgedEntry>(first.length + second.length);
  let from = 0;
  let to = 0;
  for (let index = 0; index < merged.length; index += 1) {
    if (stepDone(work)) yield;
    const takeFirst = to === second.length || (from < first.length && olderFirst(first[from]!, second[to]!) < 0);
    merged[index] = takeFirst ? first[from++]! : second[to++]!;
  }
  return merged;
}

function rankAudit(list: readonly AuditEntry[]): AuditAges {
  const steps = rankAuditInSteps(list);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/**
 * Whether a pass over `audit` can take up this ranking, brought up to date, instead of ranking the
 * whole audit: it ranks the list the audit grew from. Up to AUDIT_KEEP_COUNT nothing is ranked.
 */
export function auditRankingFits(ages: AuditAges | undefined, audit: readonly AuditEntry[]): boolean {
  if (audit.length <= AUDIT_KEEP_COUNT) return true;
  return ages !== undefined && grownAtEnds(ages.list, audit) !== null;
}

/** Places an entry added to the list among the ranked ones: the newest are only pushed. */
function rankAdded(ages: AuditAges, item: AgedEntry): void {
  const { aged } = ages;
  let low = ages.start;
  let high = aged.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (olderFirst(aged[middle]!, item) < 0) low = middle + 1;
    else high = middle;
  }
  if (low === aged.length) aged.push(item);
  else aged.splice(low, 0, item);
}

/** The ranking of `list`: the last one brought up to date when the list only gained entries since, else a new one. */
function auditAges(list: readonly AuditEntry[], known: AuditAges | undefined): AuditAges {
  if (known?.list === list) return known;
  const grown = known && grownAtEnds(known.list, list);
  if (!known || !grown) return rankAudit(list);
  for (let index = 0; index < grown.front; index += 1) {
    rankAdded(known, { entry: list[index]!, ms: Date.parse(list[index]!.at), place: known.top + grown.front - index });
  }
  const after = list.length - grown.back;
  for (let index = 0; index < grown.back; index += 1) {
    rankAdded(known, { entry: list[after + index]!, ms: Date.parse(list[after + index]!.at), place: known.bottom - 1 - index });
  }
  known.top += grown.front;
  known.bottom -= grown.back;
  known.list = list;
  return known;
}

/** The ids of the sales, asked once for each list of sales. */
function saleIdsOf(ages: AuditAges, sales: readonly Sale[]): ReadonlySet<string> {
  if (ages.sales?.list !== sales) ages.sales = { list: sales, ids: new Set(sales.map((sale) => sale.id)) };
  return ages.sales.ids;
}

/** Whether a ranked entry belongs to one of the sales, which keep their entries. */
function keptBySale(ages: AuditAges, sales: readonly Sale[]): (item: AgedEntry) => boolean {
  const saleIds = saleIdsOf(ages, sales);
  return (item) => saleIds.has(item.entry.entityId);
}

/**
 * Where these ranked entries stand in `ages.list`, ascending: found in one walk, as the list runs from
 * the highest place down (the list is copied without them anyway, a walk as long).
 */
function indexesInList(ages: AuditAges, items: readonly AgedEntry[]): number[] {
  const { list } = ages;
  const byPlace = [...items].sort((a, b) => b.place - a.place);
  const indexes: number[] = [];
  for (let index = 0; index < list.length && indexes.length < byPlace.length; index += 1) {
    if (list[index] === byPlace[indexes.length]!.entry) indexes.push(index);
  }
  return indexes;
}

/**
 * `list` without the entries at `indexes` (ascending). Copied whole by spreading and closed up in
 * place: slicing a frozen list (every published one) takes the engine's slow path, ten times dearer.
 */
function withoutSorted<T>(list: readonly T[], indexes: readonly number[]): T[] {
  const left = [...list];
  let to = indexes[0] ?? left.length;
  let next = 0;
  for (let from = to; from < left.length; from += 1) {
    if (from === indexes[next]) next += 1;
    else left[to++] = left[from]!;
  }
  left.length = to;
  return left;
}

/**
 * Audit entries past the newest AUDIT_KEEP_COUNT and older than AUDIT_KEEP_MS, but none of a sale
 * kept whole, oldest first and as many as the budget allows; the list without them and the outlook
 * of what is left. Reads the ranked entries from the oldest on: the ones it removes, those a kept
 * sale holds, and up to AUDIT_KEEP_COUNT at the newest end for the outlook.
 */
function auditPass(
  ages: AuditAges,
  sales: readonly Sale[],
  nowMs: number,
  budget: PassBudget,
): { audit: readonly AuditEntry[]; taken: number; cut: boolean; outlook: ListOutlook } {
  const { aged } = ages;
  const size = ages.list.length;
  const kept = keptBySale(ages, sales);
  const end = ages.start + size - AUDIT_KEEP_COUNT;
  const taken: AgedEntry[] = [];
  const survivors: AgedEntry[] = [];
  let cut = false;
  let index = ages.start;
  for (; index < end; index += 1) {
    const item = aged[index]!;
    if (nowMs - item.ms <= AUDIT_KEEP_MS) break;
    if (kept(item)) survivors.push(item);
    else if (budget.writes > 0) {
      budget.writes -= 1;
      taken.push(item);
    } else {
      cut = true;
      break;
    }
  }
  let audit = ages.list;
  if (taken.length > 0) {
    const removed = indexesInList(ages, taken);
    audit = withoutSorted(ages.list, removed);
    rememberRemoval(ages.list, audit, removed);
    // What was read is now the kept ones, closed up against the entries not read.
    ages.start = index - survivors.length;
    survivors.forEach((item, offset) => (aged[ages.start + offset] = item));
    ages.list = audit;
    if (ages.start > aged.length / 2) {
      ages.aged = aged.slice(ages.start);
      ages.start = 0;
    }
  }
  if (cut) return { audit, taken: taken.length, cut, outlook: { room: 0, until: Number.NEGATIVE_INFINITY } };
  return { audit, taken: taken.length, cut, outlook: auditOutlook(ages, kept, nowMs) };
}

/** The outlook of a ranked audit with nothing due, as `rankedPass` finds it. */
function auditOutlook(ages: AuditAges, kept: (item: AgedEntry) => boolean, nowMs: number): ListOutlook {
  const { aged, start } = ages;
  const size = ages.list.length;
  if (size <= AUDIT_KEEP_COUNT) return { room: AUDIT_KEEP_COUNT - size, until: nowMs + AUDIT_KEEP_MS };
  let until = nowMs + AUDIT_KEEP_MS;
  for (let index = start; index < start + size - AUDIT_KEEP_COUNT; index += 1) {
    if (kept(aged[index]!)) continue;
    until = Math.min(until, aged[index]!.ms + AUDIT_KEEP_MS);
    break;
  }
  let room = 0;
  for (let index = start + size - AUDIT_KEEP_COUNT; index < start + size; index += 1) {
    const item = aged[index]!;
    if (!kept(item) && item.ms + AUDIT_KEEP_MS < until) break;
    room += 1;
  }
  return { room, until };
}

/** What is left of a pass's writes. */
interface PassBudget {
  writes: number;
}

/**
 * Of the entries due (ranked newest first), the oldest that fit in what is left of the pass at
 * `cost` writes each; `cut` when some had to wait for a later pass.
 */
function takeOldest<T>(due: readonly T[], cost: number, budget: PassBudget): { taken: T[]; cut: boolean } {
  const count = Math.min(due.length, Math.floor(budget.writes / cost));
  budget.writes -= count * cost;
  return { taken: due.slice(due.length - count), cut: count < due.length };
}

/** An outlook that sends the next change to a new pass: this one left entries due. */
function cutOutlook<T extends { outlook: ListOutlook }>(pass: T, cut: boolean): ListOutlook {
  return cut ? { room: 0, until: Number.NEGATIVE_INFINITY } : pass.outlook;
}

/**
 * `records` without the compacted ones, the oldest of their ranking, which then follows the list
 * left: found in one walk in list order (the list is copied without them anyway, a walk as long).
 */
function withoutCompacted<T>(records: T[], compacted: readonly Settled<T>[], ranks: RecordRanks<T> | undefined): T[] {
  if (compacted.length === 0) return records;
  const inOrder = [...compacted].sort((a, b) => b.place - a.place);
  const removed: number[] = [];
  for (let index = 0; index < records.length && removed.length < inOrder.length; index += 1) {
    if (records[index] === inOrder[removed.length]!.record) removed.push(index);
  }
  const left = withoutSorted(records, removed);
  rememberRemoval(records, left, removed);
  if (ranks) {
    ranks.ranked.length -= compacted.length;
    const gone = new Set(compacted.map((entry) => entry.record));
    if (ranks.unsure.length > 0) ranks.unsure = ranks.unsure.filter((entry) => !gone.has(entry.record));
    ranks.list = left;
  }
  return left;
}

/**
 * The fresh tombstones put before those kept, replacing any of the same key. When none is replaced
 * and the kept list is frozen whole, the list is frozen knowing it only grew at its front, so that
 * neither its freezing nor its index of keys walks every tombstone again.
 */
function withFresh(fresh: readonly SettledTombstone[], kept: readonly SettledTombstone[]): SettledTombstone[] {
  const replaces = fresh.some((tombstone) => tombstoneByKeys(kept, [tombstone.key]) !== undefined);
  if (replaces) {
    const freshKeys = new Set(fresh.map((tombstone) => tombstone.key));
    return [...fresh, ...kept.filter((tombstone) => !freshKeys.has(tombstone.key))];
  }
  const next = [...fresh, ...kept];
  if (fresh.length > 0 && isFrozenWhole(kept)) freezeGrown(kept, next, { front: fresh.length, back: 0 });
  return next;
}

/**
 * When the first of these tombstones expires, when nothing is let go: what the last pass found when
 * the list is still its own, else read from the list (an expired one answers a time already past).
 */
function tombstonesDueAt(tombstones: readonly SettledTombstone[], last: SettledOutlook | null | undefined): number {
  if (last?.snapshot.settledTombstones === tombstones) return last.tombstonesUntil;
  let until = Number.POSITIVE_INFINITY;
  for (const tombstone of tombstones) until = Math.min(until, Date.parse(tombstone.settledAt) + TOMBSTONE_KEEP_MS);
  return until;
}

/**
 * Compacts settled history so a workspace never grows without bound: settled sales and held
 * orders older than SETTLED_KEEP_MS and beyond the newest SETTLED_KEEP_COUNT become tombstones,
 * tombstones go TOMBSTONE_KEEP_MS after their record settled, and audit entries older than
 * AUDIT_KEEP_MS beyond the newest AUDIT_KEEP_COUNT go. Anything of the open shift, with a balance,
 * unconfirmed by the service, or named by a quote or a pending discount request stays whole, and
 * so do the audit entries of the sales kept. A pass takes at most SETTLED_PASS_MAX_WRITES rows'
 * worth, oldest first, and leaves the rest to the passes after it. Answers the very snapshot when
 * nothing changes, and until when nothing will.
 */
export function compactSettledHistory(snapshot: WorkspaceSnapshot, now: Date, options: PassOptions = {}): SettledOutlook {
  const nowMs = now.getTime();
  const isExpired = (ms: number) => nowMs - ms > TOMBSTONE_KEEP_MS;
  const budget: PassBudget = { writes: options.writes ?? SETTLED_PASS_MAX_WRITES };
  let references: Lookups | undefined;
  const guard = () => (references ??= lookups(snapshot));

  const expire = options.expire ?? true;
  // Expired tombstones first: they are the oldest history there is.
  let tombstonesUntil = Number.POSITIVE_INFINITY;
  const expired: SettledTombstone[] = [];
  let kept = snapshot.settledTombstones;
  if (!expire) tombstonesUntil = tombstonesDueAt(snapshot.settledTombstones, options.last);
  else {
    kept = snapshot.settledTombstones.filter((tombstone) => {
      const ms = Date.parse(tombstone.settledAt);
      if (isExpired(ms) && budget.writes > 0) {
        budget.writes -= 1;
        expired.push(tombstone);
        return false;
      }
      tombstonesUntil = Math.min(tombstonesUntil, isExpired(ms) ? Number.NEGATIVE_INFINITY : ms + TOMBSTONE_KEEP_MS);
      return true;
    });
  }
  const settles = snapshot.sales.length > SETTLED_KEEP_COUNT ? saleSettles(snapshot, options.last?.settles) : options.last?.settles;
  const lastRanks = options.last?.ranks;
  const salesDue = toCompact(snapshot.sales, (sale) => settledSaleOnce(settles!, snapshot, sale, guard), [settles], lastRanks?.sales, nowMs);
  const sales = takeOldest(salesDue.dropped, COMPACTED_RECORD_WRITES, budget);
  const heldInputs = [snapshot.orvixSession, snapshot.discountApprovals];
  const heldDue = toCompact(snapshot.heldOrders, (order) => settledHeldOrder(snapshot, order, guard), heldInputs, lastRanks?.heldOrders, nowMs);
  const held = takeOldest(heldDue.dropped, COMPACTED_RECORD_WRITES, budget);

  const compacted = [...sales.taken, ...held.taken];
  const fresh = compacted.filter((entry) => !isExpired(entry.ms)).map((entry) => entry.tombstone);
  for (const entry of compacted) if (isExpired(entry.ms)) expired.push(entry.tombstone);
  for (const tombstone of fresh) tombstonesUntil = Math.min(tombstonesUntil, Date.parse(tombstone.settledAt) + TOMBSTONE_KEEP_MS);
  const keptSales = withoutCompacted(snapshot.sales, sales.taken, salesDue.ranks);
  const keptHeld = withoutCompacted(snapshot.heldOrders, held.taken, heldDue.ranks);
  // Up to the newest AUDIT_KEEP_COUNT nothing is due, and nothing is ranked.
  // A pass that lets nothing expire leaves the audit as it is: what the last pass knew of it stands,
  // less the room the entries added since took. Knowing nothing of it, that pass leaves it due.
  const known = options.ranked ?? options.last?.ages;
  const carried = !expire && options.last ? carriedAuditOutlook(options.last, snapshot.audit, nowMs) : null;
  const unranked = !expire && !carried && !auditRankingFits(known, snapshot.audit);
  const ages = carried || snapshot.audit.length <= AUDIT_KEEP_COUNT ? known : unranked ? undefined : auditAges(snapshot.audit, known);
  const audit = carried
    ? { audit: snapshot.audit, taken: 0, cut: false, outlook: carried }
    : snapshot.audit.length <= AUDIT_KEEP_COUNT
      ? { audit: snapshot.audit, taken: 0, cut: false, outlook: { room: AUDIT_KEEP_COUNT - snapshot.audit.length, until: nowMs + AUDIT_KEEP_MS } }
      : unranked
        ? { audit: snapshot.audit, taken: 0, cut: false, outlook: { room: 0, until: Number.NEGATIVE_INFINITY } }
        : expire
          ? auditPass(ages!, keptSales, nowMs, budget)
          : { audit: snapshot.audit, taken: 0, cut: false, outlook: auditOutlook(ages!, keptBySale(ages!, keptSales), nowMs) };

  const changed = sales.taken.length > 0 || held.taken.length > 0 || audit.taken > 0 || kept.length !== snapshot.settledTombstones.length;
  const next = changed
    ? {
        ...snapshot,
        sales: keptSales,
        heldOrders: keptHeld,
        settledTombstones: withFresh(fresh, kept),
        audit: audit.audit as AuditEntry[],
      }
    : snapshot;
  const lists = { sales: cutOutlook(salesDue, sales.cut), heldOrders: cutOutlook(heldDue, held.cut), audit: audit.outlook };
  const ranks: ListRanks = { ...(salesDue.ranks && { sales: salesDue.ranks }), ...(heldDue.ranks && { heldOrders: heldDue.ranks }) };
  return { snapshot: next, lists, tombstonesUntil, expired, ranks, ...(ages && { ages }), ...(settles && { settles }) };
}

export function pruneSettledHistory(snapshot: WorkspaceSnapshot, now: Date): WorkspaceSnapshot {
  return compactSettledHistory(snapshot, now).snapshot;
}

/** What a pass reads besides the lists it compacts: any of these replaced calls for a new pass. */
function otherInputs(snapshot: WorkspaceSnapshot): readonly unknown[] {
  return [
    snapshot.mode,
    snapshot.settledTombstones,
    snapshot.quotes,
    snapshot.discountApprovals,
    snapshot.closedShifts,
    snapshot.cashControls,
    snapshot.currentShift,
    snapshot.orvixSession,
  ];
}

/** A pass that would find nothing: the outlook it would leave, and what each list gained since `last`. */
export interface RestingOutlook {
  outlook: SettledOutlook;
  grown: Record<CompactedList, ListGrowth>;
}

/**
 * Whether a pass over `snapshot` would find nothing, as the last pass left `last`: nothing it reads
 * was replaced, its lists only gained entries at either end within their room, and no kept record
 * has come of age. Then answers the outlook as if that pass had been made over `snapshot` (the room
 * less what was added), so the next change is compared with this one, not with the last pass; else
 * null. Looks at list entries by reference only. With `expire` false it asks the same of a pass that
 * lets nothing expire (a customer's change): tombstones and audit entries that come of age show in the
 * outlook it answers, for `expiryDue`, but do not keep it from resting.
 */
export function restingOutlook(last: SettledOutlook, snapshot: WorkspaceSnapshot, now: Date, expire = true): RestingOutlook | null {
  const nowMs = now.getTime();
  if (expire && nowMs > last.tombstonesUntil) return null;
  const before = otherInputs(last.snapshot);
  if (!otherInputs(snapshot).every((input, index) => input === before[index])) return null;
  const lists = {} as Record<CompactedList, ListOutlook>;
  const grown = {} as Record<CompactedList, ListGrowth>;
  for (const list of COMPACTED_LISTS) {
    const growth = grownAtEnds(last.snapshot[list], snapshot[list]);
    if (growth === null) return null;
    const outlook = last.lists[list];
    const added = growth.front + growth.back;
    // Audit entries only ever expire: a change's pass leaves them to the drain.
    if (!expire && list === 'audit') lists[list] = auditAfterAdding(outlook, added, nowMs);
    else if (nowMs > outlook.until || added > outlook.room) return null;
    else lists[list] = { room: outlook.room - added, until: outlook.until };
    grown[list] = growth;
  }
  const outlook: SettledOutlook = { snapshot, lists, tombstonesUntil: last.tombstonesUntil, expired: [] };
  if (last.ages) outlook.ages = last.ages;
  if (last.settles) outlook.settles = last.settles;
  if (last.ranks) outlook.ranks = last.ranks;
  return { outlook, grown };
}

/** The audit's outlook once `added` entries came: past its room, the oldest of the newest kept may be due now. */
function auditAfterAdding(outlook: ListOutlook, added: number, nowMs: number): ListOutlook {
  return added > outlook.room ? { room: 0, until: Math.min(outlook.until, nowMs) } : { room: outlook.room - added, until: outlook.until };
}

/** The audit's outlook the last pass left, brought to a list that only gained entries since; else null. */
function carriedAuditOutlook(last: SettledOutlook, audit: readonly AuditEntry[], nowMs: number): ListOutlook | null {
  const growth = grownAtEnds(last.snapshot.audit, audit);
  return growth && auditAfterAdding(last.lists.audit, growth.front + growth.back, nowMs);
}

/**
 * Whether tombstones or audit entries may have come of age since the pass that left this outlook:
 * a pass that lets them expire has something to do.
 */
export function expiryDue(outlook: SettledOutlook, now: Date): boolean {
  const nowMs = now.getTime();
  return nowMs > outlook.tombstonesUntil || nowMs >= outlook.lists.audit.until;
}

export function settledHistoryAtRest(last: SettledOutlook, snapshot: WorkspaceSnapshot, now: Date): boolean {
  return restingOutlook(last, snapshot, now) !== null;
}

/** The tombstone of a compacted sale of this order, or of the held order itself. */
export function compactedOrder(snapshot: WorkspaceSnapshot, orderId: string): SettledTombstone | undefined {
  return tombstoneByKeys(snapshot.settledTombstones, [orderId, `${snapshot.mode}:${orderId}`]);
}
