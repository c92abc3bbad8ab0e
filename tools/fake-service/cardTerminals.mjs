// The card terminals a paired terminal may charge with, and the provider's
// word on a charge whose outcome the terminal lost (terminal recovery).
import { CardProvider } from './cardProvider.mjs';
import { hasShape, isDocumentId, isIntegerIn, isObject, isTextUpTo, MAX_AMOUNT_CENTS, ok, refusal } from './checks.mjs';

export const AVAILABILITY_PATH = '/api/mobile/pos/card/availability';
export const RECOVERY_PATH = '/api/mobile/pos/terminal-recovery';

const PROVIDERS = ['clip', 'mercado_pago_point'];
const RECOVERY_STATUSES = ['paid', 'not_charged', 'pending', 'needs_review'];
const MAX_TEXT = 200;

// Terminals by preset name; "disabled" is the personal terminal switched off.
const PRESETS = {
  personal: {
    key: 'clip-ana',
    provider: 'clip',
    reference: 'CLIP-0001',
    label: 'Terminal de Ana',
    enabled: true,
    configured: true,
    assignment: 'personal',
  },
  branch: {
    key: 'mp-centro',
    provider: 'mercado_pago_point',
    reference: 'MP-POINT-01',
    label: 'Terminal de Sucursal Centro',
    enabled: true,
    configured: true,
    assignment: 'branch',
  },
};
PRESETS.disabled = { ...PRESETS.personal, key: 'clip-ana-apagada', enabled: false };

const NO_TERMINALS = { cardProvider: 'manual', manualCardEnabled: true, cardProviderEnabled: false, terminals: [] };

const MESSAGES = {
  paid: 'La terminal aprobó el cobro.',
  not_charged: 'La terminal confirma que no se realizó ningún cobro.',
  pending: 'La terminal todavía no confirma el resultado del cobro.',
  needs_review: 'El cobro requiere revisión con el proveedor.',
};

const TEXTS = {
  badRecovery: 'La consulta de la terminal no es válida.',
  otherUser: 'El cobro pertenece a otro usuario.',
  notFound: 'El pedido no existe.',
};

function recoveryValid(body) {
  return (
    hasShape(
      body,
      ['action', 'provider', 'providerIntentId', 'orderDocumentId', 'terminalKey', 'amountCents', 'reference'],
      ['expectedUserId'],
    ) &&
    ['check', 'cancel'].includes(body.action) &&
    PROVIDERS.includes(body.provider) &&
    (body.providerIntentId === null || isTextUpTo(body.providerIntentId, 1, MAX_TEXT)) &&
    isDocumentId(body.orderDocumentId) &&
    isTextUpTo(body.terminalKey, 1, MAX_TEXT) &&
    isIntegerIn(body.amountCents, 1, MAX_AMOUNT_CENTS) &&
    isTextUpTo(body.reference, 1, MAX_TEXT)
  );
}

export class CardTerminals {
  constructor(sales) {
    this.sales = sales;
    this.provider = new CardProvider(sales, this);
    this.availability = NO_TERMINALS;
    this.answers = new Map(); // order document id → the reply's members a test set
    this.cancelRequested = new Set(); // order document ids
  }

  /**
   * {cardProvider?, manualCardEnabled?, cardProviderEnabled?, terminals: [preset name | terminal]}: presets "personal",
   * "branch" and "disabled"; no terminals at all is {terminals: []}.
   */
  setAvailability(body) {
    const terminals = isObject(body) && Array.isArray(body.terminals) ? body.terminals : undefined;
    if (!terminals || terminals.some((item) => !isObject(item) && !Object.hasOwn(PRESETS, item))) {
      return refusal(400, `terminals: ${Object.keys(PRESETS).join(', ')} or terminal objects`);
    }
    this.availability = {
      cardProvider: body.cardProvider ?? NO_TERMINALS.cardProvider,
      manualCardEnabled: body.manualCardEnabled ?? NO_TERMINALS.manualCardEnabled,
      // A provider counts as enabled once the business has one of its terminals.
      cardProviderEnabled: body.cardProviderEnabled ?? terminals.length > 0,
      terminals: terminals.map((item) => (isObject(item) ? item : PRESETS[item])),
    };
    return ok(this.availability);
  }

  /** {orderDocumentId, status, providerIntentId?, reference?, amountCents?, cancelRequested?, message?}. */
  setAnswer(body) {
    if (!isObject(body) || !isDocumentId(body.orderDocumentId) || !RECOVERY_STATUSES.includes(body.status)) {
      return refusal(400, `orderDocumentId and status: ${RECOVERY_STATUSES.join(', ')}`);
    }
    const { orderDocumentId, ...answer } = body;
    this.answers.set(orderDocumentId, answer);
    return ok(body);
  }

  clearAnswers() {
    this.answers.clear();
    return ok({});
  }

  /**
   * Without a set answer, the provider's intent named by the request answers (see CardProvider);
   * for an intent it does not know, the provider knows what the service knows: a charge of the
   * amount recorded on the order is paid; a charge cancelled (or asked to cancel) and not recorded
   * was not charged; any other is still pending. The reply names the intent, order, reference and
   * amount asked about.
   */
  recover(device, body) {
    if (!recoveryValid(body)) return refusal(400, TEXTS.badRecovery);
    // A check names the user the terminal acts for; another user's charge is not this terminal's to see.
    if (body.expectedUserId !== undefined && body.expectedUserId !== device.authorizedByActorId) {
      return refusal(409, TEXTS.otherUser);
    }
    const order = this.sales.find(device, body.orderDocumentId);
    if (!order) return refusal(404, TEXTS.notFound);
    if (body.action === 'cancel') this.cancelRequested.add(order.documentId);
    const cancelRequested = this.cancelRequested.has(order.documentId);
    const known = this.provider.recover(body);
    const charged = this.sales.terminalCharged(order.documentId, body.amountCents);
    const status = known?.status ?? (charged ? 'paid' : cancelRequested ? 'not_charged' : 'pending');
    const answer = this.answers.get(order.documentId) ?? {};
    const reply = {
      ...known,
      status,
      providerIntentId: body.providerIntentId,
      orderDocumentId: order.documentId,
      reference: body.reference,
      amountCents: body.amountCents,
      cancelRequested,
      ...answer,
    };
    return ok({ ...reply, message: answer.message ?? MESSAGES[reply.status] });
  }
}
