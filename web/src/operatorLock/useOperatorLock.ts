import { useStore } from 'zustand';
import { operatorLock, type OperatorLockState } from './operatorLock';

/** Components select from the page's lock and re-render on change. */
export function useOperatorLock<T>(select: (state: OperatorLockState) => T): T {
  return useStore(operatorLock.store, select);
}
