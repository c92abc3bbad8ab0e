import {
  discountApprovalSchema,
  DomainError,
  parseRecord,
  type DiscountApproval,
  type WorkspaceSnapshot,
} from '../domain';
import { appendAudit, systemClock, type CatalogClock } from './catalogAudit';
import { approvalFingerprint, evaluateDiscount, isBefore } from './discountPolicy';
import { editOrder } from './orderEditing';
import { RECONNECT_SESSION_MESSAGE } from './productUpsert';
import type { WorkspaceTransactions } from './transaction';

export const REASON_LENGTH_TEXT = 'El motivo admite hasta 500 caracteres';
export const REQUEST_BLOCKED_TEXT = 'El descuento supera el máximo permitido';
export const NO_APPROVAL_NEEDED_TEXT = 'Este descuento no requiere aprobación';
export const DECIDER_ROLE_TEXT = 'Se requiere un supervisor o administrador';
export const REQUEST_SETTLED_TEXT = 'La solicitud ya fue resuelta o venció';
export const DECISION_REASON_TEXT = 'Escribe el motivo de la decisión';
export const OWN_REQUEST_TEXT = 'Otra persona debe resolver tu propia solicitud de descuento';
export const DECISION_TEXT = 'Elige aprobar o rechazar la solicitud';

const MAX_REASON_LENGTH = 500;
const DECIDER_ROLES: ReadonlySet<string> = new Set(['admin', 'supervisor']);

export type ApprovalDecision = 'approved' | 'rejected';

export function discountReason(workspace: WorkspaceTransactions, text: string): Promise<void> {
  if (text.length > MAX_REASON_LENGTH) return Promise.reject(new DomainError(REASON_LENGTH_TEXT));
  return editOrder(workspace, (order) => ({ ...order, discountReason: text }));
}

function liveAdapter(workspace: WorkspaceTransactions, draft: WorkspaceSnapshot) {
  if (!workspace.live) throw new DomainError(RECONNECT_SESSION_MESSAGE);
  workspace.live.assertCurrent(draft);
  return workspace.live;
}

/** The service may write an expiry with an offset; it is kept as the UTC text of the same instant. */
function expiryText(text: string): string {
  const instant = Date.parse(text);
  return Number.isFinite(instant) ? new Date(instant).toISOString() : text;
}

function addMinutes(now: string, minutes: number): string {
  return new Date(Date.parse(now) + minutes * 60_000).toISOString();
}

export function requestDiscountApproval(
  workspace: WorkspaceTransactions,
  reason: string,
  clock: CatalogClock = systemClock,
): Promise<DiscountApproval> {
  return workspace.transact(async (draft) => {
    const order = draft.currentOrder;
    const { outcome } = evaluateDiscount(order, draft.settings, draft.actor);
    if (outcome === 'blocked') throw new DomainError(REQUEST_BLOCKED_TEXT);
    if (outcome === 'allowed') throw new DomainError(NO_APPROVAL_NEEDED_TEXT);
    const now = clock.now();
    const fingerprint = approvalFingerprint(order);
    const waiting = draft.discountApprovals.find(
      (approval) =>
        approval.orderId === order.id &&
        approval.status === 'pending' &&
        approval.fingerprint === fingerprint &&
        isBefore(now, approval.expiresAt),
    );
    if (waiting) return { next: draft, value: waiting };
    let approval = parseRecord(discountApprovalSchema, {
      id: clock.newId(),
      orderId: order.id,
      fingerprint,
      requestedBy: { ...draft.actor },
      requestedAt: now,
      expiresAt: addMinutes(now, draft.settings.discounts.requestExpiresMinutes),
      reason: reason.trim(),
      status: 'pending',
    });
    if (draft.mode === 'live') {
      const remote = await liveAdapter(workspace, draft).requestApproval(order, approval.reason);
      approval = parseRecord(discountApprovalSchema, { ...approval, remoteId: remote.id, expiresAt: expiryText(remote.expiresAt) });
    }
    const next = {
      ...draft,
      discountApprovals: [approval, ...draft.discountApprovals],
      audit: appendAudit(draft, clock, 'discount_requested', approval.id, approval.reason),
    };
    return { next, value: approval };
  });
}

export function decideDiscountApproval(
  workspace: WorkspaceTransactions,
  id: string,
  decision: ApprovalDecision,
  reason: string,
  clock: CatalogClock = systemClock,
): Promise<DiscountApproval> {
  return workspace.transact(async (draft) => {
    const actor = draft.actor;
    if (!DECIDER_ROLES.has(actor.role)) throw new DomainError(DECIDER_ROLE_TEXT);
    if (decision !== 'approved' && decision !== 'rejected') throw new DomainError(DECISION_TEXT);
    const now = clock.now();
    const approval = draft.discountApprovals.find((entry) => entry.id === id);
    if (!approval || approval.status !== 'pending' || !isBefore(now, approval.expiresAt)) {
      throw new DomainError(REQUEST_SETTLED_TEXT);
    }
    // A supervisor may not grant their own discount; an administrator answers for the policy.
    if (approval.requestedBy.id === actor.id && actor.role !== 'admin') throw new DomainError(OWN_REQUEST_TEXT);
    const trimmed = reason.trim();
    if (trimmed.length < 3) throw new DomainError(DECISION_REASON_TEXT);
    const decided = parseRecord(discountApprovalSchema, {
      ...approval,
      status: decision,
      decidedBy: { ...actor },
      decidedAt: now,
      decisionReason: trimmed,
    });
    if (draft.mode === 'live') await liveAdapter(workspace, draft).decideApproval(approval, decision, trimmed);
    const next = {
      ...draft,
      discountApprovals: draft.discountApprovals.map((entry) => (entry.id === id ? decided : entry)),
      audit: appendAudit(draft, clock, `discount_${decision}`, id, trimmed),
    };
    return { next, value: decided };
  });
}

const KNOWN_STATUSES: ReadonlySet<string> = new Set(discountApprovalSchema.shape.status.options);

/** Takes the service's states of this user's approvals; outside live mode nothing changes. */
export function refreshApprovals(workspace: WorkspaceTransactions): Promise<void> {
  return workspace.transact(async (draft) => {
    if (draft.mode !== 'live' || !workspace.live) return { next: draft, value: undefined };
    const states = await liveAdapter(workspace, draft).approvalStates();
    const byRemoteId = new Map(states.map((state) => [state.id, state]));
    let changed = false;
    const discountApprovals = draft.discountApprovals.map((approval) => {
      const state = approval.remoteId === undefined ? undefined : byRemoteId.get(approval.remoteId);
      // A status this version does not know leaves the local approval as it is; the others still refresh.
      if (!state || !KNOWN_STATUSES.has(state.status)) return approval;
      const expiresAt = expiryText(state.expiresAt);
      if (state.status === approval.status && expiresAt === approval.expiresAt) return approval;
      changed = true;
      return parseRecord(discountApprovalSchema, { ...approval, status: state.status, expiresAt });
    });
    return { next: changed ? { ...draft, discountApprovals } : draft, value: undefined };
  });
}
