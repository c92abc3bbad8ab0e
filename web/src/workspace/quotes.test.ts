import { describe, expect, it, vi } from 'vitest';
import {
  currentOrderTotals,
  parseRecord,
  saleSchema,
  type Actor,
  type DiscountApproval,
  type Quote,
  type Totals,
  type WorkspaceSnapshot,
} from '../domain';
import { order as emptyOrder, product, testUuid, workspace } from './catalogTestData';
import { approvalFingerprint, APPROVAL_NEEDED_TEXT, POLICY_MAXIMUM_TEXT } from './discountPolicy';
import { isLocalDate, localDate } from './localDate';
import {
  convertQuote,
  QUOTE_NOT_CONVERTIBLE_TEXT,
  QUOTE_NOT_FOUND_TEXT,
  QUOTE_REGISTER_TEXT,
  QUOTE_SALE_MISSING_TEXT,
  type QuoteSaleCompletion,
  type QuoteSaleRequest,
} from './quoteConversion';
import {
  createQuote,
  isQuoteExpired,
  QUOTE_LOCKED_TEXT,
  QUOTE_NEEDS_LINES_TEXT,
  QUOTE_STATUS_TEXT,
  QUOTE_VALIDITY_PAST_TEXT,
  QUOTE_VALIDITY_TEXT,
  quoteStatus,
  saveQuote,
} from './quotes';
import { createFakeAdapter, FAKE_OWNER_MISMATCH, type FakeAdapter } from './testing/fakeAdapter';
import { createMemoryRepository } from './testing/memoryRepository';
import { Workspace } from './workspace';

// 21:00 on 9 March in Mexico City, already 10 March in UTC.
const NOW = '2026-03-10T03:00:00.000Z';
const clockAt = (now: string) => ({ now: () => now, newId: testUuid });
const clock = clockAt(NOW);

const cafe = product({ id: 'p-cafe', priceCents: 10000 });
const pan = product({ id: 'p-pan', priceCents: 2500 });

function cart(overrides: Record<string, unknown> = {}) {
  return {
    ...emptyOrder(),
    number: 7,
    lines: [
      { product: cafe, quantity: 1 },
      { product: pan, quantity: 2 },
    ],
    ...overrides,
  };
}

function shop(overrides: Record<string, unknown> = {}): WorkspaceSnapshot {
  return workspace({ products: [cafe, pan], currentOrder: cart(), nextOrderNumber: 8, nextQuoteNumber: 3, ...overrides });
}

async function open(initial: WorkspaceSnapshot, live: FakeAdapter | null = null) {
  const repository = createMemoryRepository(initial);
  const controller = new Workspace(repository, () => initial, live);
  await controller.initialize();
  return { controller, repository, current: () => controller.store.getState().snapshot! };
}

describe('local dates of Mexico City', () => {
  it.each([
    ['2026-03-10T03:00:00.000Z', '2026-03-09'],
    ['2026-03-10T05:59:59.999Z', '2026-03-09'],
    ['2026-03-10T06:00:00.000Z', '2026-03-10'],
    ['2026-01-01T05:00:00.000Z', '2025-12-31'],
  ])('%s is %s there', (now, date) => {
    expect(localDate(now)).toBe(date);
  });

  it.each([
    ['2028-02-29', true],
    ['2027-02-29', false],
    ['2027-02-30', false],
    ['2026-04-31', false],
    ['2026-12-31', true],
    ['2026-13-01', false],
    ['2026-00-10', false],
    ['2026-3-9', false],
    ['0099-01-01', true],
  ])('%s is a real date: %s', (text, real) => {
    expect(isLocalDate(text)).toBe(real);
  });
});

