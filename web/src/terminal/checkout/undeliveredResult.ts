import type { Order, Sale, WorkspaceMode, WorkspaceSnapshot } from '../../domain';
import type { CounterTicketInput } from '../../printing';
import type { CheckoutCompletion } from './checkoutState';

/** The counter ticket of an order sent to the counter: its stored totals and, live, the hand-off's folio. */
export function counterReceiptOf(mode: WorkspaceMode, order: Order): CounterTicketInput | null {
  const totals = order.orvix?.receiptTotals;
  const handoff = order.orvix?.remoteHandoff;
  const live = mode === 'live';
  if (!totals || (live && !handoff)) return null;
  return { mode, order, totals, reference: handoff && live ? handoff.folio : String(order.number) };
}

/** Whether a delivery was ever claimed for a sale's receipt or an order's counter ticket. */
export interface DeliveryClaimQuery {
  saleReceiptClaimed(sale: Sale): Promise<boolean>;
  counterTicketClaimed(mode: WorkspaceMode, order: Order): Promise<boolean>;
}

type Finished = { at: string; completion: CheckoutCompletion };

function newest(items: Finished[]): Finished | null {
  return items.reduce<Finished | null>((last, item) => (last === null || item.at > last.at ? item : last), null);
}

/**
 * What the terminal's last customer finished: the newest terminal sale or order sent to the counter.
 * Only the newest counts, so a ticket a later customer has overtaken never prints.
 */
function lastFinished(snapshot: WorkspaceSnapshot): Finished | null {
  const sales = snapshot.sales
    .filter((sale) => sale.order.orvix !== undefined)
    .map((sale): Finished => ({ at: sale.createdAt, completion: { kind: 'paid', sale } }));
  const counter = snapshot.heldOrders.flatMap((order): Finished[] => {
    const submittedAt = order.orvix?.submittedAt;
    const receipt = counterReceiptOf(snapshot.mode, order);
    return submittedAt && receipt ? [{ at: submittedAt, completion: { kind: 'counter', order, receipt } }] : [];
  });
  return newest([...sales, ...counter]);
}

/**
 * The result whose ticket never started: the program ended after the sale or the hand-off was saved
 * and before its print-once claim. Its ticket is still owed and the customer still needs the number.
 * An order the counter already served owes no ticket.
 */
export async function undeliveredCompletion(snapshot: WorkspaceSnapshot, claims: DeliveryClaimQuery): Promise<CheckoutCompletion | null> {
  const last = lastFinished(snapshot);
  if (last === null) return null;
  const { completion } = last;
  if (completion.kind === 'paid') return (await claims.saleReceiptClaimed(completion.sale)) ? null : completion;
  if (completion.kind !== 'counter' || completion.order.orvix?.remoteHandoff?.status === 'completed') return null;
  return (await claims.counterTicketClaimed(snapshot.mode, completion.order)) ? null : completion;
}
