import {
  DomainError,
  newOrder,
  parseRecord,
  workspaceSnapshotSchema,
  type WorkspaceSnapshot,
} from '../domain';
import { sameMigrationTarget, type MigrationTargetIdentity } from '../handover';
import { LiveWorkspaceRepository, type OrvixDeviceContext, type ServiceClient } from '../service';
import type { LiveGateway } from '../gateway';
import { appModeStore, uiStore } from '../shell';
import { Workspace, type LiveWorkspaceData } from '../workspace';
import type { LiveCashSession } from './cashSession';
import { createLiveWorkspaceAdapter, loadLiveWorkspace, type LiveAdapterClient } from './liveWorkspaceAdapter';
import { printOnceSweep } from './printOnceRecords';

export const WORKSPACE_CHOICE_KEY = 'quolvane-zelto:workspace-choice:v1';
export const LIVE_WORKSPACE_CHOICE = 'live';
export const WAIT_FOR_OPERATION_TEXT = 'Espera a que termine la operación actual';
export const WAIT_FOR_ORDER_OPERATION_TEXT = 'Espera a que termine la operación del pedido.';
export const SESSION_CHANGED_WHILE_LOADING_TEXT = 'La sesión cambió mientras se preparaba el espacio conectado.';
export const HANDOVER_TARGET_CHANGED_TEXT = 'La sesión cambió. Vuelve a seleccionar el destino de la migración.';
export const OTHER_TERMINAL_WORKSPACE_TEXT = 'El espacio guardado no corresponde a este Orvix. Los pedidos se conservaron.';

const FIRST_ORDER_NUMBER = 1;

/** The service client as the switch uses it: the adapter's reads and the terminal's pairing. */
export type SwitchClient = LiveAdapterClient & Pick<ServiceClient, 'acceptOrvixDeviceContext' | 'blockOrvixDevice' | 'rememberConnectedWorkspace'>;

export interface WorkspaceSwitchOptions {
  /** The page's live gateway, over the page's service client and scoped storage. */
  gateway: LiveGateway<SwitchClient>;
  /** The register's cash sessions (the page's cash gateway); a paired terminal has none, whatever is given. */
  cash?: LiveCashSession;
}

/** The snapshot a connected workspace starts from when none is stored for its owner. */
export function initialLiveSnapshot(data: LiveWorkspaceData, orvixDeviceDocumentId: string | undefined): WorkspaceSnapshot {
  return parseRecord(workspaceSnapshotSchema, {
    version: 1,
    mode: 'live',
    revision: 0,
    ...(orvixDeviceDocumentId === undefined ? {} : { orvixDeviceDocumentId }),
    currentOrder: newOrder(FIRST_ORDER_NUMBER, data.scope),
    nextOrderNumber: FIRST_ORDER_NUMBER + 1,
    heldOrders: [],
    sales: [],
    currentShift: data.currentShift,
    closedShifts: [],
    catalogOverrides: data.products,
    customers: data.customers,
    settings: data.settings,
    actor: data.actor,
  });
}

/** Remembers the chosen mode; a browser that refuses the write only forgets the choice. */
function rememberChoice(mode: string): void {
  try {
    globalThis.localStorage?.setItem(WORKSPACE_CHOICE_KEY, mode);
  } catch {
    // The choice is a convenience for the next start.
  }
}

/**
 * Holds the page's one active workspace and replaces it by the connected workspace of the
 * session's owner. One switch at a time, never while the active workspace is running a
 * transaction. The active workspace stops its own work before the new one loads (both may hold
 * the same stored workspace); a failed switch stops the new one and leaves the previous one
 * active, working again.
 */
export class WorkspaceSwitcher {
  private active: Workspace;

  constructor(
    private readonly options: WorkspaceSwitchOptions,
    initial: Workspace,
  ) {
    this.active = initial;
  }

  get activeWorkspace(): Workspace {
    return this.active;
  }

  private assertIdle(text: string): void {
    if (this.active.store.getState().pending > 0 || appModeStore.getState().switching) throw new DomainError(text);
  }