describe('createQuote', () => {
  it.each([
    ['today in Mexico City, while UTC is already a day ahead', '2026-03-09', null],
    ['yesterday', '2026-03-08', QUOTE_VALIDITY_PAST_TEXT],
    ['the 30th of February', '2027-02-30', QUOTE_VALIDITY_TEXT],
    ['the 29th of February of a common year', '2027-02-29', QUOTE_VALIDITY_TEXT],
    ['a leap day', '2028-02-29', null],
    ['a date without zero padding', '2026-3-9', QUOTE_VALIDITY_TEXT],
    ['no date', '', QUOTE_VALIDITY_TEXT],
  ])('validity %s', (_name, validUntil, message) => {
    const snapshot = shop();
    if (message) expect(() => createQuote(snapshot, validUntil, clock)).toThrow(message);
    else expect(createQuote(snapshot, validUntil, clock).document.validUntil).toBe(validUntil);
  });

  it('needs lines', () => {
    expect(() => createQuote(shop({ currentOrder: cart({ lines: [] }) }), '2026-03-20', clock)).toThrow(QUOTE_NEEDS_LINES_TEXT);
  });

  it('freezes the order and its totals, then starts a new order on the same register', () => {
    const snapshot = shop();
    const { document, next } = createQuote(snapshot, '2026-03-20', clock);
    expect(document).toMatchObject({
      number: 3,
      order: snapshot.currentOrder,
      totals: currentOrderTotals(snapshot.currentOrder.lines, snapshot.currentOrder.discount),
      createdAt: NOW,
      status: 'draft',
      convertedSaleId: null,
    });
    expect(next.quotes).toEqual([document]);
    expect(next.nextQuoteNumber).toBe(4);
    expect(next.currentOrder).toMatchObject({ number: 8, lines: [], scope: snapshot.currentOrder.scope });
    expect(next.currentOrder.id).not.toBe(snapshot.currentOrder.id);
    expect(next.nextOrderNumber).toBe(9);
  });

  it('counts a quote as expired only once its date is before the local today', () => {
    expect(isQuoteExpired({ validUntil: '2026-03-09' }, NOW)).toBe(false);
    expect(isQuoteExpired({ validUntil: '2026-03-08' }, NOW)).toBe(true);
    expect(isQuoteExpired({ validUntil: '2026-03-09' }, '2026-03-10T06:00:00.000Z')).toBe(true);
  });
});

const previewTotals = (snapshot: WorkspaceSnapshot): Totals => ({
  ...currentOrderTotals(snapshot.currentOrder.lines, snapshot.currentOrder.discount),
  totalCents: 14999,
});

describe('saveQuote', () => {
  it('stores the quote first and audits it with its number', async () => {
    const older = createQuote(shop(), '2026-03-20', clock).document;
    const { controller, current } = await open(shop({ quotes: [older] }));
    const quote = await saveQuote(controller, '2026-03-20', clock);
    expect(current().quotes.map((entry) => entry.id)).toEqual([quote.id, older.id]);
    expect(current().currentOrder.lines).toEqual([]);
    expect(current().audit.at(-1)).toMatchObject({ action: 'quote_created', entityId: quote.id, detail: '3' });
  });

  it.each([
    ['the preview totals when the service answers an id alone', false],
    ['the service totals when it answers them', true],
  ])('in live mode takes %s', async (_name, withTotals) => {
    const initial = shop({ mode: 'live' });
    const live = createFakeAdapter();
    const preview = previewTotals(initial);
    const served = { ...preview, totalCents: 14500 };
    live.answer('preview', () => ({ signature: 's', scopeKey: 'k', totals: preview, lines: [] }));
    live.answer('saveQuote', () => (withTotals ? { documentId: 'q-1', totals: served } : { documentId: 'q-1' }));
    const { controller } = await open(initial, live);
    const quote = await saveQuote(controller, '2026-03-20', clock);
    expect(quote.remoteId).toBe('q-1');
    expect(quote.totals.totalCents).toBe(withTotals ? 14500 : 14999);
    expect(live.calls.map((call) => call.operation)).toEqual(['assertCurrent', 'preview', 'saveQuote']);
  });

  it('checks the owner before reaching the service, and a refusal leaves everything for a retry', async () => {
    const live = createFakeAdapter();
    live.ownerMismatch = new Error(FAKE_OWNER_MISMATCH);
    const { controller, repository, current } = await open(shop({ mode: 'live' }), live);
    await expect(saveQuote(controller, '2026-03-20', clock)).rejects.toThrow(FAKE_OWNER_MISMATCH);
    expect(live.calls.map((call) => call.operation)).toEqual(['assertCurrent']);

    live.ownerMismatch = null;
    live.answer('preview', () => ({ signature: 's', scopeKey: 'k', totals: previewTotals(current()), lines: [] }));
    live.failNext('saveQuote', 'before', Object.assign(new Error('Solicitud inválida'), { status: 422 }));
    await expect(saveQuote(controller, '2026-03-20', clock)).rejects.toThrow('Solicitud inválida');
    expect(repository.writes).toHaveLength(0);
    expect(current().currentOrder.lines).toHaveLength(2);

    live.answer('saveQuote', () => ({ documentId: 'q-2' }));
    await expect(saveQuote(controller, '2026-03-20', clock)).resolves.toMatchObject({ remoteId: 'q-2', number: 3 });
  });

  it('checks the date before any service call', async () => {
    const live = createFakeAdapter();
    const { controller } = await open(shop({ mode: 'live' }), live);
    await expect(saveQuote(controller, '2026-03-08', clock)).rejects.toThrow(QUOTE_VALIDITY_PAST_TEXT);
    expect(live.calls).toEqual([]);
  });
});

