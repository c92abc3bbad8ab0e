// The cash gateway against the fake service's register sessions, in-process.
import { describe, expect, it, vi } from 'vitest';
import type { CashActor, Shift } from '../../domain';
import { QuolvaneApiError } from '../../service/apiError';
import { DESK_USERS, FAKE_BRANCH, FAKE_REGISTER, InProcessFake, deskClient, type DeskUser } from '../../service/testing/inProcessFake';
import { failure, testClock } from '../../service/testing';
import { Outbox } from '../../service/outbox';
import {
  DEADLINE_NOT_PASSED_MESSAGE,
  EVENT_FOUND_MESSAGE,
  EVENT_TIME_MESSAGE,
  MOVEMENT_MISMATCH_MESSAGE,
  MOVEMENT_REASON_MISMATCH_MESSAGE,
  OTHER_ACCOUNT_MESSAGE,
  OTHER_OPERATOR_MESSAGE,
  releaseUnsentCashCommand,
} from './cashReconciliation';
import { CASH_BLOCKED_MESSAGE, CASH_UNCONFIRMED_MESSAGE, CashSessionGateway, SHIFT_ALREADY_OPEN_MESSAGE } from './cashSessionGateway';
import { INVALID_CASH_POLICY_MESSAGE, parseCashThresholds, toCashControl } from './cashSessionRecords';

const SCOPE = { branchId: FAKE_BRANCH, branchName: 'Sucursal Centro', registerId: FAKE_REGISTER, registerName: 'Caja 1' };
const SESSIONS = '/api/mobile/pos/sessions';

function gatewayOf(fake: InProcessFake, who: DeskUser, now?: () => number) {
  const { client, storage } = deskClient(fake, who);
  const user = DESK_USERS[who];
  const actor: CashActor = { id: String(user.id), name: user.name, role: user.role === 'ventas' ? 'ventas' : user.role };
  return { gateway: new CashSessionGateway(client, storage, now ? { now } : {}), actor };
}

const movement = (shift: Shift, id: string, overrides: Record<string, unknown> = {}) => ({
  id,
  shiftId: shift.id,
  type: 'movement',
  movementType: 'withdraw',
  amountCents: 5_000,
  reason: 'Pago a proveedor',
  reference: 'F-100',
  ...overrides,
});

async function openedShift(gateway: CashSessionGateway): Promise<Shift> {
  const shift = await gateway.currentShift();
  if (shift === null) throw new Error('the register has no session');
  return shift;
}

