import type { Order, Sale, WorkspaceMode, WorkspaceSnapshot } from '../../domain';
import type { CounterTicketInput, DeliveryClaimRecord } from '../../printing';
import type { CheckoutCompletion } from './checkoutState';
import { ticketNote, ticketReviewKey, ticketReviewReason, type StaffReview } from './staffReview';

/** The counter ticket of an order sent to the counter: its stored totals and, live, the hand-off's folio. */
export function counterReceiptOf(mode: WorkspaceMode, order: Order): CounterTicketInput | null {
  const totals = order.orvix?.receiptTotals;
  const handoff = order.orvix?.remoteHandoff;
  const live = mode === 'live';
  if (!totals || (live && !handoff)) return null;
  return { mode, order, totals, reference: handoff && live ? handoff.folio : String(order.number) };
}

/** The print-once records of a sale's receipt and of an order's counter ticket. */
export interface DeliveryClaimQuery {
  saleReceiptClaim(sale: Sale): Promise<DeliveryClaimRecord>;
  counterTicketClaim(mode: WorkspaceMode, order: Order): Promise<DeliveryClaimRecord>;
}

/** How many of the newest finished customers a start looks at for tickets left unsettled. */
export const RESTART_SCAN_LIMIT = 100;

type Finished = { at: string; completion: CheckoutCompletion };

/** The terminal's finished customers that may owe a ticket, newest first. An order the counter served owes none. */
function finishedCustomers(snapshot: WorkspaceSnapshot): Finished[] {
  const sales = snapshot.sales
    .filter((sale) => sale.order.orvix !== undefined)
    .map((sale): Finished => ({ at: sale.createdAt, completion: { kind: 'paid', sale } }));
  const counter = snapshot.heldOrders.flatMap((order): Finished[] => {
    const submittedAt = order.orvix?.submittedAt;
    const receipt = counterReceiptOf(snapshot.mode, order);
    if (!submittedAt || !receipt || order.orvix?.remoteHandoff?.status === 'completed') return [];
    return [{ at: submittedAt, completion: { kind: 'counter', order, receipt } }];
  });
  return [...sales, ...counter].sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0)).slice(0, RESTART_SCAN_LIMIT);
}

export function claimOfCompletion(
  completion: CheckoutCompletion,
  mode: WorkspaceMode,
  claims: DeliveryClaimQuery,
): Promise<DeliveryClaimRecord> | null {
  if (completion.kind === 'paid') return claims.saleReceiptClaim(completion.sale);
  if (completion.kind === 'counter') return claims.counterTicketClaim(mode, completion.order);
  return null;
}

/** What a start found: the newest finished customer's result to show again, and when they finished. */
export interface ResumedResult {
  completion: CheckoutCompletion;
  /** Milliseconds since the Unix epoch; NaN when the stored time cannot be read. */
  finishedAt: number;
}

/**
 * After a start: every finished customer whose ticket never printed for sure (never claimed, or
 * claimed and never accepted, its print refused included) goes to staff's review list, owed or
 * uncertain, before anything shows.
 * The newest one is given back to be shown again, unless it was listed before (its customer was seen
 * leaving it, or an earlier start listed it). Nothing here prints.
 */
export async function resumeAfterStart(
  snapshot: WorkspaceSnapshot,
  claims: DeliveryClaimQuery,
  review: Pick<StaffReview, 'note' | 'noted'>,
): Promise<ResumedResult | null> {
  let resumed: ResumedResult | null = null;
  for (const [index, { at, completion }] of finishedCustomers(snapshot).entries()) {
    const { key, state } = await claimOfCompletion(completion, snapshot.mode, claims)!;
    const reason = ticketReviewReason(state);
    if (reason === null) continue;
    const reviewKey = ticketReviewKey(key);
    if (index === 0 && !(await review.noted(reviewKey))) resumed = { completion, finishedAt: Date.parse(at) };
    const note = ticketNote(completion, reason);
    if (note) await review.note(reviewKey, note);
  }
  return resumed;
}
