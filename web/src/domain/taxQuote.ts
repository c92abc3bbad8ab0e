import { z } from 'zod';
import { assertCents, sumCents } from './cents';
import { DomainError, parseRecord } from './errors';
import type { TaxLineId } from './taxTypes';
import { type FiscalSummary, type TaxLine, type Totals, type TotalsLine, fiscalSummarySchema, taxLineSchema } from './totalsRecord';
import { centsSchema } from './values';

export const TAX_QUOTE_MESSAGES = Object.freeze({
  quoteHash: 'La identificación de la cotización fiscal no es consistente.',
  lineCount: 'El servidor no devolvió todos los importes de la orden.',
  breakdown: 'El desglose fiscal del servidor no es consistente.',
  summary: 'El resumen de impuestos no coincide con el total.',
  lineIdentity: 'El desglose fiscal no corresponde a los productos de la orden.',
  lineTaxes: 'Los impuestos del producto no coinciden con su importe.',
  storedDiffers: 'El documento guardado conserva importes distintos. Consulta el pedido antes de repetir el cobro.',
});

const quoteLineSchema = z.object({
  id: z.int(),
  net: centsSchema,
  tax: centsSchema,
  gross: centsSchema,
  taxLines: z.array(taxLineSchema).optional(),
});

const quoteAmountsShape = {
  subtotal: centsSchema,
  taxTotal: centsSchema,
  total: centsSchema,
  lines: z.array(quoteLineSchema),
  taxSummary: z.array(taxLineSchema),
};

const taxQuoteSchema = z.looseObject(quoteAmountsShape);

/** The order line a quote line must match. */
export interface QuoteLineRef {
  productId: string;
  remoteId: number;
  discountCents: number;
}

const FISCAL_KEYS = ['quoteHash', 'version', 'pricingMode', 'roundingMode', 'zoneCode'] as const;

/** The amounts of a quote whose shape is known good: parsed, or made by the page's own tax engine. */
export interface QuoteAmounts extends Partial<Record<(typeof FISCAL_KEYS)[number] | 'context', unknown>> {
  subtotal: number;
  taxTotal: number;
  total: number;
  lines: readonly { id: TaxLineId; net: number; tax: number; gross: number; taxLines?: TaxLine[] }[];
  taxSummary: readonly TaxLine[];
}

function fiscalSummaryOf(quote: QuoteAmounts): FiscalSummary | undefined {
  const context = typeof quote.context === 'object' && quote.context !== null ? (quote.context as Record<string, unknown>) : {};
  if (quote.quoteHash !== undefined && context.quoteHash !== undefined && quote.quoteHash !== context.quoteHash) {
    throw new DomainError(TAX_QUOTE_MESSAGES.quoteHash);
  }
  const values: Record<string, unknown> = {};
  for (const key of FISCAL_KEYS) {
    const value = quote[key] ?? context[key];
    if (value !== undefined) values[key] = value;
  }
  if (values.version !== 2) return undefined;
  return parseRecord(fiscalSummarySchema, { ...values, taxSummary: quote.taxSummary });
}

/** Checks a service tax quote against the order's lines and turns it into the order's totals. */
export function totalsFromTaxQuote(quoteInput: unknown, refs: readonly QuoteLineRef[], units: number): Totals {
  return totalsFromQuoteAmounts(parseRecord(taxQuoteSchema, quoteInput), refs, units);
}

/** Checks the amounts of a quote of known shape against the order's lines and turns them into totals. */
export function totalsFromQuoteAmounts(quote: QuoteAmounts, refs: readonly QuoteLineRef[], units: number): Totals {
  const fiscal = fiscalSummaryOf(quote);
  if (quote.lines.length !== refs.length) throw new DomainError(TAX_QUOTE_MESSAGES.lineCount);
  const consistent =
    sumCents(quote.lines.map((line) => line.net)) === quote.subtotal &&
    sumCents(quote.lines.map((line) => line.tax)) === quote.taxTotal &&
    sumCents(quote.lines.map((line) => line.gross)) === quote.total &&
    quote.subtotal + quote.taxTotal === quote.total;
  if (!consistent) throw new DomainError(TAX_QUOTE_MESSAGES.breakdown);
  if (fiscal && sumCents(quote.taxSummary.map((taxLine) => taxLine.amount)) !== quote.taxTotal) {
    throw new DomainError(TAX_QUOTE_MESSAGES.summary);
  }
  const lines = quote.lines.map((line, index): TotalsLine => {
    const ref = refs[index]!;
    if (line.id !== ref.remoteId) throw new DomainError(TAX_QUOTE_MESSAGES.lineIdentity);
    const taxLinesMatch = line.taxLines
      ? sumCents(line.taxLines.map((taxLine) => taxLine.amount)) === line.tax
      : fiscal === undefined;
    if (line.net + line.tax !== line.gross || !taxLinesMatch) throw new DomainError(TAX_QUOTE_MESSAGES.lineTaxes);
    const discountCents = assertCents(ref.discountCents);
    const result: TotalsLine = {
      productId: ref.productId,
      grossCents: assertCents(line.gross + discountCents),
      discountCents,
      subtotalCents: line.net,
      taxCents: line.tax,
      totalCents: line.gross,
    };
    if (line.taxLines) result.taxLines = line.taxLines;
    return result;
  });
  const discountCents = sumCents(refs.map((ref) => ref.discountCents));
  const totals: Totals = {
    grossCents: assertCents(quote.total + discountCents),
    discountCents,
    subtotalCents: quote.subtotal,
    taxCents: quote.taxTotal,
    totalCents: quote.total,
    units,
    lines,
  };
  if (fiscal) totals.fiscal = fiscal;
  return totals;
}

const storedSnapshotSchema = z.looseObject({
  ...quoteAmountsShape,
  subtotal: centsSchema.optional(),
  taxTotal: centsSchema.optional(),
  total: centsSchema.optional(),
});

/** Re-derives a sale's totals from the tax snapshot the service stored for it. */
export function reconcileStoredTotals(taxSnapshot: unknown, totals: Totals): Totals {
  const version = typeof taxSnapshot === 'object' && taxSnapshot !== null ? (taxSnapshot as { version?: unknown }).version : undefined;
  if (version !== 2) return totals;
  const stored = parseRecord(storedSnapshotSchema, taxSnapshot);
  const quote = {
    ...stored,
    subtotal: stored.subtotal ?? sumCents(stored.lines.map((line) => line.net)),
    taxTotal: stored.taxTotal ?? sumCents(stored.lines.map((line) => line.tax)),
    total: stored.total ?? sumCents(stored.lines.map((line) => line.gross)),
  };
  const refs = totals.lines.map((line, index) => ({
    productId: line.productId,
    remoteId: stored.lines[index]?.id ?? -1,
    discountCents: line.discountCents,
  }));
  const derived = totalsFromTaxQuote(quote, refs, totals.units);
  if (
    derived.totalCents !== totals.totalCents ||
    derived.taxCents !== totals.taxCents ||
    derived.subtotalCents !== totals.subtotalCents
  ) {
    throw new DomainError(TAX_QUOTE_MESSAGES.storedDiffers);
  }
  return derived;
}
