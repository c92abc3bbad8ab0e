import {
  DomainError,
  MAX_STOCK,
  parseRecord,
  productSchema,
  stockMovementSchema,
  type Product,
  type StockMovement,
  type WorkspaceSnapshot,
} from '../domain';
import { systemClock, type CatalogClock } from './catalogAudit';
import { availableStock, catalogProduct, isStockTracked } from './catalogView';
import { adjustmentOf, withAdjustment } from './stockAdjustments';
import { weightedAverageCostCents } from './stockCost';
import { stockMovementRequestSchema, type StockMovementRequest } from './stockMovementRequest';

export const LIVE_STOCK_MESSAGE = 'El inventario conectado se confirma en Quolvane.';
export const MOVEMENT_PERMISSION_MESSAGE = 'No tienes permiso para registrar movimientos.';
export const MOVEMENT_IDENTITY_MESSAGE = 'La identidad ya corresponde a otro movimiento.';
export const UNTRACKED_PRODUCT_MESSAGE = 'Selecciona un producto con seguimiento de existencias.';
export const INSUFFICIENT_STOCK_MESSAGE = 'No hay existencias suficientes para esta salida.';
export const STOCK_RANGE_MESSAGE = 'La existencia supera el rango permitido.';
export const CURRENT_COST_MESSAGE = 'Revisa el costo vigente del producto.';

const MOVEMENT_ROLES = new Set(['admin', 'supervisor']);

export interface StockMovementResult {
  /** The next snapshot; the very snapshot given when a recorded movement was repeated. */
  state: WorkspaceSnapshot;
  movement: StockMovement;
}

function signedDelta(request: StockMovementRequest): number {
  return request.kind === 'in' ? request.quantity : -request.quantity;
}

function sameMovement(recorded: StockMovement, request: StockMovementRequest): boolean {
  const delta = signedDelta(request);
  return (
    recorded.productDocumentId === request.productDocumentId &&
    recorded.reason === request.reason &&
    recorded.unitCostCents === request.unitCostCents &&
    recorded.delta === delta &&
    recorded.quantityAfter === recorded.quantityBefore + delta
  );
}

function costAfterEntry(product: Product, before: number, delta: number, unitCostCents: number): number {
  if (!Number.isSafeInteger(product.costCents) || product.costCents < 0) throw new DomainError(CURRENT_COST_MESSAGE);
  return weightedAverageCostCents(before, product.costCents, delta, unitCostCents);
}

/** Records a manual entry or exit of stock, with the weighted-average cost of an entry at a known cost. */
export function applyStockMovement(
  snapshot: WorkspaceSnapshot,
  requestInput: unknown,
  base: readonly Product[] = [],
  clock: CatalogClock = systemClock,
): StockMovementResult {
  if (snapshot.mode === 'live') throw new DomainError(LIVE_STOCK_MESSAGE);
  if (!MOVEMENT_ROLES.has(snapshot.actor.role)) throw new DomainError(MOVEMENT_PERMISSION_MESSAGE);
  const request = parseRecord(stockMovementRequestSchema, requestInput);

  const recorded = snapshot.inventoryMovements?.find((movement) => movement.requestId === request.requestId);
  if (recorded) {
    if (!sameMovement(recorded, request)) throw new DomainError(MOVEMENT_IDENTITY_MESSAGE);
    return { state: snapshot, movement: recorded };
  }

  const product = catalogProduct(snapshot, request.productDocumentId, base);
  if (!product || !isStockTracked(product)) throw new DomainError(UNTRACKED_PRODUCT_MESSAGE);

  const before = availableStock(snapshot, product);
  const delta = signedDelta(request);
  const after = before + delta;
  if (!Number.isSafeInteger(after) || after < 0 || after > MAX_STOCK) {
    throw new DomainError(after < 0 ? INSUFFICIENT_STOCK_MESSAGE : STOCK_RANGE_MESSAGE);
  }
  // A level above the record's range (stock raised by returns) cannot be written as the movement's start.
  if (Math.abs(before) > MAX_STOCK) throw new DomainError(STOCK_RANGE_MESSAGE);

  const movement = parseRecord(stockMovementSchema, {
    requestId: request.requestId,
    productDocumentId: product.id,
    tenantDocumentId: snapshot.mode,
    branchDocumentId: snapshot.currentOrder.scope.branchId,
    actorId: snapshot.actor.id,
    source: 'manual',
    quantityBefore: before,
    quantityAfter: after,
    delta,
    reason: request.reason,
    createdAt: clock.now(),
    ...(request.unitCostCents === undefined ? {} : { unitCostCents: request.unitCostCents }),
  });

  const kept =
    request.unitCostCents === undefined
      ? product
      : parseRecord(productSchema, { ...product, costCents: costAfterEntry(product, before, delta, request.unitCostCents) });

  return {
    state: {
      ...snapshot,
      catalogOverrides: [...snapshot.catalogOverrides.filter((entry) => entry.id !== product.id), kept],
      inventoryAdjustments: withAdjustment(
        snapshot.inventoryAdjustments,
        product.id,
        adjustmentOf(snapshot.inventoryAdjustments, product.id) + delta,
      ),
      inventoryMovements: [...(snapshot.inventoryMovements ?? []), movement],
    },
    movement,
  };
}
