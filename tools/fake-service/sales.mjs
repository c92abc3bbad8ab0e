// Sales as the service keeps them: an order made from a sale request (priced
// by the fake's own tax quote, its stock taken, its payments recorded), read
// back, cancelled by the terminal that made it, and paid later by balance
// payments. Requests are de-duplicated by their idempotency key. Each call
// answers {status, body}; amounts are whole cents, payment amounts of a sale
// request pesos.
import { randomBytes } from 'node:crypto';
import { tenant } from './catalogue.mjs';
import {
  canonicalJson,
  hasShape,
  isAmount,
  isDocumentId,
  isIntegerIn,
  isServiceId,
  isTextUpTo,
  isUuid,
  MAX_AMOUNT_CENTS,
  ok,
  pathId,
  refusal,
} from './checks.mjs';
import { quoteLines, validLines } from './taxQuote.mjs';

const SALES_PATH = '/api/mobile/pos/orders';
const CREDIT_PAYMENTS = 'credit-payments';

const MIN_KEY_LENGTH = 8;
const MAX_KEY_LENGTH = 200;
const MAX_NOTES_LENGTH = 4000;
const MAX_REFERENCE_LENGTH = 200;
const QUOTE_HASH = /^[0-9a-f]{64}$/;
const ORDER_NUMBER_DIGITS = 6;
const CENTS_PER_PESO = 100;
// A payment amount in pesos whose cents are this far from whole is not whole cents.
const CENTS_TOLERANCE = 1e-6;
const SALE_METHODS = ['cash', 'card', 'debit', 'debit_card', 'credit_card', 'transfer', 'store_credit'];
const BALANCE_METHODS = ['cash', 'card', 'debit', 'debit_card', 'credit_card', 'transfer'];
const CARD_METHODS = ['card', 'debit', 'debit_card', 'credit_card'];
const ON_ACCOUNT = 'store_credit';
const CANCELED = 'canceled';
// Why a payment was taken: with the sale, as a later balance payment, or by a card terminal.
const PURPOSES = { sale: 'sale', balance: 'credit_payment', terminal: 'checkout' };

const LINE_MEMBERS = ['id', 'sku', 'name', 'price', 'qty', 'taxCategory'];
const LINE_OPTIONAL = ['discountCents', 'costCents'];
const SALE_OPTIONAL = [
  'orvixDeviceOrderId', 'orvixHandoff', 'expectedQuoteHash', 'expectedTotalCents', 'customer', 'payments',
  'allowOutOfStock', 'notes', 'cod', 'country', 'date', 'discountApprovalId',
];

const TEXTS = {
  badSale: 'La solicitud de venta no es válida.',
  badPayment: 'La solicitud del abono no es válida.',
  transferOnly: 'El comprobante corresponde a una transferencia',
  keyReused: 'Esta clave ya identifica otra solicitud.',
  totalChanged: 'El total o los impuestos de la orden cambiaron. Revisa y confirma de nuevo el total.',
  stock: (name) => `No hay existencias suficientes de ${name}.`,
  overpaid: 'Los pagos superan el total del pedido.',
  notFound: 'El pedido no existe.',
  otherDevice: 'Este Orvix no puede cancelar pedidos de otro equipo.',
  badCancel: 'Solo se puede cancelar el pedido.',
  canceled: 'El pedido está cancelado.',
  unconfirmed: 'Confirma el abono antes de registrarlo.',
  aboveBalance: 'El abono supera el saldo pendiente del pedido.',
};

const isIdempotencyKey = (value) => isTextUpTo(value, MIN_KEY_LENGTH, MAX_KEY_LENGTH);
const attachmentFits = (payment) =>
  payment.attachmentId === undefined || (payment.method === 'transfer' && isIntegerIn(payment.attachmentId, 1, Number.MAX_SAFE_INTEGER));
const newId = (prefix) => `${prefix}-${randomBytes(6).toString('hex')}`;

/** Whole cents of a payment in pesos, or undefined. */
export function pesosAsCents(amount) {
  if (typeof amount !== 'number' || !Number.isFinite(amount) || amount < 0) return undefined;
  const cents = Math.round(amount * CENTS_PER_PESO);
  return Math.abs(cents - amount * CENTS_PER_PESO) < CENTS_TOLERANCE && cents <= MAX_AMOUNT_CENTS ? cents : undefined;
}

function salePaymentValid(payment) {
  return (
    hasShape(payment, ['amount', 'method'], ['transactionId', 'confirmed', 'attachmentId']) &&
    pesosAsCents(payment.amount) !== undefined &&
    SALE_METHODS.includes(payment.method) &&
    (payment.transactionId === undefined || typeof payment.transactionId === 'string') &&
    (payment.confirmed === undefined || typeof payment.confirmed === 'boolean')
  );
}

