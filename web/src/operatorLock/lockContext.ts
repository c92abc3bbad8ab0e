import type { Role, WorkspaceSnapshot } from '../domain';
import { serviceClient, type ServiceClient } from '../service';
import { appModeStore, uiStore, type AppModeState } from '../shell';
import { askedTransactions, isEditableTerminalOrder, Workspace } from '../workspace';
import type { OperatorLockOwner } from './owner';
import { parseOwner } from './ownerSchema';
import { lockContextWithoutWorkspace, SESSION_CHANGED_RETRY_TEXT, type OperatorLockContext } from './pageLockContext';

export { SESSION_CHANGED_RETRY_TEXT, type OperatorLockContext };
export const ORDER_OR_SESSION_CHANGED_RETRY_TEXT = 'El pedido o la sesión cambió. Vuelve a intentarlo.';

const POS_MODULE = 'pos';
const CONFIGURING_ROLES: readonly Role[] = ['admin', 'supervisor'];
const PAIRED_TERMINAL_ROLE: Role = 'ventas';

/** The parts of the page the context reads; the page's own unless a test gives others. */
export interface LockContextSources {
  appMode: { getState(): AppModeState };
  service: Pick<ServiceClient, 'store' | 'isOrvixDevice'>;
  closeModal(): void;
}

const pageSources: LockContextSources = {
  appMode: appModeStore,
  service: serviceClient,
  closeModal: () => uiStore.getState().open(null),
};

function ownerOf(snapshot: WorkspaceSnapshot | null, sources: LockContextSources): OperatorLockOwner | null {
  if (!snapshot) return null;
  const { mode, currentOrder, actor } = snapshot;
  const tenant = mode === 'live' ? sources.service.store.getState().scope?.tenantDocumentId : mode;
  return parseOwner({ mode, tenant, branch: currentOrder.scope.branchId, register: currentOrder.scope.registerId, actor: actor.id });
}

/** The live session belongs to this snapshot's actor, branch and register, all as the service sees them. */
function liveSessionHolds(workspace: Workspace, snapshot: WorkspaceSnapshot, sources: LockContextSources): boolean {
  const adapter = workspace.live;
  const session = sources.service.store.getState();
  const { context, scope } = session;
  if (!adapter || session.status !== 'connected' || !session.mutationsEnabled || !context || !scope) return false;
  if (!context.hasPOSAccess || !context.activeModules.includes(POS_MODULE)) return false;
  const { actor, currentOrder } = snapshot;
  if (String(context.user.id) !== actor.id) return false;
  if (scope.tenantId !== context.tenant.tenantId || scope.tenantDocumentId !== context.tenant.documentId) return false;
  const branch = scope.branchId;
  if (context.branch.documentId !== branch || currentOrder.scope.branchId !== branch) return false;
  const register = scope.registerId;
  if (!register || session.registerId !== register || currentOrder.scope.registerId !== register) return false;
  const listed = session.registers.some((each) => each.documentId === register && each.branchDocumentId === branch && each.active);
  if (!listed) return false;
  try {
    // The adapter answers the session user with the normalised role and refuses a snapshot of another owner.
    if (adapter.actor().role !== actor.role) return false;
    adapter.assertCurrent(snapshot);
  } catch {
    return false;
  }
  return true;
}

/**
 * Computes the lock context from the page's stores. The actions work on the workspace active at
 * this moment and refuse when another one took its place.
 */
export function computeLockContext(sources: LockContextSources = pageSources): OperatorLockContext {
  const appMode = sources.appMode.getState();
  const workspace = appMode.activeWorkspace instanceof Workspace ? appMode.activeWorkspace : null;
  if (!workspace) return lockContextWithoutWorkspace(appMode, sources.closeModal);
  const state = workspace.store.getState();
  const snapshot = state.snapshot;
  const mode = snapshot?.mode;
  const base =
    !!snapshot &&
    state.ready &&
    appMode.entry === 'pos' &&
    !appMode.switching &&
    mode === appMode.mode &&
    !state.readOnlyReason;
  const available = base && mode !== 'local' && (mode !== 'live' || liveSessionHolds(workspace, snapshot, sources));
  const role = snapshot?.actor.role;
  const session = sources.service.store.getState();
  const canConfigure =
    !!role &&
    mode !== 'local' &&
    (CONFIGURING_ROLES.includes(role) ||
      (mode === 'live' && session.status === 'connected' && sources.service.isOrvixDevice && role === PAIRED_TERMINAL_ROLE));

  const activeWorkspace = (): Workspace => {
    if (sources.appMode.getState().activeWorkspace !== workspace) throw new Error(SESSION_CHANGED_RETRY_TEXT);
    return workspace;
  };
  const orderId = snapshot?.currentOrder.id;
  const holdsTerminalOrder = (current: WorkspaceSnapshot | null | undefined) =>
    !!current?.orvixSession && isEditableTerminalOrder(current.currentOrder);

  const context: OperatorLockContext = {
    owner: ownerOf(snapshot, sources),
    available,
    canExit: base && mode === 'local',
    canConfigure,
    // The page's own work between customers (the next customer's order) never keeps staff waiting.
    busy: askedTransactions(state) > 0 || appMode.switching,
    generation: appMode.epoch,
    async prepare() {
      if (activeWorkspace().store.getState().snapshot?.orvixSession) await activeWorkspace().exitOrvix();
      activeWorkspace();
    },
    async start() {
      sources.closeModal();
      await activeWorkspace().startOrvix();
    },
    async exit() {
      await activeWorkspace().exitOrvix();
      sources.closeModal();
    },
  };
  if (orderId !== undefined) context.orderId = orderId;
  if (mode === 'live' && holdsTerminalOrder(snapshot)) {
    context.resume = async () => {
      const current = sources.appMode.getState().activeWorkspace === workspace ? workspace.store.getState().snapshot : null;
      if (!holdsTerminalOrder(current) || current?.currentOrder.id !== orderId) throw new Error(ORDER_OR_SESSION_CHANGED_RETRY_TEXT);
      sources.closeModal();
    };
  }
  return context;
}

/** The lock context of the page's workspaces, which their module hands the lock. */
export function workspacesLockContext(): OperatorLockContext {
  return computeLockContext();
}
