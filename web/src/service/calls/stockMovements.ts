// Manual stock movements: journaled before they are sent, confirmed only by a receipt that matches the
// request, and recovered by reading the service when a reply was lost.
import { z } from 'zod';
import { parseRecord, stockMovementSchema, type StockMovement } from '../../domain';
import { stockMovementRequestSchema, type StockMovementRequest } from '../../workspace';
import { QuolvaneApiError, apiError } from '../apiError';
import { servicePathWithQuery } from '../endpoints';
import { StockMovementJournal, catalogWriteDeviceId } from '../writeJournals';
import { POS_API, type ServiceCallClient } from './common';

export const STOCK_ROLE_MESSAGE = 'No tienes permiso para registrar movimientos.';
export const STOCK_UNVERIFIED_MESSAGE = 'No se pudo verificar el movimiento. Conserva la solicitud para consultarla.';
export const STOCK_READ_UNCONFIRMED_MESSAGE = 'La lectura no confirmó el estado del movimiento.';

const STOCK_PATH = `${POS_API}/stock/movements`;
const STOCK_ROLES: readonly string[] = ['admin', 'administrador', 'supervisor'];
// Refusals that prove the movement was not applied: its request may be replaced by another.
const REFUSED_STATUSES: ReadonlySet<number> = new Set([400, 403, 404, 409]);
const REFUSED_CODES: ReadonlySet<string> = new Set(['STOCK_REJECTED', 'STOCK_INSUFFICIENT', 'STOCK_CHANGED']);

const sendReplySchema = z.object({ data: stockMovementSchema, deduplicated: z.boolean().optional() });
const readReplySchema = z.object({ data: stockMovementSchema.nullable(), missing: z.boolean().optional() });

interface StockOwner {
  journal: StockMovementJournal;
  tenantDocumentId: string;
  branchId: string;
  userId: string;
}

/** The stock journal of the signed-in user, after the role check. */
async function stockJournal(client: ServiceCallClient, write: boolean): Promise<StockOwner> {
  const epoch = client.epoch;
  const scope = client.requireScope(write);
  const user = client.store.getState().context?.user;
  if (!STOCK_ROLES.includes(user?.role.trim().toLowerCase() ?? '')) throw new QuolvaneApiError(STOCK_ROLE_MESSAGE, 403);
  const deviceId = await catalogWriteDeviceId(client.catalogStorage);
  client.assertEpoch(epoch);
  const userId = String(user?.id);
  const owner = { tenantId: scope.tenantId, tenantDocumentId: scope.tenantDocumentId, branchId: scope.branchId, userId, deviceId };
  return { journal: new StockMovementJournal(client.catalogStorage, owner), tenantDocumentId: scope.tenantDocumentId, branchId: scope.branchId, userId };
}

/** Whether the receipt records exactly this request, in this scope, by this user. */
function matchesRequest(movement: StockMovement, request: StockMovementRequest, owner: StockOwner): boolean {
  const delta = request.kind === 'out' ? -request.quantity : request.quantity;
  return (
    movement.requestId === request.requestId &&
    movement.productDocumentId === request.productDocumentId &&
    movement.reason === request.reason &&
    movement.unitCostCents === request.unitCostCents &&
    movement.delta === delta &&
    movement.quantityAfter === movement.quantityBefore + delta &&
    movement.tenantDocumentId === owner.tenantDocumentId &&
    movement.branchDocumentId === owner.branchId &&
    movement.actorId === owner.userId
  );
}

function checkedReceipt(movement: StockMovement, request: StockMovementRequest, owner: StockOwner): StockMovement {
  if (!matchesRequest(movement, request, owner)) throw apiError('INVALID_RESPONSE', STOCK_UNVERIFIED_MESSAGE);
  return movement;
}

function isStockRefusal(failure: unknown): boolean {
  return failure instanceof QuolvaneApiError && REFUSED_STATUSES.has(failure.status) && REFUSED_CODES.has(failure.code ?? '');
}

export async function pendingStockMovement(client: ServiceCallClient): Promise<StockMovementRequest | null> {
  return (await stockJournal(client, false)).journal.pending();
}

/**
 * Sends one movement. It stays pending in the journal until a matching receipt or a definite stock
 * refusal; any other failure keeps it, and no other movement is sent until it is recovered.
 */
export async function sendStockMovement(client: ServiceCallClient, input: unknown): Promise<StockMovement> {
  return client.track(async () => {
    const epoch = client.epoch;
    const request = parseRecord(stockMovementRequestSchema, input);
    const owner = await stockJournal(client, true);
    await owner.journal.begin(request);
    client.assertEpoch(epoch);
    const path = servicePathWithQuery(STOCK_PATH, { branch: owner.branchId });
    let reply: z.output<typeof sendReplySchema>;
    try {
      reply = await client.request(path, sendReplySchema, 'POST', request);
    } catch (failure) {
      if (isStockRefusal(failure)) await owner.journal.confirm(request.requestId);
      throw failure;
    }
    const movement = checkedReceipt(reply.data, request, owner);
    await owner.journal.confirm(request.requestId);
    return movement;
  });
}

/** Reads the pending movement's outcome; a matching receipt ends it. Null when nothing is pending. */
export async function recoverStockMovement(client: ServiceCallClient) {
  return client.track(async () => {
    const owner = await stockJournal(client, false);
    const input = await owner.journal.pending();
    if (input === null) return null;
    const path = servicePathWithQuery(STOCK_PATH, { branch: owner.branchId, requestId: input.requestId });
    const { data, missing = false } = await client.request(path, readReplySchema);
    if (data !== null) {
      checkedReceipt(data, input, owner);
      await owner.journal.confirm(input.requestId);
    } else if (!missing) {
      throw apiError('INVALID_RESPONSE', STOCK_READ_UNCONFIRMED_MESSAGE);
    }
    return { input, data, missing };
  });
}