  switchToLiveWorkspace(handOverTarget?: MigrationTargetIdentity): Promise<Workspace> {
    return this.switchLive(handOverTarget, null);
  }

  /** Pairs the page with the terminal's context and opens that terminal's stored workspace. */
  async enterOrvixDeviceWorkspace(deviceContext: unknown): Promise<Workspace> {
    this.assertIdle(WAIT_FOR_ORDER_OPERATION_TEXT);
    const client = this.options.gateway.client;
    client.acceptOrvixDeviceContext(deviceContext);
    return this.switchLive(undefined, client.orvixDeviceContext);
  }

  private async switchLive(handOverTarget: MigrationTargetIdentity | undefined, device: OrvixDeviceContext | null): Promise<Workspace> {
    this.assertIdle(WAIT_FOR_OPERATION_TEXT);
    appModeStore.setState({ switching: true });
    const previous = this.active;
    let loading: Workspace | null = null;
    try {
      // A hand-over target is checked before anything is read or written.
      if (handOverTarget !== undefined) this.assertHandOverTarget(handOverTarget);
      const { gateway, cash } = this.options;
      const data = await loadLiveWorkspace(gateway, cash);
      const adapter = createLiveWorkspaceAdapter(gateway, cash);
      const { owner } = adapter;
      if (data.scope.branchId !== owner.branchId || data.scope.registerId !== owner.registerId || data.actor.id !== owner.userId) {
        throw new DomainError(SESSION_CHANGED_WHILE_LOADING_TEXT);
      }
      const deviceDocumentId = gateway.client.orvixDeviceContext?.device.documentId;
      const repository = new LiveWorkspaceRepository(owner, gateway.scopedStorage());
      // Its print-once records sit in the gateway's store, under the session's tenant.
      const records = printOnceSweep(gateway.scopedStorage(), () => gateway.client.store.getState().scope?.tenantDocumentId ?? null);
      const workspace = new Workspace(repository, () => initialLiveSnapshot(data, deviceDocumentId), adapter, records);
      // Both may hold the same stored workspace: nothing of the active one runs while this one loads.
      await previous.stop();
      loading = workspace;
      const stored = await workspace.initialize();
      // Before anything is merged into it: another terminal's stored orders stay as they are.
      if (device !== null && stored.orvixDeviceDocumentId !== device.device.documentId) {
        gateway.client.blockOrvixDevice(OTHER_TERMINAL_WORKSPACE_TEXT);
        throw new DomainError(OTHER_TERMINAL_WORKSPACE_TEXT);
      }
      await workspace.hydrateLive(data);
      const hydrated = workspace.store.getState().snapshot;
      if (hydrated === null) throw new DomainError(SESSION_CHANGED_WHILE_LOADING_TEXT);
      adapter.assertCurrent(hydrated);
      // The next start comes back to this register (a paired terminal keeps no destination).
      await gateway.client.rememberConnectedWorkspace();
      adapter.assertOwner();
      this.activate(workspace);
      return workspace;
    } catch (error) {
      if (loading !== null) {
        await loading.stop();
        previous.resume();
      }
      throw error;
    } finally {
      appModeStore.setState({ switching: false });
    }
  }

  private assertHandOverTarget(target: MigrationTargetIdentity): void {
    const scope = this.options.gateway.client.store.getState().scope;
    const session = scope?.registerId && {
      tenantDocumentId: scope.tenantDocumentId,
      branchDocumentId: scope.branchId,
      registerDocumentId: scope.registerId,
    };
    if (!session || !sameMigrationTarget(session, target)) throw new DomainError(HANDOVER_TARGET_CHANGED_TEXT);
  }

  private activate(workspace: Workspace): void {
    this.active = workspace;
    uiStore.getState().open(null);
    rememberChoice(LIVE_WORKSPACE_CHOICE);
    appModeStore.setState((state) => ({ mode: 'live', activeWorkspace: workspace, entry: 'pos', epoch: state.epoch + 1 }));
  }
}
