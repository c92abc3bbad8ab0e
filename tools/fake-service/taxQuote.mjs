// The service's tax quote over the fake's catalogue: every price includes its
// tax, each line is rounded on its own, and the quote is identified by the
// SHA-256 of what it was computed from, so a sale can name the quote it was
// shown. Amounts in whole cents.
import { createHash } from 'node:crypto';
import { canonicalJson, hasShape, isAmount, isIntegerIn, isObject, MAX_AMOUNT_CENTS, ok, refusal } from './checks.mjs';

const MAX_LINES = 200;
const MAX_QUANTITY = 99_999;
const BASIS_POINTS = 10_000n;
const CENTS_PER_PESO = 100;

// The tax treatments the fake knows, by code in upper case; the page may send them in any case.
const TREATMENTS = new Map([
  ['IVA16', { name: 'IVA', basisPoints: 1600n }],
  ['IVA8', { name: 'IVA', basisPoints: 800n }],
  ['EXENTO', { name: 'Exento', basisPoints: 0n }],
]);

const QUOTE_FORM = { version: 2, pricingMode: 'taxInclusive', roundingMode: 'perLine', zoneCode: 'MX' };

// The members a priced line of the page may carry; only `id`, `qty` and `discountCents` count here.
const LINE_MEMBERS = ['id', 'qty'];
const LINE_OPTIONAL = ['sku', 'name', 'price', 'taxCategory', 'discountCents', 'costCents', 'productDocumentId'];

const TEXTS = {
  badRequest: 'La solicitud de impuestos no es válida.',
  unknownProduct: 'Un producto de la orden ya no está en el catálogo. Actualiza el catálogo.',
  noTreatment: 'Un producto de la orden no tiene un tratamiento fiscal válido.',
  discount: 'El descuento de un producto supera su importe.',
  limit: 'El importe de la orden supera el límite admitido.',
};

/** Catalogue prices are pesos with at most two decimals. */
const pesosToCents = (pesos) => Math.round(pesos * CENTS_PER_PESO);

/** Whether `lines` are 1 to `MAX_LINES` lines with these members and a product id, quantity and discount. */
export function validLines(lines, required = LINE_MEMBERS, optional = LINE_OPTIONAL) {
  return (
    Array.isArray(lines) &&
    lines.length >= 1 &&
    lines.length <= MAX_LINES &&
    lines.every(
      (line) =>
        hasShape(line, required, optional) &&
        isIntegerIn(line.id, 1, Number.MAX_SAFE_INTEGER) &&
        isIntegerIn(line.qty, 1, MAX_QUANTITY) &&
        (line.discountCents === undefined || isAmount(line.discountCents)),
    )
  );
}

/** The net part of a gross amount that includes tax at these basis points, rounded half up. */
function netOf(gross, basisPoints) {
  const divisor = BASIS_POINTS + basisPoints;
  return Number((2n * BigInt(gross) * BASIS_POINTS + divisor) / (2n * divisor));
}

/**
 * Quotes lines ({id, qty, discountCents?}) at the catalogue's prices and tax codes. Answers {quote, items}
 * (items: the priced lines, for an order), or {refusal}.
 */
export function quoteLines(catalogue, lines, customerDocumentId = null) {
  const items = [];
  for (const line of lines) {
    const product = catalogue.byId(line.id);
    if (!product) return { refusal: refusal(404, TEXTS.unknownProduct, 'PRODUCT_NOT_FOUND') };
    const taxCode = String(product.taxCategoryCode ?? '').toUpperCase();
    const treatment = TREATMENTS.get(taxCode);
    if (!treatment) return { refusal: refusal(422, TEXTS.noTreatment) };
    const unitCents = pesosToCents(product.price);
    const discountCents = line.discountCents ?? 0;
    const gross = unitCents * line.qty - discountCents;
    if (gross < 0) return { refusal: refusal(422, TEXTS.discount) };
    if (gross > MAX_AMOUNT_CENTS) return { refusal: refusal(422, TEXTS.limit) };
    const net = netOf(gross, treatment.basisPoints);
    const rate = Number(treatment.basisPoints) / Number(BASIS_POINTS);
    const taxLines =
      rate === 0 ? [] : [{ code: taxCode, name: treatment.name, rate, amount: gross - net, base: net, inclusive: true }];
    items.push({ product, qty: line.qty, unitCents, discountCents, taxCode, net, tax: gross - net, gross, taxLines });
  }
  const sum = (member) => items.reduce((total, item) => total + item[member], 0);
  if (sum('gross') > MAX_AMOUNT_CENTS) return { refusal: refusal(422, TEXTS.limit) };
  const summary = new Map();
  for (const taxLine of items.flatMap((item) => item.taxLines)) {
    const kept = summary.get(taxLine.code);
    if (kept) {
      kept.amount += taxLine.amount;
      kept.base += taxLine.base;
    } else summary.set(taxLine.code, { ...taxLine });
  }
  const hashed = {
    ...QUOTE_FORM,
    customer: customerDocumentId,
    lines: items.map((item) => ({
      id: item.product.id,
      qty: item.qty,
      unitCents: item.unitCents,
      discountCents: item.discountCents,
      taxCode: item.taxCode,
    })),
  };
  const quote = {
    subtotal: sum('net'),
    taxTotal: sum('tax'),
    total: sum('gross'),
    lines: items.map((item) => ({ id: item.product.id, net: item.net, tax: item.tax, gross: item.gross, taxLines: item.taxLines })),
    taxSummary: [...summary.values()],
    ...QUOTE_FORM,
    quoteHash: createHash('sha256').update(canonicalJson(hashed)).digest('hex'),
  };
  return { quote, items };
}

/** POST /api/mobile/tax/quote {lines, customer?: {documentId}}: the quote, never stored. */
export function taxQuote(catalogue, body) {
  const valid =
    hasShape(body, ['lines'], ['customer']) &&
    validLines(body.lines) &&
    (body.customer === undefined || (isObject(body.customer) && typeof body.customer.documentId === 'string'));
  if (!valid) return refusal(400, TEXTS.badRequest);
  const { quote, refusal: refused } = quoteLines(catalogue, body.lines, body.customer?.documentId ?? null);
  return refused ?? ok(quote);
}
