// The register's session (its shift) as the service keeps it: a paired terminal reads it, tests move it
// between open, closed and the two close reviews, and a signed-in register runs its cash commands
// (opening, movements, counts, close with its approval, reopening, adjustment, invalidation), each
// leaving an event in the session's history.
import { randomBytes } from 'node:crypto';
import { branch, pairingUser, register, tenant } from './catalogue.mjs';
import { isAmount, isIntegerIn, isObject, ok, refusal } from './checks.mjs';

export const SESSION_PATH = '/api/mobile/pos/sessions/current';
export const SESSIONS_PATH = '/api/mobile/pos/sessions';
const OPENING_CASH_CENTS = 50_000;
const NO_REGISTER = 'Selecciona una caja.';
const MOVEMENT_TYPES = ['deposit', 'withdraw', 'adjust'];
const MIN_REASON_LENGTH = 3;
const DEFAULT_HISTORY_LIMIT = 50;
// The cash policy's defaults; tests change them through the "cash" configuration.
export const DEFAULT_CASH_POLICY = {
  warningDifferenceCents: 1000,
  noteRequiredDifferenceCents: 3000,
  approvalRequiredDifferenceCents: 10000,
  extraordinaryWithdrawCents: 10000,
};

const TEXTS = {
  alreadyOpen: 'Esta caja ya tiene un turno abierto.',
  notOpen: 'La sesión no está abierta.',
  notClosed: 'La sesión no está cerrada.',
  noPending: 'La sesión no tiene un cierre pendiente de aprobación.',
  pendingReview: 'La sesión tiene un cierre en revisión.',
  needsApproval: 'La diferencia del cierre requiere aprobación de un supervisor.',
  ownRequest: 'No puedes decidir tu propia solicitud de cierre.',
  badMovement: 'El movimiento no es válido.',
  reasonRequired: 'Indica un motivo para el retiro o ajuste.',
  badCount: 'El conteo no es válido.',
  badClose: 'La solicitud de cierre no es válida.',
  badReason: 'Indica el motivo.',
  badOpening: 'La apertura no es válida.',
  unknown: 'La sesión no existe.',
};

// Each state's members; an open session carries neither a pending close nor a review.
const STATES = {
  open: { session_status: 'open', closure_status: 'open', approval_status: 'none' },
  closed: { session_status: 'closed', closure_status: 'closed', approval_status: 'none' },
  // The close waits for a supervisor's decision.
  'approval-pending': { session_status: 'open', closure_status: 'open', approval_status: 'pending' },
  // A close was asked for and is kept until it is applied.
  'close-pending': { session_status: 'open', closure_status: 'open', approval_status: 'none' },
};
const SESSION_STATES = ['none', ...Object.keys(STATES)];

const newId = (prefix) => `${prefix}-${randomBytes(6).toString('hex')}`;
const isReason = (value) => typeof value === 'string' && value.trim().length >= MIN_REASON_LENGTH;

/** The calendar day of an instant in the tenant's time zone, YYYY-MM-DD. */
export function dayKey(instant) {
  return new Intl.DateTimeFormat('en-CA', { timeZone: tenant.timezone, year: 'numeric', month: '2-digit', day: '2-digit' }).format(
    new Date(instant),
  );
}

export class RegisterSession {
  constructor() {
    this.session = null;
    /** Every session the register had, the current one last. */
    this.sessions = [];
    /** Events by session document id, oldest first. */
    this.events = new Map();
    this.movements = new Map();
    this.cashPolicy = { ...DEFAULT_CASH_POLICY };
    /** The service's clock; tests may fix it. */
    this.now = () => new Date();
    this.set({ state: 'open' });
  }

  get isOpen() {
    return this.session?.session_status === 'open';
  }

