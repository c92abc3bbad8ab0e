import { z } from 'zod';
import { isPortableImageDataUrl } from './imageDataUrl';
import { basisPointsSchema, centsSchema } from './values';

export const LOGO_MESSAGE = 'Usa un logo PNG, JPEG o WebP local de hasta 2 MB';

export const defaultRoleAutoApprovalBasisPoints = Object.freeze({
  admin: 5000,
  supervisor: 5000,
  contador: 1000,
  ventas: 500,
  staff: 0,
});

const discountSettingsSchema = z.object({
  enabled: z.boolean().default(false),
  requireReason: z.boolean().default(true),
  requestExpiresMinutes: z.int().min(2).max(120).default(15),
  maxDiscountBasisPoints: basisPointsSchema.default(5000),
  roleAutoApprovalBasisPoints: z
    .record(z.string(), basisPointsSchema)
    .default(() => ({ ...defaultRoleAutoApprovalBasisPoints })),
});

const cashSettingsSchema = z.object({
  warningDifferenceCents: centsSchema.default(1000),
  noteRequiredDifferenceCents: centsSchema.default(3000),
  approvalRequiredDifferenceCents: centsSchema.default(10000),
  extraordinaryWithdrawCents: centsSchema.default(10000),
});

const paymentSettingsSchema = z.object({
  cash: z.boolean().default(true),
  card: z.boolean().default(true),
  transfer: z.boolean().default(true),
  credit: z.boolean().default(true),
  cod: z.boolean().default(true),
  cardProvider: z.enum(['manual', 'clip', 'mercadopago']).default('manual'),
  transferInstructions: z.string().max(2000).default(''),
});

const receiptSettingsSchema = z.object({
  paperWidth: z.enum(['58', '80']).default('80'),
  businessName: z.string().max(160).default('Quolvane Zelto'),
  logo: z
    .string()
    .refine((text) => text === '' || isPortableImageDataUrl(text), LOGO_MESSAGE)
    .default(''),
  footer: z.string().max(500).default('Gracias por tu compra'),
  autoPrint: z.boolean().default(false),
});

// Groups are filled with {} before their own fields are checked, so a missing group gets every default.
export const workspaceSettingsSchema = z.object({
  allowOutOfStock: z.boolean().default(false),
  quoteValidityDays: z.int().min(1).max(365).default(15),
  currency: z.literal('MXN').default('MXN'),
  locale: z.string().default('es-MX'),
  timezone: z.string().default('America/Mexico_City'),
  discounts: discountSettingsSchema.prefault({}),
  cash: cashSettingsSchema.prefault({}),
  payments: paymentSettingsSchema.prefault({}),
  receipt: receiptSettingsSchema.prefault({}),
});
export type WorkspaceSettings = z.output<typeof workspaceSettingsSchema>;