function quoted(overrides: Partial<Quote> = {}, snapshot = shop()): Quote {
  return { ...createQuote(snapshot, '2026-03-20', clock).document, ...overrides };
}

describe('quoteStatus', () => {
  it('moves a quote between the hand statuses and audits each move', async () => {
    const quote = quoted();
    const { controller, current } = await open(shop({ quotes: [quote] }));
    for (const status of ['sent', 'accepted', 'rejected', 'draft'] as const) {
      await quoteStatus(controller, quote.id, status, clock);
      expect(current().quotes[0]!.status).toBe(status);
      expect(current().audit.at(-1)).toMatchObject({ action: 'quote_status', entityId: quote.id, detail: status });
    }
  });

  it.each([
    ['a converted quote', { status: 'converted' as const, convertedSaleId: testUuid() }, 'sent', QUOTE_LOCKED_TEXT],
    ['an unknown quote', { id: testUuid() }, 'sent', QUOTE_LOCKED_TEXT],
    ['the converted status', {}, 'converted', QUOTE_STATUS_TEXT],
  ])('refuses %s', async (_name, change, status, message) => {
    const quote = quoted();
    const { controller, repository } = await open(shop({ quotes: [{ ...quote, ...change }] }));
    await expect(quoteStatus(controller, quote.id, status as 'sent', clock)).rejects.toThrow(message);
    expect(repository.writes).toHaveLength(0);
  });

  it('changes the status on the service in live mode and keeps the old one when it refuses', async () => {
    const quote = quoted({ remoteId: 'q-1' });
    const live = createFakeAdapter();
    const { controller, current } = await open(shop({ mode: 'live', quotes: [quote] }), live);
    await quoteStatus(controller, quote.id, 'sent', clock);
    expect(live.effects.map((call) => [call.operation, call.args[1]])).toEqual([['quoteStatus', 'sent']]);
    live.failNext('quoteStatus', 'before', new Error('La cotización no está vinculada a Quolvane.'));
    await expect(quoteStatus(controller, quote.id, 'rejected', clock)).rejects.toThrow('no está vinculada');
    expect(current().quotes[0]!.status).toBe('sent');
  });
});

const SHIFT_ID = '00000000-0000-4000-9000-000000000001';

/** Stands in for the register's sale completion: it sells the current order and starts the next one. */
function recordingCompletion() {
  const requests: { snapshot: WorkspaceSnapshot; request: QuoteSaleRequest }[] = [];
  const complete: QuoteSaleCompletion = (snapshot, request) => {
    requests.push({ snapshot, request });
    const sold = snapshot.currentOrder;
    const sale = parseRecord(saleSchema, {
      id: testUuid(),
      idempotencyKey: `${snapshot.mode}:${sold.id}`,
      mode: snapshot.mode,
      order: sold,
      totals: request.serverTotals ?? currentOrderTotals(sold.lines, sold.discount),
      payment: request.payment,
      changeCents: 0,
      createdAt: snapshot.currentOrder.createdAt,
      shiftId: SHIFT_ID,
      status: 'cod',
    });
    const next = {
      ...snapshot,
      sales: [sale, ...snapshot.sales],
      currentOrder: { ...emptyOrder(), number: snapshot.nextOrderNumber },
      nextOrderNumber: snapshot.nextOrderNumber + 1,
    } as WorkspaceSnapshot;
    return { next, sale };
  };
  return { complete, requests };
}

