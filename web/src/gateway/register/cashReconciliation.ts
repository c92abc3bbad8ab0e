// Settling a cash command whose reply was lost: the operator picks the service's audit event that proves
// it, and the command is resolved only when that event matches it in type, figures, operator and time.
import { z } from 'zod';
import type { CashActor, Shift } from '../../domain';
import type { cashCommandSchema } from '../../workspace';
import { QuolvaneApiError } from '../../service/apiError';
import { MAX_HISTORY_LIMIT } from '../../service/calls/registerSessions';
import type { OfflineScope } from '../../service/offlineScope';
import type { Outbox, OutboxOperation } from '../../service/outbox';
import type { ServiceClient } from '../../service/serviceClient';
import { DEFAULT_SERVICE_TIMEOUT_MS } from '../../service/transport';
import type { CashSessionState } from './cashSessionRecords';

type CashCommand = z.output<typeof cashCommandSchema>;

/** What a reconciliation needs of the cash gateway, which passes itself in. */
export interface CashReconciliationContext {
  readonly client: Pick<ServiceClient, 'sessionHistory'>;
  /** Milliseconds since the Unix epoch. */
  readonly now: () => number;
  owner(): OfflineScope;
  outbox(owner?: OfflineScope): Outbox;
  assertOwner(started: OfflineScope): void;
  shiftCheck(owner: OfflineScope, shift: Shift): string;
  currentShift(): Promise<Shift | null>;
  loadState(shift: Shift): Promise<CashSessionState>;
}

export const NOT_PENDING_MESSAGE = 'La solicitud ya no está pendiente de conciliación.';
export const NO_SHIFT_FOR_AUDIT_MESSAGE = 'No se encontró un turno abierto para revisar esta apertura.';
export const INVALID_AUDIT_MESSAGE = 'El servidor no devolvió una auditoría válida.';
export const OTHER_ACCOUNT_MESSAGE = 'La conciliación debe realizarse desde la cuenta de esta operación.';
export const NO_PENDING_COMMAND_MESSAGE = 'No hay una solicitud de caja pendiente con esa clave.';
export const NO_SHIFT_FOR_OPENING_MESSAGE = 'No se encontró un turno abierto que permita confirmar esta apertura.';
export const THRESHOLDS_NOT_RECONCILED_MESSAGE =
  'Los ajustes de caja se verifican en su configuración y no se concilian como movimientos monetarios.';
export const OTHER_OPERATOR_MESSAGE = 'El evento seleccionado no corresponde al operador de esta solicitud.';
export const OPENING_NOT_CONFIRMED_MESSAGE = 'El evento no confirma esta apertura.';
export const OTHER_TYPE_MESSAGE = 'El evento no confirma el tipo de operación pendiente.';
export const MOVEMENT_MISMATCH_MESSAGE = 'El movimiento no coincide en tipo, importe o referencia.';
export const MOVEMENT_REASON_MISMATCH_MESSAGE = 'El motivo del movimiento no coincide con la solicitud.';
export const OPENING_AMOUNT_MISMATCH_MESSAGE = 'El fondo inicial del evento no coincide.';
export const COUNT_MISMATCH_MESSAGE = 'El total del conteo no coincide.';
export const NOT_A_REJECTION_MESSAGE = 'El evento no corresponde a un rechazo de cierre.';
export const NOT_AN_APPROVAL_MESSAGE = 'El evento no corresponde a una aprobación de cierre.';
export const EVENT_TIME_MESSAGE = 'La fecha del evento no corresponde a esta solicitud pendiente.';
export const CLOSE_MISMATCH_MESSAGE = 'El cierre del servidor no coincide con el conteo solicitado.';
export const ADJUST_MISMATCH_MESSAGE = 'Los importes ajustados no coinciden con el servidor.';
export const DECISION_MISMATCH_MESSAGE = 'La decisión del servidor no coincide.';
export const DEADLINE_NOT_PASSED_MESSAGE = 'La solicitud todavía puede recibir respuesta. Espera antes de marcarla como no enviada.';
export const EVENT_FOUND_MESSAGE = 'La auditoría contiene un evento que confirma esta solicitud. Concíliala con ese evento.';

/** How far an event may lie before the operation was journaled, or after now. */
export const EVENT_WINDOW_MS = 300_000;

