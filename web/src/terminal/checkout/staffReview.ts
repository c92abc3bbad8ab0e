import { z } from 'zod';
import { currentOrderTotals, parseRecord, type Order, type WorkspaceSnapshot } from '../../domain';
import { ScopedStorage } from '../../persistence/scopedStorage';
import { parkedReviewKeyOf, STAFF_REVIEW_PREFIX, ticketReviewKey, type DeliveryClaimState } from '../../printing/deliveryClaims';
import type { CheckoutCompletion } from './checkoutState';

export { STAFF_REVIEW_PREFIX, ticketReviewKey };

/**
 * Why staff must look at an order: its ticket may or may not have printed (`uncertain`), its ticket was
 * never printed and the customer has gone (`owed`), or the order was kept unresolved (`parked`).
 */
export const staffReviewReasonSchema = z.enum(['uncertain', 'owed', 'parked']);
export type StaffReviewReason = z.output<typeof staffReviewReasonSchema>;

export const staffReviewNoteSchema = z.object({
  reason: staffReviewReasonSchema,
  mode: z.string(),
  branchId: z.string(),
  registerId: z.string(),
  orderNumber: z.string(),
  totalCents: z.number().int(),
  at: z.string(),
  seen: z.boolean(),
});
export type StaffReviewNote = z.output<typeof staffReviewNoteSchema>;
export type StaffReviewEntry = StaffReviewNote & { key: string };

/** The register a note belongs to; the list of one register never shows another's. */
type ReviewScope = Pick<StaffReviewNote, 'mode' | 'branchId' | 'registerId'>;

function scopeOf(mode: string, order: Order): ReviewScope {
  return { mode, branchId: order.scope.branchId, registerId: order.scope.registerId };
}

/**
 * Why a finished customer's ticket is on staff's list, by its print-once record: owed when it was never
 * claimed; uncertain when it was claimed and never accepted (still printing, or refused once it was sent,
 * perhaps partly on paper); none once accepted.
 */
export function ticketReviewReason(state: DeliveryClaimState | null): 'uncertain' | 'owed' | null {
  if (state === 'accepted') return null;
  return state === null ? 'owed' : 'uncertain';
}

/** The note of a finished customer's ticket: the number they hold, the total and when they finished. */
export function ticketNote(completion: CheckoutCompletion, reason: 'uncertain' | 'owed'): StaffReviewNote | null {
  if (completion.kind === 'paid') {
    const { sale } = completion;
    return {
      reason,
      ...scopeOf(sale.mode, sale.order),
      orderNumber: sale.remoteNumber ?? String(sale.order.number),
      totalCents: sale.totals.totalCents,
      at: sale.createdAt,
      seen: false,
    };
  }
  if (completion.kind === 'counter') {
    const { order, receipt } = completion;
    return {
      reason,
      ...scopeOf(receipt.mode, order),
      orderNumber: receipt.reference,
      totalCents: receipt.totals.totalCents,
      at: order.orvix?.submittedAt ?? order.createdAt,
      seen: false,
    };
  }
  return null;
}

/** The note of a terminal order kept as it is, its journal untouched. */
export function parkedNote(mode: string, order: Order, at: string): StaffReviewNote {
  return {
    reason: 'parked',
    ...scopeOf(mode, order),
    orderNumber: String(order.number),
    totalCents: currentOrderTotals(order.lines, order.discount).totalCents,
    at,
    seen: false,
  };
}

export function parkedReviewKey(mode: string, order: Order): string {
  return parkedReviewKeyOf(mode, order.scope.branchId, order.scope.registerId, order.id);
}

/** The staff's list of orders to look at, kept in the scoped state so that a restart keeps it. */
export function createStaffReview(storage: ScopedStorage) {
  /** Adds a note once; a note already there (seen or not) stays as it is. */
  async function note(key: string, entry: StaffReviewNote): Promise<void> {
    if ((await storage.load(key)) !== null) return;
    try {
      await storage.save(key, { revision: 1, data: entry }, 0);
    } catch (error) {
      // Another window wrote the same note first: one note is all that is needed.
      if ((await storage.load(key)) === null) throw error;
    }
  }

  /**
   * Adds the note in one write, and only while the ticket's print-once record (`claimKey`) does not
   * exist; answers whether it did. Nothing is written when the note or the record is already there.
   */
  async function noteUnclaimed(key: string, entry: StaffReviewNote, claimKey: string): Promise<boolean> {
    try {
      await storage.saveMany([
        { key, envelope: { revision: 1, data: entry }, expectedRevision: 0 },
        { key: claimKey, envelope: null, expectedRevision: 0 },
      ]);
      return true;
    } catch {
      return false;
    }
  }

  /** Whether a note exists for the key, seen or not. */
  async function noted(key: string): Promise<boolean> {
    return (await storage.load(key)) !== null;
  }

  /** The notes of this register that staff has not marked seen, newest first. */
  async function open(snapshot: WorkspaceSnapshot): Promise<StaffReviewEntry[]> {
    const scope = scopeOf(snapshot.mode, snapshot.currentOrder);
    const entries = await storage.loadPrefix(STAFF_REVIEW_PREFIX);
    return entries
      .flatMap(({ key, envelope }) => {
        const parsed = staffReviewNoteSchema.safeParse(envelope.data);
        return parsed.success ? [{ ...parsed.data, key }] : [];
      })
      .filter(
        (entry) =>
          !entry.seen &&
          entry.mode === scope.mode &&
          entry.branchId === scope.branchId &&
          entry.registerId === scope.registerId,
      )
      .sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
  }

  /** Marks a note reviewed; the record sweep deletes it once its sale or order is gone from the workspace. */
  async function markSeen(key: string): Promise<void> {
    const envelope = await storage.load(key);
    if (!envelope) return;
    const entry = parseRecord(staffReviewNoteSchema, envelope.data);
    if (entry.seen) return;
    await storage.save(key, { revision: envelope.revision + 1, data: { ...entry, seen: true } }, envelope.revision);
  }

  return { note, noteUnclaimed, noted, open, markSeen };
}

export type StaffReview = ReturnType<typeof createStaffReview>;

export const staffReview: StaffReview = createStaffReview(new ScopedStorage());
