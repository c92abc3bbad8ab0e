// The PDF receipt the page draws itself for demonstration and local sales. Loaded on demand with the PDF
// library (see receiptRendererChunk.ts). Positions are points from the bottom-left corner of a US Letter page.
import { PDFDocument, StandardFonts, degrees, rgb, type Color, type PDFFont, type PDFImage, type PDFPage } from 'pdf-lib';
import { formatMoney } from '../domain/format';
import { PrintingError } from './errors';
import { MAKER_WEB_DOMAIN } from './thermalTicketBuilder';
import {
  cleanPdfText,
  cutPdfText,
  fittedSize,
  limitPdfLines,
  pdfLines,
  wrapPdfCharacters,
  wrapPdfText,
} from './pdfText';

export const INVALID_DOCUMENT_AMOUNTS_MESSAGE = 'Los importes guardados del documento no son válidos.';

export type RemissionOrderStatus = 'pending' | 'canceled' | 'refunded' | 'cod_pending' | 'completed';

export interface RemissionItem {
  name: string;
  sku: string;
  qty: number;
  unitPriceCents: number;
  unitPriceKnown: boolean;
  netUnitPriceCents?: number;
  discountCents: number;
  lineSubtotalCents: number;
  lineTaxCents: number;
  lineTotalCents: number;
}

export interface RemissionPayment {
  method: string;
  amountCents: number;
  transactionId?: string;
  createdAtISO: string;
  createdAtDisplay: string;
}

export interface RemissionTax {
  name: string;
  rate: number;
  amount: number;
  inclusive?: boolean | undefined;
  compound?: boolean | undefined;
}

export interface RemissionBusiness {
  name: string;
  branchName?: string;
  logoBytes?: Uint8Array;
  compactLogo?: boolean;
  addressLine1?: string;
  addressLine2?: string;
  phone?: string;
  email?: string;
  website?: string;
}

export interface RemissionTransfer {
  clabe: string;
  reference?: string;
  amountCents?: number;
  bankName?: string;
  accountHolder?: string;
}

/** What a drawn receipt shows; the page fills it from a stored sale. */
export interface RemissionData {
  orderNumber: string;
  orderStatus: RemissionOrderStatus;
  documentTitle: string;
  footerPrimary: string;
  footerSecondary?: string;
  createdAtISO?: string;
  createdAtDisplay?: string;
  subtotalCents: number;
  discountCents: number;
  taxCents: number;
  totalCents: number;
  taxInclusive?: boolean;
  taxSummary?: RemissionTax[];
  taxHistoryKnown: boolean;
  colors?: { primary?: string; secondary?: string };
  items: RemissionItem[];
  payments: RemissionPayment[];
  business: RemissionBusiness;
  customer?: { name?: string; email?: string; phone?: string };
  validUntilDisplay?: string;
  transfer?: RemissionTransfer;
}

const PAGE = { width: 612, height: 792 } as const;
const LEFT = 40;
const RIGHT = 572;
const CONTENT_WIDTH = RIGHT - LEFT;
const TABLE_TOP = 710;
const SECTION_TOP = 750;
const ROW_FLOOR = 202;
const TOTALS_NEEDS = 332;
// Room a section needs before it starts on the current page.
const ROOM = { taxHeading: 132, taxEntry: 107, notice: 87, paymentHeading: 122, payment: 112, transfer: 84 } as const;

const DEFAULT_PRIMARY = '#1B1785';
const DEFAULT_SECONDARY = '#B12BF4';
const INK = rgb(0.1, 0.1, 0.1);
const TRANSLATION = rgb(0.43, 0.43, 0.43);
const LINE_COLOR = rgb(0.9, 0.91, 0.93);
const BADGE_BACKGROUND = rgb(0.98, 0.98, 0.99);
const WHITE = rgb(1, 1, 1);
const PALE_VIOLET = rgb(0.88, 0.87, 0.98);
const DARK_HEADER_LUMINANCE = 0.18;

const PRODUCER = `Quolvane - ${MAKER_WEB_DOMAIN}`;
const DEFAULT_AUTHOR = 'Quolvane';
const TITLE_SEPARATOR = ' · ';
const DEFAULT_SECONDARY_FOOTER = 'Este documento es comprobante de recibo.';
const ISSUED_FROM = `Emitida desde Quolvane - ${MAKER_WEB_DOMAIN}`;
const ISSUED_FROM_ENGLISH = `Issued from Quolvane - ${MAKER_WEB_DOMAIN}`;
const GENERAL_CUSTOMER = ['Cliente General', 'General customer'] as const;
const DETAIL_SEPARATOR = ' · ';

