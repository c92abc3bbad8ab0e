import { z } from 'zod';
import { parseRecord } from '../domain';
import { logoRasterSchema } from './logoRaster';
import { checkPrintableWidth, ticketFormatShape } from './printerConfiguration';

export const DEFAULT_BUSINESS_NAME = 'Quolvane Zelto';
export const DEFAULT_FOOTER = 'Gracias por tu compra';

export const ticketOptionsSchema = z
  .object({
    ...ticketFormatShape,
    businessName: z.string().trim().min(1).max(160).default(DEFAULT_BUSINESS_NAME),
    footer: z.string().max(500).default(DEFAULT_FOOTER),
    branchName: z.string().trim().max(160).optional(),
    branchAddress: z.string().trim().max(500).optional(),
    operatorName: z.string().trim().max(160).optional(),
    // The shop's clock for the ticket's dates; none means the default zone of the screens.
    timeZone: z.string().trim().max(100).optional(),
    logoRaster: logoRasterSchema.optional(),
  })
  .superRefine(checkPrintableWidth);
export type TicketOptions = z.output<typeof ticketOptionsSchema>;
export type TicketOptionsInput = z.input<typeof ticketOptionsSchema>;

export function parseTicketOptions(value: unknown): TicketOptions {
  return parseRecord(ticketOptionsSchema, value);
}
