import {
  currentOrderTotals,
  DomainError,
  newOrder,
  parseRecord,
  quoteSchema,
  totalsSchema,
  type Quote,
  type WorkspaceSnapshot,
} from '../domain';
import { appendAudit, systemClock, type CatalogClock } from './catalogAudit';
import { isLocalDate, localDate } from './localDate';
import { RECONNECT_SESSION_MESSAGE } from './productUpsert';
import type { WorkspaceTransactions } from './transaction';

export const QUOTE_NEEDS_LINES_TEXT = 'Agrega productos antes de cotizar';
export const QUOTE_VALIDITY_PAST_TEXT = 'La vigencia de la cotización ya venció';
export const QUOTE_VALIDITY_TEXT = 'Fecha de vigencia no válida';
export const QUOTE_LOCKED_TEXT = 'La cotización ya no admite cambios';
export const QUOTE_STATUS_TEXT = 'Estado de cotización no válido';

export type QuoteHandStatus = 'draft' | 'sent' | 'accepted' | 'rejected';
const HAND_STATUSES: ReadonlySet<string> = new Set(['draft', 'sent', 'accepted', 'rejected']);

/** A quote is expired once its validity date lies before today's local date. */
export function isQuoteExpired(quote: Pick<Quote, 'validUntil'>, now: string): boolean {
  return quote.validUntil < localDate(now);
}

/** The current order frozen as a quote, and the snapshot that follows with a new order on the register. */
export function createQuote(
  snapshot: WorkspaceSnapshot,
  validUntil: string,
  clock: CatalogClock,
): { document: Quote; next: WorkspaceSnapshot } {
  const order = snapshot.currentOrder;
  if (order.lines.length === 0) throw new DomainError(QUOTE_NEEDS_LINES_TEXT);
  const now = clock.now();
  // The shape comes first, so that no malformed text is compared with today's date.
  if (!/^\d{4}-\d{2}-\d{2}$/.test(validUntil)) throw new DomainError(QUOTE_VALIDITY_TEXT);
  if (validUntil < localDate(now)) throw new DomainError(QUOTE_VALIDITY_PAST_TEXT);
  if (!isLocalDate(validUntil)) throw new DomainError(QUOTE_VALIDITY_TEXT);
  const document = parseRecord(quoteSchema, {
    id: clock.newId(),
    number: snapshot.nextQuoteNumber,
    order,
    totals: currentOrderTotals(order.lines, order.discount),
    createdAt: now,
    validUntil,
    status: 'draft',
    convertedSaleId: null,
  });
  const next: WorkspaceSnapshot = {
    ...snapshot,
    quotes: [document, ...snapshot.quotes],
    nextQuoteNumber: snapshot.nextQuoteNumber + 1,
    currentOrder: newOrder(snapshot.nextOrderNumber, order.scope),
    nextOrderNumber: snapshot.nextOrderNumber + 1,
  };
  return { document, next };
}

export function saveQuote(workspace: WorkspaceTransactions, validUntil: string, clock: CatalogClock = systemClock): Promise<Quote> {
  return workspace.transact(async (draft) => {
    const created = createQuote(draft, validUntil, clock);
    let quote = created.document;
    if (draft.mode === 'live') {
      if (!workspace.live) throw new DomainError(RECONNECT_SESSION_MESSAGE);
      workspace.live.assertCurrent(draft);
      const preview = await workspace.live.preview(quote.order);
      const answer = await workspace.live.saveQuote(quote.order, validUntil);
      const totals = parseRecord(totalsSchema, answer.totals ?? preview.totals);
      quote = parseRecord(quoteSchema, { ...quote, totals, remoteId: answer.documentId });
    }
    const next = {
      ...created.next,
      quotes: [quote, ...draft.quotes],
      audit: appendAudit(draft, clock, 'quote_created', quote.id, String(quote.number)),
    };
    return { next, value: quote };
  });
}

export function quoteStatus(
  workspace: WorkspaceTransactions,
  id: string,
  status: QuoteHandStatus,
  clock: CatalogClock = systemClock,
): Promise<Quote> {
  return workspace.transact(async (draft) => {
    if (!HAND_STATUSES.has(status)) throw new DomainError(QUOTE_STATUS_TEXT);
    const quote = draft.quotes.find((entry) => entry.id === id);
    if (!quote || quote.status === 'converted') throw new DomainError(QUOTE_LOCKED_TEXT);
    if (draft.mode === 'live') {
      if (!workspace.live) throw new DomainError(RECONNECT_SESSION_MESSAGE);
      workspace.live.assertCurrent(draft);
      await workspace.live.quoteStatus(quote, status);
    }
    const changed: Quote = { ...quote, status };
    const next = {
      ...draft,
      quotes: draft.quotes.map((entry) => (entry.id === id ? changed : entry)),
      audit: appendAudit(draft, clock, 'quote_status', id, status),
    };
    return { next, value: changed };
  });
}
