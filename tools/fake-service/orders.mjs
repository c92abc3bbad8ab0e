// Terminal orders as the service keeps them: a paired terminal submits an
// order for the counter, reads it back, lists its branch's orders, and a
// register claims one to charge it. Each call answers {status, body}.
import { randomBytes } from 'node:crypto';
import { hasShape, isDocumentId, isIntegerIn, isTextUpTo, isUuid, refusal } from './checks.mjs';

export const ORDERS_PATH = '/api/mobile/pos/orvix';

const FOLIO = /^K-[A-Z0-9-]{1,30}$/;
const FOLIO_PREFIX = 'K-';
const FULFILLMENTS = ['none', 'takeaway', 'dine-in'];
const ORDER_STATES = ['pending', 'claimed', 'completed'];
const MAX_NOTE_LENGTH = 1000;
const MAX_LINES = 100;
const MAX_QUANTITY = 9999;
const MAX_TOTAL_CENTS = 1_000_000_000;
const MAX_QUOTE_HASH_LENGTH = 200;
const MAX_PAGE = 10_000;
const MAX_PAGE_SIZE = 100;
const ORDER_CALLS = ['submit', 'read', 'list', 'claim'];

const TEXTS = {
  badRequest: 'La solicitud del pedido de Orvix no es válida.',
  oneIdentifier: 'Elige un único identificador del pedido.',
  repeatedProduct: 'No repitas productos.',
  wrongRegister: 'La caja no corresponde a este Orvix.',
  otherContent: 'Este pedido ya se envió con otro contenido.',
  notFound: 'El pedido de Orvix no existe.',
  claimedElsewhere: 'Este pedido ya fue tomado por otra caja.',
  otherClaim: 'La reserva de Orvix no corresponde a esta caja.',
  alreadySold: 'Este pedido de Orvix ya tiene una venta.',
};

const badRequest = (error = TEXTS.badRequest) => refusal(400, error);
const isFolio = (value) => typeof value === 'string' && FOLIO.test(value);

function linesProblem(lines) {
  if (!Array.isArray(lines) || lines.length < 1 || lines.length > MAX_LINES) return TEXTS.badRequest;
  const valid = lines.every(
    (line) =>
      hasShape(line, ['productDocumentId', 'quantity']) &&
      isDocumentId(line.productDocumentId) &&
      isIntegerIn(line.quantity, 1, MAX_QUANTITY),
  );
  if (!valid) return TEXTS.badRequest;
  const products = new Set(lines.map((line) => line.productDocumentId));
  return products.size === lines.length ? undefined : TEXTS.repeatedProduct;
}

function submitProblem(body) {
  const members = ['registerDocumentId', 'localOrderId', 'fulfillment', 'note', 'lines', 'expectedTotalCents', 'expectedQuoteHash'];
  if (!hasShape(body, members)) return TEXTS.badRequest;
  const valid =
    isDocumentId(body.registerDocumentId) &&
    isUuid(body.localOrderId) &&
    FULFILLMENTS.includes(body.fulfillment) &&
    isTextUpTo(body.note, 0, MAX_NOTE_LENGTH) &&
    isIntegerIn(body.expectedTotalCents, 0, MAX_TOTAL_CENTS) &&
    isTextUpTo(body.expectedQuoteHash, 1, MAX_QUOTE_HASH_LENGTH);
  return valid ? linesProblem(body.lines) : TEXTS.badRequest;
}

const byProduct = (a, b) => (a.productDocumentId < b.productDocumentId ? -1 : a.productDocumentId > b.productDocumentId ? 1 : 0);

function sameLines(a, b) {
  const [left, right] = [a, b].map((lines) => [...lines].sort(byProduct));
  return (
    left.length === right.length &&
    left.every((line, i) => line.productDocumentId === right[i].productDocumentId && line.quantity === right[i].quantity)
  );
}

/** Whether a repeated submission carries what the kept order was made from. */
function sameSubmission(order, body) {
  return (
    order.sourceRegisterDocumentId === body.registerDocumentId &&
    order.fulfillment === body.fulfillment &&
    order.note === body.note &&
    sameLines(order.lines, body.lines) &&
    order.quote.totalCents === body.expectedTotalCents &&
    order.quote.quoteHash === body.expectedQuoteHash
  );
}

export class TerminalOrders {
  constructor() {
    this.orders = []; // in the order they were made
    this.folioCounter = 0;
  }

  /** The call for an inner path below the orders path, or undefined for any other path. */
  route(method, pathname) {
    const name = pathname.startsWith(`${ORDERS_PATH}/`) ? pathname.slice(ORDERS_PATH.length + 1) : '';
    if (method !== 'POST' || !ORDER_CALLS.includes(name)) return undefined;
    return (device, body) => this[name](device, body);
  }

