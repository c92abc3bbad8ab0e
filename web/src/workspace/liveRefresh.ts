import { DomainError, type CashControl, type Shift, type WorkspaceSnapshot } from '../domain';
import type { OperationKind } from '../shell';
import type { LiveWorkspaceAdapter, LiveWorkspaceState } from './liveWorkspaceAdapter';
import type { WorkspaceTransactions } from './transaction';

export const START_LIVE_SESSION_TEXT = 'Inicia una sesión real de Quolvane';
export const NOT_COMMERCIAL_SESSION_TEXT = 'La sesión no es comercial';

type LiveData = Pick<WorkspaceSnapshot, 'catalogOverrides' | 'customers' | 'inventoryAdjustments'> &
  Partial<Pick<WorkspaceSnapshot, 'settings' | 'actor' | 'currentShift' | 'closedShifts' | 'cashControls'>>;

/** JSON text with every object's members sorted, so equal records compare equal whatever their member order. */
function stableText(value: unknown): string {
  return JSON.stringify(value, (_key, member: unknown) =>
    member !== null && typeof member === 'object' && !Array.isArray(member)
      ? Object.fromEntries(Object.entries(member).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
      : member,
  );
}

/**
 * The draft with the service's data, or the very draft when the service sent what is stored: a
 * periodic refresh that finds nothing new writes nothing.
 */
function withLiveData(draft: WorkspaceSnapshot, data: LiveData): WorkspaceSnapshot {
  const changed = (Object.keys(data) as (keyof LiveData)[]).some((name) => stableText(draft[name]) !== stableText(data[name]));
  return changed ? { ...draft, ...data } : draft;
}

function liveAdapterOf(workspace: WorkspaceTransactions, draft: WorkspaceSnapshot, refusal: string): LiveWorkspaceAdapter {
  if (draft.mode !== 'live' || !workspace.live) throw new DomainError(refusal);
  return workspace.live;
}

function clearUncertainWrites(workspace: WorkspaceTransactions): void {
  workspace.taxBatchUncertain = false;
  workspace.catalogWriteUncertain = false;
}

/**
 * `Workspace.refreshLive`: the service's catalogue, customers and rules replace the stored ones, its reads
 * and the save run as work of `kind`.
 */
export async function refreshLive(workspace: WorkspaceTransactions, kind?: OperationKind): Promise<void> {
  await workspace.transact(
    async (draft) => {
      const live = liveAdapterOf(workspace, draft, START_LIVE_SESSION_TEXT);
      live.assertCurrent(draft);
      const { products, customers, settings } = await live.refresh(kind);
      return { next: withLiveData(draft, { catalogOverrides: products, customers, settings, inventoryAdjustments: {} }), value: undefined };
    },
    { kind },
  );
  clearUncertainWrites(workspace);
}

/** `Workspace.refreshLiveData`: catalogue and customers only; outside a live session nothing happens. */
export async function refreshLiveData(workspace: WorkspaceTransactions): Promise<void> {
  await workspace.transact(async (draft) => {
    if (draft.mode !== 'live' || !workspace.live) return { next: draft, value: undefined };
    workspace.live.assertCurrent(draft);
    const { products, customers } = await workspace.live.refreshCatalog();
    return { next: withLiveData(draft, { catalogOverrides: products, customers, inventoryAdjustments: {} }), value: undefined };
  });
  clearUncertainWrites(workspace);
}

const SETTLED_CONTROL_STATUSES: readonly CashControl['status'][] = ['closed', 'invalidated'];

function cashControlsWithout(controls: WorkspaceSnapshot['cashControls'], shiftId: string): WorkspaceSnapshot['cashControls'] {
  return Object.fromEntries(Object.entries(controls).filter(([id]) => id !== shiftId));
}

/** The stored shifts and cash controls once the service's open register session is known. */
function hydratedShifts(
  draft: WorkspaceSnapshot,
  serviceShift: Shift | null,
  serviceControl: CashControl | null,
): Pick<WorkspaceSnapshot, 'currentShift' | 'closedShifts' | 'cashControls'> {
  const stored = draft.currentShift;
  const same = stored !== null && serviceShift !== null && stored.remoteId !== undefined && stored.remoteId === serviceShift.remoteId;
  // The same session keeps its local id, so sales already recorded keep their shift.
  const currentShift = same && serviceShift ? { ...serviceShift, id: stored.id } : serviceShift;
  let closedShifts = draft.closedShifts;
  let cashControls = draft.cashControls;
  if (stored !== null && !same) {
    if (!closedShifts.some((shift) => shift.id === stored.id)) closedShifts = [stored, ...closedShifts];
    const control = Object.hasOwn(cashControls, stored.id) ? cashControls[stored.id] : undefined;
    if (stored.closedAt === null && control && !SETTLED_CONTROL_STATUSES.includes(control.status)) {
      cashControls = cashControlsWithout(cashControls, stored.id);
    }
  }
  if (currentShift !== null && serviceControl !== null) {
    cashControls = { ...cashControlsWithout(cashControls, currentShift.id), [currentShift.id]: { ...serviceControl, shiftId: currentShift.id } };
  }
  return { currentShift, closedShifts, cashControls };
}

/** `Workspace.hydrateLive`: merges a freshly loaded live state into the stored live workspace. */
export function hydrateLive(workspace: WorkspaceTransactions, data: LiveWorkspaceState): Promise<void> {
  return workspace.transact((draft) => {
    const live = liveAdapterOf(workspace, draft, NOT_COMMERCIAL_SESSION_TEXT);
    const next = withLiveData(draft, {
      ...hydratedShifts(draft, data.currentShift, data.currentCashControl),
      actor: data.actor,
      settings: data.settings,
      catalogOverrides: data.products,
      customers: data.customers,
      inventoryAdjustments: {},
    });
    live.assertCurrent(next);
    return { next, value: undefined };
  });
}