function saleProblem(body) {
  if (!hasShape(body, ['lines', 'idempotencyKey'], SALE_OPTIONAL)) return TEXTS.badSale;
  const handoff = body.orvixHandoff;
  const valid =
    validLines(body.lines, LINE_MEMBERS, LINE_OPTIONAL) &&
    body.lines.every(
      (line) =>
        typeof line.sku === 'string' &&
        isTextUpTo(line.name, 1, Infinity) &&
        isAmount(line.price) &&
        isTextUpTo(line.taxCategory, 1, Infinity) &&
        (line.costCents === undefined || isAmount(line.costCents)),
    ) &&
    isIdempotencyKey(body.idempotencyKey) &&
    (body.orvixDeviceOrderId === undefined || isUuid(body.orvixDeviceOrderId)) &&
    (handoff === undefined ||
      (hasShape(handoff, ['documentId', 'claimId', 'registerDocumentId']) &&
        isDocumentId(handoff.documentId) &&
        isUuid(handoff.claimId) &&
        isDocumentId(handoff.registerDocumentId))) &&
    (body.expectedQuoteHash === undefined || (typeof body.expectedQuoteHash === 'string' && QUOTE_HASH.test(body.expectedQuoteHash))) &&
    (body.expectedTotalCents === undefined || isAmount(body.expectedTotalCents)) &&
    (body.customer === undefined || (hasShape(body.customer, ['documentId']) && isServiceId(body.customer.documentId))) &&
    (body.payments === undefined || (Array.isArray(body.payments) && body.payments.every(salePaymentValid))) &&
    ['allowOutOfStock', 'cod'].every((name) => body[name] === undefined || typeof body[name] === 'boolean') &&
    (body.notes === undefined || isTextUpTo(body.notes, 0, MAX_NOTES_LENGTH)) &&
    (body.country === undefined || ['MX', 'CO'].includes(body.country)) &&
    (body.date === undefined || typeof body.date === 'string') &&
    (body.discountApprovalId === undefined || isServiceId(body.discountApprovalId));
  if (!valid) return TEXTS.badSale;
  return (body.payments ?? []).every(attachmentFits) ? undefined : TEXTS.transferOnly;
}

function balancePaymentProblem(body) {
  const valid =
    hasShape(body, ['amountCents', 'method', 'idempotencyKey', 'confirmed'], ['reference', 'attachmentId']) &&
    isIntegerIn(body.amountCents, 1, MAX_AMOUNT_CENTS) &&
    BALANCE_METHODS.includes(body.method) &&
    (body.reference === undefined || isTextUpTo(body.reference, 0, MAX_REFERENCE_LENGTH)) &&
    isIdempotencyKey(body.idempotencyKey) &&
    typeof body.confirmed === 'boolean';
  if (!valid) return TEXTS.badPayment;
  return attachmentFits(body) ? undefined : TEXTS.transferOnly;
}

/** Units asked per product over all lines. */
function unitsByProduct(items) {
  const units = new Map();
  for (const item of items) units.set(item.product, (units.get(item.product) ?? 0) + item.qty);
  return units;
}

export class Sales {
  constructor(catalogue, terminalOrders) {
    this.catalogue = catalogue;
    this.terminalOrders = terminalOrders;
    this.orders = []; // in the order they were made
    this.saleKeys = new Map(); // idempotency key → {fingerprint, order}
    this.paymentKeys = new Map(); // idempotency key → {fingerprint, receipt}
    this.orderCounter = 0;
    // Some services send paid and remaining as digit text; tests switch to it.
    this.amountsAsText = false;
  }

  /** The call for an inner path below the sales path, or undefined for any other path. */
  route(method, pathname) {
    if (pathname === SALES_PATH) return method === 'POST' ? (device, body) => this.create(device, body) : undefined;
    const target = pathId(pathname, SALES_PATH);
    if (!target) return undefined;
    const { id, rest } = target;
    if (rest === '' && method === 'GET') return (device, body, url) => this.read(device, id, url);
    if (rest === '' && method === 'PUT') return (device, body) => this.cancel(device, id, body);
    if (rest === CREDIT_PAYMENTS && method === 'POST') return (device, body, url) => this.payBalance(device, id, body, url);
    if (rest === CREDIT_PAYMENTS && method === 'GET') return (device, body, url) => this.receipts(device, id, url);
    return undefined;
  }

