// The register's session (its shift) as the service reports it to a paired
// terminal; tests move it between open, closed and the two close reviews.
import { randomBytes } from 'node:crypto';
import { branch, pairingUser, register } from './catalogue.mjs';
import { isObject, ok, refusal } from './checks.mjs';

export const SESSION_PATH = '/api/mobile/pos/sessions/current';
const OPENING_CASH_CENTS = 50_000;
const NO_REGISTER = 'Selecciona una caja.';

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

export class RegisterSession {
  constructor() {
    this.session = null;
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
    const now = new Date().toISOString();
    const fresh = body.state === 'open' && !this.isOpen;
    const documentId = body.documentId ?? (fresh || !this.session ? `session-${randomBytes(6).toString('hex')}` : this.session.documentId);
    const closed = body.state === 'closed';
    this.session = {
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
    return ok({ data: this.session });
  }

  /** GET ?branch&register: the terminal's own register only. */
  current(device, url) {
    const own =
      url.searchParams.get('branch') === device.branchDocumentId &&
      url.searchParams.get('register') === device.registerDocumentId;
    return own ? ok({ data: this.session }) : refusal(400, NO_REGISTER);
  }
}