const STATUS_BADGES: Record<RemissionOrderStatus, { label: string; english: string; color: Color } | null> = {
  pending: { label: 'Pendiente', english: 'Pending', color: rgb(0.78, 0.45, 0.12) },
  canceled: { label: 'Cancelada', english: 'Canceled', color: rgb(0.72, 0.16, 0.16) },
  refunded: { label: 'Reembolsada', english: 'Refunded', color: rgb(0.46, 0.22, 0.72) },
  cod_pending: { label: 'Pendiente (contra entrega)', english: 'Pending (cash on delivery)', color: rgb(0.12, 0.45, 0.78) },
  completed: null,
};

const METHOD_LABELS: Record<string, readonly [string, string]> = {
  cash: ['Efectivo', 'Cash'],
  card: ['Tarjeta', 'Card'],
  debit_card: ['Tarjeta Débito', 'Debit card'],
  credit_card: ['Tarjeta Crédito', 'Credit card'],
  transfer: ['Transferencia', 'Bank transfer'],
};
const ON_ACCOUNT_METHOD = 'store_credit';

// English lines of the footers, by what the Spanish text talks about.
const FOOTER_TRANSLATIONS: readonly (readonly [readonly string[], string])[] = [
  [['preferencia'], 'Thank you for your preference'],
  [['compra'], 'Thank you for your purchase'],
  [['cotiz'], 'This document is a quote.'],
  [['remisi', 'recibo', 'comprobante'], 'This document is a receipt.'],
];

const TAX_RATE_DECIMALS = 6;

interface DocumentKind {
  title: string;
  english: string | null;
  subject: string;
  quote: boolean;
}

/** What kind of document the title names: a statement, a quote, a receipt or its own kind. */
function documentKind(title: string): DocumentKind {
  const lower = title.toLowerCase();
  if (lower === 'estado de cuenta') {
    return { title, english: 'Account statement', subject: 'Estado de cuenta / Account statement', quote: false };
  }
  if (lower.includes('cotiz')) return { title, english: 'Quote', subject: 'Cotización / Quote', quote: true };
  if (lower.includes('remis') || lower === 'recibo') {
    return { title: 'Recibo', english: 'Receipt', subject: 'Recibo / Receipt', quote: false };
  }
  return { title, english: null, subject: title, quote: false };
}

