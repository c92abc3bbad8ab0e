import { DomainError, isOrvixBannerImage, MAX_BANNER_HEIGHT, MAX_BANNER_WIDTH } from '../../domain';
import { errorMessage, readImageFile } from '../../workspace';

export const IMAGE_LOAD_TIMEOUT_TEXT = 'No se pudo preparar la imagen. Prueba otro archivo.';
export const IMAGE_INVALID_TEXT = 'El archivo no contiene una imagen válida.';
export const IMAGE_DIMENSIONS_TEXT = 'La imagen supera las dimensiones permitidas. Usa una imagen de hasta 16 megapíxeles.';
export const NO_DRAWING_CONTEXT_TEXT = 'No se pudo preparar la imagen en este equipo.';
export const IMAGE_TOO_DETAILED_TEXT = 'La imagen conserva demasiado detalle. Elige otra imagen más sencilla.';
export const IMAGE_PREPARATION_FAILED_TEXT = 'No se pudo preparar la imagen.';
// An engine that hands back another format (PNG) for a JPEG request would otherwise look like a
// picture with too much detail, and the user would try other pictures in vain.
export const NO_JPEG_ENCODER_TEXT = 'Este equipo no puede convertir imágenes a JPEG. Prepara el banner en otro equipo.';

export const IMAGE_LOAD_TIMEOUT_MS = 8_000;
export const MAX_SOURCE_SIDE = 8_192;
export const MAX_SOURCE_PIXELS = 16_000_000;
/** Tried in this order; the first that fits the banner rule is kept. */
export const BANNER_JPEG_QUALITIES = [0.88, 0.76, 0.64, 0.5] as const;
const BACKGROUND = '#ffffff';
const JPEG_TYPE = 'image/jpeg';
const JPEG_DATA_URL_PREFIX = `data:${JPEG_TYPE};`;

function isSourceSide(side: number): boolean {
  return Number.isInteger(side) && side >= 1 && side <= MAX_SOURCE_SIDE;
}

/** The canvas a picture of the given natural size is drawn on: shrunk to fit 1600 × 1200, never enlarged. */
export function bannerCanvasSize(width: number, height: number): { width: number; height: number } {
  if (!isSourceSide(width) || !isSourceSide(height) || width * height > MAX_SOURCE_PIXELS) {
    throw new DomainError(IMAGE_DIMENSIONS_TEXT);
  }
  const scale = Math.min(1, MAX_BANNER_WIDTH / width, MAX_BANNER_HEIGHT / height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

interface Resources {
  image: HTMLImageElement;
  canvas: HTMLCanvasElement;
  timer?: ReturnType<typeof setTimeout>;
}

/** Loads the picture, or refuses once the time limit passes first. */
function loadImage(resources: Resources, source: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const { image } = resources;
    resources.timer = setTimeout(() => reject(new DomainError(IMAGE_LOAD_TIMEOUT_TEXT)), IMAGE_LOAD_TIMEOUT_MS);
    image.onload = () => resolve();
    image.onerror = () => reject(new DomainError(IMAGE_INVALID_TEXT));
    image.src = source;
  });
}

function encode(canvas: HTMLCanvasElement): string {
  for (const quality of BANNER_JPEG_QUALITIES) {
    const encoded = canvas.toDataURL(JPEG_TYPE, quality);
    if (!encoded.startsWith(JPEG_DATA_URL_PREFIX)) throw new DomainError(NO_JPEG_ENCODER_TEXT);
    if (isOrvixBannerImage(encoded)) return encoded;
  }
  throw new DomainError(IMAGE_TOO_DETAILED_TEXT);
}

async function draw(file: Blob, resources: Resources): Promise<string> {
  const source = await readImageFile(file);
  await loadImage(resources, source);
  const { image, canvas } = resources;
  const size = bannerCanvasSize(image.naturalWidth, image.naturalHeight);
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext('2d');
  if (!context) throw new DomainError(NO_DRAWING_CONTEXT_TEXT);
  // JPEG has no transparency: what was see-through becomes white, not black.
  context.fillStyle = BACKGROUND;
  context.fillRect(0, 0, size.width, size.height);
  context.drawImage(image, 0, 0, size.width, size.height);
  return encode(canvas);
}

/**
 * A chosen picture as a banner: a JPEG data URL of at most 1600 × 1200 pixels and 256,000 bytes.
 * Rejects with the sentence to show; the image and canvas are released however it ends.
 */
export async function prepareBannerImage(file: Blob): Promise<string> {
  const resources: Resources = { image: new Image(), canvas: document.createElement('canvas') };
  const { image, canvas } = resources;
  image.decoding = 'async';
  try {
    return await draw(file, resources);
  } catch (error) {
    throw new Error(errorMessage(error) || IMAGE_PREPARATION_FAILED_TEXT);
  } finally {
    clearTimeout(resources.timer);
    image.onload = null;
    image.onerror = null;
    image.src = '';
    canvas.width = 0;
    canvas.height = 0;
  }
}