describe('convertQuote', () => {
  it('sells the quote order on delivery as a pending sale, leaving the register cart as it was', async () => {
    const quote = quoted();
    const { controller, current } = await open(shop({ quotes: [quote] }));
    const before = current();
    const { complete, requests } = recordingCompletion();
    const sale = await convertQuote(controller, quote.id, complete, clock);

    expect(requests).toHaveLength(1);
    const handed = requests[0]!;
    expect(handed.request.payment).toEqual({ method: 'cod', simulationAcknowledged: true });
    expect(handed.request.serverTotals).toBeNull();
    expect(handed.snapshot.currentOrder).toEqual({ ...quote.order, quoteMode: false, sourceQuoteId: quote.id });
    expect(sale).toMatchObject({ status: 'pending', order: { id: quote.order.id, sourceQuoteId: quote.id } });

    expect(current().sales).toEqual([sale]);
    expect(current().currentOrder).toEqual(before.currentOrder);
    expect(current().nextOrderNumber).toBe(before.nextOrderNumber);
    expect(current().quotes[0]).toMatchObject({ status: 'converted', convertedSaleId: sale.id });
    expect(current().audit.at(-1)).toMatchObject({ action: 'quote_converted', entityId: quote.id, detail: sale.id });
  });

  it('returns the same sale when converted twice, without selling again', async () => {
    const quote = quoted();
    const { controller, repository } = await open(shop({ quotes: [quote] }));
    const { complete, requests } = recordingCompletion();
    const first = await convertQuote(controller, quote.id, complete, clock);
    await expect(convertQuote(controller, quote.id, complete, clock)).resolves.toEqual(first);
    expect(requests).toHaveLength(1);
    expect(repository.writes).toHaveLength(1);
  });

  const otherRegister = { ...shop().currentOrder.scope, registerId: 'r2' };
  it.each([
    ['an unknown quote', (quote: Quote) => ({ quotes: [{ ...quote, id: testUuid() }] }), QUOTE_NOT_FOUND_TEXT],
    [
      'a converted quote whose sale is gone',
      (quote: Quote) => ({ quotes: [{ ...quote, status: 'converted', convertedSaleId: testUuid() }] }),
      QUOTE_SALE_MISSING_TEXT,
    ],
    ['a rejected quote', (quote: Quote) => ({ quotes: [{ ...quote, status: 'rejected' }] }), QUOTE_NOT_CONVERTIBLE_TEXT],
    [
      'a quote valid until yesterday',
      (quote: Quote) => ({ quotes: [{ ...quote, validUntil: '2026-03-08' }] }),
      QUOTE_NOT_CONVERTIBLE_TEXT,
    ],
    [
      'a quote of another register',
      (quote: Quote) => ({ quotes: [{ ...quote, order: { ...quote.order, scope: otherRegister } }] }),
      QUOTE_REGISTER_TEXT,
    ],
  ])('refuses %s', async (_name, change, message) => {
    const quote = quoted();
    const { controller, repository } = await open(shop(change(quote)));
    const { complete, requests } = recordingCompletion();
    await expect(convertQuote(controller, quote.id, complete, clock)).rejects.toThrow(message);
    expect(requests).toHaveLength(0);
    expect(repository.writes).toHaveLength(0);
  });

  it('refuses a completion that did not record the sale', async () => {
    const quote = quoted();
    const { controller, repository } = await open(shop({ quotes: [quote] }));
    const { complete } = recordingCompletion();
    const forgetful: QuoteSaleCompletion = (snapshot, request) => {
      const { sale } = complete(snapshot, request) as Awaited<ReturnType<QuoteSaleCompletion>>;
      return { next: snapshot, sale };
    };
    await expect(convertQuote(controller, quote.id, forgetful, clock)).rejects.toThrow(QUOTE_SALE_MISSING_TEXT);
    expect(repository.writes).toHaveLength(0);
  });

  it('in live mode sells at the quote totals and takes the service order of the conversion', async () => {
    const quote = quoted({ remoteId: 'q-1', totals: { ...quoted().totals, totalCents: 14500 } });
    const live = createFakeAdapter();
    live.answer('convertQuote', () => ({ documentId: 'o-77', orderNumber: 'V-77' }));
    const { controller, current } = await open(shop({ mode: 'live', quotes: [quote] }), live);
    const { complete, requests } = recordingCompletion();
    const sale = await convertQuote(controller, quote.id, complete, clock);
    expect(requests[0]!.request.serverTotals).toEqual(quote.totals);
    expect(sale).toMatchObject({ status: 'pending', remoteDocumentId: 'o-77', remoteNumber: 'V-77' });
    expect(current().sales).toEqual([sale]);
  });

  it('in live mode keeps nothing when the service refuses the conversion, so it can be tried again', async () => {
    const quote = quoted({ remoteId: 'q-1' });
    const live = createFakeAdapter();
    live.failNext('convertQuote', 'before', new Error('Sin conexión'));
    live.answer('convertQuote', () => ({ documentId: 'o-77', orderNumber: 'V-77' }));
    const { controller, repository, current } = await open(shop({ mode: 'live', quotes: [quote] }), live);
    const { complete } = recordingCompletion();
    await expect(convertQuote(controller, quote.id, complete, clock)).rejects.toThrow('Sin conexión');
    expect(repository.writes).toHaveLength(0);
    await convertQuote(controller, quote.id, complete, clock);
    expect(current().quotes[0]!.status).toBe('converted');
  });

  it('checks the owner before the sale is made in live mode', async () => {
    const quote = quoted({ remoteId: 'q-1' });
    const live = createFakeAdapter();
    live.ownerMismatch = new Error(FAKE_OWNER_MISMATCH);
    const { controller } = await open(shop({ mode: 'live', quotes: [quote] }), live);
    const { complete, requests } = recordingCompletion();
    await expect(convertQuote(controller, quote.id, complete, clock)).rejects.toThrow(FAKE_OWNER_MISMATCH);
    expect(requests).toHaveLength(0);
  });
});

