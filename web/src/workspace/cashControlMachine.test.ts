import { describe, expect, it } from 'vitest';
import type { CashActor, CashControl, CashSummary } from '../domain';
import type { CashCommandInput } from './cashCommand';
import {
  ADJUST_CLOSED_ONLY_MESSAGE,
  applyCashCommand,
  CLOSE_NOTE_MESSAGE,
  COUNT_RANGE_MESSAGE,
  DENOMINATIONS,
  DEPOSIT_EXCEEDS_MESSAGE,
  DUPLICATE_DENOMINATION_MESSAGE,
  MOVEMENT_REASON_MESSAGE,
  newCashControl,
  NO_PENDING_CLOSE_MESSAGE,
  normaliseThresholds,
  NOT_OPEN_MESSAGE,
  OPENING_CAPTURED_MESSAGE,
  OWN_ADJUST_MESSAGE,
  OWN_INVALIDATE_MESSAGE,
  OWN_REOPEN_MESSAGE,
  OWN_REQUEST_MESSAGE,
  REOPEN_CLOSED_ONLY_MESSAGE,
  SUMMARY_CHANGED_MESSAGE,
  SUPERVISOR_MESSAGE,
  THRESHOLDS_ADMIN_MESSAGE,
  WITHDRAW_EXCEEDS_MESSAGE,
  WRONG_SHIFT_MESSAGE,
  type CashContext,
} from './cashControlMachine';

const SHIFT = 'shift-1';
const AT = '2025-03-01T18:00:00.000Z';
const people = {
  admin: { id: 'u-admin', name: 'Ana', role: 'admin' },
  supervisor: { id: 'u-sup', name: 'Sofía', role: 'supervisor' },
  otherSupervisor: { id: 'u-sup2', name: 'Saúl', role: 'supervisor' },
  ventas: { id: 'u-ventas', name: 'Víctor', role: 'ventas' },
  staff: { id: 'u-staff', name: 'Esteban', role: 'staff' },
  contador: { id: 'u-cont', name: 'Carla', role: 'contador' },
} satisfies Record<string, CashActor>;

const summary = (expectedCents: number, extra: Partial<CashSummary> = {}): CashSummary => ({
  expectedCents,
  salesCents: 0,
  refundsCents: 0,
  taxCents: 0,
  discountCents: 0,
  cashCents: 0,
  debitCardCents: 0,
  creditCardCents: 0,
  transferCents: 0,
  storeCreditCents: 0,
  onAccountCents: 0,
  ordersCount: 0,
  mixedOrdersCount: 0,
  ...extra,
});

let counter = 0;
function run(
  control: CashControl,
  command: Record<string, unknown> & { type: CashCommandInput['type'] },
  actor: CashActor = people.admin,
  extra: Partial<CashContext> = {},
): CashControl {
  counter += 1;
  const context: CashContext = { actor, summary: summary(50000), at: AT, shiftId: SHIFT, ...extra };
  return applyCashCommand(control, { id: `c${counter}`, shiftId: SHIFT, ...command }, context);
}

const close = (countedCents: number, note = '') => ({ type: 'close', countedCents, note }) as const;
const fresh = () => newCashControl(SHIFT);

describe('a new control', () => {
  it('counts every denomination at zero and keeps the opening as captured', () => {
    const control = fresh();
    expect(control.denominations.map((item) => item.denominationCents)).toEqual(DENOMINATIONS);
    expect(control).toMatchObject({ status: 'open', openingCaptured: true, approvalStatus: 'none', events: [] });
  });

  it.each([
    [{ warningDifferenceCents: 5000, noteRequiredDifferenceCents: 1000, approvalRequiredDifferenceCents: 500 }, [5000, 5000, 5000]],
    [{ warningDifferenceCents: 100, noteRequiredDifferenceCents: 2000, approvalRequiredDifferenceCents: 1500 }, [100, 2000, 2000]],
    [{}, [1000, 3000, 10000]],
  ])('normalises thresholds %j', (given, [warning, note, approval]) => {
    expect(normaliseThresholds(given)).toMatchObject({
      warningDifferenceCents: warning,
      noteRequiredDifferenceCents: note,
      approvalRequiredDifferenceCents: approval,
    });
  });
});

