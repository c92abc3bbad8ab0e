// Register sessions: opening, cash movements, counts, close and its review, for the selected register.
import { z } from 'zod';
import { centsSchema, parseRecord } from '../../domain';
import { QuolvaneApiError } from '../apiError';
import { serviceDocumentIdSchema } from '../deviceContext';
import { ServiceEndpoints, servicePathWithId, servicePathWithQuery } from '../endpoints';
import { anyObjectSchema, itemEnvelope, listEnvelope, onceValid, wholeAmountSchema } from '../records';
import { POS_API, calendarDaySchema, type ServiceCallClient } from './common';

export const SELECT_REGISTER_MESSAGE = 'Selecciona una caja.';
export const SELECT_BRANCH_REGISTER_MESSAGE = 'Selecciona una caja activa de esta sucursal.';
export const MOVEMENT_REASON_REQUIRED_MESSAGE = 'Indica un motivo para el retiro o ajuste.';

const SESSIONS_PATH = `${POS_API}/sessions`;
const OPENING_CASH_PATH = `${POS_API}/opening-cash`;
const CASH_CONTROL_SETTINGS_PATH = `${POS_API}/cash-control/settings`;

export const DEFAULT_HISTORY_LIMIT = 50;
export const MAX_HISTORY_LIMIT = 200;
export const MIN_REASON_LENGTH = 3;
export const MAX_MOVEMENT_REASON_LENGTH = 1_000;
const CENTS_PER_PESO = 100;

export const MOVEMENT_TYPES = ['deposit', 'withdraw', 'adjust'] as const;
export type MovementType = (typeof MOVEMENT_TYPES)[number];

const sessionPath = (id: string, suffix: string) => servicePathWithId(SESSIONS_PATH, id, suffix);

/** A register session, or none. */
const maybeSessionSchema = itemEnvelope(anyObjectSchema.nullable());
const sessionObjectSchema = itemEnvelope(anyObjectSchema);

export const movementBodySchema = z
  .object({
    movement_type: z.enum(MOVEMENT_TYPES),
    amount_cents: centsSchema.min(1),
    reason: z.string().trim().max(MAX_MOVEMENT_REASON_LENGTH),
    reference: z.string(),
  })
  // Money put into the drawer needs no explanation; money taken out or corrected does.
  .refine((body) => body.movement_type === 'deposit' || body.reason.length >= MIN_REASON_LENGTH, {
    message: MOVEMENT_REASON_REQUIRED_MESSAGE,
    path: ['reason'],
    when: onceValid('movement_type', 'reason'),
  });

/** One denomination of a count: its value in pesos and how many there are. */
export const denominationItemSchema = z.object({ denom: z.number().gt(0), qty: z.int().min(0) });
export type DenominationItem = z.output<typeof denominationItemSchema>;

const reasonSchema = z.string().trim().min(MIN_REASON_LENGTH);

export const cashControlSettingsSchema = itemEnvelope(
  z.looseObject({
    warningDifferenceCents: wholeAmountSchema,
    noteRequiredDifferenceCents: wholeAmountSchema,
    approvalRequiredDifferenceCents: wholeAmountSchema,
    extraordinaryWithdrawCents: wholeAmountSchema,
  }),
);

/**
 * The scope's branch and the register a session call works on: `registerId`, else the selected one. A
 * register must be selected and the one worked on must be a register of this branch.
 */
function sessionRegister(client: ServiceCallClient, message: string, registerId?: string) {
  const scope = client.requireScope(false);
  const state = client.store.getState();
  const selected = state.registerId;
  const target = registerId ?? selected;
  const ofBranch = state.registers.some((register) => register.documentId === target && register.branchDocumentId === scope.branchId);
  if (!selected || selected !== scope.registerId || !ofBranch) throw new QuolvaneApiError(message, 400);
  return { branchId: scope.branchId, registerId: target as string };
}

export async function currentSession(client: ServiceCallClient) {
  const { branchId, registerId } = sessionRegister(client, SELECT_REGISTER_MESSAGE);
  const path = servicePathWithQuery(ServiceEndpoints.currentSession, { branch: branchId, register: registerId });
  return client.request(path, maybeSessionSchema);
}

export async function openSession(client: ServiceCallClient, amountCents: number, note = '') {
  const { branchId, registerId } = sessionRegister(client, SELECT_REGISTER_MESSAGE);
  const body = {
    registerDocumentId: registerId,
    branchDocumentId: branchId,
    openingCashCents: parseRecord(centsSchema, amountCents),
    note: parseRecord(z.string(), note),
  };
  return client.request(ServiceEndpoints.openSession, sessionObjectSchema, 'POST', body);
}

