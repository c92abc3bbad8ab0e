// The register session as the service returns it, and its mapping into the workspace's shift, cash
// summary and cash control.
import { z } from 'zod';
import {
  cashControlSchema,
  cashSummarySchema,
  cashThresholdsSchema,
  parseRecord,
  type CashActor,
  type CashControl,
  type CashSummary,
  type CashThresholds,
  type Shift,
} from '../../domain';
import { newCashControl } from '../../workspace';
import { apiError } from '../../service/apiError';

export const INVALID_CASH_SESSION_MESSAGE = 'La sesión de caja recibida está incompleta. Actualiza antes de operar.';
export const INVALID_SHIFT_DATE_MESSAGE = 'La fecha del turno no es válida.';
export const INVALID_CASH_POLICY_MESSAGE = 'Las reglas de caja del servidor no son consistentes.';

const MAX_CENTS = 1_000_000_000_000;
const MAX_THRESHOLD_CENTS = 100_000_000;
const OPERATOR_PREFIX = 'Operador ';
const ROLES: readonly CashActor['role'][] = ['admin', 'supervisor', 'contador', 'ventas', 'staff'];

const centsSchema = z.int().min(0).max(MAX_CENTS);
const signedCentsSchema = z.int().min(-MAX_CENTS).max(MAX_CENTS);

export const serverCashSessionSchema = z.looseObject({
  documentId: z.string().trim().min(1).max(200),
  session_status: z.enum(['open', 'closed', 'canceled']),
  closure_status: z.string().nullish(),
  approval_status: z.enum(['none', 'pending', 'approved', 'rejected']).nullish(),
  opened_at: z.string().min(1),
  closed_at: z.string().nullish(),
  opening_cash_cents: centsSchema,
  counted_cash_cents: centsSchema.nullish(),
  expected_cash_cents: signedCentsSchema.nullish(),
  pending_close_payload_json: z.record(z.string(), z.unknown()).nullish(),
});
export type ServerCashSession = z.output<typeof serverCashSessionSchema>;

export type CashSessionStatus = CashControl['status'];

/** One loaded register session with its figures. */
export interface CashSessionState {
  session: ServerCashSession;
  summary: CashSummary;
  status: CashSessionStatus;
  closedAt: string | null;
  countedCents: number | null;
  expectedCents: number | null;
  openingCents: number;
  approvalStatus: CashControl['approvalStatus'];
  pendingClose: Record<string, unknown> | null;
  thresholds: CashThresholds;
  summarySource: 'session' | 'server-close';
  timezone: string;
}

export function parseCashSession(value: unknown): ServerCashSession {
  const parsed = serverCashSessionSchema.safeParse(value);
  if (!parsed.success) throw apiError('INVALID_CASH_SESSION', INVALID_CASH_SESSION_MESSAGE);
  return parsed.data;
}

export function cashSessionStatus(session: ServerCashSession): CashSessionStatus {
  if (session.session_status === 'canceled') return 'invalidated';
  if (session.session_status === 'closed') return 'closed';
  if (session.approval_status === 'pending' || session.closure_status === 'pending_review') return 'pending_review';
  return 'open';
}

/** The calendar date of the instant in the time zone, YYYY-MM-DD. */
export function zonedDayKey(instant: string | number | Date, timeZone: string): string {
  const date = new Date(instant);
  if (Number.isNaN(date.getTime())) throw new Error(INVALID_SHIFT_DATE_MESSAGE);
  const parts = new Intl.DateTimeFormat('en-CA', { timeZone, year: 'numeric', month: '2-digit', day: '2-digit' }).formatToParts(date);
  const part = (type: string) => parts.find((entry) => entry.type === type)?.value ?? '';
  return `${part('year')}-${part('month')}-${part('day')}`;
}

const THRESHOLD_MEMBERS = [
  'warningDifferenceCents',
  'noteRequiredDifferenceCents',
  'approvalRequiredDifferenceCents',
  'extraordinaryWithdrawCents',
] as const;

