import { createStore, type StoreApi } from 'zustand/vanilla';
import type { RegisterRecord, SessionContext } from './deviceContext';

export type ServiceStatus = 'disconnected' | 'authenticating' | 'mfa' | 'connected';

/** The tenant, branch and register a connected session works in. */
export interface ServiceScope {
  tenantId: string;
  tenantDocumentId: string;
  branchId: string;
  /** May be empty while the scope is being changed. */
  branchName: string;
  /** Null until a register is chosen. */
  registerId: string | null;
}

/** The service connection as screens, gateways and the live workspace see it. */
export interface ServiceSessionState {
  status: ServiceStatus;
  context: SessionContext | null;
  scope: ServiceScope | null;
  /** The branch's registers as last loaded. */
  registers: RegisterRecord[];
  /** The selected register's document id. */
  registerId: string | null;
  /** Real operations (writes) are enabled. */
  mutationsEnabled: boolean;
  /** Service calls running now. */
  pending: number;
  /** The last failure of the current epoch. */
  error: string | null;
  /** A saved session could not be restored for a reason a retry may cure. */
  sessionRecoveryAvailable: boolean;
  restoringSession: boolean;
}

/** The state of a disconnected client; a disconnect resets every member to it. */
export function initialServiceSessionState(): ServiceSessionState {
  return {
    status: 'disconnected',
    context: null,
    scope: null,
    registers: [],
    registerId: null,
    mutationsEnabled: false,
    pending: 0,
    error: null,
    sessionRecoveryAvailable: false,
    restoringSession: false,
  };
}

/** The observable session store; only the service client writes it. */
export function createServiceSessionStore(): StoreApi<ServiceSessionState> {
  return createStore<ServiceSessionState>()(initialServiceSessionState);
}

const POS_MODULE = 'pos';

function scopeMatchesContext(scope: ServiceScope, context: SessionContext): boolean {
  const { tenant, branch } = context;
  if (scope.tenantId !== tenant.tenantId || scope.tenantDocumentId !== tenant.documentId) return false;
  if (scope.branchId !== branch.documentId) return false;
  // A branch that names its tenant must name this one.
  if (branch.tenantDocumentId !== undefined && branch.tenantDocumentId !== scope.tenantDocumentId) return false;
  return branch.tenantId === undefined || branch.tenantId === scope.tenantId;
}

/** Whether the session may write real operations: a connected POS user on an active register of the scope. */
export function canOperate(state: ServiceSessionState): boolean {
  const { context, scope, registerId } = state;
  if (state.status !== 'connected' || context === null || scope === null) return false;
  if (!context.hasPOSAccess || !context.activeModules.includes(POS_MODULE)) return false;
  if (context.user.role.trim() === '') return false;
  if (!scopeMatchesContext(scope, context)) return false;
  if (!registerId || registerId !== scope.registerId) return false;
  return state.registers.some(
    (register) => register.documentId === registerId && register.branchDocumentId === scope.branchId && register.active,
  );
}
