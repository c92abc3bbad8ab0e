import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { cashControlSchema, cashSummarySchema, DomainError, type CashActor, type CashControl, type CashSummary } from '../domain';
import { applyCashCommand, newCashControl, type CashContext } from './cashControlMachine';

const SHIFT = 'shift-p';
const actors: CashActor[] = [
  { id: 'a', name: 'Ana', role: 'admin' },
  { id: 's1', name: 'Sofía', role: 'supervisor' },
  { id: 's2', name: 'Saúl', role: 'supervisor' },
  { id: 'v', name: 'Víctor', role: 'ventas' },
  { id: 't', name: 'Tere', role: 'staff' },
];

const amount = fc.oneof(fc.integer({ min: 0, max: 20000 }), fc.constantFrom(0, 1, 9999, 10000, 1_000_000_000_000));
const reason = fc.constantFrom('', 'ab', 'Motivo', '  Revisión  ');

const commandBody = fc.oneof(
  fc.record({ type: fc.constant('opening'), amountCents: amount }),
  fc.record({
    type: fc.constant('movement'),
    movementType: fc.constantFrom('deposit', 'withdraw', 'adjust'),
    amountCents: amount.map((value) => Math.max(1, value)),
    reason,
    reference: fc.constantFrom('', 'REF-1'),
  }),
  fc.record({
    type: fc.constant('denominations'),
    items: fc.array(
      fc.record({ denominationCents: fc.constantFrom(100000, 500, 100, 50), quantity: fc.integer({ min: 0, max: 1_000_000 }) }),
      { minLength: 1, maxLength: 4 },
    ),
  }),
  // Closes and decisions come more often, so that reviews are reached and settled.
  { arbitrary: fc.record({ type: fc.constant('close'), countedCents: amount, note: reason }), weight: 3 },
  {
    arbitrary: fc.record({ type: fc.constant('decide'), decision: fc.constantFrom('approve', 'reject'), reason: fc.constant('Revisado') }),
    weight: 3,
  },
  fc.record({ type: fc.constant('reopen'), reason: fc.constant('Reabrir') }),
  fc.record({ type: fc.constant('adjust'), countedCents: amount, expectedCents: amount, reason: fc.constant('Ajuste') }),
  fc.record({ type: fc.constant('invalidate'), reason: fc.constant('Invalidar') }),
  fc.record({
    type: fc.constant('thresholds'),
    thresholds: fc.record({
      warningDifferenceCents: amount,
      noteRequiredDifferenceCents: amount,
      approvalRequiredDifferenceCents: amount,
      extraordinaryWithdrawCents: amount,
    }),
  }),
);

interface Step {
  body: Record<string, unknown> & { type: string };
  actor: number;
  expectedCents: number;
  requireApproval: boolean;
  /** Repeat the command of an earlier step instead, when there is one. */
  repeat: number | null;
}

const step: fc.Arbitrary<Step> = fc.record({
  body: commandBody as fc.Arbitrary<Step['body']>,
  actor: fc.integer({ min: 0, max: actors.length - 1 }),
  // Mostly the same figures, so that an approval can find the summary of its request.
  expectedCents: fc.oneof({ arbitrary: fc.constant(10000), weight: 6 }, fc.constantFrom(0, 50000)),
  requireApproval: fc.boolean(),
  repeat: fc.option(fc.nat(), { freq: 4 }),
});

const summary = (expectedCents: number): CashSummary => cashSummarySchema.parse({ expectedCents });

function invariantsHold(control: CashControl): void {
  expect(cashControlSchema.safeParse(control).success).toBe(true);
  expect(control.status === 'pending_review').toBe(control.pendingClose !== null);
  expect(control.status === 'pending_review').toBe(control.approvalStatus === 'pending');
  expect(control.closedBy !== null).toBe(control.status === 'closed' || control.status === 'invalidated');
  for (const record of [control.closed, control.pendingClose]) {
    if (record) expect(record.differenceCents).toBe(record.countedCents - record.summary.expectedCents);
  }
  expect(control.events.length).toBeGreaterThanOrEqual(control.processedCommandIds.length);
  const { thresholds: t } = control;
  expect(t.warningDifferenceCents <= t.noteRequiredDifferenceCents && t.noteRequiredDifferenceCents <= t.approvalRequiredDifferenceCents).toBe(true);
}

describe('cash control under random commands', () => {
  it('keeps its invariants; a repeated id changes nothing; invalidation is final', () => {
    const seen = new Set<string>();
    fc.assert(
      fc.property(fc.array(step, { maxLength: 30 }), (steps) => {
        let control = newCashControl(SHIFT);
        const sent: { id: string; body: Step['body'] }[] = [];
        steps.forEach((item, index) => {
          const earlier = item.repeat !== null && sent.length > 0 ? sent[item.repeat % sent.length]! : null;
          const command = earlier ? { ...earlier.body, id: earlier.id, shiftId: SHIFT } : { ...item.body, id: `k${index}`, shiftId: SHIFT };
          const context: CashContext = {
            actor: actors[item.actor]!,
            summary: summary(item.expectedCents),
            at: '2025-03-01T12:00:00.000Z',
            shiftId: SHIFT,
            requireApproval: item.requireApproval,
          };
          const before = control;
          let next: CashControl;
          try {
            next = applyCashCommand(before, command, context);
          } catch (error) {
            // Every generated command is well formed, so only a rule may refuse it: a record error
            // here would be a result that broke the control's invariants.
            expect(error).toBeInstanceOf(DomainError);
            expect(before.processedCommandIds).not.toContain(command.id);
            return;
          }
          seen.add(next.status);
          if (item.body.type === 'decide' && !earlier) seen.add(`decided:${String(item.body.decision)}`);
          invariantsHold(next);
          if (earlier || before.processedCommandIds.includes(command.id)) {
            expect(next).toEqual(before);
            return;
          }
          sent.push({ id: command.id, body: item.body });
          expect(next.processedCommandIds).toEqual([...before.processedCommandIds, command.id]);
          const added = next.events.slice(before.events.length);
          expect(added.length).toBe(item.body.type === 'decide' && item.body.decision === 'approve' ? 2 : 1);
          expect(added.every((event) => event.id.startsWith(`${command.id}:`))).toBe(true);
          if (before.status === 'invalidated') expect(next.status).toBe('invalidated');
          if (item.body.type !== 'close' && item.body.type !== 'decide' && item.body.type !== 'reopen' && item.body.type !== 'invalidate') {
            expect(next.status).toBe(before.status);
          }
          control = next;
        });
      }),
      // A fixed seed: the walk below must reach every state on every run, not on most.
      { numRuns: 300, seed: 20261213 },
    );
    // The runs must have walked the whole machine for the checks to mean anything.
    expect([...seen].sort()).toEqual(['closed', 'decided:approve', 'decided:reject', 'invalidated', 'open', 'pending_review']);
  });
});
