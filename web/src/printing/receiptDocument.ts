// A sale receipt as a PDF document: fetched from the service for a connected sale, drawn by the page for a
// demonstration or local one. Either way the bytes are checked to be a PDF before the screen offers them.
import {
  parseRecord,
  paymentHistory,
  saleSchema,
  workspaceSettingsSchema,
  type Sale,
  type SaleStatus,
  type WorkspaceSettings,
} from '../domain';
import { decodeBase64, isCanonicalBase64 } from '../domain/base64';
import { QuolvaneApiError } from '../service/apiError';
import { MAX_DOCUMENT_BASE64_LENGTH } from '../service/records/documents';
import { serviceClient, type ServiceClient } from '../service/serviceClient';
import type { ReceiptDeliveryContext } from './deliveryContext';
import { defaultReceiptColors, embeddedLogoDataUrl } from './embeddedLogos';
import { PrintingError } from './errors';
import { BASE64_PATTERN, imageDataUrlBytes, normalizeImageDataUrl } from './imageDataUrl';
import { assertReceiptScope, liveReceiptScope, scopeChangedError } from './receiptScope';
import type { RemissionData, RemissionOrderStatus } from './receiptRenderer';
import { loadReceiptRenderer } from './receiptRendererChunk';
import { webpToPng } from './webpToPng';

export const CONNECT_RECEIPT_SCOPE_MESSAGE = 'Conecta la cuenta y sucursal del comprobante.';
export const ORDER_MISMATCH_MESSAGE = 'El pedido recibido no corresponde al comprobante solicitado.';
export const LIVE_SALE_PDF_MESSAGE = 'Una venta conectada requiere su PDF de Quolvane.';
export const INCONSISTENT_AMOUNTS_MESSAGE = 'El comprobante guardado tiene importes inconsistentes.';
export const LINE_MISMATCH_MESSAGE = 'El detalle del comprobante no corresponde a sus importes guardados.';
export const INVALID_PDF_MESSAGE = 'El documento PDF no es válido.';
export const NOT_A_PDF_MESSAGE = 'El documento recibido no es un PDF válido.';