/** A colour given as #rgb or #rrggbb (the "#" optional), else the fallback. */
function parseColor(value: string | undefined, fallback: string): [number, number, number] {
  const hex = (value ?? '').trim().replace(/^#/, '');
  const digits = /^[0-9a-f]{3}$/i.test(hex) ? [...hex].map((d) => d + d).join('') : /^[0-9a-f]{6}$/i.test(hex) ? hex : null;
  if (digits === null) return parseColor(fallback, fallback);
  return [0, 2, 4].map((at) => parseInt(digits.slice(at, at + 2), 16) / 255) as [number, number, number];
}

/** Relative luminance of the colour as it shows on the light header: each channel lifted by a tenth. */
function headerLuminance([r, g, b]: [number, number, number]): number {
  const linear = (channel: number) => {
    const c = 0.9 * channel + 0.1;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

function footerTranslation(text: string): string | null {
  const lower = text.toLowerCase();
  return FOOTER_TRANSLATIONS.find(([words]) => words.some((word) => lower.includes(word)))?.[1] ?? null;
}

const isAmount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

const money = formatMoney;

/** Cleaned text on one line: its line breaks become spaces. */
const oneLine = (text: string) => pdfLines(text).join(' ');

function itemAmount(item: RemissionItem): number {
  if (isAmount(item.lineTotalCents)) return item.lineTotalCents;
  if (item.netUnitPriceCents !== undefined) return item.netUnitPriceCents * item.qty;
  return Math.max(0, item.unitPriceCents * item.qty - item.discountCents);
}

interface Fonts {
  regular: PDFFont;
  bold: PDFFont;
  oblique: PDFFont;
}

interface TextStyle {
  font?: keyof Fonts;
  size: number;
  color?: Color;
}

/** Draws pages in order: the cursor moves down, and a new page starts when a block would not fit. */
class ReceiptCanvas {
  readonly pages: PDFPage[] = [];
  page!: PDFPage;
  y = 0;

  constructor(
    readonly pdf: PDFDocument,
    readonly fonts: Fonts,
  ) {
    this.addPage(SECTION_TOP);
  }

  addPage(top: number): void {
    this.page = this.pdf.addPage([PAGE.width, PAGE.height]);
    this.pages.push(this.page);
    this.y = top;
  }

  /** Starts a new page when less than `room` is left above the bottom. */
  ensureRoom(room: number): boolean {
    if (this.y >= room) return false;
    this.addPage(SECTION_TOP);
    return true;
  }

  font(style: TextStyle): PDFFont {
    return this.fonts[style.font ?? 'regular'];
  }

  /** One line of already cleaned text; `align` right puts its end at x. */
  text(text: string, x: number, y: number, style: TextStyle, align: 'left' | 'right' = 'left'): void {
    if (text === '') return;
    const font = this.font(style);
    const left = align === 'right' ? x - font.widthOfTextAtSize(text, style.size) : x;
    this.page.drawText(text, { x: left, y, size: style.size, font, color: style.color ?? INK });
  }

  width(text: string, style: TextStyle): number {
    return this.font(style).widthOfTextAtSize(text, style.size);
  }

  /** An amount right-aligned at x, shrunk until it fits the width. */
  amount(text: string, x: number, y: number, style: TextStyle, width: number): void {
    const size = fittedSize(text, this.font(style), style.size, width);
    this.text(text, x, y, { ...style, size }, 'right');
  }

  rule(y: number, thickness = 0.5): void {
    this.page.drawLine({ start: { x: LEFT, y }, end: { x: RIGHT, y }, thickness, color: LINE_COLOR });
  }

  box(x: number, y: number, width: number, height: number, border: Color = LINE_COLOR): void {
    this.page.drawRectangle({ x, y, width, height, color: BADGE_BACKGROUND, borderColor: border, borderWidth: 0.75 });
  }
}

interface Palette {
  highlight: Color;
  accent: Color;
  headerText: Color;
  headerTranslation: Color;
}

function palette(colors: RemissionData['colors']): Palette {
  const primary = parseColor(colors?.primary, DEFAULT_PRIMARY);
  const secondary = parseColor(colors?.secondary, DEFAULT_SECONDARY);
  const light = headerLuminance(primary) > DARK_HEADER_LUMINANCE;
  return {
    highlight: rgb(...primary),
    accent: rgb(...secondary),
    headerText: light ? INK : WHITE,
    headerTranslation: light ? TRANSLATION : PALE_VIOLET,
  };
}

const LOGO_BOX = { width: 140, compactWidth: 80, height: 44, top: 748, opacity: 0.98, gap: 12 } as const;

async function embedLogo(pdf: PDFDocument, bytes: Uint8Array | undefined): Promise<PDFImage | null> {
  if (bytes === undefined || bytes.length === 0) return null;
  try {
    return await pdf.embedPng(bytes);
  } catch {
    try {
      return await pdf.embedJpg(bytes);
    } catch {
      return null;
    }
  }
}

/** The header band, title, logo, business and badges of the first page; returns the lowest point drawn. */
function drawHeader(canvas: ReceiptCanvas, data: RemissionData, kind: DocumentKind, colors: Palette, logo: PDFImage | null): number {
  const { page } = canvas;
  page.drawRectangle({ x: 0, y: 682, width: PAGE.width, height: 130, color: colors.accent, opacity: 0.1 });
  page.drawRectangle({ x: 0, y: 708, width: PAGE.width, height: 84, color: colors.highlight, opacity: 0.07 });
  page.drawRectangle({ x: -40, y: 672, width: 367.2, height: 130, color: colors.highlight, opacity: 0.9, rotate: degrees(-6) });

  const title = oneLine(kind.title);
  const titleStyle: TextStyle = { font: 'bold', size: 26, color: colors.highlight };
  canvas.text(title, RIGHT, 746, titleStyle, 'right');
  const titleLeft = RIGHT - canvas.width(title, titleStyle);
  const english = kind.english !== null;
  if (english) canvas.text(kind.english!, RIGHT, 729, { font: 'oblique', size: 12, color: TRANSLATION }, 'right');
  const number = oneLine(data.orderNumber);
  canvas.text(`Folio: ${number}`, RIGHT, english ? 706 : 722, { size: 12 }, 'right');
  canvas.text(`No.: ${number}`, RIGHT, english ? 695 : 711, { font: 'oblique', size: 8.5, color: TRANSLATION }, 'right');

  let textLeft = LEFT;
  if (logo) {
    const maxWidth = data.business.compactLogo ? LOGO_BOX.compactWidth : LOGO_BOX.width;
    const scale = Math.min(1, maxWidth / logo.width, LOGO_BOX.height / logo.height);
    const width = logo.width * scale;
    const height = logo.height * scale;
    page.drawImage(logo, { x: LEFT, y: LOGO_BOX.top - height, width, height, opacity: LOGO_BOX.opacity });
    textLeft = LEFT + width + LOGO_BOX.gap;
  }
  const headerWidth = Math.max(100, titleLeft - 16 - textLeft);
  const nameStyle: TextStyle = { font: 'bold', size: 18, color: colors.headerText };
  canvas.text(cutPdfText(data.business.name, canvas.fonts.bold, 18, headerWidth), textLeft, 740, nameStyle);

  const lines: [string, TextStyle][] = [];
  const add = (text: string | undefined, style: TextStyle) => {
    if (!text) return;
    for (const line of wrapPdfText(text, canvas.font(style), style.size, headerWidth)) lines.push([line, style]);
  };
  const branch = data.business.branchName;
  if (branch) {
    add(`Sucursal: ${branch}`, { size: 10.5, color: colors.headerText });
    add(`Branch: ${branch}`, { font: 'oblique', size: 8.5, color: colors.headerTranslation });
  }
  for (const text of [data.business.addressLine1, data.business.addressLine2]) add(text, { size: 9, color: colors.headerText });
  const contact = [data.business.phone, data.business.email, data.business.website].filter(Boolean).join(DETAIL_SEPARATOR);
  add(contact, { size: 9, color: colors.headerText });
  let y = 720;
  for (const [line, style] of lines) {
    canvas.text(line, textLeft, y, style);
    y -= 14;
  }

  let badgeY = english ? 698 - 27 : 698 - 11;
  const badge = (spanish: string, englishText: string, color: Color) => {
    const spanishStyle: TextStyle = { font: 'bold', size: 10, color };
    const englishStyle: TextStyle = { font: 'oblique', size: 8, color: TRANSLATION };
    const spanishText = oneLine(spanish);
    const englishClean = oneLine(englishText);
    const gap = englishClean ? 6 : 0;
    const width = canvas.width(spanishText, spanishStyle) + gap + canvas.width(englishClean, englishStyle) + 16;
    const x = Math.max(LEFT, Math.min(titleLeft, RIGHT - width));
    canvas.box(x, badgeY - 6, width, 18, color);
    canvas.text(spanishText, x + 8, badgeY, spanishStyle);
    canvas.text(englishClean, x + 8 + canvas.width(spanishText, spanishStyle) + gap, badgeY, englishStyle);
    badgeY -= 24;
  };
  const date = oneLine(data.createdAtDisplay ?? data.createdAtISO ?? '');
  if (date) badge(date, '', INK);
  const status = STATUS_BADGES[data.orderStatus];
  if (status) badge(status.label, status.english, status.color);
  if (kind.quote && data.validUntilDisplay) {
    badge(`Vigencia: ${data.validUntilDisplay}`, `Valid until: ${data.validUntilDisplay}`, colors.highlight);
  }
  return Math.min(y + 14, badgeY + 24 - 6, 672);
}

function drawCustomer(canvas: ReceiptCanvas, data: RemissionData): void {
  const { fonts } = canvas;
  canvas.rule(canvas.y);
  let y = canvas.y - 20;
  canvas.text('Cliente', LEFT, y, { font: 'bold', size: 10 });
  canvas.text('Customer', LEFT, y - 11, { font: 'oblique', size: 8, color: TRANSLATION });
  const name = cleanPdfText(data.customer?.name ?? '').trim();
  if (name) {
    for (const line of wrapPdfText(name, fonts.bold, 11, 422)) {
      canvas.text(line, 110, y, { font: 'bold', size: 11 });
      y -= 14;
    }
  } else {
    canvas.text(GENERAL_CUSTOMER[0], 110, y, { font: 'bold', size: 11 });
    canvas.text(GENERAL_CUSTOMER[1], 110, y - 11, { font: 'oblique', size: 8, color: TRANSLATION });
    y -= 25;
  }
  const contact = [data.customer?.email, data.customer?.phone].filter(Boolean).join(DETAIL_SEPARATOR);
  if (contact) {
    for (const line of wrapPdfText(contact, fonts.regular, 9.5, 422)) {
      canvas.text(line, 110, y, { size: 9.5, color: TRANSLATION });
      y -= 13;
    }
  }
  canvas.y = Math.min(y, canvas.y - 38) - 16;
}

const COLUMNS = [
  { spanish: 'Producto', english: 'Product', x: LEFT, align: 'left' },
  { spanish: 'SKU', english: 'SKU', x: 166, align: 'left' },
  { spanish: 'Cant.', english: 'Qty.', x: 338, align: 'right' },
  { spanish: 'Precio', english: 'Price', x: 450, align: 'right' },
  { spanish: 'Importe', english: 'Amount', x: RIGHT, align: 'right' },
] as const;
const TABLE_BAND = { x: 38, below: 16, width: 536, height: 36, opacity: 0.06 } as const;
const ROW = { base: 22, perLine: 12, firstBaseline: 14 } as const;
const NAME_WIDTH = 114;
const SKU_WIDTH = 160;
const PRICE_WIDTH = 92;
const AMOUNT_WIDTH = 102;

function drawTableHeader(canvas: ReceiptCanvas): void {
  const { y } = canvas;
  canvas.page.drawRectangle({
    x: TABLE_BAND.x,
    y: y - TABLE_BAND.below,
    width: TABLE_BAND.width,
    height: TABLE_BAND.height,
    color: INK,
    opacity: TABLE_BAND.opacity,
  });
  for (const column of COLUMNS) {
    canvas.text(column.spanish, column.x, y + 4, { font: 'bold', size: 9 }, column.align);
    canvas.text(column.english, column.x, y - 8, { font: 'oblique', size: 7.5, color: TRANSLATION }, column.align);
  }
  canvas.y = y - TABLE_BAND.below - 6;
}

function drawItem(canvas: ReceiptCanvas, item: RemissionItem): void {
  const { fonts } = canvas;
  const names = wrapPdfText(item.name, fonts.regular, 11, NAME_WIDTH);
  const details: string[] = [];
  if (item.discountCents > 0) details.push(`Desc. aplicado: ${money(item.discountCents)}`);
  details.push(`Impuestos: ${money(item.lineTaxCents)}`);
  const height = Math.max(ROW.base + ROW.perLine * (names.length - 1), ROW.base + ROW.perLine * details.length);
  if (canvas.y - height < ROW_FLOOR) {
    canvas.addPage(TABLE_TOP);
    drawTableHeader(canvas);
  }
  const top = canvas.y;
  const baseline = top - ROW.firstBaseline;
  names.forEach((line, index) => canvas.text(line, LEFT, baseline - ROW.perLine * index, { size: 11 }));
  canvas.text(cutPdfText(item.sku, fonts.regular, 10, SKU_WIDTH), 166, baseline, { size: 10 });
  details.forEach((line, index) =>
    canvas.text(line, 166, baseline - ROW.perLine * (index + 1), { size: 8, color: TRANSLATION }),
  );
  canvas.text(String(item.qty), 338, baseline, { font: 'bold', size: 11 }, 'right');
  canvas.amount(item.unitPriceKnown ? money(item.unitPriceCents) : '-', 450, baseline, { size: 11 }, PRICE_WIDTH);
  canvas.amount(money(itemAmount(item)), RIGHT, baseline, { font: 'bold', size: 11 }, AMOUNT_WIDTH);
  canvas.y = top - height;
  canvas.rule(canvas.y);
}

const TOTALS_BOX = { x: 302, width: 270, height: 126, discountHeight: 150, balanceHeight: 34, labelX: 314, amountX: 560 } as const;
const TOTAL_AMOUNT_WIDTH = 135;

interface TotalsRow {
  spanish: string;
  english: string;
  amount: number;
  strong?: boolean;
}

function drawTotals(canvas: ReceiptCanvas, data: RemissionData, kind: DocumentKind, consistent: boolean, paid: number): void {
  canvas.ensureRoom(TOTALS_NEEDS);
  const discount = data.discountCents > 0;
  const rows: TotalsRow[] = [];
  if (discount) rows.push({ spanish: 'Descuento aplicado (incluido)', english: 'Discount applied', amount: data.discountCents });
  rows.push({
    spanish: consistent ? 'Base sin impuestos' : 'Subtotal registrado',
    english: consistent || !discount ? 'Net subtotal' : 'Stored subtotal',
    amount: data.subtotalCents,
  });
  rows.push({ spanish: consistent ? 'Impuestos' : 'Impuestos registrados', english: 'Taxes', amount: data.taxCents });
  rows.push({ spanish: consistent ? 'Total' : 'Total registrado', english: 'Total', amount: data.totalCents, strong: true });
  const balanceRows: TotalsRow[] = kind.quote
    ? []
    : [
        { spanish: 'Abonado', english: 'Paid', amount: paid },
        { spanish: 'Saldo pendiente', english: 'Balance due', amount: Math.max(0, data.totalCents - paid), strong: true },
      ];
  const height = (discount ? TOTALS_BOX.discountHeight : TOTALS_BOX.height) + (kind.quote ? 0 : TOTALS_BOX.balanceHeight);
  const top = canvas.y - 8;
  canvas.box(TOTALS_BOX.x, top - height, TOTALS_BOX.width, height);
  let y = top - 24;
  for (const row of rows) {
    const total = row.strong === true;
    canvas.text(row.spanish, TOTALS_BOX.labelX, y, { font: total ? 'bold' : 'regular', size: total ? 12 : 9.5 });
    canvas.text(row.english, TOTALS_BOX.labelX, y - 10, { font: 'oblique', size: 7, color: TRANSLATION });
    const amountStyle: TextStyle = { font: total ? 'bold' : 'regular', size: total ? 14 : 11 };
    canvas.amount(money(row.amount), TOTALS_BOX.amountX, y, amountStyle, TOTAL_AMOUNT_WIDTH);
    y -= total ? 30 : 26;
  }
  for (const row of balanceRows) {
    canvas.text(row.spanish, TOTALS_BOX.labelX, y, { font: row.strong ? 'bold' : 'regular', size: 9.5 });
    canvas.text(row.english, TOTALS_BOX.labelX, y - 9, { font: 'oblique', size: 7, color: TRANSLATION });
    canvas.amount(money(row.amount), TOTALS_BOX.amountX, y, { font: row.strong ? 'bold' : 'regular', size: 10.5 }, TOTAL_AMOUNT_WIDTH);
    y -= 22;
  }
  canvas.y = top - height - 26;
}

/** A section heading in Spanish with its English line. */
function heading(canvas: ReceiptCanvas, spanish: string, english: string | null): void {
  canvas.text(spanish, LEFT, canvas.y, { font: 'bold', size: 11 });
  if (english) canvas.text(english, LEFT, canvas.y - 11, { font: 'oblique', size: 8, color: TRANSLATION });
  canvas.y -= english ? 26 : 18;
}

/** Starts a new page when less than `room` is left, repeating the section's heading there. */
function sectionRoom(canvas: ReceiptCanvas, room: number, spanish: string, english: string | null): void {
  if (canvas.ensureRoom(room)) heading(canvas, spanish, english);
}

function paragraph(canvas: ReceiptCanvas, text: string, room: number, style: TextStyle): void {
  canvas.ensureRoom(room);
  for (const line of wrapPdfText(text, canvas.font(style), style.size, CONTENT_WIDTH)) {
    canvas.text(line, LEFT, canvas.y, style);
    canvas.y -= style.size + 4;
  }
  canvas.y -= 8;
}

const TAX_HEADING = 'Desglose de impuestos';
const NO_TAXES_TEXT = 'Sin impuestos aplicados en este documento';
const NO_TAX_HISTORY_TEXT = 'Desglose fiscal histórico no disponible. Se muestran los importes guardados del documento.';
const INCONSISTENT_TEXT =
  'Los importes históricos no concilian entre sí. Se conservan los valores registrados; revisa el documento de origen antes de usar su desglose.';
const TAX_TEXT_WIDTH = 412;

function taxLabel(tax: RemissionTax): string {
  const rate = Number((tax.rate * 100).toFixed(TAX_RATE_DECIMALS));
  return `${tax.name}${DETAIL_SEPARATOR}${rate}%${tax.compound ? ' acumulado' : ''}${tax.inclusive ? ' incluido' : ''}`;
}

function drawTaxes(canvas: ReceiptCanvas, data: RemissionData, consistent: boolean): void {
  const summary = data.taxSummary;
  if (summary && summary.length > 0) {
    canvas.ensureRoom(ROOM.taxHeading);
    heading(canvas, TAX_HEADING, null);
    for (const tax of summary) {
      sectionRoom(canvas, ROOM.taxEntry, TAX_HEADING, null);
      const lines = wrapPdfText(taxLabel(tax), canvas.fonts.regular, 9, TAX_TEXT_WIDTH);
      canvas.amount(money(tax.amount), RIGHT, canvas.y, { size: 9 }, CONTENT_WIDTH - TAX_TEXT_WIDTH - 8);
      for (const line of lines) {
        canvas.text(line, LEFT, canvas.y, { size: 9 });
        canvas.y -= 13;
      }
    }
    canvas.y -= 8;
  } else if (data.taxHistoryKnown) {
    paragraph(canvas, NO_TAXES_TEXT, ROOM.notice, { size: 9, color: TRANSLATION });
  } else {
    paragraph(canvas, NO_TAX_HISTORY_TEXT, ROOM.notice, { size: 9, color: TRANSLATION });
  }
  if (!consistent) paragraph(canvas, INCONSISTENT_TEXT, ROOM.notice, { font: 'bold', size: 9, color: rgb(0.72, 0.16, 0.16) });
}

const PAYMENTS_HEADING = ['Historial de abonos', 'Payment history'] as const;
const NO_PAYMENTS_TEXT = 'Sin abonos registrados';

function drawPayments(canvas: ReceiptCanvas, payments: RemissionPayment[]): void {
  canvas.ensureRoom(ROOM.paymentHeading);
  heading(canvas, ...PAYMENTS_HEADING);
  if (payments.length === 0) {
    canvas.text(NO_PAYMENTS_TEXT, LEFT, canvas.y, { size: 9, color: TRANSLATION });
    canvas.y -= 22;
    return;
  }
  for (const payment of payments) {
    sectionRoom(canvas, ROOM.payment, ...PAYMENTS_HEADING);
    const [spanish, english] = METHOD_LABELS[payment.method] ?? [payment.method, ''];
    canvas.text(oneLine(spanish), LEFT, canvas.y, { font: 'bold', size: 10 });
    canvas.amount(money(payment.amountCents), RIGHT, canvas.y, { font: 'bold', size: 10.5 }, 160);
    canvas.text(english, LEFT, canvas.y - 10, { font: 'oblique', size: 7.5, color: TRANSLATION });
    canvas.y -= 24;
    const date = oneLine(payment.createdAtDisplay || payment.createdAtISO);
    canvas.text(date, LEFT, canvas.y, { size: 9, color: TRANSLATION });
    canvas.y -= 13;
    if (payment.transactionId) {
      for (const line of wrapPdfCharacters(`Referencia: ${payment.transactionId}`, canvas.fonts.regular, 9, CONTENT_WIDTH)) {
        canvas.text(line, LEFT, canvas.y, { size: 9 });
        canvas.y -= 13;
      }
    }
    canvas.rule(canvas.y + 4);
    canvas.y -= 12;
  }
}

const TRANSFER_HEADING = ['Transferencia bancaria', 'Bank transfer'] as const;

function drawTransfer(canvas: ReceiptCanvas, transfer: RemissionTransfer, totalCents: number): void {
  canvas.ensureRoom(ROOM.transfer);
  heading(canvas, ...TRANSFER_HEADING);
  const rows: [string, string, string | undefined][] = [
    ['CLABE', 'CLABE', transfer.clabe],
    ['Referencia', 'Reference', transfer.reference],
    ['Monto', 'Amount', money(transfer.amountCents ?? totalCents)],
    ['Banco', 'Bank', transfer.bankName],
    ['Titular', 'Account holder', transfer.accountHolder],
  ];
  for (const [spanish, english, value] of rows) {
    if (!value) continue;
    sectionRoom(canvas, ROOM.transfer, ...TRANSFER_HEADING);
    canvas.text(spanish, LEFT, canvas.y, { font: 'bold', size: 9.5 });
    canvas.text(english, LEFT, canvas.y - 9, { font: 'oblique', size: 7, color: TRANSLATION });
    const lines = wrapPdfText(value, canvas.fonts.regular, 9.5, CONTENT_WIDTH - 120);
    lines.forEach((line, index) => canvas.text(line, 160, canvas.y - 12 * index, { size: 9.5 }));
    canvas.y -= Math.max(24, 12 * lines.length + 6);
  }
}

const FOOTER = { rule: 80, first: 68, second: 58, english: 44, primaryWidth: 156, secondaryX: 212, secondaryWidth: 184 } as const;
const PAGE_MARK_WIDTH = 150;

function drawFooter(canvas: ReceiptCanvas, page: PDFPage, data: RemissionData, pageNumber: number, pageCount: number): void {
  canvas.page = page;
  canvas.rule(FOOTER.rule);
  const { fonts } = canvas;
  const englishStyle: TextStyle = { font: 'oblique', size: 7, color: TRANSLATION };
  const primary = limitPdfLines(data.footerPrimary, fonts.bold, 9, FOOTER.primaryWidth, 2);
  primary.forEach((line, index) => canvas.text(line, LEFT, index === 0 ? FOOTER.first : FOOTER.second, { font: 'bold', size: 9 }));
  const primaryEnglish = footerTranslation(data.footerPrimary);
  if (primaryEnglish) canvas.text(primaryEnglish, LEFT, FOOTER.english, englishStyle);

  const secondaryText = data.footerSecondary || DEFAULT_SECONDARY_FOOTER;
  const secondary = limitPdfLines(secondaryText, fonts.regular, 8, FOOTER.secondaryWidth, 2);
  secondary.forEach((line, index) =>
    canvas.text(line, FOOTER.secondaryX, index === 0 ? FOOTER.first : FOOTER.second, { size: 8 }),
  );
  const secondaryEnglish = footerTranslation(secondaryText);
  if (secondaryEnglish) canvas.text(secondaryEnglish, FOOTER.secondaryX, FOOTER.english, englishStyle);

  canvas.text(ISSUED_FROM, RIGHT, FOOTER.first, { size: 7.5, color: TRANSLATION }, 'right');
  canvas.text(ISSUED_FROM_ENGLISH, RIGHT, 56, { font: 'oblique', size: 6.5, color: TRANSLATION }, 'right');
  const mark = cutPdfText(`${data.orderNumber} - ${pageNumber} / ${pageCount}`, fonts.regular, 7, PAGE_MARK_WIDTH);
  canvas.text(mark, RIGHT, FOOTER.english, { size: 7 }, 'right');
}

function validDate(text: string | undefined): Date | null {
  if (!text) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** Draws the receipt; answers the PDF as base64 text. */
export async function generateRemissionPDF(data: RemissionData): Promise<string> {
  const { subtotalCents, taxCents, totalCents } = data;
  if (![subtotalCents, taxCents, totalCents].every(isAmount)) throw new PrintingError(INVALID_DOCUMENT_AMOUNTS_MESSAGE);
  const consistent = subtotalCents + taxCents === totalCents;
  const kind = documentKind(data.documentTitle);

  const pdf = await PDFDocument.create();
  const now = new Date();
  pdf.setProducer(PRODUCER);
  pdf.setCreator(PRODUCER);
  pdf.setTitle(`${data.documentTitle}${TITLE_SEPARATOR}${data.orderNumber}`);
  pdf.setSubject(kind.subject);
  pdf.setAuthor(data.business.name || DEFAULT_AUTHOR);
  pdf.setCreationDate(validDate(data.createdAtISO) ?? now);
  pdf.setModificationDate(now);

  const fonts: Fonts = {
    regular: await pdf.embedFont(StandardFonts.Helvetica),
    bold: await pdf.embedFont(StandardFonts.HelveticaBold),
    oblique: await pdf.embedFont(StandardFonts.HelveticaOblique),
  };
  const colors = palette(data.colors);
  const logo = await embedLogo(pdf, data.business.logoBytes);
  const canvas = new ReceiptCanvas(pdf, fonts);

  canvas.y = drawHeader(canvas, data, kind, colors, logo) - 18;
  drawCustomer(canvas, data);
  drawTableHeader(canvas);
  for (const item of data.items) drawItem(canvas, item);

  const payments = data.payments
    .filter((payment) => payment.method !== ON_ACCOUNT_METHOD)
    .sort((a, b) => (a.createdAtISO < b.createdAtISO ? -1 : a.createdAtISO > b.createdAtISO ? 1 : 0));
  const paid = payments.reduce((sum, payment) => sum + payment.amountCents, 0);
  drawTotals(canvas, data, kind, consistent, paid);
  drawTaxes(canvas, data, consistent);
  if (!kind.quote) drawPayments(canvas, payments);
  if (data.transfer?.clabe) drawTransfer(canvas, data.transfer, totalCents);

  canvas.pages.forEach((page, index) => drawFooter(canvas, page, data, index + 1, canvas.pages.length));
  return pdf.saveAsBase64();
}