  /** The order of this branch, by document id; an order of a branch named in the query is never another's. */
  find(device, id, url) {
    const named = url?.searchParams.get('branch');
    if (named !== null && named !== undefined && named !== device.branchDocumentId) return undefined;
    return this.orders.find((order) => order.documentId === id && order.branchDocumentId === device.branchDocumentId);
  }

  // Money taken; a sale on account leaves its part remaining, owed by the customer.
  paidCents(order) {
    return order.payments.reduce((sum, payment) => sum + payment.amount, 0);
  }

  /** The order as the service returns it. */
  wire(order) {
    const paid = this.paidCents(order);
    const amount = (cents) => (this.amountsAsText ? String(cents) : cents);
    const { payments, receipts, branchDocumentId, deviceDocumentId, ...kept } = order;
    return { ...kept, paid: amount(paid), remaining: amount(order.total - paid), branch: { documentId: branchDocumentId } };
  }

  /** A payment's receipt, with the order as it stands once the payment is taken. */
  receipt(order, payment) {
    const paid = this.paidCents(order);
    return {
      payment,
      order: { documentId: order.documentId, orderNumber: order.order_number, total: order.total, paid, remaining: order.total - paid },
      customer: order.customer,
      branch: { documentId: order.branchDocumentId },
      tenant: { tenantId: tenant.tenantId },
    };
  }

  takePayment(order, { amount, method, transactionId, purpose }) {
    const payment = {
      documentId: newId('pay'),
      transactionId: transactionId || newId('txn'),
      amount,
      method,
      status: 'completed',
      purpose,
      createdAt: new Date().toISOString(),
    };
    order.payments.push(payment);
    const receipt = this.receipt(order, payment);
    order.receipts.push(receipt);
    return receipt;
  }

  create(device, body) {
    const problem = saleProblem(body);
    if (problem) return refusal(400, problem);
    const fingerprint = canonicalJson(body);
    const known = this.saleKeys.get(body.idempotencyKey);
    if (known) {
      if (known.fingerprint !== fingerprint) return refusal(409, TEXTS.keyReused, 'IDEMPOTENCY_KEY_REUSED');
      return ok({ data: this.wire(known.order), deduplicated: true });
    }
    const { quote, items, refusal: refused } = quoteLines(this.catalogue, body.lines, body.customer?.documentId ?? null);
    if (refused) return refused;
    const changed =
      (body.expectedTotalCents !== undefined && body.expectedTotalCents !== quote.total) ||
      (body.expectedQuoteHash !== undefined && body.expectedQuoteHash !== quote.quoteHash);
    if (changed) return refusal(409, TEXTS.totalChanged, 'TOTAL_CHANGED');
    if (body.orvixHandoff) {
      const handoffRefusal = this.terminalOrders.handoffProblem(body.orvixHandoff);
      if (handoffRefusal) return handoffRefusal;
    }
    const units = unitsByProduct(items);
    if (!body.allowOutOfStock) {
      for (const [product, count] of units) {
        if (product.trackStock && !product.isService && product.stock < count) {
          return refusal(409, TEXTS.stock(product.name), 'STOCK_INSUFFICIENT');
        }
      }
    }
    const payments = (body.payments ?? []).map((payment) => ({ ...payment, cents: pesosAsCents(payment.amount) }));
    if (payments.reduce((sum, payment) => sum + payment.cents, 0) > quote.total) {
      return refusal(400, TEXTS.overpaid, 'PAYMENTS_ABOVE_TOTAL');
    }

    for (const [product, count] of units) if (product.trackStock && !product.isService) product.stock -= count;
    this.orderCounter += 1;
    const order = {
      documentId: newId('order'),
      order_number: `V-${String(this.orderCounter).padStart(ORDER_NUMBER_DIGITS, '0')}`,
      total: quote.total,
      subtotal: quote.subtotal,
      tax: quote.taxTotal,
      order_status: 'pending',
      customer: body.customer ? { documentId: body.customer.documentId } : null,
      order_items: items.map((item) => ({
        productId: item.product.id,
        productDocumentId: item.product.documentId,
        sku: item.product.sku,
        name: item.product.name,
        qty: item.qty,
        unitPriceCents: item.unitCents,
        discountCents: item.discountCents,
        taxCategoryCode: item.taxCode,
        net: item.net,
        tax: item.tax,
        gross: item.gross,
      })),
      orvixDeviceOrderId: body.orvixDeviceOrderId ?? null,
      orvixHandoff: body.orvixHandoff ?? null,
      notes: body.notes ?? '',
      date: body.date ?? null,
      cod: body.cod === true,
      quoteHash: quote.quoteHash,
      idempotencyKey: body.idempotencyKey,
      createdAt: new Date().toISOString(),
      branchDocumentId: device.branchDocumentId,
      deviceDocumentId: device.documentId,
      payments: [],
      receipts: [],
    };
    for (const payment of payments) {
      if (payment.method !== ON_ACCOUNT && payment.cents > 0) {
        const { cents: amount, method, transactionId } = payment;
        this.takePayment(order, { amount, method, transactionId, purpose: PURPOSES.sale });
      }
    }
    this.settle(order);
    this.orders.push(order);
    this.saleKeys.set(body.idempotencyKey, { fingerprint, order });
    if (body.orvixHandoff) this.terminalOrders.linkSale(body.orvixHandoff, order.documentId);
    return ok({ data: this.wire(order), deduplicated: false });
  }

