// Adjustments are keyed by product ids that come from outside ("__proto__" is a valid id), so every
// read asks for an own property and every write defines one instead of assigning.
export type StockAdjustments = Record<string, number>;

export function adjustmentOf(adjustments: StockAdjustments, productId: string): number {
  return Object.hasOwn(adjustments, productId) ? (adjustments[productId] ?? 0) : 0;
}

export function withAdjustment(adjustments: StockAdjustments, productId: string, value: number): StockAdjustments {
  const next = { ...adjustments };
  Object.defineProperty(next, productId, { value, enumerable: true, writable: true, configurable: true });
  return next;
}

export function withoutAdjustment(adjustments: StockAdjustments, productId: string): StockAdjustments {
  return Object.fromEntries(Object.entries(adjustments).filter(([id]) => id !== productId));
}