  /**
   * {state, documentId?, fields?}: "none" leaves the register without a session; opening a register
   * that is not open starts a new session, any other state keeps the session's id; `fields` are set as
   * given (e.g. {approval_status: "rejected"}).
   */
  set(body) {
    if (!isObject(body) || !SESSION_STATES.includes(body.state) || (body.fields !== undefined && !isObject(body.fields))) {
      return refusal(400, `state: ${SESSION_STATES.join(', ')}`);
    }
    if (body.state === 'none') {
      this.session = null;
      return ok({ data: null });
    }
    const now = this.now().toISOString();
    const fresh = body.state === 'open' && !this.isOpen;
    const documentId = body.documentId ?? (fresh || !this.session ? newId('session') : this.session.documentId);
    const closed = body.state === 'closed';
    const session = {
      documentId,
      ...STATES[body.state],
      opened_at: fresh || !this.session ? now : this.session.opened_at,
      closed_at: closed ? now : null,
      opening_cash_cents: OPENING_CASH_CENTS,
      counted_cash_cents: closed ? OPENING_CASH_CENTS : null,
      expected_cash_cents: closed ? OPENING_CASH_CENTS : null,
      branch: { documentId: branch.documentId },
      register: { documentId: register.documentId },
      ...(body.state === 'close-pending' && {
        pending_close_payload_json: {
          counted_cash_cents: OPENING_CASH_CENTS,
          expected_cash_cents: OPENING_CASH_CENTS,
          note: '',
          requested_by_user_id: pairingUser.id,
          requested_by_role: pairingUser.role,
          requested_at_iso: now,
        },
      }),
      ...body.fields,
    };
    this.keep(session);
    return ok({ data: this.session });
  }

  keep(session) {
    this.sessions = this.sessions.filter((other) => other.documentId !== session.documentId);
    this.sessions.push(session);
    this.session = session;
  }

  /** GET ?branch&register: the caller's own register only. */
  current(device, url) {
    const own =
      url.searchParams.get('branch') === device.branchDocumentId &&
      url.searchParams.get('register') === device.registerDocumentId;
    return own ? ok({ data: this.session }) : refusal(400, NO_REGISTER);
  }

  byId(id) {
    return this.sessions.find((session) => session.documentId === id);
  }

  record(session, type, user, note = '', metadata = {}) {
    const at = this.now().toISOString();
    const event = {
      documentId: newId('evt'),
      event_type: type,
      event_at: at,
      createdAt: at,
      actor: { id: user.id, username: user.username },
      note,
      metadata_json: metadata,
    };
    const list = this.events.get(session.documentId) ?? [];
    list.push(event);
    this.events.set(session.documentId, list);
    return event;
  }

  /** The cash taken in or out of the drawer by movements. */
  movementsNet(sessionId) {
    const sign = { deposit: 1, withdraw: -1, adjust: 1 };
    return (this.movements.get(sessionId) ?? []).reduce((sum, movement) => sum + sign[movement.movement_type] * movement.amount_cents, 0);
  }

  expectedCash(session) {
    return session.opening_cash_cents + this.movementsNet(session.documentId);
  }

  /** POST P/sessions/open {registerDocumentId, branchDocumentId, openingCashCents, note}. */
  open(caller, body) {
    if (!isObject(body) || !isAmount(body.openingCashCents) || body.registerDocumentId !== caller.registerDocumentId) {
      return refusal(400, TEXTS.badOpening);
    }
    if (this.isOpen) return refusal(409, TEXTS.alreadyOpen, 'SHIFT_ALREADY_OPEN');
    const at = this.now().toISOString();
    const session = {
      documentId: newId('session'),
      ...STATES.open,
      opened_at: at,
      closed_at: null,
      opening_cash_cents: body.openingCashCents,
      counted_cash_cents: null,
      expected_cash_cents: null,
      pending_close_payload_json: null,
      opened_by: caller.user,
      branch: { documentId: caller.branchDocumentId },
      register: { documentId: caller.registerDocumentId },
    };
    this.keep(session);
    this.record(session, 'session_opened', caller.user, body.note ?? '', { openingCashCents: body.openingCashCents });
    return ok({ data: session });
  }

  /** The open session of `id` that is not under review, or a refusal. */
  openSession(id) {
    const session = this.byId(id);
    if (!session) return { refusal: refusal(404, TEXTS.unknown) };
    if (session.session_status !== 'open') return { refusal: refusal(409, TEXTS.notOpen, 'SESSION_NOT_OPEN') };
    if (session.approval_status === 'pending') return { refusal: refusal(409, TEXTS.pendingReview, 'SESSION_PENDING_REVIEW') };
    return { session };
  }