/** The service's cash policy; the workspace's defaults fill what it leaves out. */
export function parseCashThresholds(values: unknown): CashThresholds {
  const given = typeof values === 'object' && values !== null ? (values as Record<string, unknown>) : {};
  const picked: Record<string, number> = {};
  for (const member of THRESHOLD_MEMBERS) {
    const value = given[member];
    if (value === undefined || value === null) continue;
    if (!Number.isInteger(value) || (value as number) < 0 || (value as number) > MAX_THRESHOLD_CENTS) {
      throw apiError('INVALID_CASH_POLICY', INVALID_CASH_POLICY_MESSAGE);
    }
    picked[member] = value as number;
  }
  const thresholds = parseRecord(cashThresholdsSchema, picked);
  const consistent =
    thresholds.warningDifferenceCents <= thresholds.noteRequiredDifferenceCents &&
    thresholds.noteRequiredDifferenceCents <= thresholds.approvalRequiredDifferenceCents;
  if (!consistent) throw apiError('INVALID_CASH_POLICY', INVALID_CASH_POLICY_MESSAGE);
  return thresholds;
}

/** A JSON object: not null, not a list. */
export const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/** The document id a relation names: itself as text, or the `documentId` of it, its `data` or its `attributes`. */
export function relationDocumentId(value: unknown): string | undefined {
  if (typeof value === 'string') return value;
  if (!isObject(value)) return undefined;
  for (const candidate of [value, value.data, value.attributes]) {
    if (isObject(candidate) && typeof candidate.documentId === 'string') return candidate.documentId;
  }
  return undefined;
}

/** The operator a user value names, or the fallback when it names none. */
export function operatorActor(user: unknown, fallback: CashActor): CashActor {
  const id = isObject(user) ? user.id : undefined;
  if (typeof id !== 'string' && typeof id !== 'number') return fallback;
  const text = (name: unknown) => (typeof name === 'string' ? name.trim() : '');
  const record = user as Record<string, unknown>;
  const fullName = [text(record.firstName), text(record.lastName)].filter(Boolean).join(' ');
  const name = fullName || text(record.username) || `${OPERATOR_PREFIX}${id}`;
  return { id: String(id), name, role: fallback.role };
}

/** The workspace's cash control for the loaded session. */
export function toCashControl(state: CashSessionState, shift: Shift, actor: CashActor, existing?: CashControl | null): CashControl {
  const base = existing ?? newCashControl(shift.id, state.thresholds);
  const payload = state.pendingClose ?? (isObject(state.session.pending_close_payload_json) ? state.session.pending_close_payload_json : null);
  const requester = requesterOf(payload, state.session, actor);
  const finished = state.status === 'closed' || state.status === 'invalidated';
  const record =
    state.countedCents === null
      ? null
      : {
          countedCents: state.countedCents,
          differenceCents: state.countedCents - state.summary.expectedCents,
          summary: state.summary,
          note: typeof payload?.note === 'string' ? payload.note : '',
          requestedAt: requestedAt(payload, state),
          requestedBy: requester,
          bankDeposit: finished ? null : (existing?.pendingClose?.bankDeposit ?? null),
        };
  return parseRecord(cashControlSchema, {
    ...base,
    status: state.status,
    thresholds: state.thresholds,
    openingCaptured: true,
    openingCentsOverride: state.openingCents,
    approvalStatus: state.approvalStatus,
    pendingClose: state.status === 'pending_review' ? record : null,
    closed: finished ? record : null,
    closedBy: finished ? requester : null,
  });
}

function requesterOf(payload: Record<string, unknown> | null, session: ServerCashSession, actor: CashActor): CashActor {
  const id = payload?.requested_by_user_id;
  if (typeof id === 'string' || typeof id === 'number') {
    const role = ROLES.find((candidate) => candidate === payload?.requested_by_role) ?? 'staff';
    const name = String(id) === actor.id ? actor.name : `${OPERATOR_PREFIX}${id}`;
    return { id: String(id), name, role };
  }
  return operatorActor(session.closed_by, actor);
}

