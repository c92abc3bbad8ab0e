import type { ExactLine, ExactTax } from './exactTaxes';
import { distributeLargestRemainder, orderByFractionDescending } from './largestRemainder';
import { type Rational, ZERO, add, compare, fractionOf, halfUpOf } from './rational';
import { TAX_MESSAGES, TaxCalculationError } from './taxTypes';

interface TaxGroup {
  taxes: ExactTax[];
  exactSum: Rational;
}

/** One step of an augmenting path: this group gives up `lowered` so that its parent can raise `raised`. */
interface PathNode {
  group: number;
  parent?: PathNode;
  lowered?: ExactTax;
  raised?: ExactTax;
}

function groupTaxes(taxes: readonly ExactTax[], keyOf: (tax: ExactTax) => string): TaxGroup[] {
  const groups = new Map<string, TaxGroup>();
  for (const tax of taxes) {
    const key = keyOf(tax);
    const group = groups.get(key) ?? { taxes: [], exactSum: ZERO };
    group.taxes.push(tax);
    group.exactSum = add(group.exactSum, tax.exact);
    groups.set(key, group);
  }
  return [...groups.values()];
}

const byFraction = (a: ExactTax, b: ExactTax): number => compare(fractionOf(a.exact), fractionOf(b.exact));

/**
 * Included taxes rounded over the whole order: the included taxes add up to the order's rounding target,
 * no line's included taxes exceed its base, and centavos move between lines along augmenting paths.
 */
class IncludedRounding {
  private readonly room: bigint[];
  private readonly groupSums: bigint[];
  private readonly searchOrder: ExactTax[][];
  /** Per line, the included taxes by group index, smallest fraction first, then group order. */
  private readonly lineTaxes: { group: number; tax: ExactTax }[][];

  constructor(
    lines: readonly ExactLine[],
    private readonly groups: readonly TaxGroup[],
  ) {
    for (const group of groups) for (const tax of group.taxes) tax.amount = tax.exact.n / tax.exact.d;
    this.groupSums = groups.map((group) => group.taxes.reduce((sum, tax) => sum + tax.amount, 0n));
    this.room = lines.map((line) => line.base);
    this.lineTaxes = lines.map(() => []);
    groups.forEach((group, index) => {
      for (const tax of group.taxes) {
        this.room[tax.line]! -= tax.amount;
        this.lineTaxes[tax.line]!.push({ group: index, tax });
      }
    });
    for (const entries of this.lineTaxes) entries.sort((a, b) => byFraction(a.tax, b.tax) || a.group - b.group);
    this.searchOrder = groups.map((group) =>
      group.taxes.filter((tax) => tax.exact.n > 0n).sort((a, b) => byFraction(b, a) || a.line - b.line),
    );
  }

  run(targets: readonly bigint[]): void {
    this.groups.forEach((_, group) => {
      while (this.groupSums[group]! < targets[group]!) {
        if (this.augment(group, targets[group]! - this.groupSums[group]!) === 0n) break;
      }
    });
    const shortfallOrder = orderByFractionDescending(this.groups.map((group) => group.exactSum));
    for (;;) {
      const short = shortfallOrder.filter((group) => this.groupSums[group]! < targets[group]!);
      if (short.length === 0) return;
      let placed = false;
      for (const group of short) if (this.augment(group, 1n) > 0n) placed = true;
      if (!placed) throw new TaxCalculationError(TAX_MESSAGES.remainder);
    }
  }

  /** Breadth-first search for a line with room; moves and returns the batch, or 0 without a path. */
  private augment(needy: number, need: bigint): bigint {
    const queue: PathNode[] = [{ group: needy }];
    const queued = new Set([needy]);
    const reached = new Set<number>();
    for (let head = 0; head < queue.length; head += 1) {
      const node = queue[head]!;
      for (const tax of this.searchOrder[node.group]!) {
        if (reached.has(tax.line)) continue;
        reached.add(tax.line);
        if (this.room[tax.line]! > 0n) return this.move(node, tax, need);
        for (const entry of this.lineTaxes[tax.line]!) {
          if (entry.group === node.group || entry.tax.amount <= 0n || queued.has(entry.group)) continue;
          queued.add(entry.group);
          queue.push({ group: entry.group, parent: node, lowered: entry.tax, raised: tax });
        }
      }
    }
    return 0n;
  }

  private move(end: PathNode, endTax: ExactTax, need: bigint): bigint {
    let batch = need < this.room[endTax.line]! ? need : this.room[endTax.line]!;
    for (let node: PathNode | undefined = end; node?.lowered; node = node.parent) {
      if (node.lowered.amount < batch) batch = node.lowered.amount;
    }
    endTax.amount += batch;
    this.room[endTax.line]! -= batch;
    for (let node: PathNode | undefined = end; node?.lowered && node.raised; node = node.parent) {
      node.lowered.amount -= batch;
      node.raised.amount += batch;
    }
    let root = end;
    while (root.parent) root = root.parent;
    this.groupSums[root.group]! += batch;
    return batch;
  }
}

/** Rounds every tax of the order by groups of the same tax, setting each tax's amount. */
export function roundPerOrder(lines: readonly ExactLine[], keyOf: (tax: ExactTax) => string): void {
  const taxes = lines.flatMap((line) => line.taxes);
  for (const group of groupTaxes(taxes.filter((tax) => !tax.included), keyOf)) {
    const amounts = distributeLargestRemainder(group.taxes.map((tax) => tax.exact), halfUpOf(group.exactSum));
    group.taxes.forEach((tax, i) => (tax.amount = amounts[i]!));
  }
  const included = groupTaxes(taxes.filter((tax) => tax.included), keyOf);
  const bases = lines.reduce((sum, line) => sum + line.base, 0n);
  const nets = lines.reduce((sum, line) => add(sum, line.exactNet), ZERO);
  const target = bases - halfUpOf(nets);
  if (included.length === 0) {
    if (target !== 0n) throw new TaxCalculationError(TAX_MESSAGES.includedTax);
    return;
  }
  const targets = distributeLargestRemainder(included.map((group) => group.exactSum), target);
  new IncludedRounding(lines, included).run(targets);
}
