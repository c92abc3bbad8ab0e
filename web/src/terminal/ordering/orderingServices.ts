import { createContext, useContext } from 'react';
import type { WorkspaceSnapshot } from '../../domain';
import { ScopedStorage } from '../../persistence/scopedStorage';
import { counterStatusKey, pageReceiptDeliveries, type createReceiptDeliveries, type DeliveryOwnerScope } from '../../printing';
import type { Workspace } from '../../workspace';
import {
  createStaffReview,
  resumeAfterStart,
  ticketNote,
  ticketReviewKey,
  ticketReviewReason,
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
  /** After a start: lists every ticket left unsettled for staff, and gives back the newest to show again. */
  resumeAfterStart(snapshot: WorkspaceSnapshot): Promise<ResumedResult | null>;
  /** Delivers a result's ticket under the print-once rules. */
  deliverResult(completion: CheckoutCompletion, snapshot: WorkspaceSnapshot): Promise<void>;
  /**
   * The scope a result's records are kept in, taken from the session while the result is new; null for a
   * result that has none. Throws while the session gives no scope to take.
   */
  resultScope(completion: CheckoutCompletion): DeliveryOwnerScope | null;
  /** Whether a result's ticket was never claimed and no delivery of it runs now. */
  ticketOwed(completion: CheckoutCompletion, scope: DeliveryOwnerScope | null): Promise<boolean>;
  /**
   * The customer left their result. Marked left at once, before this first awaits: from then on no
   * delivery of it claims its ticket, whoever starts it. Settles once the leave is stored, and rejects
   * when it could not be: a ticket not claimed goes to staff's review list as owed; one being printed
   * goes there as uncertain until its print is accepted, and so does one whose print was refused. Without `scope` the result's scope is taken now.
   */
  resultLeft(completion: CheckoutCompletion, scope?: DeliveryOwnerScope | null): Promise<void>;
  /**
   * A read of a record that is never written, along the way a press's save takes (the page's store, the
   * bridge, the native store): the screen runs it while it waits for a customer, so that way is ready
   * for the next press. Touches no order and writes nothing.
   */
  keepWarm(): Promise<void>;
}

/** The print-once deliveries the ordering screen uses. */
export type OrderingDeliveries = Pick<
  ReturnType<typeof createReceiptDeliveries>,
  | 'deliverSaleReceipt'
  | 'deliverCounterTicket'
  | 'resultScope'
  | 'saleReceiptKey'
  | 'counterTicketKey'
  | 'saleReceiptClaim'
  | 'counterTicketClaim'
  | 'runningDelivery'
  | 'leaveDelivery'
>;

/** The key a result's ticket delivery is known by; null for a result without a ticket. */
export function resultStatusKey(result: CheckoutCompletion): string | null {
  if (result.kind === 'paid') return result.sale.id;
  if (result.kind === 'counter') return counterStatusKey(result.order.id);
  return null;
}

/** The record the keep-warm read asks for; nothing ever stores it. */
export const KEEP_WARM_KEY = 'orvix-keep-warm';
// Between customers: a person's operation never waits for it.
const warmStore = new ScopedStorage('background');

/** The ordering screen's services over the given deliveries and staff's review list. */
export function createOrderingServices(deliveries: OrderingDeliveries, review: StaffReview): OrderingServices {
  const { runningDelivery } = deliveries;
  const claims = { saleReceiptClaim: deliveries.saleReceiptClaim, counterTicketClaim: deliveries.counterTicketClaim };

  /** The key of a result's print-once record in its scope; null when it has none (an order the counter served). */
  function ticketClaimKey(completion: CheckoutCompletion, scope: DeliveryOwnerScope): string | null {
    if (completion.kind === 'paid') return deliveries.saleReceiptKey(completion.sale, scope);
    if (completion.kind !== 'counter' || completion.order.orvix?.remoteHandoff?.status === 'completed') return null;
    return deliveries.counterTicketKey(completion.receipt.mode, completion.order, scope);
  }

  /** The print-once record of a result's ticket in its scope; null when it has none. */
  async function ticketClaim(completion: CheckoutCompletion, scope: DeliveryOwnerScope) {
    if (ticketClaimKey(completion, scope) === null) return null;
    if (completion.kind === 'paid') return deliveries.saleReceiptClaim(completion.sale, scope);
    if (completion.kind === 'counter') return deliveries.counterTicketClaim(completion.receipt.mode, completion.order, scope);
    return null;
  }

  /** A print under way when its customer left: once it is accepted, nothing is left to review. */
  async function clearedOncePrinted(
    completion: CheckoutCompletion,
    scope: DeliveryOwnerScope,
    printing: Promise<void>,
    reviewKey: string,
  ): Promise<void> {
    await printing.catch(() => {});
    if ((await ticketClaim(completion, scope))?.state === 'accepted') await review.markSeen(reviewKey);
  }

  function resultScope(completion: CheckoutCompletion): DeliveryOwnerScope | null {
    if (completion.kind === 'paid') return deliveries.resultScope(completion.sale.mode, completion.sale.order);
    if (completion.kind === 'counter') return deliveries.resultScope(completion.receipt.mode, completion.order);
    return null;
  }

  return {
    now: () => Date.now(),
    assertMutable: assertOrderMutable,
    keepWarm: async () => {
      await warmStore.load(KEEP_WARM_KEY);
    },
    resumeAfterStart: (snapshot) => resumeAfterStart(snapshot, claims, review),
    deliverResult: async (completion, snapshot) => {
      if (completion.kind === 'paid') await deliveries.deliverSaleReceipt(completion.sale, snapshot, { surface: 'orvix' });
      if (completion.kind === 'counter') await deliveries.deliverCounterTicket(completion.receipt, snapshot);
    },
    resultScope,
    ticketOwed: async (completion, scope) => {
      const key = resultStatusKey(completion);
      if (key === null || scope === null || runningDelivery(key) !== null) return false;
      return (await ticketClaim(completion, scope))?.state === null;
    },
    resultLeft: async (completion, given) => {
      const key = resultStatusKey(completion);
      if (key === null) return;
      // Marked before anything awaits; a claim already under way settles first, so the record read next is final.
      const leaving = deliveries.leaveDelivery(key);
      const scope = given === undefined ? resultScope(completion) : given;
      await leaving;
      const owed = ticketNote(completion, 'owed');
      if (scope === null || owed === null) return;
      const claimKey = ticketClaimKey(completion, scope);
      if (claimKey === null) return;
      const reviewKey = ticketReviewKey(claimKey);
      // The usual leave is one write, so it is on record as soon as can be: the owed note, stored only
      // while nothing claimed the ticket.
      if (await review.noteUnclaimed(reviewKey, owed, claimKey)) return;
      const claim = await ticketClaim(completion, scope);
      const reason = claim && ticketReviewReason(claim.state);
      if (!claim || !reason) return;
      await review.note(reviewKey, { ...owed, reason });
      const printing = runningDelivery(key);
      if (claim.state === 'claimed' && printing) void clearedOncePrinted(completion, scope, printing, reviewKey).catch(() => {});
    },
  };
}

// The turn's notes are written between customers: staff's PIN operations never wait for them.
export const pageOrderingServices: OrderingServices = createOrderingServices(
  pageReceiptDeliveries,
  createStaffReview(new ScopedStorage('background')),
);
export const OrderingServicesContext = createContext<OrderingServices>(pageOrderingServices);

export function useOrderingServices(): OrderingServices {
  return useContext(OrderingServicesContext);
}
