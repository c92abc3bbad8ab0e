import type { Sale, SettledTombstone } from '../domain';
import { isFrozenWhole } from './deepFreeze';
import { knownOrigin } from './listGrowth';

// The sales of a list frozen whole, by idempotency key. A list made from an earlier one by adding
// sales at its ends takes over that list's index with the added sales, so a sale never costs a walk
// over every sale kept; an old list asked again builds its own.
const indexes = new WeakMap<readonly Sale[], Map<string, Sale>>();

function indexOf(sales: readonly Sale[]): Map<string, Sale> {
  const known = indexes.get(sales);
  if (known) return known;
  const origin = knownOrigin(sales);
  const inherited = origin && indexes.get(origin.before as readonly Sale[]);
  let index: Map<string, Sale>;
  if (origin && inherited) {
    indexes.delete(origin.before as readonly Sale[]);
    index = inherited;
    // As a walk from the front finds them: an entry put first wins over one further on.
    for (let position = origin.grown.front - 1; position >= 0; position -= 1) index.set(sales[position]!.idempotencyKey, sales[position]!);
    for (let position = sales.length - origin.grown.back; position < sales.length; position += 1) {
      const sale = sales[position]!;
      if (!index.has(sale.idempotencyKey)) index.set(sale.idempotencyKey, sale);
    }
  } else {
    index = new Map();
    for (const sale of sales) if (!index.has(sale.idempotencyKey)) index.set(sale.idempotencyKey, sale);
  }
  indexes.set(sales, index);
  return index;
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
  const inherited = origin && tombstoneIndexes.get(origin.before as readonly SettledTombstone[]);
  let index: TombstoneIndex;
  if (origin && inherited) {
    tombstoneIndexes.delete(origin.before as readonly SettledTombstone[]);
    index = inherited;
    index.front -= origin.grown.front;
    // The first of a key wins: those put first are set last to first, over any further on.
    for (let place = origin.grown.front - 1; place >= 0; place -= 1) index.seqs.set(tombstones[place]!.key, index.front + place);
    for (let place = tombstones.length - origin.grown.back; place < tombstones.length; place += 1) {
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
