import { useStore } from 'zustand';
import { operationGuard, type OperationGuardState } from './operationGuard';
import { appModeStore, type AppModeState } from './stores';

/** Screens read the page stores through these hooks and re-render on change. */
export function useOperationGuardState<T>(select: (state: OperationGuardState) => T): T {
  return useStore(operationGuard.store, select);
}

export function useAppMode<T>(select: (state: AppModeState) => T): T {
  return useStore(appModeStore, select);
}
