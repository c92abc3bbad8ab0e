// The rendered receipt of an order (GET P/orders/{id}/remission → {base64, fileName, title}),
// a small valid PDF the fake writes itself, and the ways tests make it go wrong:
//   "pdf"        the PDF as plain base64 (the default);
//   "data-url"   the same PDF with a "data:application/pdf;base64," prefix and CR LF every 76 characters;
//   "not-pdf"    well-formed base64 of bytes that are not a PDF;
//   "oversized"  well-formed base64 longer than the service's largest document.
// Besides the variant, a test may give the fileName and title sent, and ask that reading an order
// answer another order of the branch instead (`foreignOrder`), as a confused service would.
import { isObject, ok, pathId, refusal } from './checks.mjs';

const SALES_PATH = '/api/mobile/pos/orders';
const REMISSION = 'remission';
const VARIANTS = ['pdf', 'data-url', 'not-pdf', 'oversized'];
const DATA_URL_PREFIX = 'data:application/pdf;base64,';
const LINE_LENGTH = 76;
// One block of base64 past the largest document the service sends (30,000,000 characters).
const OVERSIZED_LENGTH = 30_000_004;
const NOT_PDF_BYTES = Buffer.from('PK\u0003\u0004 not a PDF document', 'latin1');
const DEFAULTS = { variant: 'pdf', fileName: undefined, title: undefined, foreignOrder: false };

const TEXTS = {
  notFound: 'El pedido no existe.',
  noOtherOrder: 'No hay otro pedido en la sucursal.',
};

/** A one-page PDF with the order number on it, with a correct cross-reference table. */
export function minimalPdf(orderNumber) {
  const text = `Recibo ${orderNumber}`.replace(/[()\\]/g, '');
  const content = `BT /F1 18 Tf 72 720 Td (${text}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let pdf = '%PDF-1.4\n';
  const offsets = objects.map((body, index) => {
    const offset = pdf.length;
    pdf += `${index + 1} 0 obj\n${body}\nendobj\n`;
    return offset;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  pdf += offsets.map((offset) => `${String(offset).padStart(10, '0')} 00000 n \n`).join('');
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1');
}

function payload(variant, orderNumber) {
  switch (variant) {
    case 'data-url': {
      const lines = minimalPdf(orderNumber).toString('base64').match(new RegExp(`.{1,${LINE_LENGTH}}`, 'g'));
      return DATA_URL_PREFIX + lines.join('\r\n');
    }
    case 'not-pdf':
      return NOT_PDF_BYTES.toString('base64');
    case 'oversized':
      return 'A'.repeat(OVERSIZED_LENGTH);
    default:
      return minimalPdf(orderNumber).toString('base64');
  }
}

export class Remissions {
  constructor(sales) {
    this.sales = sales;
    this.options = { ...DEFAULTS };
  }

  /** The call for the remission path, or for an order read while `foreignOrder` is on; else undefined. */
  route(method, pathname) {
    const target = method === 'GET' ? pathId(pathname, SALES_PATH) : undefined;
    if (!target) return undefined;
    if (target.rest === REMISSION) return (device, body, url) => this.remission(device, target.id, url);
    if (target.rest === '' && this.options.foreignOrder) return (device, body, url) => this.foreign(device, target.id, url);
    return undefined;
  }

  remission(device, id, url) {
    const order = this.sales.find(device, id, url);
    if (!order) return refusal(404, TEXTS.notFound);
    const { variant, fileName, title } = this.options;
    return ok({
      base64: payload(variant, order.order_number),
      fileName: fileName ?? `recibo_${order.order_number}.pdf`,
      title: title ?? `Recibo ${order.order_number}`,
    });
  }

  // Another order of the branch, answered as if it were the one asked for.
  foreign(device, id, url) {
    if (!this.sales.find(device, id, url)) return refusal(404, TEXTS.notFound);
    const other = this.sales.orders.findLast(
      (order) => order.documentId !== id && order.branchDocumentId === device.branchDocumentId,
    );
    return other ? ok({ data: this.sales.wire(other) }) : refusal(404, TEXTS.noOtherOrder);
  }

  /** POST /remission {variant?, fileName?, title?, foreignOrder?}: how the next replies go wrong. */
  set(body) {
    const given = isObject(body) ? body : {};
    const options = { ...DEFAULTS, ...given };
    const textOrAbsent = (value) => value === undefined || typeof value === 'string';
    if (!VARIANTS.includes(options.variant) || !textOrAbsent(options.fileName) || !textOrAbsent(options.title)) {
      return refusal(400, `variant: ${VARIANTS.join(', ')}; fileName and title: text`);
    }
    if (typeof options.foreignOrder !== 'boolean') return refusal(400, 'foreignOrder: true or false');
    this.options = options;
    return ok(options);
  }

  /** DELETE /remission: the plain PDF again. */
  reset() {
    this.options = { ...DEFAULTS };
    return ok(this.options);
  }
}
