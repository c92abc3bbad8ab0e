import { pageCashSessionGateway, pageLiveGateway } from '../gateway';
import { providePageLockContext, workspacesLockContext } from '../operatorLock';
import { DemoWorkspaceRepository, Workspace, demoSnapshot } from '../workspace';
import { printOnceSweep } from './printOnceRecords';
import { WorkspaceSwitcher } from './workspaceSwitch';

export { pageLiveGateway };

// The operator lock reads the page's workspaces from here on: before this module, none could be active.
providePageLockContext(workspacesLockContext);

/**
 * The page's active workspace: the demo workspace until a connected one opens. Nothing is read or
 * written for the demo until a screen initialises it, so it stays inert on a paired terminal. A
 * register's connected workspace keeps its shift in the page's cash gateway; a paired terminal's has none.
 */
export const workspaceSwitcher = new WorkspaceSwitcher(
  { gateway: pageLiveGateway, cash: pageCashSessionGateway },
  // The demo's print-once records are of no service tenant.
  new Workspace(new DemoWorkspaceRepository(), demoSnapshot, null, printOnceSweep(pageLiveGateway.scopedStorage(), () => '')),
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
