import type { OfflineScope } from '../../service/offlineScope';
import { offlineScopeKey } from '../../service/offlineScope';
import { OutboxConflictError, type Outbox } from '../../service/outbox';
import type { CreditPaymentReceipt, ServiceOrder } from '../../service/records';
import { APPROVED_STATUS, paymentBase } from './cardIntentJournal';
import type { CardPaymentState } from './cardIntentTypes';
import { isCardPaymentMethod, type CardIntentPayload } from './cardTerminals';
import { isCancelledStatus, type GatewayContext } from '../core/gatewayContext';

export const OTHER_SCOPE_INTENT_MESSAGE = 'La intención de cobro pertenece a otra caja.';

const COMPLETED_STATUS = 'completed';
const CHECKOUT_PURPOSE = 'checkout';

/** The service order still owes no more than the charge leaves, and adds up. */
function orderShowsCharge(order: ServiceOrder, payload: CardIntentPayload): boolean {
  const paid = order.paid ?? order.paid_cents;
  const remaining = order.remaining ?? order.remaining_cents;
  return (
    order.documentId === payload.existingOrderDocumentId &&
    order.total === payload.totalCents &&
    paid !== undefined &&
    remaining !== undefined &&
    paid + remaining === order.total &&
    remaining <= payload.expectedRemainingCents &&
    !isCancelledStatus(order.order_status)
  );
}

function paysCharge(receipt: CreditPaymentReceipt, order: ServiceOrder, scope: OfflineScope, payload: CardIntentPayload): boolean {
  const { payment } = receipt;
  return (
    receipt.order.documentId === payload.existingOrderDocumentId &&
    receipt.order.total === order.total &&
    receipt.branch.documentId === scope.branchId &&
    receipt.tenant.tenantId === scope.tenantId &&
    payment.status === COMPLETED_STATUS &&
    payment.purpose === CHECKOUT_PURPOSE &&
    isCardPaymentMethod(payment.method) &&
    payment.amount === payload.cardAmountCents &&
    payment.transactionId.trim() !== ''
  );
}

/**
 * The approved state when the service has recorded the payment of the charge journalled under key,
 * which is then kept on its entry; null when it has not. `assertScope` runs once the service has answered.
 */
export async function reconcileCardIntent(
  gateway: GatewayContext,
  scope: OfflineScope,
  outbox: Outbox,
  payload: CardIntentPayload,
  key: string,
  assertScope: () => void,
): Promise<CardPaymentState | null> {
  if (payload.scopeKey !== offlineScopeKey(scope)) throw new OutboxConflictError(OTHER_SCOPE_INTENT_MESSAGE);
  const documentId = payload.existingOrderDocumentId;
  const [orderReply, receiptsReply] = await Promise.all([gateway.client.order(documentId), gateway.client.creditPayments(documentId)]);
  assertScope();
  const order = orderReply.data;
  if (!orderShowsCharge(order, payload)) return null;
  const receipt = receiptsReply.data.find((candidate) => paysCharge(candidate, order, scope, payload));
  if (!receipt) return null;
  const state: CardPaymentState = {
    ...paymentBase(payload),
    existingOrderDocumentId: order.documentId,
    orderNumber: order.order_number,
    status: APPROVED_STATUS,
    terminalIntentKey: key,
    transactionId: receipt.payment.transactionId,
  };
  await outbox.resolve(key, { ...state, paymentDocumentId: receipt.payment.documentId });
  return state;
}
