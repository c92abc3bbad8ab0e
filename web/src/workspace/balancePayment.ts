import {
  balanceDueCents,
  creditPortionCents,
  DomainError,
  normalisePaymentParts,
  outstandingCreditCents,
  paidCents,
  paymentHistory,
  sumCents,
  type NormalisedPart,
  type PaymentPart,
  type PaymentRecord,
  type Sale,
  type WorkspaceSnapshot,
} from '../domain';
import type { CheckoutConfirmation } from './liveWorkspaceAdapter';
import { assertShiftOpen } from './saleCompletion';
import { assertMethodsAvailable, auditEntry, requiredShift, resolvedCustomer, saleStatusOf, withCustomerCredit } from './saleRules';
import type { WorkspaceTransactions } from './transaction';

export const SALE_NOT_FOUND_TEXT = 'No se encontró la orden';
export const OPERATION_KEY_TEXT = 'El abono requiere una clave de operación válida';
export const NO_AMOUNT_TEXT = 'Indica al menos un importe para el abono';
export const BALANCE_KEY_REUSED_TEXT = 'La clave de este abono ya se utilizó con otros importes';
export const CANCELLED_NO_PAYMENTS_TEXT = 'La orden cancelada no admite pagos';
export const ABOVE_BALANCE_TEXT = 'El abono supera el saldo pendiente';
export const CONFIRM_BALANCE_TEXT = 'Confirma el abono real y su forma de pago';

const BALANCE_PAYMENT_CREATED = 'balance_payment_created';
const BALANCE_PAYMENT = 'balance_payment';
const PAYMENT_LABEL = 'Abono ';
const PAID_LABEL = '; pagado ';
const BALANCE_LABEL = '; saldo ';
const MAX_OPERATION_KEY = 200;

function balancePrefix(mode: WorkspaceSnapshot['mode'], saleId: string, operationKey: string): string {
  return `${mode}:balance:${saleId}:${operationKey}:`;
}

/**
 * The records this operation key already wrote, in part order. The key is matched whole: after the
 * prefix only a part index may follow, so the key "a" never claims the records of the key "a:1".
 */
function recordsOfOperation(history: readonly PaymentRecord[], prefix: string): PaymentRecord[] {
  return history
    .flatMap((record) => {
      if (!record.idempotencyKey.startsWith(prefix)) return [];
      const index = record.idempotencyKey.slice(prefix.length);
      return /^(0|[1-9]\d*)$/.test(index) ? [{ record, index: Number(index) }] : [];
    })
    .sort((a, b) => a.index - b.index)
    .map(({ record }) => record);
}

const comparable = (part: Pick<NormalisedPart, 'method' | 'amountCents' | 'receivedCents' | 'reference' | 'attachmentId'>) => [
  part.method,
  part.amountCents,
  part.receivedCents,
  part.reference,
  part.attachmentId ?? null,
];

/** Records a payment against a sale's balance; the pure part of `payBalance`. */
export function applyBalancePayment(
  snapshot: WorkspaceSnapshot,
  saleId: string,
  parts: readonly PaymentPart[],
  operationKey: string,
  at = new Date().toISOString(),
): { next: WorkspaceSnapshot; sale: Sale } {
  const sale = snapshot.sales.find((candidate) => candidate.id === saleId);
  if (!sale) throw new DomainError(SALE_NOT_FOUND_TEXT);
  const key = typeof operationKey === 'string' ? operationKey.trim() : '';
  if (key.length < 1 || key.length > MAX_OPERATION_KEY) throw new DomainError(OPERATION_KEY_TEXT);
  const normalised = normalisePaymentParts(parts);
  assertMethodsAvailable(snapshot, normalised);
  if (normalised.length === 0) throw new DomainError(NO_AMOUNT_TEXT);

  const history = paymentHistory(sale);
  const prefix = balancePrefix(snapshot.mode, sale.id, key);
  const earlier = recordsOfOperation(history, prefix);
  if (earlier.length > 0) {
    if (JSON.stringify(earlier.map(comparable)) !== JSON.stringify(normalised.map(comparable))) {
      throw new DomainError(BALANCE_KEY_REUSED_TEXT);
    }
    return { next: snapshot, sale };
  }
  if (sale.status === 'cancelled') throw new DomainError(CANCELLED_NO_PAYMENTS_TEXT);
  const amount = sumCents(normalised.map((part) => part.amountCents));
  const balance = balanceDueCents(sale);
  if (amount > balance) throw new DomainError(ABOVE_BALANCE_TEXT);
  const shiftId = requiredShift(snapshot, sale.order.scope.branchId);

  const added: PaymentRecord[] = normalised.map((part, index) => ({
    id: crypto.randomUUID(),
    idempotencyKey: `${prefix}${index}`,
    ...part,
    createdAt: at,
    shiftId,
  }));
  const pending = balance - amount;
  const updated: Sale = {
    ...sale,
    payments: [...history, ...added],
    status: saleStatusOf(pending, Math.min(creditPortionCents(sale), pending), sale.payment.method === 'cod'),
  };
  const creditRepaid = outstandingCreditCents(sale) - outstandingCreditCents(updated);
  const detail = `${PAYMENT_LABEL}${amount}${PAID_LABEL}${paidCents(updated)}${BALANCE_LABEL}${balanceDueCents(updated)}`;
  const next: WorkspaceSnapshot = {
    ...snapshot,
    sales: snapshot.sales.map((candidate) => (candidate === sale ? updated : candidate)),
    customers: withCustomerCredit(snapshot, resolvedCustomer(snapshot, sale.order.customer), -creditRepaid),
    audit: [auditEntry(snapshot, at, BALANCE_PAYMENT_CREATED, sale.id, detail), ...snapshot.audit],
  };
  return { next, sale: updated };
}

/** Records a balance payment; in live mode the service registers each part before it is kept. */
export function payBalance(
  workspace: WorkspaceTransactions,
  saleId: string,
  parts: readonly PaymentPart[],
  operationKey: string,
  confirmation?: CheckoutConfirmation,
): Promise<Sale> {
  return workspace.transact(async (draft) => {
    assertShiftOpen(workspace, draft);
    const at = new Date().toISOString();
    const { next, sale } = applyBalancePayment(draft, saleId, parts, operationKey, at);
    if (next === draft) return { next: draft, value: sale };
    if (draft.mode === 'live') {
      if (!confirmation || !workspace.live) throw new DomainError(CONFIRM_BALANCE_TEXT);
      const remoteShift = draft.currentShift?.remoteId;
      await workspace.live.payBalance(sale, parts, operationKey.trim(), {
        ...confirmation,
        ...(remoteShift !== undefined && { expectedSessionId: remoteShift }),
      });
    }
    const entry = auditEntry(draft, at, BALANCE_PAYMENT, sale.id, operationKey.trim());
    return { next: { ...next, audit: [...next.audit, entry] }, value: sale };
  });
}
