// A logo picture turned into the one-bit raster a thermal printer prints.
import { PrintingError } from './errors';
import { normalizeImageDataUrl } from './imageDataUrl';
import { MAX_LOGO_HEIGHT_DOTS, MAX_LOGO_WIDTH_DOTS, type LogoRaster } from './logoRaster';
import { printableWidthMm } from './paperGeometry';
import { parseTicketOptions } from './ticketOptions';

export const LOGO_TOO_LARGE_MESSAGE = 'El logo supera las dimensiones permitidas';
export const LOGO_RASTER_DIMENSIONS_MESSAGE = 'Dimensiones del logo térmico no válidas';
export const MAX_LOGO_SIDE_PIXELS = 4096;
export const MAX_LOGO_PIXELS = 4_194_304;
export const LOGO_LOAD_TIMEOUT_MS = 3000;
/** Pixels whose luminance over white is below this print black. */
export const LOGO_BLACK_BELOW = 160;
const DOTS_PER_MM = 8;
const DOTS_PER_BYTE = 8;
const RGBA_BYTES = 4;
const OPAQUE = 255;
const WHITE = '#ffffff';

const isIntegerIn = (value: number, low: number, high: number) => Number.isInteger(value) && value >= low && value <= high;

/** The printed size in dots of a picture of `width` × `height` pixels: shrunk to fit, never enlarged. */
export function fitLogoSize(width: number, height: number, maxWidth: number): { width: number; height: number } {
  const valid =
    isIntegerIn(width, 1, MAX_LOGO_SIDE_PIXELS) &&
    isIntegerIn(height, 1, MAX_LOGO_SIDE_PIXELS) &&
    width * height <= MAX_LOGO_PIXELS &&
    isIntegerIn(maxWidth, 1, MAX_LOGO_WIDTH_DOTS);
  if (!valid) throw new PrintingError(LOGO_TOO_LARGE_MESSAGE);
  const scale = Math.min(1, maxWidth / width, MAX_LOGO_HEIGHT_DOTS / height);
  return { width: Math.max(1, Math.floor(width * scale)), height: Math.max(1, Math.floor(height * scale)) };
}

/** RGBA pixels laid over white, black where the luminance is below 160. */
export function thresholdLogoPixels(width: number, height: number, rgba: Uint8Array | Uint8ClampedArray): LogoRaster {
  const valid =
    isIntegerIn(width, 1, MAX_LOGO_WIDTH_DOTS) &&
    isIntegerIn(height, 1, MAX_LOGO_HEIGHT_DOTS) &&
    rgba.length === width * height * RGBA_BYTES;
  if (!valid) throw new PrintingError(LOGO_RASTER_DIMENSIONS_MESSAGE);
  const rowBytes = Math.ceil(width / DOTS_PER_BYTE);
  const data = new Uint8Array(rowBytes * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const at = (y * width + x) * RGBA_BYTES;
      const coverage = rgba[at + 3]! / OPAQUE;
      const luminance = (0.299 * rgba[at]! + 0.587 * rgba[at + 1]! + 0.114 * rgba[at + 2]!) * coverage + OPAQUE * (1 - coverage);
      if (luminance < LOGO_BLACK_BELOW) data[y * rowBytes + Math.floor(x / DOTS_PER_BYTE)]! |= 0x80 >> x % DOTS_PER_BYTE;
    }
  }
  return { width, height, data };
}

/** The widest logo the configured paper prints, in dots. */
export function maxLogoWidthDots(configuration: unknown): number {
  const options = parseTicketOptions(configuration);
  return Math.max(1, Math.min(MAX_LOGO_WIDTH_DOTS, Math.floor(printableWidthMm(options) * DOTS_PER_MM)));
}

/** The picture decoded by the page, or null when it fails to load within the time limit. */
function loadImage(source: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const image = new Image();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const settle = (loaded: boolean) => {
      clearTimeout(timer);
      image.onload = null;
      image.onerror = null;
      // A late load must not keep decoding a picture nobody waits for.
      if (!loaded) image.src = '';
      resolve(loaded ? image : null);
    };
    image.onload = () => settle(true);
    image.onerror = () => settle(false);
    timer = setTimeout(() => settle(false), LOGO_LOAD_TIMEOUT_MS);
    image.src = source;
  });
}

function drawThreshold(image: HTMLImageElement, maxWidth: number): LogoRaster {
  const size = fitLogoSize(image.naturalWidth, image.naturalHeight, maxWidth);
  const canvas = document.createElement('canvas');
  try {
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (context === null) throw new PrintingError(LOGO_RASTER_DIMENSIONS_MESSAGE);
    context.fillStyle = WHITE;
    context.fillRect(0, 0, size.width, size.height);
    context.drawImage(image, 0, 0, size.width, size.height);
    const pixels = context.getImageData(0, 0, size.width, size.height);
    return thresholdLogoPixels(size.width, size.height, pixels.data);
  } finally {
    // Frees the canvas's pixels now rather than at the next collection.
    canvas.width = 0;
    canvas.height = 0;
  }
}

/**
 * The raster of a logo for the configured paper, or null: a picture that is not a usable PNG, JPEG or
 * WebP, fails to load in 3 s or is too large never fails the ticket, it only leaves the logo out.
 */
export async function rasterizeLogo(image: unknown, configuration: unknown): Promise<LogoRaster | null> {
  const source = normalizeImageDataUrl(image);
  if (source === null) return null;
  const maxWidth = maxLogoWidthDots(configuration);
  let loaded: HTMLImageElement | null = null;
  try {
    loaded = await loadImage(source);
    return loaded === null ? null : drawThreshold(loaded, maxWidth);
  } catch {
    return null;
  } finally {
    if (loaded !== null) loaded.src = '';
  }
}
