// The card providers behind the terminal charges (Clip and Mercado Pago Point): each charge becomes
// one provider intent, which a test taps (the card pays), lets expire or cancels through the control
// routes; the recovery endpoint answers from the intent. Counts every charge per order and amount and
// every recovery per intent, so tests see that nothing was sent twice.
import { randomBytes } from 'node:crypto';
import { hasShape, isDocumentId, isIntegerIn, isObject, isTextUpTo, ok, refusal } from './checks.mjs';
import { pesosAsCents } from './sales.mjs';

export const CHARGE_PATHS = { '/api/mobile/clip/payment': 'clip', '/api/mobile/mercado-pago-point/payment': 'mercado_pago_point' };

const CARD_METHODS = ['card', 'debit', 'debit_card', 'credit_card'];
const CHECKOUT_PURPOSE = 'checkout';
const CANCELED = 'canceled';
const MAX_TEXT = 200;
const DEFAULT_ERROR_STATUS = 502;
const OUTCOMES = ['pending', 'approved', 'declined', 'declined-anonymous', 'error'];
// An intent's life at the provider: waiting for the card, paid, or ended without money.
const INTENT_STATES = { waiting: 'waiting', paid: 'paid', expired: 'expired', cancelled: 'cancelled' };

const TEXTS = {
  badCharge: 'La solicitud de cobro no es válida.',
  otherBranch: 'La sucursal no corresponde a este Orvix.',
  otherUser: 'El cobro pertenece a otro usuario.',
  unknownTerminal: 'La terminal no está disponible para este proveedor.',
  notFound: 'El pedido no existe.',
  otherReference: 'La referencia no corresponde al pedido.',
  aboveBalance: 'El cobro supera el saldo pendiente del pedido.',
  canceled: 'El pedido está cancelado.',
  declined: 'La terminal rechazó el cobro.',
  providerDown: 'El proveedor de la terminal no respondió.',
  unknownIntent: 'El intento de cobro no existe.',
  intentEnded: 'El intento de cobro ya terminó.',
  badControl: 'Indica providerIntentId y, para cobrar, un método de tarjeta.',
};

const hex = (bytes) => randomBytes(bytes).toString('hex');

/** The provider's id of a new intent and the transaction id its payment carries, in each provider's form. */
function newIntentIds(provider) {
  if (provider === 'clip') {
    const id = `pinpad-${hex(6)}`;
    return { id, transactionId: id };
  }
  const id = `ORD${hex(6).toUpperCase()}`;
  return { id, transactionId: `MP-ORDER-${id}` };
}

/** The charge reply: Clip names the intent, Point its order id. */
function chargeReply(intent, status) {
  const transactionId = status === 'approved' ? intent.transactionId : null;
  return intent.provider === 'clip'
    ? { status, providerIntentId: intent.id, transactionId }
    : { status, orderId: intent.id, transactionId };
}

export class CardProvider {
  constructor(sales, cards) {
    this.sales = sales;
    this.cards = cards;
    this.intents = new Map(); // provider intent id → intent
    this.outcomes = []; // what the next charges do, in order; afterwards they wait for a card
    this.chargeCounts = {}; // "orderDocumentId amountCents" → charges received
    this.recoveryCounts = {}; // provider intent id → recoveries received
  }

  /** A charge request of a paired terminal; `provider` by the path it came to. */
  charge(provider, device, body) {
    const valid =
      hasShape(body, ['orderDocumentId', 'amount', 'reference', 'terminalKey', 'branchDocumentId', 'expectedUserId']) &&
      isDocumentId(body.orderDocumentId) &&
      isTextUpTo(body.reference, 1, MAX_TEXT) &&
      isTextUpTo(body.terminalKey, 1, MAX_TEXT) &&
      pesosAsCents(body.amount) !== undefined;
    if (!valid) return refusal(400, TEXTS.badCharge);
    const amountCents = pesosAsCents(body.amount);
    const order = this.sales.find(device, body.orderDocumentId);
    if (order) this.count(this.chargeCounts, `${order.documentId} ${amountCents}`);
    if (body.branchDocumentId !== device.branchDocumentId) return refusal(409, TEXTS.otherBranch);
    if (body.expectedUserId !== device.authorizedByActorId) return refusal(409, TEXTS.otherUser);
    const terminal = this.cards.availability.terminals.find((candidate) => candidate.key === body.terminalKey);
    if (!terminal || terminal.provider !== provider || !terminal.enabled || !terminal.configured) {
      return refusal(409, TEXTS.unknownTerminal);
    }
    if (!order) return refusal(404, TEXTS.notFound);
    if (order.order_status === CANCELED) return refusal(409, TEXTS.canceled);
    if (body.reference !== order.order_number) return refusal(409, TEXTS.otherReference);
    if (amountCents < 1 || amountCents > order.total - this.sales.paidCents(order)) return refusal(409, TEXTS.aboveBalance);

    const { outcome = 'pending', status, method } = this.outcomes.shift() ?? {};
    if (outcome === 'declined-anonymous') return refusal(402, TEXTS.declined);
    const intent = {
      ...newIntentIds(provider),
      provider,
      orderDocumentId: order.documentId,
      reference: order.order_number,
      amountCents,
      terminalKey: terminal.key,
      state: INTENT_STATES.waiting,
    };
    this.intents.set(intent.id, intent);
    if (outcome === 'declined') {
      intent.state = INTENT_STATES.expired;
      return { status: 402, body: { error: TEXTS.declined, providerIntentId: intent.id } };
    }
    if (outcome === 'error') return { status: status ?? DEFAULT_ERROR_STATUS, body: { error: TEXTS.providerDown, providerIntentId: intent.id } };
    if (outcome === 'approved') {
      const paid = this.pay(intent, method ?? 'card');
      if (paid.refusal) return paid.refusal;
      return ok(chargeReply(intent, 'approved'));
    }
    return ok(chargeReply(intent, 'pending'));
  }

