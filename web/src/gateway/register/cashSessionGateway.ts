// The register's shift in a live session: its register session at the service, mapped into the
// workspace's shift and cash control, and the cash commands sent through the scope's outbox so that
// none is ever sent twice.
import {
  centsSchema,
  parseRecord,
  type CashActor,
  type CashControl,
  type CashSummary,
  type OrderScope,
  type Shift,
} from '../../domain';
import type { z } from 'zod';
import { cashCommandSchema, countDenominations } from '../../workspace';
import type { ScopedStorage } from '../../persistence';
import { QuolvaneApiError, apiError } from '../../service/apiError';
import { movementBodySchema } from '../../service/calls/registerSessions';
import { offlineScopeKey, offlineScopeSchema, type OfflineScope } from '../../service/offlineScope';
import { outboxFor, type Outbox, type OutboxOperation } from '../../service/outbox';
import type { ServiceClient } from '../../service/serviceClient';
import { reconcileCashCommand, cashAudit, type CashAudit } from './cashReconciliation';
import { DEFAULT_REGISTER_NAME } from '../core/gatewayContext';
import {
  cashSessionStatus,
  isObject,
  liveSummarySchema,
  parseCashSession,
  parseCashThresholds,
  relationDocumentId,
  sessionFigures,
  toCashControl,
  zonedDayKey,
  type CashSessionState,
  type ServerCashSession,
} from './cashSessionRecords';

export const CASH_SIGN_IN_MESSAGE = 'Inicia sesión y selecciona una caja para consultar su estado real.';
export const CASH_SCOPE_CHANGED_MESSAGE = 'La cuenta, sucursal o caja cambió.';
export const SHIFT_SCOPE_MISMATCH_MESSAGE = 'El turno no corresponde a la caja y sucursal seleccionadas.';
export const SESSION_SCOPE_MISMATCH_MESSAGE = 'La respuesta de caja pertenece a otra sucursal o registro.';
export const INVALID_CASH_SUMMARY_MESSAGE = 'El resumen no corresponde a una sesión de caja.';
export const CASH_SESSION_CHANGED_MESSAGE = 'La sesión solicitada ya no coincide con la caja. Actualiza antes de continuar.';
export const CASH_BLOCKED_MESSAGE =
  'Hay una operación de caja con resultado pendiente. Revisa y concilia su auditoría antes de registrar nuevos movimientos o aperturas.';
export const CASH_KEY_REUSED_MESSAGE = 'La clave de caja ya identifica otra solicitud.';
export const CASH_ALREADY_SENT_MESSAGE =
  'Esta solicitud ya fue enviada y su resultado es incierto. Confirma el evento del servidor antes de volver a operar.';
export const CASH_PREPARED_MESSAGE = 'Solicitud preparada para envío; requiere conciliación si no se recibe respuesta.';
export const CASH_UNCONFIRMED_MESSAGE =
  'No se pudo confirmar el resultado de la solicitud de caja. No se reenviará automáticamente. Revisa la auditoría del servidor.';
export const OPENING_SCOPE_MISMATCH_MESSAGE = 'La apertura corresponde a otra caja.';
export const SHIFT_ALREADY_OPEN_MESSAGE = 'Esta caja ya tiene un turno abierto. Actualiza su estado antes de continuar.';

const OPEN_KEY_PREFIX = 'cash:open:';
const COMMAND_KEY_PREFIX = 'cash:';
const CASH_SECTION = 'cash';
// Statuses of a refusal that proves the command did not take effect: it may be sent again.
const DEFINITE_STATUSES: ReadonlySet<number> = new Set([400, 401, 403, 404, 409, 422]);
const CENTS_PER_PESO = 100;

export interface CashSessionGatewayOptions {
  /** Milliseconds since the Unix epoch. */
  now?: () => number;
}

export interface OpenedShift {
  id: string;
  openedAt: string;
  openingCents: number;
  session: ServerCashSession;
}

interface CommandPayload {
  action: 'command';
  shift: Shift;
  command: CashCommand;
}

type CashCommand = z.output<typeof cashCommandSchema>;

/** A refusal that leaves the command unsent: anything but a change of scope under one of these statuses. */
function isDefiniteRefusal(failure: unknown): boolean {
  return failure instanceof QuolvaneApiError && DEFINITE_STATUSES.has(failure.status) && failure.code !== 'SCOPE_CHANGED';
}

/** The session a reply holds as its `data`, or undefined. */
function sessionOfReply(reply: unknown): ServerCashSession | undefined {
  const data = isObject(reply) ? reply.data : undefined;
  return isObject(data) && typeof data.session_status === 'string' ? parseCashSession(data) : undefined;
}

