import type { PricingMode, RoundingMode, TaxLine } from './totalsRecord';

export const TAX_ERROR_STATUS = 400;

/** A failure of the tax engine; the message is the sentence shown to the user. */
export class TaxCalculationError extends Error {
  override name = 'TaxCalculationError';
  readonly statusCode = TAX_ERROR_STATUS;
}

export const TAX_MESSAGES = Object.freeze({
  invalidNumber: 'Hay un valor numérico inválido.',
  amountLimit: 'El importe supera el límite admitido.',
  priceAndQuantity: 'Revisa el precio y la cantidad del producto.',
  invalidRate: 'Hay un porcentaje fiscal inválido. Revisa la configuración de impuestos.',
  repeatedTax: 'Un impuesto se aplica más de una vez al mismo tratamiento. Revisa sus reglas.',
  compoundOrder: 'Asigna un orden distinto a los impuestos acumulados de este tratamiento.',
  remainderCompound: 'No se pudo distribuir el redondeo fiscal sin exceder el importe. Revisa los impuestos acumulados.',
  includedTax: 'No se pudo distribuir el impuesto incluido.',
  remainder: 'No se pudo distribuir el redondeo fiscal sin exceder el importe.',
  orderLimit: 'El importe de la orden supera el límite admitido.',
});

export function centsFieldMessage(field: string): string {
  return `Revisa ${field}. Usa centavos enteros.`;
}

export interface TaxRate {
  /** Fraction 0..1 with at most 8 decimals. */
  pct: number;
  code: string;
  name: string;
  documentId?: string;
  compound?: boolean;
  inclusive?: boolean;
  validFrom?: string | null;
  validTo?: string | null;
}

export interface TaxRule {
  appliesTo: readonly string[];
  active?: boolean;
  customerType?: 'any' | 'business' | 'consumer';
  validFrom?: string | null;
  validTo?: string | null;
  appliesToShipping?: boolean;
  priority?: number;
  documentId?: string;
  zoneCode?: string;
  rate: TaxRate;
}

export type TaxLineId = string | number;

export interface TaxLineInput {
  id: TaxLineId;
  price: number;
  qty: number;
  discountCents?: number;
  taxCategory: string;
  isShipping?: boolean;
}

export interface TaxCustomer {
  isBusiness: boolean;
  taxExempt: boolean;
}

export interface TaxOptions {
  now?: Date;
  shipping?: boolean;
  roundingMode?: RoundingMode;
}

export interface TaxCalculationLine {
  id: TaxLineId;
  net: number;
  tax: number;
  gross: number;
  taxLines: TaxLine[];
}

export interface TaxCalculation {
  version: 2;
  pricingMode: PricingMode;
  roundingMode: RoundingMode;
  lines: TaxCalculationLine[];
  subtotal: number;
  taxTotal: number;
  total: number;
  taxSummary: TaxLine[];
}
