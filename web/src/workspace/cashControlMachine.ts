import {
  cashActorSchema,
  cashControlSchema,
  cashSummarySchema,
  cashThresholdsSchema,
  dateTimeSchema,
  DomainError,
  MAX_CENTS,
  parseRecord,
  type CashActor,
  type CashCloseRecord,
  type CashControl,
  type CashEvent,
  type CashSummary,
  type CashThresholds,
} from '../domain';
import { cashCommandSchema, type CashCommand } from './cashCommand';

export const WRONG_SHIFT_MESSAGE = 'La operación no corresponde al turno seleccionado';
export const NOT_OPEN_MESSAGE = 'El turno no está abierto para esta operación';
export const SUPERVISOR_MESSAGE = 'Se requiere autorización de supervisor o administrador';
export const OPENING_CAPTURED_MESSAGE = 'El fondo inicial ya fue capturado; solo un administrador puede modificarlo';
export const MOVEMENT_REASON_MESSAGE = 'Indica un motivo de al menos 3 caracteres para retiros y ajustes';
export const WITHDRAW_EXCEEDS_MESSAGE = 'El retiro supera el efectivo esperado en caja';
export const DUPLICATE_DENOMINATION_MESSAGE = 'La denominación está duplicada';
export const COUNT_RANGE_MESSAGE = 'El conteo excede el importe permitido';
export const CLOSE_NOTE_MESSAGE = 'La diferencia de caja requiere una nota de al menos 3 caracteres';
export const DEPOSIT_EXCEEDS_MESSAGE = 'El depósito bancario no puede superar el efectivo contado';
export const NO_PENDING_CLOSE_MESSAGE = 'No hay una solicitud de cierre pendiente por resolver';
export const OWN_REQUEST_MESSAGE = 'Un supervisor no puede resolver su propia solicitud de cierre';
export const SUMMARY_CHANGED_MESSAGE = 'Los importes del turno cambiaron; rechaza la solicitud y vuelve a contar la caja';
export const REOPEN_CLOSED_ONLY_MESSAGE = 'Solo se puede reabrir un turno cerrado';
export const OWN_REOPEN_MESSAGE = 'Un supervisor no puede reabrir un turno que cerró personalmente';
export const ADJUST_CLOSED_ONLY_MESSAGE = 'Solo se pueden ajustar cierres realizados';
export const OWN_ADJUST_MESSAGE = 'Un supervisor no puede ajustar sus propias excepciones de cierre';
export const INVALIDATE_CLOSED_ONLY_MESSAGE = 'Solo se pueden invalidar cierres realizados';
export const OWN_INVALIDATE_MESSAGE = 'Un supervisor no puede invalidar un cierre realizado por él mismo';
export const THRESHOLDS_ADMIN_MESSAGE = 'Solo un administrador puede configurar las reglas de caja';

/** The bills and coins of the drawer, largest first. */
export const DENOMINATIONS: readonly number[] = Object.freeze([
  100000, 50000, 20000, 10000, 5000, 2000, 1000, 500, 200, 100, 50,
]);

export interface CashContext {
  actor: CashActor;
  /** The shift's figures now. */
  summary: CashSummary;
  at: string;
  shiftId: string;
  /** The workspace's cash settings, which win over the control's own. */
  thresholds?: CashThresholds;
  /** Any non-zero difference needs approval. */
  requireApproval?: boolean;
}

export function normaliseThresholds(input: unknown): CashThresholds {
  const given = parseRecord(cashThresholdsSchema, input);
  const note = Math.max(given.warningDifferenceCents, given.noteRequiredDifferenceCents);
  return {
    warningDifferenceCents: given.warningDifferenceCents,
    noteRequiredDifferenceCents: note,
    approvalRequiredDifferenceCents: Math.max(note, given.approvalRequiredDifferenceCents),
    extraordinaryWithdrawCents: given.extraordinaryWithdrawCents,
  };
}

export function newCashControl(shiftId: string, thresholds: unknown = {}): CashControl {
  return parseRecord(cashControlSchema, {
    shiftId,
    denominations: DENOMINATIONS.map((denominationCents) => ({ denominationCents, quantity: 0 })),
    thresholds: normaliseThresholds(thresholds),
  });
}

/** The counted total; exact even where a product leaves the safe integers. */
export function countDenominations(items: readonly { denominationCents: number; quantity: number }[]): number {
  const seen = new Set<number>();
  let total = 0n;
  for (const item of items) {
    if (seen.has(item.denominationCents)) throw new DomainError(DUPLICATE_DENOMINATION_MESSAGE);
    seen.add(item.denominationCents);
    total += BigInt(item.denominationCents) * BigInt(item.quantity);
    if (total > BigInt(MAX_CENTS)) throw new DomainError(COUNT_RANGE_MESSAGE);
  }
  return Number(total);
}