describe('convertQuote under the discount policy', () => {
  const seller: Actor = { id: 'u-ventas', name: 'Vero', role: 'ventas' };
  const discounted = (basisPoints: number) =>
    shop({
      actor: seller,
      settings: { discounts: { enabled: true } },
      currentOrder: cart({ discount: { kind: 'percent', basisPoints } }),
    });
  // The conversion runs a day after the quote was saved.
  const nextDay = clockAt('2026-03-11T03:00:00.000Z');

  function approvalOf(quote: Quote, expiresAt: string, status: 'approved' | 'pending' = 'approved'): DiscountApproval {
    return {
      id: testUuid(),
      orderId: quote.order.id,
      fingerprint: approvalFingerprint(quote.order),
      requestedBy: seller,
      requestedAt: '2026-03-10T02:50:00.000Z',
      expiresAt,
      reason: 'Cliente frecuente',
      status,
      decidedBy: { id: 'u-sup', name: 'Sara', role: 'supervisor' as const },
      decidedAt: '2026-03-10T02:55:00.000Z',
      decisionReason: 'De acuerdo',
    };
  }

  it('accepts an approval that was valid when the quote was saved', async () => {
    const snapshot = discounted(1000);
    const quote = quoted({}, snapshot);
    const approval = approvalOf(quote, '2026-03-10T03:05:00.000Z');
    const { controller } = await open({ ...snapshot, quotes: [quote], discountApprovals: [approval] });
    await expect(convertQuote(controller, quote.id, recordingCompletion().complete, nextDay)).resolves.toMatchObject({
      status: 'pending',
    });
  });

  it.each([
    ['no approval', () => [], APPROVAL_NEEDED_TEXT],
    ['an approval that had expired before the quote was saved', (quote: Quote) => [approvalOf(quote, '2026-03-10T02:59:00.000Z')], APPROVAL_NEEDED_TEXT],
    ['an approval still pending', (quote: Quote) => [approvalOf(quote, '2026-03-10T03:05:00.000Z', 'pending')], APPROVAL_NEEDED_TEXT],
  ])('refuses a discount that needs approval with %s', async (_name, approvals, message) => {
    const snapshot = discounted(1000);
    const quote = quoted({}, snapshot);
    const { controller } = await open({ ...snapshot, quotes: [quote], discountApprovals: approvals(quote) } as WorkspaceSnapshot);
    await expect(convertQuote(controller, quote.id, recordingCompletion().complete, nextDay)).rejects.toThrow(message);
  });

  it('refuses a discount above the maximum whatever was approved', async () => {
    const snapshot = discounted(6000);
    const quote = quoted({}, snapshot);
    const approval = approvalOf(quote, '2026-03-10T03:05:00.000Z');
    const { controller } = await open({ ...snapshot, quotes: [quote], discountApprovals: [approval] });
    await expect(convertQuote(controller, quote.id, recordingCompletion().complete, nextDay)).rejects.toThrow(POLICY_MAXIMUM_TEXT);
  });
});

describe('the controller methods of quotes', () => {
  it('save, send and convert a live quote on the shop clock', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(NOW));
    try {
      const live = createFakeAdapter();
      live.answer('preview', (order: WorkspaceSnapshot['currentOrder']) => ({
        signature: 's',
        scopeKey: 'k',
        totals: currentOrderTotals(order.lines, order.discount),
        lines: [],
      }));
      live.answer('saveQuote', () => ({ documentId: 'q-5' }));
      live.answer('convertQuote', () => ({ documentId: 'o-5', orderNumber: 'V-5' }));
      const { controller, current } = await open(shop({ mode: 'live' }), live);
      // 9 March is still today in Mexico City although UTC is on the 10th.
      const quote = await controller.saveQuote('2026-03-09');
      await controller.quoteStatus(quote.id, 'sent');
      const sale = await controller.convertQuote(quote.id, recordingCompletion().complete);
      expect(live.effects.map((call) => call.operation)).toEqual(['preview', 'saveQuote', 'quoteStatus', 'convertQuote']);
      expect(current().quotes[0]).toMatchObject({ remoteId: 'q-5', status: 'converted', convertedSaleId: sale.id });
      expect(sale).toMatchObject({ remoteDocumentId: 'o-5', remoteNumber: 'V-5', status: 'pending' });
    } finally {
      vi.useRealTimers();
    }
  });
});
