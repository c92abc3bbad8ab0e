import { useStore } from 'zustand';
import { serviceClient, type ServiceSessionState } from '../service';

/** The service client's whole session state, re-delivered on every change. */
export function useServiceSession(): ServiceSessionState {
  return useStore(serviceClient.store);
}
