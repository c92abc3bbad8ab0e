import { createContext, useContext } from 'react';
import type { Workspace } from '../../workspace';
import { assertOrderMutable } from './orderLock';

/** What the ordering screen reads besides the checkout's services: the time and the service's lock word. */
export interface OrderingServices {
  now(): number;
  assertMutable(workspace: Workspace, orderId: string): Promise<void>;
}

export const pageOrderingServices: OrderingServices = {
  now: () => Date.now(),
  assertMutable: assertOrderMutable,
};

export const OrderingServicesContext = createContext<OrderingServices>(pageOrderingServices);

export function useOrderingServices(): OrderingServices {
  return useContext(OrderingServicesContext);
}