describe('closing', () => {
  // Expected cash is 50000 throughout.
  it.each([
    ['ventas', -10000, false, 'a difference at the approval threshold', 'pending_review', 'pending'],
    ['staff', 9999, false, 'just below the approval threshold', 'closed', 'none'],
    ['admin', -10000, false, 'an admin needs no one else', 'closed', 'approved'],
    ['supervisor', 10000, false, 'a supervisor closes too', 'closed', 'approved'],
    ['staff', 1, true, 'any difference when approval is required', 'pending_review', 'pending'],
    ['staff', 0, true, 'no difference even when approval is required', 'closed', 'none'],
    ['supervisor', 1, true, 'required approval given by a supervisor', 'closed', 'approved'],
  ] as const)('%s with difference %i (requireApproval %s): %s', (role, difference, requireApproval, _, status, approval) => {
    const counted = 50000 + difference;
    const control = run(fresh(), close(counted, 'Faltante revisado'), people[role], { requireApproval });
    expect(control.status).toBe(status);
    expect(control.approvalStatus).toBe(approval);
    const record = status === 'closed' ? control.closed : control.pendingClose;
    expect(record).toMatchObject({ countedCents: counted, differenceCents: counted - 50000, requestedBy: people[role] });
    expect(control.events.at(-1)?.type).toBe(status === 'closed' ? 'session_closed' : 'close_requested');
  });

  it.each([
    [2999, '', null],
    [-2999, '', null],
    [3000, '', CLOSE_NOTE_MESSAGE],
    [-3000, 'ok', CLOSE_NOTE_MESSAGE],
    [3000, '   ok   ', CLOSE_NOTE_MESSAGE],
    [3000, 'Sobrante', null],
  ])('a difference of %i with note %j', (difference, note, error) => {
    const attempt = () => run(fresh(), close(50000 + difference, note), people.staff);
    if (error) expect(attempt).toThrow(error);
    else expect(attempt().status).toBe('closed');
  });

  it('refuses a bank deposit above the counted cash', () => {
    const deposit = { amountCents: 50001, date: '2025-03-01', reference: 'BAN-1', note: '' };
    expect(() => run(fresh(), { ...close(50000), bankDeposit: deposit })).toThrow(DEPOSIT_EXCEEDS_MESSAGE);
    const closed = run(fresh(), { ...close(50000), bankDeposit: { ...deposit, amountCents: 50000 } });
    expect(closed.closed?.bankDeposit?.amountCents).toBe(50000);
  });
});

describe('deciding a close request', () => {
  const pending = () => run(fresh(), close(40000, 'Faltante'), people.ventas);

  it('approval settles the request: closed with the pending close cleared, and both events', () => {
    const approved = run(pending(), { type: 'decide', decision: 'approve', reason: 'Revisado' }, people.supervisor);
    expect(approved).toMatchObject({ status: 'closed', approvalStatus: 'approved', pendingClose: null, closedBy: people.supervisor });
    expect(approved.closed?.requestedBy).toEqual(people.ventas);
    expect(approved.events.slice(-2).map((event) => [event.type, event.note])).toEqual([
      ['close_approved', 'Revisado'],
      ['session_closed', 'Faltante'],
    ]);
    expect(approved.events.at(-2)?.metadata).toEqual({ requestedBy: people.ventas.id });
  });

  it('rejection reopens the drawer for a new count', () => {
    const rejected = run(pending(), { type: 'decide', decision: 'reject', reason: 'Contar otra vez' }, people.supervisor);
    expect(rejected).toMatchObject({ status: 'open', approvalStatus: 'rejected', pendingClose: null, closed: null });
    expect(run(rejected, close(50000), people.ventas).status).toBe('closed');
  });

  it('approval fails once a sale changed the shift figures', () => {
    const changed = summary(50000, { salesCents: 11900, ordersCount: 1 });
    expect(() =>
      run(pending(), { type: 'decide', decision: 'approve', reason: 'Revisado' }, people.supervisor, { summary: changed }),
    ).toThrow(SUMMARY_CHANGED_MESSAGE);
  });

  it.each([
    ['ventas', 'ventas', SUPERVISOR_MESSAGE],
    ['contador', 'ventas', SUPERVISOR_MESSAGE],
    ['supervisor', 'supervisor', OWN_REQUEST_MESSAGE],
    ['admin', 'admin', null],
    ['supervisor', 'staff', null],
  ] as const)('%s deciding a request of %s', (decider, requester, error) => {
    // Supervisors close at once, so the request is made under the requester's id with a lesser role.
    const requested = run(fresh(), close(40000, 'Faltante'), { ...people[requester], role: 'staff' });
    const actor = decider === requester ? { ...people[decider] } : people[decider];
    const attempt = () => run(requested, { type: 'decide', decision: 'approve', reason: 'Revisado' }, actor);
    if (error) expect(attempt).toThrow(error);
    else expect(attempt().status).toBe('closed');
  });

  it('needs a pending request', () => {
    expect(() => run(fresh(), { type: 'decide', decision: 'reject', reason: 'Nada' }, people.supervisor)).toThrow(NO_PENDING_CLOSE_MESSAGE);
  });
});