const PDF_DATA_URL_PREFIX = 'data:application/pdf;base64,';
const PDF_SIGNATURE = '%PDF-';
const LINE_BREAKS = /[\r\n]/g;
const FILE_NAME_FORBIDDEN = /[\\/:*?"<>|\u0000-\u001F\u007F]/g;
const TITLE_CONTROLS = /[\u0000-\u001F\u007F-\u009F]/g;
const MAX_FILE_NAME_LENGTH = 140;

const DEFAULT_FOOTER = 'Gracias por su compra';
const DOCUMENT_KINDS = {
  demo: { title: 'Demostración', footer: 'DEMOSTRACIÓN - SIN VALIDEZ FISCAL. Sin cargos bancarios.', fileName: 'demostracion' },
  local: { title: 'Comprobante local', footer: 'Venta local', fileName: 'recibo_local' },
} as const;
const SERVER_FILE_NAME = 'recibo_';
const SERVER_TITLE = 'Recibo ';
const PDF_EXTENSION = '.pdf';

const ORDER_STATUSES: Partial<Record<SaleStatus, RemissionOrderStatus>> = {
  cancelled: 'canceled',
  cod: 'cod_pending',
  paid: 'completed',
};

/** A PDF receipt ready to show or save. */
export interface ReceiptDocument {
  /** The PDF as standard base64, without a data-URL prefix. */
  base64: string;
  fileName: string;
  title: string;
  source: 'server' | 'demo' | 'local';
}

/** What a receipt document reads of the service client. */
export type ReceiptDocumentClient = Pick<ServiceClient, 'store' | 'order' | 'remission'>;

// Enough base64 for the signature's bytes.
const SIGNATURE_DIGITS = 8;

/** The PDF's base64 without a data-URL prefix or line breaks, once it decodes to a PDF; throws otherwise. */
export function checkPdfBase64(text: string): string {
  const payload = (text.startsWith(PDF_DATA_URL_PREFIX) ? text.slice(PDF_DATA_URL_PREFIX.length) : text).replace(LINE_BREAKS, '');
  const shaped =
    payload !== '' && payload.length <= MAX_DOCUMENT_BASE64_LENGTH && payload.length % 4 === 0 && BASE64_PATTERN.test(payload);
  const head = shaped ? decodeBase64(payload.slice(0, SIGNATURE_DIGITS)) : null;
  if (head === null) throw new PrintingError(INVALID_PDF_MESSAGE);
  const signature = String.fromCharCode(...head.subarray(0, PDF_SIGNATURE.length));
  if (signature !== PDF_SIGNATURE || !isCanonicalBase64(payload)) throw new PrintingError(NOT_A_PDF_MESSAGE);
  return payload;
}

/** A file name safe on every system: separators, reserved characters and controls become dashes. */
export function cleanDocumentFileName(name: string): string {
  return [...name.replace(FILE_NAME_FORBIDDEN, '-').trim()].slice(0, MAX_FILE_NAME_LENGTH).join('');
}

export function cleanDocumentTitle(title: string): string {
  return title.replace(TITLE_CONTROLS, ' ').trim();
}

/** The time in the workspace's own locale and time zone; the ISO text when it cannot be formatted. */
function displayTime(iso: string, settings: WorkspaceSettings): string {
  try {
    return new Intl.DateTimeFormat(settings.locale, { dateStyle: 'medium', timeStyle: 'short', timeZone: settings.timezone }).format(
      new Date(iso),
    );
  } catch {
    return iso;
  }
}

function saleTime(sale: Sale): string {
  const saleDate = Date.parse(sale.order.saleDate);
  return Number.isNaN(saleDate) ? sale.createdAt : new Date(saleDate).toISOString();
}

const sum = (values: number[]) => values.reduce((total, value) => total + value, 0);

/** Refuses stored totals that do not add up, or whose lines are not the order's. */
function checkStoredAmounts(sale: Sale): void {
  const { order, totals } = sale;
  const lines = totals.lines;
  const consistent =
    lines.length === order.lines.length &&
    sum(lines.map((line) => line.totalCents)) === totals.totalCents &&
    sum(lines.map((line) => line.subtotalCents)) === totals.subtotalCents &&
    sum(lines.map((line) => line.taxCents)) === totals.taxCents &&
    totals.subtotalCents + totals.taxCents === totals.totalCents;
  if (!consistent) throw new PrintingError(INCONSISTENT_AMOUNTS_MESSAGE);
  const matching = lines.every(
    (line, index) => line.productId === order.lines[index]!.product.id && line.subtotalCents + line.taxCents === line.totalCents,
  );
  if (!matching) throw new PrintingError(LINE_MISMATCH_MESSAGE);
}

/** The settings' logo as bytes the PDF can embed (PNG or JPEG); the white embedded logo for a local sale. */
function logoOf(sale: Sale, settings: WorkspaceSettings): Pick<RemissionData['business'], 'logoBytes' | 'compactLogo'> {
  if (sale.mode === 'local') {
    return { logoBytes: imageDataUrlBytes(embeddedLogoDataUrl('white'))!, compactLogo: true };
  }
  const logo = normalizeImageDataUrl(settings.receipt.logo);
  if (logo === null || !(logo.startsWith('data:image/png;') || logo.startsWith('data:image/jpeg;'))) return {};
  return { logoBytes: imageDataUrlBytes(logo)! };
}

/** What the page's PDF renderer draws for a demonstration or local sale. */
export function remissionDataFromSale(sale: Sale, settings: unknown): RemissionData {
  if (sale.mode === 'live') throw new PrintingError(LIVE_SALE_PDF_MESSAGE);
  const checkedSettings = parseRecord(workspaceSettingsSchema, settings);
  checkStoredAmounts(sale);
  const { order, totals } = sale;
  const kind = DOCUMENT_KINDS[sale.mode];
  const createdAtISO = saleTime(sale);
  const fiscal = totals.fiscal;
  const data: RemissionData = {
    orderNumber: String(order.number),
    orderStatus: ORDER_STATUSES[sale.status] ?? 'pending',
    documentTitle: kind.title,
    footerPrimary: checkedSettings.receipt.footer || DEFAULT_FOOTER,
    footerSecondary: kind.footer,
    createdAtISO,
    createdAtDisplay: displayTime(createdAtISO, checkedSettings),
    subtotalCents: totals.subtotalCents,
    discountCents: totals.discountCents,
    taxCents: totals.taxCents,
    totalCents: totals.totalCents,
    taxHistoryKnown: fiscal !== undefined,
    items: order.lines.map((line, index) => {
      const stored = totals.lines[index]!;
      const { product } = line;
      return {
        name: product.name,
        sku: product.sku,
        qty: line.quantity,
        unitPriceCents: Math.max(line.basePriceCents ?? product.priceCents, product.priceCents),
        unitPriceKnown: true,
        discountCents: stored.discountCents,
        lineSubtotalCents: stored.subtotalCents,
        lineTaxCents: stored.taxCents,
        lineTotalCents: stored.totalCents,
      };
    }),
    payments: paymentHistory(sale).map((payment) => ({
      method: payment.method,
      amountCents: payment.amountCents,
      ...(payment.reference ? { transactionId: payment.reference } : {}),
      createdAtISO: payment.createdAt,
      createdAtDisplay: displayTime(payment.createdAt, checkedSettings),
    })),
    business: {
      name: checkedSettings.receipt.businessName,
      branchName: order.scope.branchName,
      ...logoOf(sale, checkedSettings),
    },
    customer: { name: order.customer.name, email: order.customer.email, phone: order.customer.phone },
  };
  if (fiscal !== undefined) {
    data.taxInclusive = fiscal.pricingMode === 'taxInclusive';
    data.taxSummary = fiscal.taxSummary.map((tax) => ({
      name: tax.name || tax.code,
      rate: tax.rate,
      amount: tax.amount,
      inclusive: tax.inclusive,
      compound: tax.compound,
    }));
  }
  if (sale.mode === 'local') data.colors = { ...defaultReceiptColors };
  return data;
}

/** The service's own PDF of a connected sale, fetched for the scope the sale was made in. */
async function serverDocument(sale: Sale, context: ReceiptDeliveryContext, client: ReceiptDocumentClient): Promise<ReceiptDocument> {
  const scope = liveReceiptScope(client, { mode: sale.mode, actorId: context.actorId, branchId: sale.order.scope.branchId });
  const documentId = sale.remoteDocumentId;
  if (scope === null || !documentId) throw scopeChangedError(CONNECT_RECEIPT_SCOPE_MESSAGE);
  const recheck = () => {
    context.assertCurrentScope();
    assertReceiptScope(client, scope);
  };
  const { data: order } = await client.order(documentId);
  recheck();
  // Checked before the PDF is asked for: a document of another order must never be shown as this one.
  if (order.documentId !== documentId) throw new PrintingError(ORDER_MISMATCH_MESSAGE);
  const file = await client.remission(documentId);
  recheck();
  const base64 = checkPdfBase64(file.base64);
  const number = sale.remoteNumber || String(sale.order.number);
  return {
    base64,
    // The number comes from the service too: it is cleaned like a received name.
    fileName: cleanDocumentFileName(file.fileName ?? '') || cleanDocumentFileName(`${SERVER_FILE_NAME}${number}${PDF_EXTENSION}`),
    title: cleanDocumentTitle(file.title ?? '') || `${SERVER_TITLE}${number}`,
    source: 'server',
  };
}

/** The page's own PDF of a demonstration or local sale. */
async function pageDocument(sale: Sale, mode: 'demo' | 'local', context: ReceiptDeliveryContext): Promise<ReceiptDocument> {
  const data = remissionDataFromSale(sale, context.settings);
  if (mode !== 'local') {
    const png = await webpToPng(parseRecord(workspaceSettingsSchema, context.settings).receipt.logo);
    if (png !== null) data.business.logoBytes = imageDataUrlBytes(png)!;
  }
  context.assertCurrentScope();
  const { generateRemissionPDF } = await loadReceiptRenderer();
  context.assertCurrentScope();
  const rendered = await generateRemissionPDF(data);
  context.assertCurrentScope();
  const base64 = checkPdfBase64(rendered);
  const kind = DOCUMENT_KINDS[mode];
  return {
    base64,
    fileName: `${kind.fileName}_${sale.order.number}${PDF_EXTENSION}`,
    title: `${kind.title} ${sale.order.number}`,
    source: mode,
  };
}

/** The PDF receipt of a sale, for the workspace and service scope the delivery started in. */
export async function buildReceiptDocument(
  sale: unknown,
  context: ReceiptDeliveryContext,
  client: ReceiptDocumentClient = serviceClient,
): Promise<ReceiptDocument> {
  context.assertCurrentScope();
  const checked = parseRecord(saleSchema, sale);
  return checked.mode === 'live' ? serverDocument(checked, context, client) : pageDocument(checked, checked.mode, context);
}