  movement(caller, id, body) {
    const { session, refusal: refused } = this.openSession(id);
    if (refused) return refused;
    const valid =
      isObject(body) &&
      MOVEMENT_TYPES.includes(body.movement_type) &&
      isIntegerIn(body.amount_cents, 1, Number.MAX_SAFE_INTEGER) &&
      typeof body.reason === 'string' &&
      typeof body.reference === 'string';
    if (!valid) return refusal(400, TEXTS.badMovement);
    if (body.movement_type !== 'deposit' && !isReason(body.reason)) return refusal(422, TEXTS.reasonRequired, 'REASON_REQUIRED');
    const movement = {
      documentId: newId('mov'),
      movement_type: body.movement_type,
      amount_cents: body.amount_cents,
      reason: body.reason,
      reference: body.reference,
      createdAt: this.now().toISOString(),
    };
    this.movements.set(id, [...(this.movements.get(id) ?? []), movement]);
    const metadata = { movement_type: movement.movement_type, amount_cents: movement.amount_cents, reference: movement.reference };
    this.record(session, 'movement_created', caller.user, body.reason, metadata);
    return ok({ data: movement });
  }

  denominations(caller, id, body) {
    const { session, refusal: refused } = this.openSession(id);
    if (refused) return refused;
    if (!isObject(body) || !Array.isArray(body.items) || !isAmount(body.total_cents)) return refusal(400, TEXTS.badCount);
    const count = { documentId: newId('count'), items: body.items, total_cents: body.total_cents };
    this.record(session, 'denominations_recorded', caller.user, '', { totalCountedCents: body.total_cents });
    return ok({ data: count });
  }

  /** POST P/opening-cash {amount_cents, day, branchDocumentId, registerDocumentId}: the open session's opening. */
  openingCash(caller, body) {
    if (!isObject(body) || !isAmount(body.amount_cents) || body.registerDocumentId !== caller.registerDocumentId) {
      return refusal(400, TEXTS.badOpening);
    }
    if (!this.isOpen) return refusal(409, TEXTS.notOpen, 'SESSION_NOT_OPEN');
    this.session.opening_cash_cents = body.amount_cents;
    this.record(this.session, 'opening_cash_captured', caller.user, '', { amount_cents: body.amount_cents });
    return ok({ data: this.session });
  }

  /** POST P/sessions/{id}/close: a close, or with `approval_decision` the decision on a pending one. */
  close(caller, id, body) {
    if (!isObject(body)) return refusal(400, TEXTS.badClose);
    if (body.approval_decision !== undefined) return this.decide(caller, id, body);
    const { session, refusal: refused } = this.openSession(id);
    if (refused) return refused;
    if (!isAmount(body.counted_cash_cents)) return refusal(400, TEXTS.badClose);
    const expected = this.expectedCash(session);
    const difference = Math.abs(body.counted_cash_cents - expected);
    if (difference > this.cashPolicy.approvalRequiredDifferenceCents) {
      session.approval_status = 'pending';
      session.closure_status = 'pending_review';
      session.pending_close_payload_json = {
        ...body,
        expected_cash_cents: expected,
        requested_by_user_id: caller.user.id,
        requested_by_role: caller.user.role,
        requested_at_iso: this.now().toISOString(),
      };
      this.record(session, 'close_requested', caller.user, body.note ?? '', { counted_cash_cents: body.counted_cash_cents });
      return refusal(409, TEXTS.needsApproval, 'CLOSE_REQUIRES_APPROVAL');
    }
    this.applyClose(session, { ...body, expected_cash_cents: expected }, caller.user);
    return ok({ data: session });
  }

  applyClose(session, payload, user) {
    const { counted_cash_cents, expected_cash_cents, sales_total_cents, tax_total_cents, on_account_cents, revenue_by_method_json } = payload;
    Object.assign(session, {
      session_status: 'closed',
      closure_status: 'closed',
      closed_at: this.now().toISOString(),
      counted_cash_cents,
      expected_cash_cents,
      sales_total_cents: sales_total_cents ?? 0,
      tax_total_cents: tax_total_cents ?? 0,
      on_account_cents: on_account_cents ?? 0,
      revenue_by_method_json: revenue_by_method_json ?? null,
      pending_close_payload_json: null,
      closed_by: user,
    });
    this.record(session, 'session_closed', user, payload.note ?? '', { counted_cash_cents });
  }

