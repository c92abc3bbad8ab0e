import { z } from 'zod';
import { isOrvixBannerImage } from './bannerImage';
import { uuidSchema } from './values';

export const MAX_BANNERS = 5;
export const BANNER_IMAGE_MESSAGE = 'El banner debe ser una imagen local preparada de hasta 250 KB.';
export const DUPLICATE_BANNER_MESSAGE = 'Los banners deben tener identidades distintas.';

export const orvixBannerSchema = z.strictObject({
  id: uuidSchema,
  image: z.string().refine(isOrvixBannerImage, BANNER_IMAGE_MESSAGE),
  description: z.string().trim().min(1).max(120),
});
export type OrvixBanner = z.output<typeof orvixBannerSchema>;

export const orvixBannerListSchema = z
  .array(orvixBannerSchema)
  .max(MAX_BANNERS)
  .refine((banners) => new Set(banners.map((banner) => banner.id)).size === banners.length, DUPLICATE_BANNER_MESSAGE);

export const orvixPresentationSchema = z.object({
  title: z.string().trim().min(1).max(100),
  subtitle: z.string().trim().max(180),
  askFulfillment: z.boolean(),
  receiptCopies: z.union([z.literal(1), z.literal(2)]).default(1),
  banners: orvixBannerListSchema.optional(),
});
export type OrvixPresentation = z.output<typeof orvixPresentationSchema>;

/** What the terminal shows when the business has not adapted its presentation. */
export const defaultOrvixPresentation: Readonly<OrvixPresentation> = Object.freeze({
  title: 'Arma tu pedido',
  subtitle: 'Elige tus productos y revisa tu pedido.',
  askFulfillment: false,
  receiptCopies: 1,
});
