import type { Sale, SettledTombstone } from '../domain';
import { isFrozenWhole } from './deepFreeze';
import { knownOrigin } from './listGrowth';

// The sales of a list frozen whole, by idempotency key. A list made from an earlier one by taking
// sales out and adding sales at its ends (a change, then a pass over history) takes over that list's
// index with those sales, so a sale never costs a walk over every sale kept; an old list asked again
// builds its own. Keys found more than once are noted: taking out one of those builds the index anew.
interface SaleIndex {
  byKey: Map<string, Sale>;
  repeated: Set<string>;
}

const indexes = new WeakMap<readonly Sale[], SaleIndex>();

/** The index taken over with the list's edit, or null when a sale under a repeated key went. */
function inheritedIndex(sales: readonly Sale[]): SaleIndex | null {
  const origin = knownOrigin(sales);
  const before = origin?.before as readonly Sale[] | undefined;
  const index = before && indexes.get(before);
  if (!origin || !before || !index) return null;
  const { front, back, removed } = origin.edit;
  if (removed.some((place) => index.repeated.has(before[place]!.idempotencyKey))) return null;
  indexes.delete(before);
  for (const place of removed) {
    const sale = before[place]!;
    if (index.byKey.get(sale.idempotencyKey) === sale) index.byKey.delete(sale.idempotencyKey);
  }
  // As a walk from the front finds them: an entry put first wins over one further on.
  for (let place = front - 1; place >= 0; place -= 1) {
    const sale = sales[place]!;
    if (index.byKey.has(sale.idempotencyKey)) index.repeated.add(sale.idempotencyKey);
    index.byKey.set(sale.idempotencyKey, sale);
  }
  for (let place = sales.length - back; place < sales.length; place += 1) addLast(index, sales[place]!);
  return index;
}

function addLast(index: SaleIndex, sale: Sale): void {
  if (index.byKey.has(sale.idempotencyKey)) index.repeated.add(sale.idempotencyKey);
  else index.byKey.set(sale.idempotencyKey, sale);
}

function indexOf(sales: readonly Sale[]): Map<string, Sale> {
  let index = indexes.get(sales) ?? inheritedIndex(sales);
  if (!index) {
    index = { byKey: new Map(), repeated: new Set() };
    for (const sale of sales) addLast(index, sale);
  }
  indexes.set(sales, index);
  return index.byKey;
}

/** The first sale of the list under the idempotency key. */
export function saleByKey(sales: readonly Sale[], key: string): Sale | undefined {
  // A list not frozen whole may still change: it is walked.
  if (!isFrozenWhole(sales)) return sales.find((sale) => sale.idempotencyKey === key);
  return indexOf(sales).get(key);
}

// The tombstones of a list frozen whole, by key, with their places: a payment asks about its order
// more than once. A place is kept as `seq - front`, so a list made from an earlier one by putting
// tombstones first (what a pass over settled history does) takes over that list's index.
interface TombstoneIndex {
  seqs: Map<string, number>;
  front: number;
}

const tombstoneIndexes = new WeakMap<readonly SettledTombstone[], TombstoneIndex>();

function tombstoneIndexOf(tombstones: readonly SettledTombstone[]): TombstoneIndex {
  const known = tombstoneIndexes.get(tombstones);
  if (known) return known;
  const origin = knownOrigin(tombstones);
  const inherited = origin && origin.edit.removed.length === 0 && tombstoneIndexes.get(origin.before as readonly SettledTombstone[]);
  let index: TombstoneIndex;
  if (origin && inherited) {
    tombstoneIndexes.delete(origin.before as readonly SettledTombstone[]);
    index = inherited;
    index.front -= origin.edit.front;
    // The first of a key wins: those put first are set last to first, over any further on.
    for (let place = origin.edit.front - 1; place >= 0; place -= 1) index.seqs.set(tombstones[place]!.key, index.front + place);
    for (let place = tombstones.length - origin.edit.back; place < tombstones.length; place += 1) {
      const { key } = tombstones[place]!;
      if (!index.seqs.has(key)) index.seqs.set(key, index.front + place);
    }
  } else {
    index = { seqs: new Map(), front: 0 };
    for (const [place, tombstone] of tombstones.entries()) if (!index.seqs.has(tombstone.key)) index.seqs.set(tombstone.key, place);
  }
  tombstoneIndexes.set(tombstones, index);
  return index;
}

/** Of the tombstones under these keys, the first in the list. */
export function tombstoneByKeys(tombstones: readonly SettledTombstone[], keys: readonly string[]): SettledTombstone | undefined {
  // A list not frozen whole may still change: it is walked.
  if (!isFrozenWhole(tombstones)) return tombstones.find((tombstone) => keys.includes(tombstone.key));
  const { seqs, front } = tombstoneIndexOf(tombstones);
  const places = keys.map((key) => seqs.get(key)).filter((seq) => seq !== undefined).map((seq) => seq - front);
  return places.length ? tombstones[Math.min(...places)] : undefined;
}
