import {
  cashControlSchema,
  DomainError,
  parseRecord,
  shiftMovementSchema,
  shiftSchema,
  type Actor,
  type CashCloseRecord,
  type CashControl,
  type Shift,
  type ShiftMovement,
  type WorkspaceSnapshot,
} from '../domain';
import { cashCommandSchema, type CashCommand } from './cashCommand';
import { applyCashCommand, newCashControl } from './cashControlMachine';
import type { LiveCashState } from './liveWorkspaceAdapter';
import { shiftCashSummary } from './shiftCashSummary';
import { cutText } from './textCut';
import { NOT_READY_TEXT, type WorkspaceTransactions } from './transaction';

export const SHIFT_ALREADY_OPEN_MESSAGE = 'Ya existe un turno abierto';
export const OPENING_AMOUNT_MESSAGE = 'Fondo inicial no válido';
export const SHIFT_NOT_THIS_REGISTER_MESSAGE = 'El turno no corresponde a esta caja';
export const VERIFY_PREVIOUS_SHIFT_MESSAGE = 'El estado del turno anterior debe verificarse en Quolvane antes de operar';
export const CLOSE_CURRENT_FIRST_MESSAGE = 'Cierra el turno actual antes de reabrir otro';
export const NO_OPEN_SHIFT_MESSAGE = 'No hay un turno abierto';
export const DEFAULT_DEPOSIT_REASON = 'Ingreso de efectivo';

const MOVEMENT_REASON_UNITS = 120;

function liveAdapter(ws: WorkspaceTransactions, draft: WorkspaceSnapshot) {
  if (draft.mode !== 'live') return null;
  if (!ws.live) throw new DomainError(NOT_READY_TEXT);
  return ws.live;
}

export function openShift(ws: WorkspaceTransactions, openingCents: number): Promise<Shift> {
  return ws.transact(async (draft) => {
    if (draft.currentShift) throw new DomainError(SHIFT_ALREADY_OPEN_MESSAGE);
    if (!Number.isSafeInteger(openingCents) || openingCents < 0) throw new DomainError(OPENING_AMOUNT_MESSAGE);
    const live = liveAdapter(ws, draft);
    const scope = draft.currentOrder.scope;
    const session = live ? await live.openShift(openingCents, scope) : null;
    const shift = parseRecord(shiftSchema, {
      id: crypto.randomUUID(),
      ...(session ? { remoteId: session.id } : {}),
      scope,
      openedAt: session?.openedAt ?? new Date().toISOString(),
      openingCents,
      movements: [],
      closedAt: null,
      countedCents: null,
    });
    return { next: { ...draft, currentShift: shift }, value: shift };
  });
}

/** The drawer movement a movement command leaves on its shift. */
function shiftMovement(command: Extract<CashCommand, { type: 'movement' }>, at: string): ShiftMovement {
  const reason = [command.reason || DEFAULT_DEPOSIT_REASON, command.reference].filter(Boolean).join(' · ');
  return parseRecord(shiftMovementSchema, {
    id: command.id,
    kind: command.movementType === 'withdraw' ? 'out' : 'in',
    amountCents: command.amountCents,
    reason: cutText(reason, MOVEMENT_REASON_UNITS),
    createdAt: at,
  });
}

/** The local control rebuilt on the service's answer, which wins over the local result. */
function withServiceState(before: CashControl, applied: CashControl, state: LiveCashState, actor: Actor): CashControl {
  let record: CashCloseRecord | null = applied.closed ?? applied.pendingClose ?? before.pendingClose ?? before.closed;
  if (record) {
    const countedCents = state.countedCents ?? record.countedCents;
    const expectedCents = state.expectedCents ?? state.summary.expectedCents;
    record = {
      ...record,
      countedCents,
      summary: { ...state.summary, expectedCents },
      differenceCents: countedCents - expectedCents,
    };
  }
  const status = state.status;
  return parseRecord(cashControlSchema, {
    ...applied,
    status,
    approvalStatus: state.approvalStatus,
    pendingClose: status === 'pending_review' ? record : null,
    closed: status === 'closed' || status === 'invalidated' ? record : null,
    closedBy: status === 'closed' ? actor : null,
  });
}

function withControl(controls: WorkspaceSnapshot['cashControls'], shiftId: string, control: CashControl) {
  const next: WorkspaceSnapshot['cashControls'] = {};
  for (const [key, value] of Object.entries(controls)) {
    Object.defineProperty(next, key, { value, enumerable: true, writable: true, configurable: true });
  }
  Object.defineProperty(next, shiftId, { value: control, enumerable: true, writable: true, configurable: true });
  return next;
}