describe('after a close', () => {
  const closedBy = (actor: CashActor) => run(fresh(), close(49000, ''), actor);

  it.each([
    ['reopen', { reason: 'Venta olvidada' }, OWN_REOPEN_MESSAGE],
    ['adjust', { countedCents: 50000, expectedCents: 50000, reason: 'Recuento' }, OWN_ADJUST_MESSAGE],
    ['invalidate', { reason: 'Cierre erróneo' }, OWN_INVALIDATE_MESSAGE],
  ] as const)('%s: supervisor rules', (type, fields, ownMessage) => {
    const mine = closedBy(people.supervisor);
    expect(() => run(mine, { type, ...fields }, people.ventas)).toThrow(SUPERVISOR_MESSAGE);
    expect(() => run(mine, { type, ...fields }, people.supervisor)).toThrow(ownMessage);
    expect(() => run(mine, { type, ...fields }, people.otherSupervisor)).not.toThrow();
    expect(() => run(closedBy(people.admin), { type, ...fields }, people.admin)).not.toThrow();
    // Nor on a supervisor's approval of someone else's request.
    const approved = run(run(fresh(), close(30000, 'Faltante'), people.staff), { type: 'decide', decision: 'approve', reason: 'Visto' }, people.supervisor);
    expect(() => run(approved, { type, ...fields }, people.supervisor)).toThrow(ownMessage);
  });

  it.each([
    ['reopen', { reason: 'Venta olvidada' }, REOPEN_CLOSED_ONLY_MESSAGE],
    ['adjust', { countedCents: 1, expectedCents: 1, reason: 'Recuento' }, ADJUST_CLOSED_ONLY_MESSAGE],
  ] as const)('%s only from closed', (type, fields, message) => {
    expect(() => run(fresh(), { type, ...fields })).toThrow(message);
    const invalidated = run(closedBy(people.staff), { type: 'invalidate', reason: 'Cierre erróneo' });
    expect(invalidated.status).toBe('invalidated');
    expect(() => run(invalidated, { type, ...fields })).toThrow(message);
  });

  it('reopening clears the close; adjusting rewrites the record', () => {
    const closed = closedBy(people.staff);
    expect(run(closed, { type: 'reopen', reason: 'Venta olvidada' })).toMatchObject({ status: 'open', closed: null, closedBy: null, approvalStatus: 'none' });
    const adjusted = run(closed, { type: 'adjust', countedCents: 52000, expectedCents: 51000, reason: 'Recuento' });
    expect(adjusted.closed).toMatchObject({ countedCents: 52000, differenceCents: 1000, note: 'Recuento', summary: { expectedCents: 51000 } });
    expect(adjusted.events.at(-1)?.metadata).toEqual({
      previousCountedCents: 49000,
      previousExpectedCents: 50000,
      countedCents: 52000,
      expectedCents: 51000,
    });
  });

  it.each([
    ['opening', { amountCents: 1 }],
    ['movement', { movementType: 'deposit', amountCents: 1, reason: '', reference: '' }],
    ['denominations', { items: [{ denominationCents: 100, quantity: 1 }] }],
    ['close', { countedCents: 1, note: '' }],
  ] as const)('%s needs an open drawer', (type, fields) => {
    expect(() => run(closedBy(people.staff), { type, ...fields })).toThrow(NOT_OPEN_MESSAGE);
  });
});