const ACCEPTED_EVENTS: Record<Exclude<CashCommand['type'], 'thresholds'>, readonly string[]> = {
  opening: ['opening_cash_captured'],
  movement: ['movement_created'],
  denominations: ['denominations_recorded'],
  close: ['close_requested', 'session_closed'],
  decide: ['close_approved', 'close_request_rejected', 'session_closed'],
  reopen: ['session_reopened'],
  adjust: ['close_adjusted'],
  invalidate: ['close_invalidated'],
};

const auditEventSchema = z.looseObject({
  documentId: z.string(),
  event_type: z.string().optional(),
  event_at: z.string().nullish(),
  createdAt: z.string().nullish(),
  actor: z.looseObject({ id: z.union([z.string(), z.number()]) }).nullish(),
  note: z.string().nullish(),
  metadata_json: z.record(z.string(), z.unknown()).nullish(),
});
export type CashAuditEvent = z.output<typeof auditEventSchema>;

export interface CashAudit {
  sessionId: string;
  events: CashAuditEvent[];
}

const refuse = (message: string, status = 409) => new QuolvaneApiError(message, status);

/** The pending command: either the opening of a shift or a command of a stored shift. */
type Pending =
  | { kind: 'open'; operation: OutboxOperation; amountCents: number }
  | { kind: 'command'; operation: OutboxOperation; shift: Shift; command: CashCommand };

async function pendingCommand(gateway: CashReconciliationContext, key: string, missing: string): Promise<Pending> {
  const operation = (await gateway.outbox().view()).operation(key);
  if (operation?.kind !== 'CASH_COMMAND' || operation.status !== 'conflict') throw refuse(missing);
  const { payload } = operation;
  if (payload.action === 'open') return { kind: 'open', operation, amountCents: payload.amountCents as number };
  return { kind: 'command', operation, shift: payload.shift as Shift, command: payload.command as CashCommand };
}

async function shiftOf(gateway: CashReconciliationContext, pending: Pending, noShift: string): Promise<Shift> {
  if (pending.kind === 'command') return pending.shift;
  const shift = await gateway.currentShift();
  if (shift === null) throw refuse(noShift);
  return shift;
}

async function history(gateway: CashReconciliationContext, sessionId: string): Promise<CashAuditEvent[]> {
  const reply: Record<string, unknown> = await gateway.client.sessionHistory(sessionId, MAX_HISTORY_LIMIT);
  if (!Array.isArray(reply.data)) throw refuse(INVALID_AUDIT_MESSAGE, 502);
  return reply.data.flatMap((entry) => {
    const parsed = auditEventSchema.safeParse(entry);
    return parsed.success ? [parsed.data] : [];
  });
}

export async function cashAudit(gateway: CashReconciliationContext, key: string): Promise<CashAudit> {
  const pending = await pendingCommand(gateway, key, NOT_PENDING_MESSAGE);
  const shift = await shiftOf(gateway, pending, NO_SHIFT_FOR_AUDIT_MESSAGE);
  const sessionId = gateway.shiftCheck(gateway.owner(), shift);
  return { sessionId, events: await history(gateway, sessionId) };
}

const metadataOf = (event: CashAuditEvent) => event.metadata_json ?? {};
const text = (value: unknown) => (value === undefined || value === null ? '' : String(value));

/** Why the event does not prove the pending command, or null when it does (the session's figures aside). */
function eventMismatch(pending: Pending, event: CashAuditEvent, ownerUserId: string, now: number): string | null {
  if (event.actor === null || event.actor === undefined || String(event.actor.id) !== ownerUserId) return OTHER_OPERATOR_MESSAGE;
  const type = event.event_type ?? '';
  const metadata = metadataOf(event);
  if (pending.kind === 'open') {
    if (type !== 'session_opened' || metadata.openingCashCents !== pending.amountCents) return OPENING_NOT_CONFIRMED_MESSAGE;
  } else {
    const { command } = pending;
    if (command.type === 'thresholds') return THRESHOLDS_NOT_RECONCILED_MESSAGE;
    if (!ACCEPTED_EVENTS[command.type].includes(type)) return OTHER_TYPE_MESSAGE;
    const mismatch = commandMismatch(command, type, metadata, event.note ?? '');
    if (mismatch) return mismatch;
  }
  const at = Date.parse(event.event_at ?? event.createdAt ?? '');
  const enqueued = Date.parse(pending.operation.createdAt);
  if (Number.isNaN(at) || at < enqueued - EVENT_WINDOW_MS || at > now + EVENT_WINDOW_MS) return EVENT_TIME_MESSAGE;
  return null;
}

