import { DomainError, isPortableImageDataUrl, MAX_PORTABLE_IMAGE_BYTES } from '../domain';

export const IMAGE_FILE_RULE_MESSAGE = 'Selecciona una imagen PNG, JPEG o WebP de hasta 2 MB.';
export const IMAGE_READ_FAILED_MESSAGE = 'No se pudo leer la imagen seleccionada.';
export const IMAGE_NOT_COMPATIBLE_MESSAGE = 'El archivo no contiene una imagen compatible.';

const IMAGE_FILE_TYPES = new Set(['image/png', 'image/jpeg', 'image/webp']);

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      if (typeof reader.result === 'string') resolve(reader.result);
      else reject(new DomainError(IMAGE_READ_FAILED_MESSAGE));
    };
    reader.onerror = () => reject(new DomainError(IMAGE_READ_FAILED_MESSAGE));
    reader.onabort = () => reject(new DomainError(IMAGE_READ_FAILED_MESSAGE));
    reader.readAsDataURL(file);
  });
}

/** A picture chosen by the user as a data URL the workspace can store. */
export async function readImageFile(file: Blob): Promise<string> {
  if (!IMAGE_FILE_TYPES.has(file.type) || file.size < 1 || file.size > MAX_PORTABLE_IMAGE_BYTES) {
    throw new DomainError(IMAGE_FILE_RULE_MESSAGE);
  }
  const dataUrl = await readAsDataUrl(file);
  // The declared type is the browser's guess from the name; the bytes must agree with it.
  if (!isPortableImageDataUrl(dataUrl)) throw new DomainError(IMAGE_NOT_COMPATIBLE_MESSAGE);
  return dataUrl;
}