  // The card paid: the service records a completed checkout payment of the intent's amount.
  pay(intent, method) {
    const order = this.sales.orders.find((candidate) => candidate.documentId === intent.orderDocumentId);
    const charged = this.sales.charge(order, {
      amount: intent.amountCents,
      method,
      transactionId: intent.transactionId,
      purpose: CHECKOUT_PURPOSE,
    });
    if (!charged.refusal) intent.state = INTENT_STATES.paid;
    return charged;
  }

  /**
   * The provider's word on an intent a recovery names, or undefined when it knows none by that id:
   * paid, not charged (expired, cancelled, or cancelled now by this request), pending while it
   * waits, and needs review when the request names another order, amount or terminal.
   */
  recover(body) {
    if (typeof body.providerIntentId !== 'string') return undefined;
    this.count(this.recoveryCounts, body.providerIntentId);
    const intent = this.intents.get(body.providerIntentId);
    if (!intent) return undefined;
    const same =
      intent.orderDocumentId === body.orderDocumentId &&
      intent.amountCents === body.amountCents &&
      intent.terminalKey === body.terminalKey &&
      intent.provider === body.provider;
    if (!same) return { status: 'needs_review', providerStatus: intent.state };
    if (body.action === 'cancel' && intent.state === INTENT_STATES.waiting) intent.state = INTENT_STATES.cancelled;
    const status = { waiting: 'pending', paid: 'paid', expired: 'not_charged', cancelled: 'not_charged' }[intent.state];
    const answer = { status, providerStatus: intent.state };
    if (intent.state === INTENT_STATES.paid) answer.transactionId = intent.transactionId;
    return answer;
  }

  count(table, key) {
    table[key] = (table[key] ?? 0) + 1;
  }

  /** Answers a control route of the provider, or undefined for another route. */
  control(route, body) {
    switch (route) {
      case 'POST /card-provider/outcomes': {
        const outcomes = isObject(body) && Array.isArray(body.outcomes) ? body.outcomes : undefined;
        const valid = outcomes?.every(
          (item) =>
            isObject(item) &&
            OUTCOMES.includes(item.outcome) &&
            (item.method === undefined || CARD_METHODS.includes(item.method)) &&
            (item.status === undefined || isIntegerIn(item.status, 500, 599)),
        );
        if (!valid) return refusal(400, `outcomes: [{outcome: ${OUTCOMES.join(' | ')}, method?, status?}]`);
        this.outcomes.push(...outcomes);
        return ok({ queued: this.outcomes.length });
      }
      case 'DELETE /card-provider/outcomes':
        this.outcomes = [];
        return ok({ queued: 0 });
      case 'POST /card-provider/tap':
        return this.changeIntent(body, (intent) => this.pay(intent, body.method ?? 'card'));
      case 'POST /card-provider/expire':
        return this.changeIntent(body, (intent) => {
          intent.state = INTENT_STATES.expired;
          return {};
        });
      case 'POST /card-provider/cancel':
        return this.changeIntent(body, (intent) => {
          intent.state = INTENT_STATES.cancelled;
          return {};
        });
      case 'GET /card-provider':
        return ok({ intents: [...this.intents.values()], charges: this.chargeCounts, recoveries: this.recoveryCounts });
      default:
        return undefined;
    }
  }

  /** Applies a change to an intent still waiting for its card. */
  changeIntent(body, change) {
    const valid = isObject(body) && typeof body.providerIntentId === 'string' && (body.method === undefined || CARD_METHODS.includes(body.method));
    if (!valid) return refusal(400, TEXTS.badControl);
    const intent = this.intents.get(body.providerIntentId);
    if (!intent) return refusal(404, TEXTS.unknownIntent);
    if (intent.state !== INTENT_STATES.waiting) return refusal(409, TEXTS.intentEnded);
    const changed = change(intent);
    return changed.refusal ?? ok(intent);
  }
}
