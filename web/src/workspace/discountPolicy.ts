import {
  checkedAmount,
  currentOrderTotals,
  DomainError,
  mulDivHalfUp,
  type Actor,
  type DiscountApproval,
  type Order,
  type WorkspaceSettings,
} from '../domain';

export const POLICY_MAXIMUM_TEXT = 'El descuento supera el máximo permitido por la política de Quolvane';
export const APPROVAL_NEEDED_TEXT = 'Solicita una autorización vigente para el descuento antes de cobrar';

export type DiscountOutcome = 'allowed' | 'approval_required' | 'blocked';

export interface DiscountEvaluation {
  outcome: DiscountOutcome;
  /** The discount as a share of the list amount. */
  basisPoints: number;
  discountCents: number;
  /** What the actor's role may grant alone. */
  automaticLimit: number;
}

const byText = (a: string, b: string) => a.localeCompare(b);

/**
 * The order's content as an approval sees it: any change of customer, discount, prices, quantities
 * or lines gives another text, so an approval never covers an order it was not granted for.
 */
export function approvalFingerprint(order: Order): string {
  const lines = [...order.lines]
    .sort((a, b) => byText(a.product.id, b.product.id))
    .map((line) => ({
      id: line.product.id,
      sku: line.product.sku,
      price: line.product.priceCents,
      base: line.basePriceCents ?? line.product.priceCents,
      quantity: line.quantity,
      tax: line.product.tax,
      responsible: line.responsibleId,
      scheduledAt: line.scheduledAt,
    }));
  return JSON.stringify({
    scope: order.scope,
    customer: order.customer.id,
    discount: order.discount,
    quoteMode: order.quoteMode,
    lines,
  });
}

function roleLimit(settings: WorkspaceSettings, actor: Actor): number {
  const limits = settings.discounts.roleAutoApprovalBasisPoints;
  return Object.hasOwn(limits, actor.role) ? limits[actor.role]! : 0;
}

export function evaluateDiscount(order: Order, settings: WorkspaceSettings, actor: Actor): DiscountEvaluation {
  const policy = settings.discounts;
  // A line price lowered below its base counts as discount; a raised one does not.
  const listCents = checkedAmount(
    order.lines.reduce(
      (sum, line) => sum + BigInt(Math.max(line.basePriceCents ?? line.product.priceCents, line.product.priceCents)) * BigInt(line.quantity),
      0n,
    ),
  );
  const total = currentOrderTotals(order.lines, order.discount).totalCents;
  const discountCents = Math.max(0, listCents - total);
  const basisPoints = listCents > 0 ? mulDivHalfUp(discountCents, 10000, listCents) : 0;
  const automaticLimit = Math.min(policy.maxDiscountBasisPoints, roleLimit(settings, actor));
  let outcome: DiscountOutcome = 'approval_required';
  if (!policy.enabled || discountCents === 0 || basisPoints <= automaticLimit) outcome = 'allowed';
  else if (basisPoints > policy.maxDiscountBasisPoints) outcome = 'blocked';
  return { outcome, basisPoints, discountCents, automaticLimit };
}

/** An instant read from a date-time text; texts with offsets compare by the instant they name. */
export function instantOf(text: string): number {
  return Date.parse(text);
}

/** True when the expiry lies strictly after `now`; an unreadable expiry has expired. */
export function isBefore(now: string, expiresAt: string): boolean {
  const at = instantOf(now);
  const expiry = instantOf(expiresAt);
  return Number.isFinite(at) && Number.isFinite(expiry) && expiry > at;
}

/** The approved, unexpired approval granted for exactly this content of the order, if any. */
export function validApproval(order: Order, approvals: readonly DiscountApproval[], now: string): DiscountApproval | undefined {
  const fingerprint = approvalFingerprint(order);
  return approvals.find(
    (approval) =>
      approval.orderId === order.id &&
      approval.status === 'approved' &&
      approval.fingerprint === fingerprint &&
      isBefore(now, approval.expiresAt),
  );
}

/** Fails when the order may not be charged as it stands; otherwise the approval it relies on, if any. */
export function enforceDiscountPolicy(
  order: Order,
  settings: WorkspaceSettings,
  actor: Actor,
  approvals: readonly DiscountApproval[],
  now: string,
): DiscountApproval | undefined {
  const evaluation = evaluateDiscount(order, settings, actor);
  if (evaluation.outcome === 'blocked') throw new DomainError(POLICY_MAXIMUM_TEXT);
  if (evaluation.outcome === 'allowed') return undefined;
  const approval = validApproval(order, approvals, now);
  if (!approval) throw new DomainError(APPROVAL_NEEDED_TEXT);
  return approval;
}