/** Applies one cash command to a shift of this register; in live mode the service's answer wins. */
export function cashCommand(ws: WorkspaceTransactions, input: unknown): Promise<CashControl> {
  return ws.transact(async (draft) => {
    const command = parseRecord(cashCommandSchema, input);
    const isCurrent = draft.currentShift?.id === command.shiftId;
    const shift = isCurrent ? draft.currentShift : draft.closedShifts.find((item) => item.id === command.shiftId);
    const register = draft.currentOrder.scope;
    if (!shift || shift.scope.registerId !== register.registerId || shift.scope.branchId !== register.branchId) {
      throw new DomainError(SHIFT_NOT_THIS_REGISTER_MESSAGE);
    }
    const live = liveAdapter(ws, draft);
    if (live && !isCurrent && shift.closedAt === null) throw new DomainError(VERIFY_PREVIOUS_SHIFT_MESSAGE);

    const stored = Object.hasOwn(draft.cashControls, shift.id) ? draft.cashControls[shift.id] : undefined;
    const before = stored ? parseRecord(cashControlSchema, stored) : newCashControl(shift.id, draft.settings.cash);
    if (before.processedCommandIds.includes(command.id)) return { next: draft, value: before };
    if (command.type === 'reopen' && draft.currentShift && !isCurrent) throw new DomainError(CLOSE_CURRENT_FIRST_MESSAGE);

    const actor = live ? live.actor() : draft.actor;
    const summary = live ? await live.cashSummary(shift) : shiftCashSummary(draft, shift.id);
    const at = new Date().toISOString();
    const applied = applyCashCommand(before, command, { actor, summary, at, shiftId: shift.id, thresholds: draft.settings.cash });
    // Checked before the service hears of it: a movement the shift cannot record must not reach the drawer's audit.
    const movement = command.type === 'movement' ? shiftMovement(command, at) : null;

    let control = applied;
    let state: LiveCashState | null = null;
    if (live) {
      state = await live.cashCommand(shift, command, summary, applied.pendingClose?.bankDeposit ?? null);
      control = withServiceState(before, applied, state, actor);
    }

    let copy: Shift = { ...shift };
    if (state) copy.openingCents = state.openingCents;
    else if (command.type === 'opening') copy.openingCents = command.amountCents;
    if (movement) copy.movements = [...shift.movements, movement];

    let next: WorkspaceSnapshot = { ...draft, cashControls: withControl(draft.cashControls, shift.id, control) };
    const others = draft.closedShifts.filter((item) => item.id !== shift.id);
    if (control.status === 'closed' || control.status === 'invalidated') {
      copy = {
        ...copy,
        closedAt: state?.closedAt ?? shift.closedAt ?? at,
        countedCents: control.closed?.countedCents ?? shift.countedCents,
      };
      next = { ...next, closedShifts: [parseRecord(shiftSchema, copy), ...others], currentShift: isCurrent ? null : draft.currentShift };
    } else {
      copy = { ...copy, closedAt: null, countedCents: null };
      next = { ...next, currentShift: parseRecord(shiftSchema, copy), closedShifts: others };
    }
    // Without the service the workspace's settings are where thresholds live: the next command reads them.
    if (!live && command.type === 'thresholds') next = { ...next, settings: { ...draft.settings, cash: control.thresholds } };
    return { next, value: control };
  });
}

export function movement(ws: WorkspaceTransactions, kind: 'in' | 'out', amountCents: number, reason: string): Promise<CashControl> {
  const shift = ws.store.getState().snapshot?.currentShift;
  if (!shift) return Promise.reject(new DomainError(NO_OPEN_SHIFT_MESSAGE));
  return cashCommand(ws, {
    id: crypto.randomUUID(),
    shiftId: shift.id,
    type: 'movement',
    movementType: kind === 'in' ? 'deposit' : 'withdraw',
    amountCents,
    reason,
    reference: '',
  });
}

export function closeShift(ws: WorkspaceTransactions, countedCents: number): Promise<CashControl> {
  const shift = ws.store.getState().snapshot?.currentShift;
  if (!shift) return Promise.reject(new DomainError(NO_OPEN_SHIFT_MESSAGE));
  return cashCommand(ws, { id: crypto.randomUUID(), shiftId: shift.id, type: 'close', countedCents, note: '' });
}
