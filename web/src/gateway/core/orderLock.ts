import { offlineScopeKey, type OfflineScopeInput } from '../../service/offlineScope';
import { OutboxConflictError } from '../../service/outbox';

export { OutboxConflictError };

export const ORDER_OPERATION_BUSY_MESSAGE = 'El pedido tiene una operación en curso. Espera a que termine.';

// The orders being worked on in this page, by [scope key, order id].
const heldOrders = new Set<string>();

/**
 * Holds one order of one scope for an operation; a second operation on it fails at once instead of
 * waiting. The release frees the order once: a late second call cannot free a later holder's hold.
 */
export function orderOperationLock(scope: OfflineScopeInput, orderId: string): () => void {
  const key = JSON.stringify([offlineScopeKey(scope), orderId]);
  if (heldOrders.has(key)) throw new OutboxConflictError(ORDER_OPERATION_BUSY_MESSAGE);
  heldOrders.add(key);
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    heldOrders.delete(key);
  };
}
