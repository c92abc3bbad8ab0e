import { z } from 'zod';
import { centsSchema, nonEmptyTextSchema } from './values';

export const pricingModeSchema = z.enum(['taxExclusive', 'taxInclusive']);
export type PricingMode = z.output<typeof pricingModeSchema>;
export const roundingModeSchema = z.enum(['perLine', 'perOrder']);
export type RoundingMode = z.output<typeof roundingModeSchema>;

export const taxLineSchema = z.object({
  code: nonEmptyTextSchema,
  name: z.string(),
  rate: z.number().min(0).max(1),
  amount: centsSchema,
  base: centsSchema.optional(),
  inclusive: z.boolean().optional(),
  compound: z.boolean().optional(),
  zoneCode: z.string().optional(),
  ruleDocumentId: z.string().optional(),
  rateDocumentId: z.string().optional(),
});
export type TaxLine = z.output<typeof taxLineSchema>;

export const fiscalSummarySchema = z.object({
  quoteHash: z.string().regex(/^[a-f0-9]{64}$/).optional(),
  version: z.literal(2),
  pricingMode: pricingModeSchema,
  roundingMode: roundingModeSchema,
  zoneCode: z.string().optional(),
  taxSummary: z.array(taxLineSchema),
});
export type FiscalSummary = z.output<typeof fiscalSummarySchema>;

export const totalsLineSchema = z.object({
  productId: z.string(),
  grossCents: centsSchema,
  discountCents: centsSchema,
  subtotalCents: centsSchema,
  taxCents: centsSchema,
  totalCents: centsSchema,
  taxLines: z.array(taxLineSchema).optional(),
});
export type TotalsLine = z.output<typeof totalsLineSchema>;

export const totalsSchema = z.object({
  grossCents: centsSchema,
  discountCents: centsSchema,
  subtotalCents: centsSchema,
  taxCents: centsSchema,
  totalCents: centsSchema,
  units: z.int().min(0),
  fiscal: fiscalSummarySchema.optional(),
  lines: z.array(totalsLineSchema),
});
export type Totals = z.output<typeof totalsSchema>;
