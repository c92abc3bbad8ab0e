import { z } from 'zod';
import { PrintingError } from './errors';

export const LOGO_DIMENSIONS_MESSAGE = 'El logo térmico no conserva sus dimensiones';
export const MAX_LOGO_WIDTH_DOTS = 384;
export const MAX_LOGO_HEIGHT_DOTS = 192;
const DOTS_PER_BYTE = 8;
const GS_V_0_NORMAL = [0x1d, 0x76, 0x30, 0x00];

/** A one-bit image: `height` rows of ceil(width / 8) bytes, most significant bit leftmost, set bit black. */
export const logoRasterSchema = z
  .object({
    width: z.int().min(1).max(MAX_LOGO_WIDTH_DOTS),
    height: z.int().min(1).max(MAX_LOGO_HEIGHT_DOTS),
    data: z.instanceof(Uint8Array),
  })
  .refine((raster) => raster.data.length === Math.ceil(raster.width / DOTS_PER_BYTE) * raster.height, {
    message: LOGO_DIMENSIONS_MESSAGE,
    path: ['data'],
  });
export type LogoRaster = z.output<typeof logoRasterSchema>;

/** GS v 0 with the raster's data. */
export function logoRasterCommand(raster: LogoRaster): Uint8Array {
  const checked = logoRasterSchema.safeParse(raster);
  if (!checked.success) throw new PrintingError(LOGO_DIMENSIONS_MESSAGE);
  const { width, height, data } = checked.data;
  const rowBytes = Math.ceil(width / DOTS_PER_BYTE);
  const command = new Uint8Array(GS_V_0_NORMAL.length + 4 + data.length);
  command.set([...GS_V_0_NORMAL, rowBytes % 256, Math.floor(rowBytes / 256), height % 256, Math.floor(height / 256)]);
  command.set(data, GS_V_0_NORMAL.length + 4);
  return command;
}