  submit(device, body) {
    const problem = submitProblem(body);
    if (problem) return badRequest(problem);
    if (body.registerDocumentId !== device.registerDocumentId) return refusal(409, TEXTS.wrongRegister);
    const known = this.orders.find((order) => order.localOrderId === body.localOrderId);
    if (known) {
      if (!sameSubmission(known, body)) return refusal(409, TEXTS.otherContent);
      return { status: 200, body: { data: known, deduplicated: true } };
    }
    this.folioCounter += 1;
    const order = {
      documentId: `korder-${randomBytes(6).toString('hex')}`,
      folio: `${FOLIO_PREFIX}${this.folioCounter}`,
      localOrderId: body.localOrderId,
      status: 'pending',
      branchDocumentId: device.branchDocumentId,
      sourceRegisterDocumentId: body.registerDocumentId,
      fulfillment: body.fulfillment,
      note: body.note,
      lines: body.lines.map(({ productDocumentId, quantity }) => ({ productDocumentId, quantity })),
      quote: { totalCents: body.expectedTotalCents, quoteHash: body.expectedQuoteHash },
      createdAt: new Date().toISOString(),
      claim: null,
      orderDocumentId: null,
    };
    this.orders.push(order);
    return { status: 200, body: { data: order, deduplicated: false } };
  }

  read(device, body) {
    if (!hasShape(body, ['registerDocumentId'], ['documentId', 'localOrderId', 'folio'])) return badRequest();
    const given = ['documentId', 'localOrderId', 'folio'].filter((name) => body[name] !== undefined);
    if (given.length !== 1) return badRequest(TEXTS.oneIdentifier);
    const [name] = given;
    const isIdentifier = { documentId: isDocumentId, localOrderId: isUuid, folio: isFolio }[name];
    if (!isIdentifier(body[name]) || !isDocumentId(body.registerDocumentId)) return badRequest();
    if (body.registerDocumentId !== device.registerDocumentId) return refusal(409, TEXTS.wrongRegister);
    const order = this.orders.find((candidate) => candidate[name] === body[name]) ?? null;
    return { status: 200, body: { data: order, missing: order === null } };
  }

  list(device, body) {
    if (!hasShape(body, ['registerDocumentId', 'pageSize'], ['page', 'status'])) return badRequest();
    const { registerDocumentId, pageSize, page = 1, status } = body;
    const valid =
      isDocumentId(registerDocumentId) &&
      isIntegerIn(page, 1, MAX_PAGE) &&
      isIntegerIn(pageSize, 1, MAX_PAGE_SIZE) &&
      (status === undefined || ORDER_STATES.includes(status));
    if (!valid) return badRequest();
    if (registerDocumentId !== device.registerDocumentId) return refusal(409, TEXTS.wrongRegister);
    // Newest first, as a counter reads them.
    const found = this.orders
      .filter((order) => order.branchDocumentId === device.branchDocumentId && (status === undefined || order.status === status))
      .reverse();
    return {
      status: 200,
      body: { data: found.slice((page - 1) * pageSize, page * pageSize), pagination: { page, pageSize, total: found.length } },
    };
  }

  claim(device, body) {
    if (!hasShape(body, ['documentId', 'registerDocumentId', 'claimId'])) return badRequest();
    if (!isDocumentId(body.documentId) || !isDocumentId(body.registerDocumentId) || !isUuid(body.claimId)) {
      return badRequest();
    }
    if (body.registerDocumentId !== device.registerDocumentId) return refusal(409, TEXTS.wrongRegister);
    const order = this.orders.find((candidate) => candidate.documentId === body.documentId);
    if (!order) return refusal(404, TEXTS.notFound);
    if (order.claim) {
      const same = order.claim.claimId === body.claimId && order.claim.registerDocumentId === body.registerDocumentId;
      if (!same) return refusal(409, TEXTS.claimedElsewhere);
      return { status: 200, body: { data: order, deduplicated: true } };
    }
    order.status = 'claimed';
    order.claim = {
      claimId: body.claimId,
      actorId: String(device.authorizedByActorId),
      registerDocumentId: body.registerDocumentId,
    };
    return { status: 200, body: { data: order, deduplicated: false } };
  }

  /** Why a sale may not charge the claimed terminal order it names, or undefined when it may. */
  handoffProblem(handoff) {
    const order = this.orders.find((candidate) => candidate.documentId === handoff.documentId);
    if (!order) return refusal(404, TEXTS.notFound);
    const claimed =
      order.claim?.claimId === handoff.claimId && order.claim?.registerDocumentId === handoff.registerDocumentId;
    if (!claimed) return refusal(409, TEXTS.otherClaim);
    return order.orderDocumentId === null ? undefined : refusal(409, TEXTS.alreadySold);
  }

  /** Links the sale made of a claimed terminal order, which completes it. */
  linkSale(handoff, orderDocumentId) {
    const order = this.orders.find((candidate) => candidate.documentId === handoff.documentId);
    order.orderDocumentId = orderDocumentId;
    order.status = 'completed';
  }
}