  decide(caller, id, body) {
    const session = this.byId(id);
    if (!session) return refusal(404, TEXTS.unknown);
    if (session.approval_status !== 'pending' || !session.pending_close_payload_json) return refusal(409, TEXTS.noPending, 'NO_PENDING_CLOSE');
    if (!['approve', 'reject'].includes(body.approval_decision) || !isReason(body.approval_reason)) return refusal(400, TEXTS.badReason);
    const requester = session.pending_close_payload_json.requested_by_user_id;
    if (String(requester) === String(caller.user.id) && caller.user.role !== 'admin') return refusal(403, TEXTS.ownRequest);
    if (body.approval_decision === 'reject') {
      Object.assign(session, { approval_status: 'rejected', closure_status: 'open', pending_close_payload_json: null });
      this.record(session, 'close_request_rejected', caller.user, body.approval_reason);
      return ok({ data: session });
    }
    const payload = session.pending_close_payload_json;
    session.approval_status = 'approved';
    this.record(session, 'close_approved', caller.user, body.approval_reason);
    this.applyClose(session, payload, caller.user);
    return ok({ data: session });
  }

  /** PUT P/sessions/{id}/close {counted_cash_cents, expected_cash_cents, note, adjustment_reason}. */
  adjust(caller, id, body) {
    const session = this.byId(id);
    if (!session) return refusal(404, TEXTS.unknown);
    if (session.session_status !== 'closed') return refusal(409, TEXTS.notClosed, 'SESSION_NOT_CLOSED');
    const valid = isObject(body) && isAmount(body.counted_cash_cents) && Number.isInteger(body.expected_cash_cents) && isReason(body.adjustment_reason);
    if (!valid) return refusal(400, TEXTS.badClose);
    session.counted_cash_cents = body.counted_cash_cents;
    session.expected_cash_cents = body.expected_cash_cents;
    const metadata = { counted_cash_cents: body.counted_cash_cents, expected_cash_cents: body.expected_cash_cents };
    this.record(session, 'close_adjusted', caller.user, body.adjustment_reason, metadata);
    return ok({ data: session });
  }

  reopen(caller, id, body) {
    const session = this.byId(id);
    if (!session) return refusal(404, TEXTS.unknown);
    if (!isObject(body) || !isReason(body.reason)) return refusal(400, TEXTS.badReason);
    if (session.session_status !== 'closed') return refusal(409, TEXTS.notClosed, 'SESSION_NOT_CLOSED');
    if (this.isOpen && this.session !== session) return refusal(409, TEXTS.alreadyOpen, 'SHIFT_ALREADY_OPEN');
    Object.assign(session, {
      session_status: 'open',
      closure_status: 'open',
      approval_status: 'none',
      closed_at: null,
      counted_cash_cents: null,
      expected_cash_cents: null,
    });
    this.keep(session);
    this.record(session, 'session_reopened', caller.user, body.reason);
    return ok({ data: session });
  }

  invalidate(caller, id, body) {
    const session = this.byId(id);
    if (!session) return refusal(404, TEXTS.unknown);
    if (!isObject(body) || !isReason(body.reason)) return refusal(400, TEXTS.badReason);
    if (session.session_status !== 'closed') return refusal(409, TEXTS.notClosed, 'SESSION_NOT_CLOSED');
    session.session_status = 'canceled';
    this.record(session, 'close_invalidated', caller.user, body.reason);
    return ok({ data: session });
  }

  history(id, url) {
    if (!this.byId(id)) return refusal(404, TEXTS.unknown);
    const limit = Number(url.searchParams.get('limit') ?? DEFAULT_HISTORY_LIMIT);
    return ok({ data: (this.events.get(id) ?? []).slice(-limit) });
  }

  /** GET P/sessions/closed-by-day ?day, branch, register: the last session closed that day. */
  closedByDay(caller, url) {
    const day = url.searchParams.get('day');
    if (url.searchParams.get('register') !== caller.registerDocumentId) return refusal(400, NO_REGISTER);
    const closed = this.sessions.filter((session) => session.closed_at && dayKey(session.closed_at) === day);
    return ok({ data: closed.at(-1) ?? null });
  }

  /** GET P/sales ?session, branch: the session's live summary; the fake counts its cash movements, no sales. */
  summary(url) {
    const session = this.byId(url.searchParams.get('session'));
    if (!session) return refusal(404, TEXTS.unknown);
    const breakdown = { cashCents: 0, debitCardCents: 0, creditCardCents: 0, transferCents: 0, storeCreditCents: 0, onAccountCents: 0 };
    return ok({
      data: { breakdown, revenueCents: 0, taxCents: 0, discountCents: 0, ordersCount: 0, cashMovements: { netCents: this.movementsNet(session.documentId) } },
      meta: { scope: 'session', timezone: tenant.timezone, sessionDocumentId: session.documentId },
    });
  }
}
