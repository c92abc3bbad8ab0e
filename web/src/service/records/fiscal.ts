import { z } from 'zod';
import { pageEnvelope } from './envelopes';

// ISO 8601 date and time; an offset from UTC is allowed.
const validitySchema = z.iso.datetime({ offset: true }).nullable().optional();
const nonEmptyText = z.string().min(1);

export const fiscalSettingsSchema = z.looseObject({
  // Null while the tenant has no fiscal configuration.
  data: z
    .looseObject({
      pricingMode: z.enum(['taxExclusive', 'taxInclusive']),
      roundingMode: z.enum(['perLine', 'perOrder']),
      defaultZone: z.object({ code: nonEmptyText }).optional(),
    })
    .nullable(),
});
export type FiscalSettings = z.output<typeof fiscalSettingsSchema>;

export const fiscalRuleSchema = z.looseObject({
  documentId: nonEmptyText,
  priority: z.int(),
  active: z.boolean(),
  compound: z.boolean(),
  customerType: z.enum(['consumer', 'business', 'any']),
  validFrom: validitySchema,
  validTo: validitySchema,
  zone: nonEmptyText,
  category: nonEmptyText,
  rate: nonEmptyText,
  rateDocumentId: nonEmptyText.optional(),
  appliesToShipping: z.boolean().optional(),
});
export type FiscalRule = z.output<typeof fiscalRuleSchema>;

export const fiscalRateSchema = z.looseObject({
  documentId: nonEmptyText,
  code: nonEmptyText,
  name: nonEmptyText,
  // A fraction: 0.16 is sixteen percent.
  percentage: z.number().min(0).max(1),
  inclusive: z.boolean(),
  appliesToShipping: z.boolean().optional(),
  validFrom: validitySchema,
  validTo: validitySchema,
});
export type FiscalRate = z.output<typeof fiscalRateSchema>;

export const fiscalPaginationSchema = z.object({ page: z.int().min(1), pageCount: z.int().min(0) });
export type FiscalPagination = z.output<typeof fiscalPaginationSchema>;

export const fiscalRulePageSchema = pageEnvelope(fiscalRuleSchema, fiscalPaginationSchema);
export type FiscalRulePage = z.output<typeof fiscalRulePageSchema>;

export const fiscalRatePageSchema = pageEnvelope(fiscalRateSchema, fiscalPaginationSchema);
export type FiscalRatePage = z.output<typeof fiscalRatePageSchema>;
