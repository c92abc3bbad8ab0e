import type { Order, Sale, WorkspaceMode, WorkspaceSnapshot } from '../domain';
import { activeWorkspace } from '../liveWorkspace';
import { serviceClient } from '../service';
import { SALE_CREATED, type Workspace } from '../workspace';
import type { CounterTicketInput } from './counterTicket';
import type { ReceiptDeliveryContext } from './deliveryContext';
import { PrintingError } from './errors';
import {
  RECEIPT_SCOPE_CHANGED_MESSAGE,
  liveReceiptScope,
  receiptOwnerKey,
  scopeChangedError,
  type ReceiptScopeClient,
} from './receiptScope';

export const RECEIPT_WORKSPACE_CHANGED_MESSAGE = 'El espacio o la caja cambió. Abre el comprobante desde su venta.';
export const COUNTER_WORKSPACE_CHANGED_MESSAGE = 'El pedido pendiente o la caja cambió. Solicita el ticket al personal.';
export const COUNTER_SCOPE_CHANGED_MESSAGE = 'La cuenta o sucursal cambió. Solicita el ticket al personal.';
export const COUNTER_COMPLETED_MESSAGE = 'El pedido ya fue atendido en caja. No se emitirá un ticket pendiente.';

/** Where a delivery context reads the page's workspace and service session now. */
export interface DeliveryContextDeps {
  activeWorkspace(): Pick<Workspace, 'store'>;
  client: ReceiptScopeClient;
}

export const pageDeliveryContextDeps: DeliveryContextDeps = { activeWorkspace, client: serviceClient };

/** What a receipt was asked for: its mode and the register it belongs to. */
interface ReceiptOrigin {
  mode: WorkspaceMode;
  actorId: string;
  branchId: string;
  registerId: string;
}

/**
 * The live half of a scope check: the service session must still give the receipt scope it gave when the
 * delivery started, on the receipt's register both as the selected one and as the scope's.
 */
function liveScopeCheck(deps: DeliveryContextDeps, origin: ReceiptOrigin, message: string): () => void {
  if (origin.mode !== 'live') return () => undefined;
  const scopeNow = () => liveReceiptScope(deps.client, origin);
  const initial = scopeNow();
  const ownerKey = initial === null ? null : receiptOwnerKey(initial);
  return () => {
    const current = scopeNow();
    const { registerId, scope } = deps.client.store.getState();
    const sameScope = current !== null && receiptOwnerKey(current) === ownerKey;
    if (!sameScope || registerId !== origin.registerId || scope?.registerId !== origin.registerId) {
      throw scopeChangedError(message);
    }
  };
}

/** The snapshot of the workspace the delivery started in, while it is still the page's active one. */
function workspaceCheck(deps: DeliveryContextDeps): () => WorkspaceSnapshot | null {
  const workspace = deps.activeWorkspace();
  return () => (deps.activeWorkspace() === workspace ? workspace.store.getState().snapshot : null);
}

function onOriginRegister(snapshot: WorkspaceSnapshot, origin: ReceiptOrigin): boolean {
  const { scope } = snapshot.currentOrder;
  return (
    snapshot.mode === origin.mode &&
    snapshot.actor.id === origin.actorId &&
    scope.branchId === origin.branchId &&
    scope.registerId === origin.registerId
  );
}

function originOf(mode: WorkspaceMode, order: Order, snapshot: WorkspaceSnapshot): ReceiptOrigin {
  return { mode, actorId: snapshot.actor.id, branchId: order.scope.branchId, registerId: order.scope.registerId };
}

/** The cashier named by the audit entry that recorded this sale, when it names one. */
function saleOperatorName(sale: Sale, snapshot: WorkspaceSnapshot): string | undefined {
  const entry = snapshot.audit.find((audit) => audit.action === SALE_CREATED && audit.entityId === sale.id);
  return entry && entry.actor.name.trim() !== '' ? entry.actor.name : undefined;
}

/** The parts both contexts share: the actor, a copy of the settings, the workspace and live scope checks. */
function deliveryContext(
  origin: ReceiptOrigin,
  snapshot: WorkspaceSnapshot,
  deps: DeliveryContextDeps,
  scopeChangedText: string,
  assertWorkspace: (current: WorkspaceSnapshot | null) => void,
): ReceiptDeliveryContext {
  const currentSnapshot = workspaceCheck(deps);
  const assertLiveScope = liveScopeCheck(deps, origin, scopeChangedText);
  return {
    actorId: origin.actorId,
    settings: structuredClone(snapshot.settings),
    assertCurrentScope() {
      assertWorkspace(currentSnapshot());
      assertLiveScope();
    },
  };
}

/** The context of a sale receipt's delivery, fixed from the snapshot it was asked from. */
export function receiptDeliveryContext(
  sale: Sale,
  snapshot: WorkspaceSnapshot,
  deps: DeliveryContextDeps = pageDeliveryContextDeps,
): ReceiptDeliveryContext {
  const origin = originOf(sale.mode, sale.order, snapshot);
  const operatorName = saleOperatorName(sale, snapshot);
  const context = deliveryContext(origin, snapshot, deps, RECEIPT_SCOPE_CHANGED_MESSAGE, (current) => {
    if (current === null || !onOriginRegister(current, origin)) throw new PrintingError(RECEIPT_WORKSPACE_CHANGED_MESSAGE);
  });
  return operatorName === undefined ? context : { ...context, operatorName };
}

function handedOffCompleted(order: Order | undefined): boolean {
  return order?.orvix?.remoteHandoff?.status === 'completed';
}

/** The context of a counter ticket's delivery, fixed from the snapshot it was asked from. */
export function counterDeliveryContext(
  input: CounterTicketInput,
  snapshot: WorkspaceSnapshot,
  deps: DeliveryContextDeps = pageDeliveryContextDeps,
): ReceiptDeliveryContext {
  const origin = originOf(input.mode, input.order, snapshot);
  const askedMode = snapshot.mode;
  return deliveryContext(origin, snapshot, deps, COUNTER_SCOPE_CHANGED_MESSAGE, (current) => {
    const held = current?.heldOrders.find((order) => order.id === input.order.id);
    if (handedOffCompleted(input.order) || handedOffCompleted(held)) throw new PrintingError(COUNTER_COMPLETED_MESSAGE);
    const unchanged =
      current !== null &&
      current.mode === askedMode &&
      onOriginRegister(current, origin) &&
      held?.orvix?.submittedAt !== undefined;
    if (!unchanged) throw new PrintingError(COUNTER_WORKSPACE_CHANGED_MESSAGE);
  });
}