describe('drawer commands', () => {
  it.each([
    ['a withdrawal of 10000 by ventas asks for a supervisor before comparing with the drawer', 'ventas', 10000, 0, SUPERVISOR_MESSAGE],
    ['below the extraordinary threshold ventas may withdraw', 'ventas', 9999, 9999, null],
    ['a supervisor cannot withdraw more than expected', 'supervisor', 10001, 10000, WITHDRAW_EXCEEDS_MESSAGE],
    ['ventas below threshold but above the drawer', 'ventas', 500, 499, WITHDRAW_EXCEEDS_MESSAGE],
  ] as const)('%s', (_, role, amountCents, expected, error) => {
    const command = { type: 'movement', movementType: 'withdraw', amountCents, reason: 'Pago a proveedor', reference: '' } as const;
    const attempt = () => run(fresh(), command, people[role], { summary: summary(expected) });
    if (error) expect(attempt).toThrow(error);
    else expect(attempt().events[0]).toMatchObject({ type: 'movement_created', note: 'Pago a proveedor' });
  });

  it.each(['withdraw', 'adjust'] as const)('a %s needs a reason', (movementType) => {
    expect(() => run(fresh(), { type: 'movement', movementType, amountCents: 1, reason: ' ab ', reference: '' })).toThrow(MOVEMENT_REASON_MESSAGE);
  });

  it('stores denominations largest first and refuses a repeated one or an overflowing count', () => {
    const items = [50, 100000, 500, 100].map((denominationCents) => ({ denominationCents, quantity: 2 }));
    const counted = run(fresh(), { type: 'denominations', items });
    expect(counted.denominations.map((item) => item.denominationCents)).toEqual([100000, 500, 100, 50]);
    expect(counted.events[0]?.metadata).toEqual({ totalCents: 201300 });
    const twice = [{ denominationCents: 100, quantity: 1 }, { denominationCents: 100, quantity: 3 }];
    expect(() => run(fresh(), { type: 'denominations', items: twice })).toThrow(DUPLICATE_DENOMINATION_MESSAGE);
    // 10^12 x 10^6 leaves the safe integers: the count must still be refused, not rounded.
    const huge = [{ denominationCents: 1_000_000_000_000, quantity: 1 }, { denominationCents: 1, quantity: 1 }];
    expect(() => run(fresh(), { type: 'denominations', items: huge })).toThrow(COUNT_RANGE_MESSAGE);
  });

  it('opening: once captured only an admin may change it', () => {
    expect(() => run(fresh(), { type: 'opening', amountCents: 30000 }, people.supervisor)).toThrow(OPENING_CAPTURED_MESSAGE);
    expect(run(fresh(), { type: 'opening', amountCents: 30000 }, people.admin).openingCentsOverride).toBe(30000);
  });

  it('thresholds: admin only, stored normalised, and context settings win for other commands', () => {
    const thresholds = { warningDifferenceCents: 5000, noteRequiredDifferenceCents: 1000, approvalRequiredDifferenceCents: 500, extraordinaryWithdrawCents: 1 };
    expect(() => run(fresh(), { type: 'thresholds', thresholds }, people.supervisor)).toThrow(THRESHOLDS_ADMIN_MESSAGE);
    const set = run(fresh(), { type: 'thresholds', thresholds }, people.admin);
    expect(set.thresholds).toEqual({ ...thresholds, noteRequiredDifferenceCents: 5000, approvalRequiredDifferenceCents: 5000 });
    const overridden = run(set, close(50000), people.staff, { thresholds: normaliseThresholds({}) });
    expect(overridden.thresholds.approvalRequiredDifferenceCents).toBe(10000);
  });
});

describe('every command', () => {
  it('applies once per id and numbers its events after those before it', () => {
    const command = { id: 'same', shiftId: SHIFT, type: 'movement', movementType: 'deposit', amountCents: 100, reason: '', reference: '' };
    const context: CashContext = { actor: people.staff, summary: summary(0), at: AT, shiftId: SHIFT };
    const once = applyCashCommand(run(fresh(), { type: 'denominations', items: [{ denominationCents: 50, quantity: 1 }] }), command, context);
    expect(once.events.at(-1)?.id).toBe('same:1');
    expect(applyCashCommand(once, command, context)).toEqual(once);
  });

  it('belongs to the control’s shift', () => {
    const command = { id: 'x', shiftId: 'other', type: 'reopen', reason: 'Por error' };
    const context: CashContext = { actor: people.admin, summary: summary(0), at: AT, shiftId: SHIFT };
    expect(() => applyCashCommand(fresh(), command, context)).toThrow(WRONG_SHIFT_MESSAGE);
    expect(() => applyCashCommand(fresh(), { ...command, shiftId: SHIFT }, { ...context, shiftId: 'other' })).toThrow(WRONG_SHIFT_MESSAGE);
  });
});

