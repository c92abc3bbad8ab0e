// Logos saved as WebP, redrawn as PNG: the PDF library embeds only PNG and JPEG pictures.
// Needs the page's image decoder and canvas; where there is none (tests in node) there is no logo.
import { normalizeImageDataUrl } from './imageDataUrl';

const WEBP_PREFIX = 'data:image/webp;';
const DECODE_TIMEOUT_MS = 3_000;
const MAX_PIXELS = 16_000_000;
const PNG_TYPE = 'image/png';

function decodeImage(dataUrl: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const image = new Image();
    const settle = (value: HTMLImageElement | null) => {
      clearTimeout(timer);
      image.onload = null;
      image.onerror = null;
      resolve(value);
    };
    const timer = setTimeout(() => {
      image.src = '';
      settle(null);
    }, DECODE_TIMEOUT_MS);
    image.onload = () => settle(image);
    image.onerror = () => settle(null);
    image.src = dataUrl;
  });
}

/** A WebP logo as a PNG data URL; null for any other picture, outside a page, or when it cannot be redrawn. */
export async function webpToPng(logo: string): Promise<string | null> {
  const dataUrl = normalizeImageDataUrl(logo);
  if (dataUrl === null || !dataUrl.startsWith(WEBP_PREFIX)) return null;
  if (typeof Image === 'undefined' || typeof document === 'undefined') return null;
  try {
    const image = await decodeImage(dataUrl);
    if (image === null) return null;
    const { naturalWidth: width, naturalHeight: height } = image;
    if (width === 0 || height === 0 || width * height > MAX_PIXELS) return null;
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (context === null) return null;
    context.drawImage(image, 0, 0, width, height);
    return normalizeImageDataUrl(canvas.toDataURL(PNG_TYPE));
  } catch {
    return null;
  }
}
