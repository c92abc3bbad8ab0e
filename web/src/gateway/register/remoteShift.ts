import { apiError } from '../../service/apiError';

export const REMOTE_SHIFT_MISSING_MESSAGE =
  'No hay un turno abierto y verificado para esta caja. Actualiza la caja antes de cobrar.';
export const REMOTE_SHIFT_CHANGED_MESSAGE = 'El turno de esta caja cambió. Actualiza la caja antes de registrar otro pago.';
export const REMOTE_SHIFT_CLOSING_MESSAGE =
  'El turno está cerrado o en revisión de cierre. Actualiza la caja antes de cobrar.';

const OPEN_STATUS = 'open';
const SETTLED_APPROVAL_STATUSES: readonly string[] = ['none', 'approved', 'rejected'];

/** The part of the register's session the check reads. */
interface RemoteShift {
  documentId: string;
  sessionStatus: string;
  closureStatus: string | null;
  approvalStatus: string | null;
  pendingClose: boolean;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const isOptionalText = (value: unknown): value is string | null | undefined =>
  value === undefined || value === null || typeof value === 'string';

function readShift(reply: unknown): RemoteShift | null {
  const data = isObject(reply) ? reply.data : undefined;
  if (!isObject(data)) return null;
  const { documentId, session_status, closure_status, approval_status, pending_close_payload_json } = data;
  if (typeof documentId !== 'string' || documentId.trim() === '' || typeof session_status !== 'string') return null;
  if (!isOptionalText(closure_status) || !isOptionalText(approval_status)) return null;
  return {
    documentId: documentId.trim(),
    sessionStatus: session_status,
    closureStatus: closure_status ?? null,
    approvalStatus: approval_status ?? null,
    pendingClose: pending_close_payload_json !== undefined && pending_close_payload_json !== null,
  };
}

/**
 * Passes when the register has an open session at the service that is not being closed or reviewed,
 * and, when one is expected, that it is still the same session; money is taken only then.
 */
export async function assertOpenRemoteShift(
  client: { currentSession(): Promise<unknown> },
  expectedSessionId?: string,
): Promise<void> {
  const shift = readShift(await client.currentSession());
  if (!shift) throw apiError('REMOTE_SHIFT_NOT_OPEN', REMOTE_SHIFT_MISSING_MESSAGE);
  if (expectedSessionId !== undefined && expectedSessionId !== shift.documentId) {
    throw apiError('REMOTE_SHIFT_CHANGED', REMOTE_SHIFT_CHANGED_MESSAGE);
  }
  const closing =
    shift.sessionStatus !== OPEN_STATUS ||
    (shift.closureStatus !== null && shift.closureStatus !== OPEN_STATUS) ||
    (shift.approvalStatus !== null && !SETTLED_APPROVAL_STATUSES.includes(shift.approvalStatus)) ||
    shift.pendingClose;
  if (closing) throw apiError('REMOTE_SHIFT_NOT_OPEN', REMOTE_SHIFT_CLOSING_MESSAGE);
}
