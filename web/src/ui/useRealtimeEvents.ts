import { useEffect } from 'react';
import { useStore } from 'zustand';
import { appModeStore, useAppMode } from '../shell';
import { serviceClient, watchRealtimeEvents, type RealtimeRefresher } from '../service';
import { pageQueryClient } from './pageQueryClient';

const NO_REFRESHER: RealtimeRefresher = { refreshLiveData: () => Promise.resolve(), refreshApprovals: () => Promise.resolve() };

function activeRefresher(): RealtimeRefresher {
  const workspace = appModeStore.getState().activeWorkspace as Partial<RealtimeRefresher> | null;
  return workspace && typeof workspace.refreshLiveData === 'function' ? (workspace as RealtimeRefresher) : NO_REFRESHER;
}

/**
 * Screens of the live workspace call this to refresh on the service's real-time events; it connects and
 * disconnects as the session, scope or workspace change, and stands down on a paired terminal.
 */
export function useRealtimeEvents(enabled: boolean): void {
  const mode = useAppMode((state) => state.mode);
  const workspace = useAppMode((state) => state.activeWorkspace);
  const status = useStore(serviceClient.store, (state) => state.status);
  const scopeKey = useStore(serviceClient.store, (state) =>
    state.scope ? [state.scope.tenantId, state.scope.branchId, String(state.context?.user.id ?? ''), state.registerId ?? ''].join(':') : '',
  );
  useEffect(
    () =>
      watchRealtimeEvents({
        enabled,
        client: serviceClient,
        isLive: () => appModeStore.getState().mode === 'live',
        controller: activeRefresher,
        markQueriesStale: () => void pageQueryClient.invalidateQueries(),
      }),
    [enabled, mode, workspace, status, scopeKey],
  );
}