  /** Completed once nothing remains; a cash-on-delivery sale waits for its delivery. */
  settle(order) {
    if (order.order_status === CANCELED) return;
    const remaining = order.total - this.paidCents(order);
    order.order_status = remaining === 0 ? 'completed' : order.cod ? 'cod_pending' : 'pending';
  }

  read(device, id, url) {
    const order = this.find(device, id, url);
    return order ? ok({ data: this.wire(order) }) : refusal(404, TEXTS.notFound);
  }

  cancel(device, id, body) {
    if (!hasShape(body, ['order_status']) || body.order_status !== CANCELED) return refusal(400, TEXTS.badCancel);
    const order = this.find(device, id);
    if (!order) return refusal(404, TEXTS.notFound);
    if (order.deviceDocumentId !== device.documentId) return refusal(403, TEXTS.otherDevice);
    if (order.order_status !== CANCELED) {
      order.order_status = CANCELED;
      // The stock goes back to the shelf.
      for (const item of order.order_items) {
        const product = this.catalogue.byId(item.productId);
        if (product?.trackStock && !product.isService) product.stock += item.qty;
      }
    }
    return ok({ data: this.wire(order) });
  }

  payBalance(device, id, body, url) {
    const problem = balancePaymentProblem(body);
    if (problem) return refusal(400, problem);
    const order = this.find(device, id, url);
    if (!order) return refusal(404, TEXTS.notFound);
    const fingerprint = canonicalJson({ id, body });
    const known = this.paymentKeys.get(body.idempotencyKey);
    if (known) {
      if (known.fingerprint !== fingerprint) return refusal(409, TEXTS.keyReused, 'IDEMPOTENCY_KEY_REUSED');
      return ok({ data: { receipt: known.receipt, deduplicated: true } });
    }
    if (!body.confirmed) return refusal(400, TEXTS.unconfirmed);
    const charged = this.charge(order, {
      amount: body.amountCents,
      method: body.method,
      transactionId: body.reference?.trim(),
      purpose: PURPOSES.balance,
    });
    if (charged.refusal) return charged.refusal;
    this.paymentKeys.set(body.idempotencyKey, { fingerprint, receipt: charged.receipt });
    return ok({ data: { receipt: charged.receipt, deduplicated: false } });
  }

  /** Takes a payment on an order that is open and owes at least its amount: {receipt} or {refusal}. */
  charge(order, payment) {
    if (order.order_status === CANCELED) return { refusal: refusal(409, TEXTS.canceled, 'ORDER_CANCELED') };
    if (payment.amount > order.total - this.paidCents(order)) {
      return { refusal: refusal(409, TEXTS.aboveBalance, 'AMOUNT_EXCEEDS_BALANCE') };
    }
    const receipt = this.takePayment(order, payment);
    this.settle(order);
    return { receipt };
  }

  receipts(device, id, url) {
    const order = this.find(device, id, url);
    if (!order) return refusal(404, TEXTS.notFound);
    return ok({ data: order.receipts, meta: {} });
  }

  /** Whether a card terminal charged this amount on the order. */
  terminalCharged(documentId, amountCents) {
    const order = this.orders.find((candidate) => candidate.documentId === documentId);
    return Boolean(
      order?.payments.some((payment) => payment.purpose === PURPOSES.terminal && payment.amount === amountCents),
    );
  }

  /** A card terminal's approved charge reaching the service (a control route). */
  recordTerminalCharge(body) {
    const order = this.orders.find((candidate) => candidate.documentId === body?.documentId);
    if (!order) return refusal(404, TEXTS.notFound);
    const method = body.method ?? 'card';
    if (!isIntegerIn(body.amountCents, 1, MAX_AMOUNT_CENTS) || !CARD_METHODS.includes(method)) {
      return refusal(400, TEXTS.badPayment);
    }
    const { amountCents: amount, transactionId } = body;
    const charged = this.charge(order, { amount, method, transactionId, purpose: PURPOSES.terminal });
    return charged.refusal ?? ok(charged.receipt);
  }
}