export class CashSessionGateway {
  readonly client: ServiceClient;
  readonly now: () => number;
  private readonly storage: ScopedStorage;
  // The local shift id of each (scope key, session document id), made the first time it is mapped.
  private readonly shiftIds = new Map<string, string>();
  // Replies received in this page, by (scope key, command key): a repeat finishes without a second send.
  private readonly responses = new Map<string, unknown>();
  // Writes in flight by (scope key, command key), with the JSON text of their payload.
  private readonly running = new Map<string, { payload: string; flight: Promise<unknown> }>();

  constructor(client: ServiceClient, storage: ScopedStorage, options: CashSessionGatewayOptions = {}) {
    this.client = client;
    this.storage = storage;
    this.now = options.now ?? Date.now;
  }

  owner(): OfflineScope {
    const state = this.client.store.getState();
    const { scope, context } = state;
    if (state.status !== 'connected' || !scope?.registerId || !context?.hasPOSAccess) {
      throw new QuolvaneApiError(CASH_SIGN_IN_MESSAGE, 401);
    }
    return parseRecord(offlineScopeSchema, {
      tenantId: scope.tenantId,
      branchId: scope.branchId,
      registerId: scope.registerId,
      userId: String(context.user.id),
      deviceId: this.client.deviceId,
    });
  }

  outbox(owner: OfflineScope = this.owner()): Outbox {
    return outboxFor(this.storage, owner, { now: this.now });
  }

  /** Fails unless the session still has the owner taken at the start. */
  assertOwner(started: OfflineScope): void {
    let current: string;
    try {
      current = offlineScopeKey(this.owner());
    } catch {
      throw apiError('SCOPE_CHANGED', CASH_SCOPE_CHANGED_MESSAGE);
    }
    if (current !== offlineScopeKey(started)) throw apiError('SCOPE_CHANGED', CASH_SCOPE_CHANGED_MESSAGE);
  }

  /** The session document id of a shift of the owner's register; a command must name the shift. */
  shiftCheck(owner: OfflineScope, shift: Shift, command?: { shiftId: string }): string {
    const matches =
      shift.remoteId !== undefined &&
      shift.scope.branchId === owner.branchId &&
      shift.scope.registerId === owner.registerId &&
      (command === undefined || command.shiftId === shift.id);
    if (!matches) throw apiError('CASH_SCOPE_MISMATCH', SHIFT_SCOPE_MISMATCH_MESSAGE);
    return shift.remoteId as string;
  }

  sessionScopeCheck(owner: OfflineScope, session: ServerCashSession): void {
    const branchId = relationDocumentId(session.branch);
    const registerId = relationDocumentId(session.register);
    if ((branchId !== undefined && branchId !== owner.branchId) || (registerId !== undefined && registerId !== owner.registerId)) {
      throw apiError('CASH_SCOPE_MISMATCH', SESSION_SCOPE_MISMATCH_MESSAGE);
    }
  }

  localShiftId(owner: OfflineScope, sessionId: string): string {
    const key = JSON.stringify([offlineScopeKey(owner), sessionId]);
    let id = this.shiftIds.get(key);
    if (id === undefined) {
      id = crypto.randomUUID();
      this.shiftIds.set(key, id);
    }
    return id;
  }

  private async readCurrent(): Promise<ServerCashSession | null> {
    const reply = await this.client.currentSession();
    return reply.data === null ? null : parseCashSession(reply.data);
  }

  async currentShift(): Promise<Shift | null> {
    const owner = this.owner();
    const session = await this.readCurrent();
    this.assertOwner(owner);
    if (session === null) return null;
    this.sessionScopeCheck(owner, session);
    return this.mapShift(owner, session);
  }

  private mapShift(owner: OfflineScope, session: ServerCashSession): Shift {
    const state = this.client.store.getState();
    const register = state.registers.find((candidate) => candidate.documentId === owner.registerId);
    const closed = session.session_status !== 'open';
    return {
      id: this.localShiftId(owner, session.documentId),
      remoteId: session.documentId,
      scope: {
        branchId: owner.branchId,
        branchName: state.scope?.branchName ?? '',
        registerId: owner.registerId,
        registerName: register?.name || DEFAULT_REGISTER_NAME,
      },
      openedAt: new Date(session.opened_at).toISOString(),
      openingCents: session.opening_cash_cents,
      movements: [],
      closedAt: closed && session.closed_at ? new Date(session.closed_at).toISOString() : null,
      countedCents: session.counted_cash_cents ?? null,
    };
  }