function commandMismatch(command: CashCommand, type: string, metadata: Record<string, unknown>, note: string): string | null {
  switch (command.type) {
    case 'movement': {
      const same =
        metadata.movement_type === command.movementType &&
        metadata.amount_cents === command.amountCents &&
        text(metadata.reference) === command.reference;
      if (!same) return MOVEMENT_MISMATCH_MESSAGE;
      return command.reason !== '' && note !== command.reason ? MOVEMENT_REASON_MISMATCH_MESSAGE : null;
    }
    case 'opening':
      return metadata.amount_cents === command.amountCents ? null : OPENING_AMOUNT_MISMATCH_MESSAGE;
    case 'denominations': {
      const total = command.items.reduce((sum, item) => sum + item.denominationCents * item.quantity, 0);
      return metadata.totalCountedCents === total ? null : COUNT_MISMATCH_MESSAGE;
    }
    case 'decide':
      if (command.decision === 'reject' && type !== 'close_request_rejected') return NOT_A_REJECTION_MESSAGE;
      if (command.decision === 'approve' && type === 'close_request_rejected') return NOT_AN_APPROVAL_MESSAGE;
      return null;
    default:
      return null;
  }
}

/** Whether the session as the service now keeps it agrees with the command. */
function stateMismatch(command: CashCommand, state: CashSessionState): string | null {
  if (command.type === 'close' && state.countedCents !== command.countedCents) return CLOSE_MISMATCH_MESSAGE;
  if (command.type === 'adjust' && (state.countedCents !== command.countedCents || state.expectedCents !== command.expectedCents)) {
    return ADJUST_MISMATCH_MESSAGE;
  }
  if (command.type === 'decide' && state.approvalStatus !== (command.decision === 'approve' ? 'approved' : 'rejected')) {
    return DECISION_MISMATCH_MESSAGE;
  }
  return null;
}

export async function reconcileCashCommand(
  gateway: CashReconciliationContext,
  key: string,
  actor: CashActor,
  eventId: string,
): Promise<CashSessionState> {
  const owner = gateway.owner();
  if (actor.id !== owner.userId) throw refuse(OTHER_ACCOUNT_MESSAGE, 403);
  const pending = await pendingCommand(gateway, key, NO_PENDING_COMMAND_MESSAGE);
  const shift = await shiftOf(gateway, pending, NO_SHIFT_FOR_OPENING_MESSAGE);
  if (pending.kind === 'command' && pending.command.type === 'thresholds') throw refuse(THRESHOLDS_NOT_RECONCILED_MESSAGE);
  const sessionId = gateway.shiftCheck(owner, shift);
  const event = (await history(gateway, sessionId)).find((candidate) => candidate.documentId === eventId);
  if (!event) throw refuse(OTHER_OPERATOR_MESSAGE);
  const mismatch = eventMismatch(pending, event, owner.userId, gateway.now());
  if (mismatch) throw refuse(mismatch);
  const state = await gateway.loadState(shift);
  const stateProblem = pending.kind === 'command' ? stateMismatch(pending.command, state) : null;
  if (stateProblem) throw refuse(stateProblem);
  gateway.assertOwner(owner);
  await gateway.outbox(owner).resolve(key, { response: { data: state.session }, reconciledEventId: event.documentId });
  return state;
}

/**
 * Lets an uncertain command be sent again under its key, once its request can no longer be answered and
 * a fresh audit holds no event that would prove it.
 */
export async function releaseUnsentCashCommand(gateway: CashReconciliationContext, key: string, actor: CashActor): Promise<void> {
  const owner = gateway.owner();
  if (actor.id !== owner.userId) throw refuse(OTHER_ACCOUNT_MESSAGE, 403);
  const pending = await pendingCommand(gateway, key, NO_PENDING_COMMAND_MESSAGE);
  if (gateway.now() - Date.parse(pending.operation.createdAt) <= DEFAULT_SERVICE_TIMEOUT_MS) throw refuse(DEADLINE_NOT_PASSED_MESSAGE);
  const shift = await shiftOf(gateway, pending, NO_SHIFT_FOR_OPENING_MESSAGE);
  const events = await history(gateway, gateway.shiftCheck(owner, shift));
  if (events.some((event) => eventMismatch(pending, event, owner.userId, gateway.now()) === null)) throw refuse(EVENT_FOUND_MESSAGE);
  gateway.assertOwner(owner);
  await gateway.outbox(owner).recordFailure(key, CASH_RELEASED_MESSAGE);
}

const CASH_RELEASED_MESSAGE = 'Sin evento en la auditoría tras el plazo de respuesta; se puede enviar de nuevo.';