describe('CashSessionGateway against the service', () => {
  it('opens, moves cash, asks a close that needs approval, has it decided, reopens and invalidates', async () => {
    const fake = new InProcessFake();
    const { gateway, actor } = gatewayOf(fake, 'supervisor');
    // The fake's register starts with a session opened elsewhere.
    const taken = await failure(gateway.openShift(50_000, SCOPE));
    expect([taken.code, taken.message]).toEqual(['SHIFT_ALREADY_OPEN', SHIFT_ALREADY_OPEN_MESSAGE]);

    fake.control('POST', '/session', { state: 'none' });
    const opened = await gateway.openShift(50_000, SCOPE);
    const shift = await openedShift(gateway);
    expect(shift).toMatchObject({ id: opened.id, remoteId: opened.session.documentId, openingCents: 50_000, closedAt: null });
    // Asked again, the journaled opening answers for the session it made.
    await expect(gateway.openShift(50_000, SCOPE)).resolves.toMatchObject({ id: opened.id });

    const moved = await gateway.execute(shift, movement(shift, 'mov-1'));
    expect([moved.status, moved.summary.expectedCents, moved.summarySource]).toEqual(['open', 45_000, 'session']);

    const pending = await gateway.execute(shift, { id: 'close-1', shiftId: shift.id, type: 'close', countedCents: 20_000, note: 'Faltante' });
    expect([pending.status, pending.approvalStatus, pending.countedCents, pending.summarySource]).toEqual([
      'pending_review',
      'pending',
      20_000,
      'server-close',
    ]);
    const control = toCashControl(pending, shift, actor);
    expect(control.pendingClose).toMatchObject({ countedCents: 20_000, differenceCents: -25_000, note: 'Faltante', requestedBy: actor });

    // The requester may not decide; an administrator does.
    const own = await failure(gateway.execute(shift, { id: 'decide-own', shiftId: shift.id, type: 'decide', decision: 'approve', reason: 'Revisado' }));
    expect(own.status).toBe(403);
    const admin = gatewayOf(fake, 'admin').gateway;
    const adminShift = await openedShift(admin);
    const approved = await admin.execute(adminShift, { id: 'decide-1', shiftId: adminShift.id, type: 'decide', decision: 'approve', reason: 'Revisado' });
    expect([approved.status, approved.approvalStatus, approved.countedCents, approved.pendingClose]).toEqual(['closed', 'approved', 20_000, null]);

    const reopened = await admin.execute(adminShift, { id: 'reopen-1', shiftId: adminShift.id, type: 'reopen', reason: 'Conteo mal capturado' });
    expect(reopened.status).toBe('open');
    const closed = await admin.execute(adminShift, { id: 'close-2', shiftId: adminShift.id, type: 'close', countedCents: 45_000, note: '' });
    expect([closed.status, closed.countedCents, closed.expectedCents]).toEqual(['closed', 45_000, 45_000]);
    const invalidated = await admin.execute(adminShift, { id: 'inv-1', shiftId: adminShift.id, type: 'invalidate', reason: 'Turno de prueba' });
    expect(invalidated.status).toBe('invalidated');

    const sessions = fake.control('GET', '/register/sessions') as { documentId: string; events: { event_type: string }[] }[];
    const mine = sessions.find((candidate) => candidate.documentId === opened.session.documentId);
    expect(mine?.events.map((event) => event.event_type)).toEqual([
      'session_opened',
      'movement_created',
      'close_requested',
      'close_approved',
      'session_closed',
      'session_reopened',
      'session_closed',
      'close_invalidated',
    ]);
  });

  it.each([
    [300, true],
    [301, false],
  ])('blocks cash writes after a lost reply; an event %i s older than the request reconciles: %s', async (ageSeconds, accepted) => {
    const clock = testClock();
    const fake = new InProcessFake();
    fake.control('POST', '/register/clock', { at: new Date(clock.ms - ageSeconds * 1000).toISOString() });
    const { gateway, actor } = gatewayOf(fake, 'supervisor', clock.now);
    const shift = await openedShift(gateway);
    const path = `${SESSIONS}/${shift.remoteId}/movements`;

    fake.fault(path, 'lost-reply');
    const lost = await failure(gateway.execute(shift, movement(shift, 'mov-lost')));
    expect([lost.code, lost.message]).toEqual(['CASH_RECONCILIATION_REQUIRED', CASH_UNCONFIRMED_MESSAGE]);
    const [uncertain] = await gateway.uncertainCommands();
    expect(uncertain).toMatchObject({ idempotencyKey: 'cash:mov-lost', status: 'conflict' });

    const blocked = await failure(gateway.execute(shift, movement(shift, 'mov-next')));
    expect(blocked.message).toBe(CASH_BLOCKED_MESSAGE);
    // Neither is the lost one sent again.
    await expect(gateway.execute(shift, movement(shift, 'mov-lost'))).rejects.toThrow(QuolvaneApiError);
    expect(fake.count(`POST ${path}`)).toBe(1);

    const audit = await gateway.auditForCommand('cash:mov-lost');
    const event = audit.events.find((candidate) => candidate.event_type === 'movement_created');
    const reconciling = gateway.reconcileCommand('cash:mov-lost', actor, event!.documentId);
    if (!accepted) {
      expect((await failure(reconciling)).message).toBe(EVENT_TIME_MESSAGE);
      expect(await gateway.uncertainCommands()).toHaveLength(1);
      return;
    }
    await expect(reconciling).resolves.toMatchObject({ status: 'open', summary: { expectedCents: 45_000 } });
    expect(await gateway.uncertainCommands()).toEqual([]);
    await expect(gateway.execute(shift, movement(shift, 'mov-next'))).resolves.toMatchObject({ summary: { expectedCents: 40_000 } });
  });

  it.each([
    ['a movement of another amount', 'supervisor', { amountCents: 1_000 }, MOVEMENT_MISMATCH_MESSAGE],
    ['a movement of another reference', 'supervisor', { reference: 'F-999' }, MOVEMENT_MISMATCH_MESSAGE],
    ['a movement with another reason', 'supervisor', { reason: 'Compra de cambio' }, MOVEMENT_REASON_MISMATCH_MESSAGE],
    ['the same movement by another operator', 'admin', {}, OTHER_OPERATOR_MESSAGE],
  ] as const)('refuses to reconcile a lost movement with %s', async (_case, who, changes, message) => {
    const fake = new InProcessFake();
    const { gateway, actor } = gatewayOf(fake, 'supervisor');
    const shift = await openedShift(gateway);
    const other = gatewayOf(fake, who).gateway;
    const otherShift = await openedShift(other);
    await other.execute(otherShift, movement(otherShift, 'mov-other', changes));

    fake.fault(`${SESSIONS}/${shift.remoteId}/movements`, 'drop');
    await failure(gateway.execute(shift, movement(shift, 'mov-lost')));
    const { events } = await gateway.auditForCommand('cash:mov-lost');
    expect(events).toHaveLength(1);
    expect((await failure(gateway.reconcileCommand('cash:mov-lost', actor, events[0]!.documentId))).message).toBe(message);
    const stranger: CashActor = { id: '1', name: 'Laura Admin', role: 'admin' };
    expect((await failure(gateway.reconcileCommand('cash:mov-lost', stranger, events[0]!.documentId))).message).toBe(OTHER_ACCOUNT_MESSAGE);
    expect(await gateway.uncertainCommands()).toHaveLength(1);
  });

  it('reconciles an opening whose reply was lost with the session it opened', async () => {
    const fake = new InProcessFake();
    fake.control('POST', '/session', { state: 'none' });
    const { gateway, actor } = gatewayOf(fake, 'supervisor');
    // Every read goes through the outbox's indexes: none rebuilds its whole state.
    const wholeReads = vi.spyOn(Outbox.prototype, 'snapshot');
    fake.fault(`${SESSIONS}/open`, 'lost-reply');
    expect((await failure(gateway.openShift(30_000, SCOPE))).message).toBe(CASH_UNCONFIRMED_MESSAGE);
    expect((await failure(gateway.openShift(30_000, SCOPE))).message).toBe(CASH_BLOCKED_MESSAGE);

    const [pending] = await gateway.uncertainCommands();
    const { sessionId, events } = await gateway.auditForCommand(pending!.idempotencyKey);
    const opened = events.find((event) => event.event_type === 'session_opened');
    await expect(gateway.reconcileCommand(pending!.idempotencyKey, actor, opened!.documentId)).resolves.toMatchObject({ status: 'open', openingCents: 30_000 });
    // The reconciled opening now answers for the session instead of refusing it as opened elsewhere.
    await expect(gateway.openShift(30_000, SCOPE)).resolves.toMatchObject({ openingCents: 30_000, session: { documentId: sessionId } });
    expect(fake.count(`POST ${SESSIONS}/open`)).toBe(1);
    expect(wholeReads).not.toHaveBeenCalled();
    wholeReads.mockRestore();
  });

  it('makes a command refused with 422 sendable again under its key', async () => {
    const fake = new InProcessFake();
    const { gateway } = gatewayOf(fake, 'supervisor');
    const shift = await openedShift(gateway);
    const path = `${SESSIONS}/${shift.remoteId}/movements`;
    fake.fault(path, 'reply', { status: 422, body: { error: 'El retiro supera el límite del turno.', code: 'WITHDRAW_LIMIT' } });

    const refused = await failure(gateway.execute(shift, movement(shift, 'mov-422')));
    expect([refused.status, refused.message]).toEqual([422, 'El retiro supera el límite del turno.']);
    const state = await gateway.outbox().snapshot();
    expect(state.operations.find((operation) => operation.idempotencyKey === 'cash:mov-422')?.status).toBe('failed');

    await expect(gateway.execute(shift, movement(shift, 'mov-422'))).resolves.toMatchObject({ summary: { expectedCents: 45_000 } });
    const after = await gateway.outbox().snapshot();
    expect(after.operations.map((operation) => [operation.idempotencyKey, operation.status])).toEqual([['cash:mov-422', 'synced']]);
    expect(fake.count(`POST ${path}`)).toBe(2);
  });

  it('lets an uncertain command be sent again only once its deadline passed and the audit shows no event for it', async () => {
    const clock = testClock(Date.now());
    const fake = new InProcessFake();
    const { gateway, actor } = gatewayOf(fake, 'supervisor', clock.now);
    const shift = await openedShift(gateway);
    const path = `${SESSIONS}/${shift.remoteId}/movements`;
    fake.fault(path, 'drop');
    await failure(gateway.execute(shift, movement(shift, 'mov-dropped')));
    expect((await failure(releaseUnsentCashCommand(gateway, 'cash:mov-dropped', actor))).message).toBe(DEADLINE_NOT_PASSED_MESSAGE);

    clock.ms += 60_000;
    await releaseUnsentCashCommand(gateway, 'cash:mov-dropped', actor);
    await expect(gateway.execute(shift, movement(shift, 'mov-dropped'))).resolves.toMatchObject({ summary: { expectedCents: 45_000 } });

    // A reply lost after the service applied it leaves an event: the command is reconciled, never resent.
    fake.fault(path, 'lost-reply');
    await failure(gateway.execute(shift, movement(shift, 'mov-applied')));
    clock.ms += 60_000;
    expect((await failure(releaseUnsentCashCommand(gateway, 'cash:mov-applied', actor))).message).toBe(EVENT_FOUND_MESSAGE);
  });

  it('keeps a command refused before it reached the service sendable', async () => {
    const fake = new InProcessFake();
    const { gateway } = gatewayOf(fake, 'supervisor');
    const shift = await openedShift(gateway);
    gateway.client.store.setState({ mutationsEnabled: false });
    const refused = await failure(gateway.execute(shift, movement(shift, 'mov-offline')));
    expect(refused.code).toBe('REAL_OPERATIONS_DISABLED');
    const state = await gateway.outbox().snapshot();
    expect(state.operations.map((operation) => operation.status)).toEqual(['failed']);
    expect(fake.count(`POST ${SESSIONS}/${shift.remoteId}/movements`)).toBe(0);

    gateway.client.store.setState({ mutationsEnabled: true });
    await expect(gateway.execute(shift, movement(shift, 'mov-offline'))).resolves.toMatchObject({ status: 'open' });
  });

  it('refuses a cash policy whose warning is above its note threshold', () => {
    expect(() => parseCashThresholds({ warningDifferenceCents: 3000, noteRequiredDifferenceCents: 2000 })).toThrow(INVALID_CASH_POLICY_MESSAGE);
    expect(parseCashThresholds({ warningDifferenceCents: 2000 })).toMatchObject({ warningDifferenceCents: 2000, noteRequiredDifferenceCents: 3000 });
  });
});
