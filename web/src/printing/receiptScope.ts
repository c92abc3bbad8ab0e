import type { WorkspaceMode } from '../domain';
import { QuolvaneApiError } from '../service/apiError';
import type { ServiceClient } from '../service/serviceClient';

export const RECEIPT_SCOPE_CHANGED_MESSAGE = 'La cuenta o sucursal cambió. Abre de nuevo el comprobante.';
export const SCOPE_CHANGED_CODE = 'SCOPE_CHANGED';

/** The one service scope a receipt's identity is read for. */
export interface ReceiptScope {
  tenantId: string;
  tenantDocumentId: string;
  branchId: string;
  actorId: string;
}

/** What `liveReceiptScope` reads of the service client. */
export type ReceiptScopeClient = Pick<ServiceClient, 'store'>;

/**
 * The receipt scope of a live sale or order made by `actorId` in `branchId`, when the connected session
 * is still that user in that branch with point-of-sale access; null otherwise.
 */
export function liveReceiptScope(
  client: ReceiptScopeClient,
  request: { mode: WorkspaceMode; actorId: string; branchId: string },
): ReceiptScope | null {
  if (request.mode !== 'live') return null;
  const { status, context, scope } = client.store.getState();
  if (status !== 'connected' || context === null || scope === null || !context.hasPOSAccess) return null;
  if (String(context.user.id) !== request.actorId) return null;
  if (scope.branchId !== request.branchId || context.branch.documentId !== scope.branchId) return null;
  if (context.tenant.tenantId !== scope.tenantId || context.tenant.documentId !== scope.tenantDocumentId) return null;
  return {
    tenantId: scope.tenantId,
    tenantDocumentId: scope.tenantDocumentId,
    branchId: scope.branchId,
    actorId: String(context.user.id),
  };
}

export function receiptOwnerKey(scope: ReceiptScope): string {
  return JSON.stringify([scope.tenantId, scope.tenantDocumentId, scope.branchId, scope.actorId]);
}

export function scopeChangedError(message = RECEIPT_SCOPE_CHANGED_MESSAGE): QuolvaneApiError {
  return new QuolvaneApiError(message, 409, SCOPE_CHANGED_CODE);
}

/** Throws SCOPE_CHANGED unless the session still gives the same receipt scope. */
export function assertReceiptScope(client: ReceiptScopeClient, scope: ReceiptScope, mode: WorkspaceMode = 'live'): void {
  const current = liveReceiptScope(client, { mode, actorId: scope.actorId, branchId: scope.branchId });
  if (current === null || receiptOwnerKey(current) !== receiptOwnerKey(scope)) throw scopeChangedError();
}