const isSupervisor = (actor: CashActor) => actor.role === 'admin' || actor.role === 'supervisor';

function requireOpen(control: CashControl): void {
  if (control.status !== 'open') throw new DomainError(NOT_OPEN_MESSAGE);
}

function requireSupervisor(actor: CashActor): void {
  if (!isSupervisor(actor)) throw new DomainError(SUPERVISOR_MESSAGE);
}

/** Whether the actor closed, or asked to close, the control's close. */
function ownClose(control: CashControl, actor: CashActor): boolean {
  return control.closedBy?.id === actor.id || control.closed?.requestedBy.id === actor.id;
}

const summaryText = (summary: CashSummary) => JSON.stringify(parseRecord(cashSummarySchema, summary));

type EventInput = Pick<CashEvent, 'type'> & Partial<Pick<CashEvent, 'note' | 'metadata'>>;

/**
 * Applies one cash command to a shift's control and returns the new control; a command whose id
 * was already applied returns the control unchanged. Every applied command leaves audit events.
 */
export function applyCashCommand(controlInput: unknown, commandInput: unknown, context: CashContext): CashControl {
  const command = parseRecord(cashCommandSchema, commandInput);
  const control = parseRecord(cashControlSchema, controlInput);
  const actor = parseRecord(cashActorSchema, context.actor);
  const summary = parseRecord(cashSummarySchema, context.summary);
  const at = parseRecord(dateTimeSchema, context.at);
  if (command.shiftId !== control.shiftId || context.shiftId !== control.shiftId) throw new DomainError(WRONG_SHIFT_MESSAGE);
  if (control.processedCommandIds.includes(command.id)) return control;

  const thresholds = normaliseThresholds(context.thresholds ?? control.thresholds);
  const events: CashEvent[] = [];
  const emit = (event: EventInput) => {
    events.push({
      id: `${command.id}:${control.events.length + events.length}`,
      type: event.type,
      actor,
      createdAt: at,
      note: event.note ?? '',
      metadata: event.metadata ?? {},
    });
  };
  const applied = { actor, summary, at, thresholds, requireApproval: context.requireApproval === true };
  const changed = transition({ ...control, thresholds }, command, applied, emit);
  return parseRecord(cashControlSchema, {
    ...changed,
    events: [...control.events, ...events],
    processedCommandIds: [...control.processedCommandIds, command.id],
  });
}

interface Applied {
  actor: CashActor;
  summary: CashSummary;
  at: string;
  thresholds: CashThresholds;
  requireApproval: boolean;
}

