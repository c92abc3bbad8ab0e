import { pageCashSessionGateway, pageLiveGateway } from '../gateway';
import { providePageLockContext, workspacesLockContext } from '../operatorLock';
import { DemoWorkspaceRepository, Workspace, demoSnapshot, type SettledExpiry } from '../workspace';
import { WorkspaceSwitcher } from './workspaceSwitch';

export { pageLiveGateway };

// The operator lock reads the page's workspaces from here on: before this module, none could be active.
providePageLockContext(workspacesLockContext);

// The print-once records of settled sales go with their tombstones. Printing sits above this module
// (it reads the active workspace from here), so the screens that open a workspace hand its step over.
let settledRecords: SettledExpiry | null = null;
const settledExpiry: SettledExpiry = async (expired, snapshot) => settledRecords?.(expired, snapshot);

/** What goes with the tombstones that settled history lets go for good; set before a workspace opens. */
export function provideSettledExpiry(expiry: SettledExpiry): void {
  settledRecords = expiry;
}

/**
 * The page's active workspace: the demo workspace until a connected one opens. Nothing is read or
 * written for the demo until a screen initialises it, so it stays inert on a paired terminal. A
 * register's connected workspace keeps its shift in the page's cash gateway; a paired terminal's has none.
 */
export const workspaceSwitcher = new WorkspaceSwitcher(
  { gateway: pageLiveGateway, cash: pageCashSessionGateway, settledExpiry },
  new Workspace(new DemoWorkspaceRepository(), demoSnapshot, null, settledExpiry),
);

export function activeWorkspace(): Workspace {
  return workspaceSwitcher.activeWorkspace;
}

export function switchToLiveWorkspace(...target: Parameters<WorkspaceSwitcher['switchToLiveWorkspace']>): Promise<Workspace> {
  return workspaceSwitcher.switchToLiveWorkspace(...target);
}

export function enterOrvixDeviceWorkspace(deviceContext: unknown): Promise<Workspace> {
  return workspaceSwitcher.enterOrvixDeviceWorkspace(deviceContext);
}
