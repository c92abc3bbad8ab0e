import { formatMoment, type Role, type WorkspaceSnapshot } from '../../domain';
import type { OrvixDeviceRecord, ServiceSessionState } from '../../service';

const POS_MODULE = 'pos';
const ADMINISTERING_ROLES: readonly Role[] = ['admin', 'supervisor', 'ventas'];
const SERVICE_ROLES: readonly string[] = ['Administrador', 'Supervisor', 'Ventas'];
const SELLING_ROLE: Role = 'ventas';

export const NO_CONNECTION_TEXT = 'Sin conexión registrada';
export const DATE_UNAVAILABLE_TEXT = 'Fecha no disponible';
const CODE_GROUP = /.{1,4}/g;

export const orvixDeviceStateLabels: Readonly<Record<OrvixDeviceRecord['status'], string>> = Object.freeze({
  active: 'Vinculado',
  revoked: 'Desvinculado',
});

/**
 * A moment as the es-MX medium date and short time in the settings' time zone; none and unreadable ones
 * get their own words.
 */
export function formatLastSeen(timestamp: string | null | undefined, timeZone: string | undefined): string {
  if (timestamp === null || timestamp === undefined) return NO_CONNECTION_TEXT;
  const moment = new Date(timestamp);
  return Number.isNaN(moment.getTime()) ? DATE_UNAVAILABLE_TEXT : formatMoment(moment, timeZone);
}

/** A pairing code as it is read aloud and typed: groups of four separated by blanks. */
export function groupedPairingCode(code: string): string {
  return (code.match(CODE_GROUP) ?? []).join(' ');
}

/**
 * Who administers the branch's terminals from this register: the service's tenant, branch and register
 * with the actor and both views of their role. None unless a live register, connected with POS access,
 * works for the session's own user on an active register of the scope's branch.
 */
export function deviceAdminOwnerKey(snapshot: WorkspaceSnapshot | null, session: ServiceSessionState): string | null {
  if (!snapshot || snapshot.mode !== 'live' || snapshot.orvixSession) return null;
  const { context, scope, registerId } = session;
  if (session.status !== 'connected' || !context || !scope) return null;
  if (!context.hasPOSAccess || !context.activeModules.includes(POS_MODULE)) return null;
  const { actor, currentOrder } = snapshot;
  const userRole = context.user.role;
  if (!ADMINISTERING_ROLES.includes(actor.role) || !SERVICE_ROLES.includes(userRole)) return null;
  if (String(context.user.id) !== actor.id) return null;
  if (context.branch.documentId !== scope.branchId) return null;
  if (context.tenant.documentId !== scope.tenantDocumentId || context.tenant.tenantId !== scope.tenantId) return null;
  if (currentOrder.scope.branchId !== scope.branchId) return null;
  if (!registerId || currentOrder.scope.registerId !== registerId || scope.registerId !== registerId) return null;
  const listed = session.registers.some(
    (register) => register.documentId === registerId && register.branchDocumentId === scope.branchId && register.active,
  );
  if (!listed) return null;
  return JSON.stringify([scope.tenantId, scope.tenantDocumentId, scope.branchId, registerId, actor.id, actor.role, userRole]);
}

/** A seller revokes only the terminals they authorised; administrators and supervisors any of the branch. */
export function mayRevoke(device: OrvixDeviceRecord, actorRole: Role | undefined, userId: string | number | undefined): boolean {
  if (device.status === 'revoked') return false;
  return actorRole !== SELLING_ROLE || (userId !== undefined && String(device.authorizedByActorId) === String(userId));
}