export async function closedSession(client: ServiceCallClient, day: string, register: string) {
  const { branchId, registerId } = sessionRegister(client, SELECT_BRANCH_REGISTER_MESSAGE, register);
  const query = { day: parseRecord(calendarDaySchema, day), branch: branchId, register: registerId };
  return client.request(servicePathWithQuery(ServiceEndpoints.closedSessions, query), maybeSessionSchema);
}

export async function openingCash(client: ServiceCallClient, day: string, register: string) {
  const { branchId, registerId } = sessionRegister(client, SELECT_BRANCH_REGISTER_MESSAGE, register);
  const query = { day: parseRecord(calendarDaySchema, day), branch: branchId, register: registerId };
  return client.request(servicePathWithQuery(OPENING_CASH_PATH, query), maybeSessionSchema);
}

export async function saveOpeningCash(client: ServiceCallClient, amountCents: number, day: string, register: string) {
  const { branchId, registerId } = sessionRegister(client, SELECT_BRANCH_REGISTER_MESSAGE, register);
  const body = {
    amount_cents: parseRecord(centsSchema, amountCents),
    day: parseRecord(calendarDaySchema, day),
    branchDocumentId: branchId,
    registerDocumentId: registerId,
  };
  return client.request(OPENING_CASH_PATH, maybeSessionSchema, 'POST', body);
}

export async function sessionHistory(client: ServiceCallClient, id: string, limit = DEFAULT_HISTORY_LIMIT) {
  sessionRegister(client, SELECT_BRANCH_REGISTER_MESSAGE);
  const query = { limit: parseRecord(z.int().min(1).max(MAX_HISTORY_LIMIT), limit) };
  return client.request(servicePathWithQuery(sessionPath(id, 'history'), query), anyObjectSchema);
}

export async function sessionMovements(client: ServiceCallClient, id: string) {
  sessionRegister(client, SELECT_BRANCH_REGISTER_MESSAGE);
  return client.request(sessionPath(id, 'movements'), listEnvelope(anyObjectSchema));
}

export async function createMovement(
  client: ServiceCallClient,
  id: string,
  type: MovementType,
  amountCents: number,
  reason = '',
  reference = '',
) {
  sessionRegister(client, SELECT_BRANCH_REGISTER_MESSAGE);
  const body = parseRecord(movementBodySchema, { movement_type: type, amount_cents: amountCents, reason, reference });
  return client.request(sessionPath(id, 'movements'), sessionObjectSchema, 'POST', body);
}

export async function denominations(client: ServiceCallClient, id: string) {
  sessionRegister(client, SELECT_BRANCH_REGISTER_MESSAGE);
  return client.request(sessionPath(id, 'denominations'), listEnvelope(anyObjectSchema));
}

/** Sends a count with its total in cents: each denomination rounded to whole cents, times its quantity. */
export async function saveDenominations(client: ServiceCallClient, id: string, items: unknown) {
  sessionRegister(client, SELECT_BRANCH_REGISTER_MESSAGE);
  const counted = parseRecord(z.array(denominationItemSchema), items);
  const total = counted.reduce((sum, item) => sum + Math.round(item.denom * CENTS_PER_PESO) * item.qty, 0);
  const body = { items: counted, total_cents: parseRecord(centsSchema, total) };
  return client.request(sessionPath(id, 'denominations'), sessionObjectSchema, 'POST', body);
}

export async function closeSession(client: ServiceCallClient, id: string, body: unknown) {
  sessionRegister(client, SELECT_BRANCH_REGISTER_MESSAGE);
  return client.request(sessionPath(id, 'close'), sessionObjectSchema, 'POST', parseRecord(anyObjectSchema, body));
}

export async function adjustClose(client: ServiceCallClient, id: string, body: unknown) {
  sessionRegister(client, SELECT_BRANCH_REGISTER_MESSAGE);
  return client.request(sessionPath(id, 'close'), sessionObjectSchema, 'PUT', parseRecord(anyObjectSchema, body));
}

export async function reopenSession(client: ServiceCallClient, id: string, reason: string) {
  sessionRegister(client, SELECT_BRANCH_REGISTER_MESSAGE);
  const body = { reason: parseRecord(reasonSchema, reason) };
  return client.request(sessionPath(id, 'reopen'), sessionObjectSchema, 'POST', body);
}

export async function invalidateSession(client: ServiceCallClient, id: string, reason: string) {
  sessionRegister(client, SELECT_BRANCH_REGISTER_MESSAGE);
  const body = { reason: parseRecord(reasonSchema, reason) };
  return client.request(sessionPath(id, 'invalidate'), sessionObjectSchema, 'POST', body);
}

export async function cashControlSettings(client: ServiceCallClient) {
  sessionRegister(client, SELECT_BRANCH_REGISTER_MESSAGE);
  return client.request(CASH_CONTROL_SETTINGS_PATH, cashControlSettingsSchema);
}