function transition(control: CashControl, command: CashCommand, ctx: Applied, emit: (event: EventInput) => void): CashControl {
  const { actor, summary, thresholds } = ctx;
  switch (command.type) {
    case 'opening': {
      requireOpen(control);
      if (control.openingCaptured && actor.role !== 'admin') throw new DomainError(OPENING_CAPTURED_MESSAGE);
      emit({ type: 'opening_cash_captured', metadata: { amountCents: command.amountCents } });
      return { ...control, openingCaptured: true, openingCentsOverride: command.amountCents };
    }
    case 'movement': {
      requireOpen(control);
      if (command.movementType !== 'deposit' && command.reason.length < 3) throw new DomainError(MOVEMENT_REASON_MESSAGE);
      if (command.movementType === 'withdraw') {
        // The supervisor rule comes first: a large withdrawal needs authority whatever the drawer holds.
        if (command.amountCents >= thresholds.extraordinaryWithdrawCents) requireSupervisor(actor);
        if (command.amountCents > summary.expectedCents) throw new DomainError(WITHDRAW_EXCEEDS_MESSAGE);
      }
      emit({
        type: 'movement_created',
        note: command.reason,
        metadata: { movementType: command.movementType, amountCents: command.amountCents, reference: command.reference },
      });
      return control;
    }
    case 'denominations': {
      requireOpen(control);
      const totalCents = countDenominations(command.items);
      const denominations = [...command.items].sort((a, b) => b.denominationCents - a.denominationCents);
      emit({ type: 'denominations_recorded', metadata: { totalCents } });
      return { ...control, denominations };
    }
    case 'close': {
      requireOpen(control);
      const differenceCents = command.countedCents - summary.expectedCents;
      const difference = Math.abs(differenceCents);
      if (difference >= thresholds.noteRequiredDifferenceCents && command.note.length < 3) {
        throw new DomainError(CLOSE_NOTE_MESSAGE);
      }
      const bankDeposit = command.bankDeposit ?? null;
      if (bankDeposit && bankDeposit.amountCents > command.countedCents) throw new DomainError(DEPOSIT_EXCEEDS_MESSAGE);
      const record: CashCloseRecord = {
        countedCents: command.countedCents,
        differenceCents,
        summary,
        note: command.note,
        requestedAt: ctx.at,
        requestedBy: actor,
        bankDeposit,
      };
      const needsApproval =
        difference >= thresholds.approvalRequiredDifferenceCents || (ctx.requireApproval && differenceCents !== 0);
      const metadata = { countedCents: command.countedCents, differenceCents };
      if (needsApproval && !isSupervisor(actor)) {
        emit({ type: 'close_requested', note: command.note, metadata });
        return { ...control, status: 'pending_review', pendingClose: record, approvalStatus: 'pending' };
      }
      emit({ type: 'session_closed', note: command.note, metadata });
      return {
        ...control,
        status: 'closed',
        closed: record,
        closedBy: actor,
        pendingClose: null,
        approvalStatus: needsApproval ? 'approved' : 'none',
      };
    }
    case 'decide': {
      requireSupervisor(actor);
      const pending = control.pendingClose;
      if (control.status !== 'pending_review' || !pending) throw new DomainError(NO_PENDING_CLOSE_MESSAGE);
      if (actor.role !== 'admin' && pending.requestedBy.id === actor.id) throw new DomainError(OWN_REQUEST_MESSAGE);
      if (command.decision === 'reject') {
        emit({ type: 'close_request_rejected', note: command.reason });
        return { ...control, status: 'open', pendingClose: null, approvalStatus: 'rejected' };
      }
      if (summaryText(pending.summary) !== summaryText(summary)) throw new DomainError(SUMMARY_CHANGED_MESSAGE);
      emit({ type: 'close_approved', note: command.reason, metadata: { requestedBy: pending.requestedBy.id } });
      emit({ type: 'session_closed', note: pending.note, metadata: { differenceCents: pending.differenceCents } });
      // The request is settled: a closed control keeps no pending close.
      return { ...control, status: 'closed', closed: pending, closedBy: actor, pendingClose: null, approvalStatus: 'approved' };
    }
    case 'reopen': {
      requireSupervisor(actor);
      if (control.status !== 'closed') throw new DomainError(REOPEN_CLOSED_ONLY_MESSAGE);
      if (actor.role !== 'admin' && ownClose(control, actor)) throw new DomainError(OWN_REOPEN_MESSAGE);
      emit({ type: 'session_reopened', note: command.reason });
      return { ...control, status: 'open', closed: null, pendingClose: null, closedBy: null, approvalStatus: 'none' };
    }
    case 'adjust': {
      requireSupervisor(actor);
      const closed = control.closed;
      if (control.status !== 'closed' || !closed) throw new DomainError(ADJUST_CLOSED_ONLY_MESSAGE);
      if (actor.role !== 'admin' && ownClose(control, actor)) throw new DomainError(OWN_ADJUST_MESSAGE);
      emit({
        type: 'close_adjusted',
        note: command.reason,
        metadata: {
          previousCountedCents: closed.countedCents,
          previousExpectedCents: closed.summary.expectedCents,
          countedCents: command.countedCents,
          expectedCents: command.expectedCents,
        },
      });
      return {
        ...control,
        closed: {
          ...closed,
          countedCents: command.countedCents,
          differenceCents: command.countedCents - command.expectedCents,
          summary: { ...closed.summary, expectedCents: command.expectedCents },
          note: command.reason,
        },
      };
    }
    case 'invalidate': {
      requireSupervisor(actor);
      if (control.status !== 'closed' || !control.closed) throw new DomainError(INVALIDATE_CLOSED_ONLY_MESSAGE);
      if (actor.role !== 'admin' && ownClose(control, actor)) throw new DomainError(OWN_INVALIDATE_MESSAGE);
      emit({ type: 'close_invalidated', note: command.reason });
      return { ...control, status: 'invalidated' };
    }
    case 'thresholds': {
      if (actor.role !== 'admin') throw new DomainError(THRESHOLDS_ADMIN_MESSAGE);
      const next = normaliseThresholds(command.thresholds);
      emit({ type: 'thresholds_updated', metadata: { ...next } });
      return { ...control, thresholds: next };
    }
  }
}