  async currentCashControl(shift: Shift, actor: CashActor, existing?: CashControl | null): Promise<CashControl> {
    return toCashControl(await this.loadState(shift), shift, actor, existing);
  }

  async summary(shift: Shift): Promise<CashSummary> {
    return (await this.loadState(shift)).summary;
  }

  async loadState(shift: Shift, known?: unknown): Promise<CashSessionState> {
    const owner = this.owner();
    const sessionId = this.shiftCheck(owner, shift);
    const knownSession = isObject(known) && known.documentId === sessionId ? parseCashSession(known) : undefined;
    const [sales, configuration, current] = await Promise.all([
      this.client.sessionSales(sessionId),
      this.client.configuration(CASH_SECTION),
      knownSession ? Promise.resolve(knownSession) : this.readCurrent(),
    ]);
    this.assertOwner(owner);
    const { timezone, scope } = sales.meta;
    if (typeof timezone !== 'string' || scope !== 'session') throw apiError('INVALID_CASH_SUMMARY', INVALID_CASH_SUMMARY_MESSAGE);
    let raw: unknown = current;
    if (current === null || current.documentId !== sessionId) {
      const day = zonedDayKey(shift.closedAt ?? this.now(), timezone);
      raw = (await this.client.closedSession(day, owner.registerId)).data;
      this.assertOwner(owner);
    }
    if (raw === null || raw === undefined) throw apiError('CASH_SESSION_CHANGED', CASH_SESSION_CHANGED_MESSAGE);
    const session = parseCashSession(raw);
    if (session.documentId !== sessionId) throw apiError('CASH_SESSION_CHANGED', CASH_SESSION_CHANGED_MESSAGE);
    this.sessionScopeCheck(owner, session);
    const status = cashSessionStatus(session);
    const live = parseRecord(liveSummarySchema, sales.data);
    const figures = sessionFigures(session, status, live);
    const pendingClose = status === 'pending_review' && isObject(session.pending_close_payload_json) ? session.pending_close_payload_json : null;
    return {
      session,
      summary: figures.summary,
      status,
      closedAt: (status === 'closed' || status === 'invalidated') && session.closed_at ? new Date(session.closed_at).toISOString() : null,
      countedCents: figures.countedCents,
      expectedCents: figures.expectedCents,
      openingCents: session.opening_cash_cents,
      approvalStatus: session.approval_status ?? 'none',
      pendingClose,
      thresholds: parseCashThresholds(configuration.values),
      summarySource: figures.source,
      timezone,
    };
  }

  /** The scope's cash commands whose outcome is unknown. */
  async uncertainCommands(): Promise<OutboxOperation[]> {
    return (await this.outbox().view()).unsettled().filter((operation) => operation.kind === 'CASH_COMMAND' && operation.status === 'conflict');
  }

  /** Refuses every cash write while a command other than `except` waits for reconciliation. */
  private async assertNoUncertainty(outbox: Outbox, except?: string): Promise<void> {
    const blocked = (await outbox.view()).unsettled().some(
      (operation) => operation.kind === 'CASH_COMMAND' && operation.status === 'conflict' && operation.idempotencyKey !== except,
    );
    if (blocked) throw apiError('CASH_RECONCILIATION_REQUIRED', CASH_BLOCKED_MESSAGE);
  }

  /** A cash write journaled in the outbox: sent at most once; a repeat joins it or answers from the journal. */
  private journalWrite(owner: OfflineScope, key: string, payload: Record<string, unknown>, send: () => Promise<unknown>): Promise<unknown> {
    const flightKey = JSON.stringify([offlineScopeKey(owner), key]);
    const text = JSON.stringify(payload);
    const running = this.running.get(flightKey);
    if (running) {
      if (running.payload !== text) return Promise.reject(apiError('CASH_KEY_REUSED', CASH_KEY_REUSED_MESSAGE));
      return running.flight;
    }
    const flight = this.runJournalWrite(owner, flightKey, key, payload, send).finally(() => this.running.delete(flightKey));
    this.running.set(flightKey, { payload: text, flight });
    return flight;
  }

