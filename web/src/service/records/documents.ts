import { z } from 'zod';

/** Largest document the service sends, as base64 text. */
export const MAX_DOCUMENT_BASE64_LENGTH = 30_000_000;

export const documentFileSchema = z.looseObject({
  base64: z.string().min(1).max(MAX_DOCUMENT_BASE64_LENGTH),
  fileName: z.string().optional(),
  title: z.string().optional(),
});
export type DocumentFile = z.output<typeof documentFileSchema>;
