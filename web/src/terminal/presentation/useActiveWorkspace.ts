import { useStore } from 'zustand';
import { activeWorkspace } from '../../liveWorkspace';
import { appModeStore, useAppMode } from '../../shell';
import { Workspace, type WorkspaceState } from '../../workspace';

function published(state: { activeWorkspace: object | null }): Workspace | null {
  return state.activeWorkspace instanceof Workspace ? state.activeWorkspace : null;
}

/** The page's active workspace now: the demo one until a connected one opens. */
export function currentWorkspace(): Workspace {
  return published(appModeStore.getState()) ?? activeWorkspace();
}

/** The active workspace and its state, re-rendered when either changes. */
export function useActiveWorkspace(): { workspace: Workspace; state: WorkspaceState } {
  const workspace = useAppMode(published) ?? activeWorkspace();
  const state = useStore(workspace.store);
  return { workspace, state };
}