  private async runJournalWrite(
    owner: OfflineScope,
    flightKey: string,
    key: string,
    payload: Record<string, unknown>,
    send: () => Promise<unknown>,
  ): Promise<unknown> {
    const outbox = this.outbox(owner);
    const operation = await outbox.enqueue('CASH_COMMAND', payload, key);
    await this.assertNoUncertainty(outbox, key);
    if (operation.status === 'synced') return isObject(operation.result) ? operation.result.response : null;
    if (this.responses.has(flightKey)) {
      const response = this.responses.get(flightKey);
      await outbox.resolve(key, { response });
      return response;
    }
    if (operation.status === 'conflict') throw apiError('CASH_RECONCILIATION_REQUIRED', CASH_ALREADY_SENT_MESSAGE);
    // What can fail before the request leaves fails here, and the command stays sendable.
    try {
      this.client.requireScope(true);
    } catch (failure) {
      await outbox.recordFailure(key, failure instanceof Error ? failure.message : CASH_UNCONFIRMED_MESSAGE);
      throw failure;
    }
    await outbox.recordUncertain(key, CASH_PREPARED_MESSAGE);
    this.assertOwner(owner);
    let response: unknown;
    try {
      response = await send();
    } catch (failure) {
      if (isDefiniteRefusal(failure)) {
        await outbox.recordFailure(key, (failure as Error).message);
        throw failure;
      }
      throw apiError('CASH_RECONCILIATION_REQUIRED', CASH_UNCONFIRMED_MESSAGE);
    }
    this.responses.set(flightKey, response);
    await outbox.resolve(key, { response });
    return response;
  }

  async openShift(amountCents: number, scope: OrderScope): Promise<OpenedShift> {
    const owner = this.owner();
    const amount = parseRecord(centsSchema, amountCents);
    if (scope.branchId !== owner.branchId || scope.registerId !== owner.registerId) {
      throw apiError('CASH_SCOPE_MISMATCH', OPENING_SCOPE_MISMATCH_MESSAGE);
    }
    const outbox = this.outbox(owner);
    const openings = (await outbox.view()).unsettled().filter(
      (operation) => operation.kind === 'CASH_COMMAND' && operation.payload.action === 'open',
    );
    for (const opening of openings) {
      const flightKey = JSON.stringify([offlineScopeKey(owner), opening.idempotencyKey]);
      if (opening.status === 'conflict' && this.responses.has(flightKey)) {
        await outbox.resolve(opening.idempotencyKey, { response: this.responses.get(flightKey) });
      }
    }
    await this.assertNoUncertainty(outbox);
    const current = await this.readCurrent();
    this.assertOwner(owner);
    if (current !== null && current.session_status === 'open') {
      const synced = (await outbox.view()).operationsOfKind('CASH_COMMAND').some(
        (operation) =>
          operation.payload.action === 'open' &&
          operation.status === 'synced' &&
          sessionOfReply(isObject(operation.result) ? operation.result.response : null)?.documentId === current.documentId,
      );
      if (!synced) throw apiError('SHIFT_ALREADY_OPEN', SHIFT_ALREADY_OPEN_MESSAGE);
      return this.opened(owner, current);
    }
    const key = OPEN_KEY_PREFIX + crypto.randomUUID();
    const reply = await this.journalWrite(owner, key, { action: 'open', amountCents: amount, scope }, () =>
      this.client.openSession(amount),
    );
    const session = sessionOfReply(reply);
    if (!session) throw apiError('INVALID_CASH_SESSION', 'La sesión de caja recibida está incompleta. Actualiza antes de operar.');
    this.assertOwner(owner);
    this.sessionScopeCheck(owner, session);
    return this.opened(owner, session);
  }

  private opened(owner: OfflineScope, session: ServerCashSession): OpenedShift {
    return {
      id: this.localShiftId(owner, session.documentId),
      openedAt: new Date(session.opened_at).toISOString(),
      openingCents: session.opening_cash_cents,
      session,
    };
  }

  /** Sends one cash command of the shift and answers the session's state after it. */
  async execute(
    shift: Shift,
    commandInput: unknown,
    _summary?: CashSummary,
    bankDeposit?: { amountCents: number; date: string; reference: string; note: string } | null,
  ): Promise<CashSessionState> {
    const owner = this.owner();
    const command = parseRecord(cashCommandSchema, commandInput);
    const sessionId = this.shiftCheck(owner, shift, command);
    if (command.type === 'denominations') countDenominations(command.items);
    if (command.type === 'movement') {
      // Checked as the service checks it, before anything is journaled.
      parseRecord(movementBodySchema, {
        movement_type: command.movementType,
        amount_cents: command.amountCents,
        reason: command.reason,
        reference: command.reference,
      });
    }
    if (command.type === 'thresholds') {
      const thresholds = parseCashThresholds(command.thresholds);
      await this.assertNoUncertainty(this.outbox(owner));
      await this.client.saveConfiguration(CASH_SECTION, thresholds);
      this.assertOwner(owner);
      return this.loadState(shift);
    }
    const key = COMMAND_KEY_PREFIX + command.id;
    const known = this.responses.get(JSON.stringify([offlineScopeKey(owner), key]));
    const before = await this.loadState(shift, sessionOfReply(known));
    const day = zonedDayKey(this.now(), before.timezone);
    const payload: CommandPayload = { action: 'command', shift, command };
    const response = await this.journalWrite(owner, key, payload as unknown as Record<string, unknown>, () =>
      this.send(owner, sessionId, command, before, day, bankDeposit ?? null),
    );
    const after = await this.loadState(shift, sessionOfReply(response)?.documentId === sessionId ? sessionOfReply(response) : undefined);
    this.assertOwner(owner);
    return after;
  }

