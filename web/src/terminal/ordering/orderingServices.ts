import { createContext, useContext } from 'react';
import type { WorkspaceSnapshot } from '../../domain';
import { counterTicketClaimed, deliverCounterTicket, deliverSaleReceipt, saleReceiptClaimed } from '../../printing';
import type { Workspace } from '../../workspace';
import { undeliveredCompletion, type CheckoutCompletion } from '../checkout';
import { assertOrderMutable } from './orderLock';

/**
 * What the ordering screen reads besides the checkout's services: the time, the service's lock word,
 * and the last customer's result whose ticket never started (the program ended first).
 */
export interface OrderingServices {
  now(): number;
  assertMutable(workspace: Workspace, orderId: string): Promise<void>;
  undeliveredResult(snapshot: WorkspaceSnapshot): Promise<CheckoutCompletion | null>;
  /** Delivers a result's ticket under the print-once rules. */
  deliverResult(completion: CheckoutCompletion, snapshot: WorkspaceSnapshot): Promise<void>;
}

export const pageOrderingServices: OrderingServices = {
  now: () => Date.now(),
  assertMutable: assertOrderMutable,
  undeliveredResult: (snapshot) => undeliveredCompletion(snapshot, { saleReceiptClaimed, counterTicketClaimed }),
  deliverResult: async (completion, snapshot) => {
    if (completion.kind === 'paid') await deliverSaleReceipt(completion.sale, snapshot, { surface: 'orvix' });
    if (completion.kind === 'counter') await deliverCounterTicket(completion.receipt, snapshot);
  },
};

export const OrderingServicesContext = createContext<OrderingServices>(pageOrderingServices);

export function useOrderingServices(): OrderingServices {
  return useContext(OrderingServicesContext);
}
