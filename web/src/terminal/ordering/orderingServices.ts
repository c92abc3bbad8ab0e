import { createContext, useContext } from 'react';
import type { WorkspaceSnapshot } from '../../domain';
import { counterStatusKey, counterTicketClaim, deliverCounterTicket, deliverSaleReceipt, runningDelivery, saleReceiptClaim } from '../../printing';
import type { Workspace } from '../../workspace';
import {
  claimOfCompletion,
  resumeAfterStart,
  staffReview,
  ticketNote,
  ticketReviewKey,
  type CheckoutCompletion,
  type ResumedResult,
} from '../checkout';
import { assertOrderMutable } from './orderLock';

/**
 * What the ordering screen reads besides the checkout's services: the time, the service's lock word,
 * and the tickets of finished customers, which print only while their own result shows.
 */
export interface OrderingServices {
  now(): number;
  assertMutable(workspace: Workspace, orderId: string): Promise<void>;
  /** After a start: the result to show again, and the tickets for staff's review list. */
  resumeAfterStart(snapshot: WorkspaceSnapshot): Promise<ResumedResult | null>;
  /** Delivers a result's ticket under the print-once rules. */
  deliverResult(completion: CheckoutCompletion, snapshot: WorkspaceSnapshot): Promise<void>;
  /** Whether a result's ticket was never claimed and no delivery of it runs now. */
  ticketOwed(completion: CheckoutCompletion, snapshot: WorkspaceSnapshot): Promise<boolean>;
  /** The customer left their result: a ticket still owed goes to staff's review list. */
  resultLeft(completion: CheckoutCompletion, snapshot: WorkspaceSnapshot): Promise<void>;
}

const claims = { saleReceiptClaim, counterTicketClaim };

function statusKey(completion: CheckoutCompletion): string | null {
  if (completion.kind === 'paid') return completion.sale.id;
  if (completion.kind === 'counter') return counterStatusKey(completion.order.id);
  return null;
}

/** The claim key of a ticket never claimed, once any delivery of it has ended; null when nothing is owed. */
async function owedClaimKey(completion: CheckoutCompletion, snapshot: WorkspaceSnapshot): Promise<string | null> {
  const key = statusKey(completion);
  if (key === null) return null;
  await runningDelivery(key)?.catch(() => {});
  if (completion.kind === 'counter' && completion.order.orvix?.remoteHandoff?.status === 'completed') return null;
  const claim = await claimOfCompletion(completion, snapshot.mode, claims);
  return claim && claim.state === null ? claim.key : null;
}

export const pageOrderingServices: OrderingServices = {
  now: () => Date.now(),
  assertMutable: assertOrderMutable,
  resumeAfterStart: (snapshot) => resumeAfterStart(snapshot, claims, staffReview),
  deliverResult: async (completion, snapshot) => {
    if (completion.kind === 'paid') await deliverSaleReceipt(completion.sale, snapshot, { surface: 'orvix' });
    if (completion.kind === 'counter') await deliverCounterTicket(completion.receipt, snapshot);
  },
  ticketOwed: async (completion, snapshot) => {
    const key = statusKey(completion);
    if (key === null || runningDelivery(key) !== null) return false;
    return (await owedClaimKey(completion, snapshot)) !== null;
  },
  resultLeft: async (completion, snapshot) => {
    const claimKey = await owedClaimKey(completion, snapshot);
    const note = claimKey === null ? null : ticketNote(completion, 'owed');
    if (claimKey !== null && note) await staffReview.note(ticketReviewKey(claimKey), note);
  },
};
export const OrderingServicesContext = createContext<OrderingServices>(pageOrderingServices);

export function useOrderingServices(): OrderingServices {
  return useContext(OrderingServicesContext);
}