  private async send(
    owner: OfflineScope,
    sessionId: string,
    command: CashCommand,
    before: CashSessionState,
    day: string,
    bankDeposit: { amountCents: number; date: string; reference: string; note: string } | null,
  ): Promise<unknown> {
    const deposit = bankDeposit && {
      amount_cents: bankDeposit.amountCents,
      date: bankDeposit.date,
      reference: bankDeposit.reference,
      note: bankDeposit.note,
    };
    const client = this.client;
    switch (command.type) {
      case 'opening':
        await client.saveOpeningCash(command.amountCents, day, owner.registerId);
        return null;
      case 'movement':
        return client.createMovement(sessionId, command.movementType, command.amountCents, command.reason, command.reference);
      case 'denominations': {
        const items = command.items.map((item) => ({ denom: item.denominationCents / CENTS_PER_PESO, qty: item.quantity }));
        return client.saveDenominations(sessionId, items);
      }
      case 'close':
        return this.sendClose(owner, sessionId, command, before, day, deposit);
      case 'decide':
        return client.closeSession(sessionId, {
          approval_decision: command.decision,
          approval_reason: command.reason,
          branchDocumentId: owner.branchId,
          ...(command.decision === 'approve' && deposit ? { deposit } : {}),
        });
      case 'reopen':
        return client.reopenSession(sessionId, command.reason);
      case 'invalidate':
        return client.invalidateSession(sessionId, command.reason);
      case 'adjust':
        return client.adjustClose(sessionId, {
          counted_cash_cents: command.countedCents,
          expected_cash_cents: command.expectedCents,
          note: command.reason,
          adjustment_reason: command.reason,
        });
      default:
        throw new Error(`unknown cash command ${command.type}`);
    }
  }

  private async sendClose(
    owner: OfflineScope,
    sessionId: string,
    command: Extract<CashCommand, { type: 'close' }>,
    before: CashSessionState,
    day: string,
    deposit: Record<string, unknown> | null,
  ): Promise<unknown> {
    const { summary } = before;
    const body = {
      counted_cash_cents: command.countedCents,
      expected_cash_cents: summary.expectedCents,
      sales_total_cents: summary.salesCents,
      tax_total_cents: summary.taxCents,
      on_account_cents: summary.onAccountCents,
      revenue_by_method_json: {
        cashCents: summary.cashCents,
        debitCardCents: summary.debitCardCents,
        creditCardCents: summary.creditCardCents,
        transferCents: summary.transferCents,
        storeCreditCents: summary.storeCreditCents,
        onAccountCents: summary.onAccountCents,
        discountCents: summary.discountCents,
      },
      note: command.note,
      branchDocumentId: owner.branchId,
      closed_day_key: day,
      ...(deposit ? { deposit } : {}),
    };
    try {
      return await this.client.closeSession(sessionId, body);
    } catch (failure) {
      // A close that needs approval is kept by the service for review: that session is the answer.
      if (failure instanceof QuolvaneApiError && failure.status === 409 && failure.code === 'CLOSE_REQUIRES_APPROVAL') {
        const current = await this.readCurrent();
        if (current?.documentId === sessionId && cashSessionStatus(current) === 'pending_review') return { data: current };
      }
      throw failure;
    }
  }

  /** The events of the session an uncertain command belongs to, for the operator to pick from. */
  auditForCommand(key: string): Promise<CashAudit> {
    return cashAudit(this, key);
  }

  /** Settles an uncertain command with the service's event that proves it. */
  reconcileCommand(key: string, actor: CashActor, eventId: string): Promise<CashSessionState> {
    return reconcileCashCommand(this, key, actor, eventId);
  }
}