function requestedAt(payload: Record<string, unknown> | null, state: CashSessionState): string {
  const asked = payload?.requested_at_iso;
  const candidates = [typeof asked === 'string' ? asked : null, state.closedAt, state.session.opened_at];
  const valid = candidates.find((value) => value !== null && !Number.isNaN(Date.parse(value)));
  return new Date(valid ?? 0).toISOString();
}

/** A method breakdown of the service, in cents. */
const breakdownSchema = z.looseObject({
  cashCents: signedCentsSchema.optional(),
  debitCardCents: signedCentsSchema.optional(),
  creditCardCents: signedCentsSchema.optional(),
  transferCents: signedCentsSchema.optional(),
  storeCreditCents: signedCentsSchema.optional(),
  onAccountCents: signedCentsSchema.optional(),
  discountCents: signedCentsSchema.optional(),
});

/** The live sales summary of a session. */
export const liveSummarySchema = z.looseObject({
  breakdown: breakdownSchema.optional(),
  revenueCents: centsSchema.optional(),
  taxCents: centsSchema.optional(),
  discountCents: centsSchema.optional(),
  refundsCents: centsSchema.optional(),
  ordersCount: z.int().min(0).optional(),
  mixedOrdersCount: z.int().min(0).optional(),
  cashMovements: z.looseObject({ netCents: signedCentsSchema }).optional(),
});
export type LiveSummary = z.output<typeof liveSummarySchema>;

/** The figures of the session: from its close once one exists, else from the live summary. */
export function sessionFigures(session: ServerCashSession, status: CashSessionStatus, live: LiveSummary): {
  summary: CashSummary;
  source: CashSessionState['summarySource'];
  countedCents: number | null;
  expectedCents: number | null;
} {
  const fromClose = status !== 'open';
  const closeSource = status === 'pending_review' && isObject(session.pending_close_payload_json) ? session.pending_close_payload_json : session;
  const close = z
    .looseObject({
      revenue_by_method_json: breakdownSchema.nullish(),
      expected_cash_cents: signedCentsSchema.nullish(),
      sales_total_cents: centsSchema.nullish(),
      tax_total_cents: centsSchema.nullish(),
      on_account_cents: signedCentsSchema.nullish(),
      counted_cash_cents: centsSchema.nullish(),
    })
    .safeParse(closeSource);
  if (!close.success) throw apiError('INVALID_CASH_SESSION', INVALID_CASH_SESSION_MESSAGE);
  const closed = close.data;
  const breakdown = (fromClose ? closed.revenue_by_method_json : null) ?? live.breakdown ?? {};
  const liveExpected = session.opening_cash_cents + (live.breakdown?.cashCents ?? 0) + (live.cashMovements?.netCents ?? 0);
  const expectedCents = fromClose ? (closed.expected_cash_cents ?? liveExpected) : liveExpected;
  const summary = parseRecord(cashSummarySchema, {
    expectedCents,
    salesCents: (fromClose ? closed.sales_total_cents : null) ?? live.revenueCents ?? 0,
    refundsCents: live.refundsCents ?? 0,
    taxCents: (fromClose ? closed.tax_total_cents : null) ?? live.taxCents ?? 0,
    discountCents: breakdown.discountCents ?? live.discountCents ?? 0,
    cashCents: breakdown.cashCents ?? 0,
    debitCardCents: breakdown.debitCardCents ?? 0,
    creditCardCents: breakdown.creditCardCents ?? 0,
    transferCents: breakdown.transferCents ?? 0,
    storeCreditCents: breakdown.storeCreditCents ?? 0,
    onAccountCents: (fromClose ? closed.on_account_cents : null) ?? breakdown.onAccountCents ?? 0,
    ordersCount: live.ordersCount ?? 0,
    mixedOrdersCount: live.mixedOrdersCount ?? 0,
  });
  return {
    summary,
    source: fromClose ? 'server-close' : 'session',
    countedCents: fromClose ? (closed.counted_cash_cents ?? null) : null,
    expectedCents: fromClose ? expectedCents : null,
  };
}
