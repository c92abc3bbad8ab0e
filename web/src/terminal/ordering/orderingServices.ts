import { createContext, useContext } from 'react';
import type { WorkspaceSnapshot } from '../../domain';
import { counterStatusKey, pageReceiptDeliveries, type createReceiptDeliveries } from '../../printing';
import type { Workspace } from '../../workspace';
import {
  claimOfCompletion,
  resumeAfterStart,
  staffReview,
  ticketNote,
  ticketReviewKey,
  type CheckoutCompletion,
  type ResumedResult,
  type StaffReview,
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
  /**
   * The customer left their result. Marked left at once, before this first awaits: from then on no
   * delivery of it claims its ticket, whoever starts it. Settles once the leave is stored: a ticket not
   * claimed goes to staff's review list as owed; one being printed goes there as uncertain until its
   * print is accepted.
   */
  resultLeft(completion: CheckoutCompletion, snapshot: WorkspaceSnapshot): Promise<void>;
}

/** The print-once deliveries the ordering screen uses. */
export type OrderingDeliveries = Pick<
  ReturnType<typeof createReceiptDeliveries>,
  | 'deliverSaleReceipt'
  | 'deliverCounterTicket'
  | 'saleReceiptKey'
  | 'counterTicketKey'
  | 'saleReceiptClaim'
  | 'counterTicketClaim'
  | 'runningDelivery'
  | 'leaveDelivery'
>;

function statusKey(completion: CheckoutCompletion): string | null {
  if (completion.kind === 'paid') return completion.sale.id;
  if (completion.kind === 'counter') return counterStatusKey(completion.order.id);
  return null;
}

/** The ordering screen's services over the given deliveries and staff's review list. */
export function createOrderingServices(deliveries: OrderingDeliveries, review: StaffReview): OrderingServices {
  const { runningDelivery } = deliveries;
  const claims = { saleReceiptClaim: deliveries.saleReceiptClaim, counterTicketClaim: deliveries.counterTicketClaim };

  /** The key of a result's print-once record; null when it has none (an order the counter served). */
  function ticketClaimKey(completion: CheckoutCompletion, snapshot: WorkspaceSnapshot): string | null {
    if (completion.kind === 'paid') return deliveries.saleReceiptKey(completion.sale);
    if (completion.kind !== 'counter' || completion.order.orvix?.remoteHandoff?.status === 'completed') return null;
    return deliveries.counterTicketKey(snapshot.mode, completion.order);
  }

  /** The print-once record of a result's ticket; null when it has none. */
  async function ticketClaim(completion: CheckoutCompletion, snapshot: WorkspaceSnapshot) {
    if (ticketClaimKey(completion, snapshot) === null) return null;
    return claimOfCompletion(completion, snapshot.mode, claims);
  }

  /** A print under way when its customer left: once it is accepted, nothing is left to review. */
  async function clearedOncePrinted(
    completion: CheckoutCompletion,
    snapshot: WorkspaceSnapshot,
    printing: Promise<void>,
    reviewKey: string,
  ): Promise<void> {
    await printing.catch(() => {});
    if ((await ticketClaim(completion, snapshot))?.state === 'accepted') await review.markSeen(reviewKey);
  }

  return {
    now: () => Date.now(),
    assertMutable: assertOrderMutable,
    resumeAfterStart: (snapshot) => resumeAfterStart(snapshot, claims, review),
    deliverResult: async (completion, snapshot) => {
      if (completion.kind === 'paid') await deliveries.deliverSaleReceipt(completion.sale, snapshot, { surface: 'orvix' });
      if (completion.kind === 'counter') await deliveries.deliverCounterTicket(completion.receipt, snapshot);
    },
    ticketOwed: async (completion, snapshot) => {
      const key = statusKey(completion);
      if (key === null || runningDelivery(key) !== null) return false;
      return (await ticketClaim(completion, snapshot))?.state === null;
    },
    resultLeft: async (completion, snapshot) => {
      const key = statusKey(completion);
      if (key === null) return;
      // Marked before anything awaits; a claim already under way settles first, so the record read next is final.
      await deliveries.leaveDelivery(key);
      const claimKey = ticketClaimKey(completion, snapshot);
      const owed = ticketNote(completion, 'owed');
      if (claimKey === null || owed === null) return;
      const reviewKey = ticketReviewKey(claimKey);
      // The usual leave is one write, so it is on record as soon as can be: the owed note, stored only
      // while nothing claimed the ticket.
      if (await review.noteUnclaimed(reviewKey, owed, claimKey)) return;
      const claim = await ticketClaim(completion, snapshot);
      if (!claim || (claim.state !== null && claim.state !== 'claimed')) return;
      await review.note(reviewKey, claim.state === null ? owed : { ...owed, reason: 'uncertain' });
      const printing = runningDelivery(key);
      if (claim.state === 'claimed' && printing) void clearedOncePrinted(completion, snapshot, printing, reviewKey).catch(() => {});
    },
  };
}

export const pageOrderingServices: OrderingServices = createOrderingServices(pageReceiptDeliveries, staffReview);
export const OrderingServicesContext = createContext<OrderingServices>(pageOrderingServices);

export function useOrderingServices(): OrderingServices {
  return useContext(OrderingServicesContext);
}
