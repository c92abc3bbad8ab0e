import { decodeBase64 } from './base64';

/** Largest decoded image carried inside a record (2 MiB). */
export const MAX_PORTABLE_IMAGE_BYTES = 2_097_152;
const MAX_PORTABLE_IMAGE_BASE64 = Math.ceil(MAX_PORTABLE_IMAGE_BYTES / 3) * 4;
const PORTABLE_IMAGE_PATTERN = /^data:image\/(png|jpeg|webp);base64,([A-Za-z0-9+/]+={0,2})$/;

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const JPEG_SIGNATURE = [0xff, 0xd8, 0xff];
const WEBP_MIN_BYTES = 12;

function startsWith(bytes: Uint8Array, signature: readonly number[], offset = 0): boolean {
  return signature.every((byte, i) => bytes[offset + i] === byte);
}

function asciiBytes(text: string): number[] {
  return [...text].map((c) => c.charCodeAt(0));
}

function hasSignature(type: string, bytes: Uint8Array): boolean {
  switch (type) {
    case 'png':
      return startsWith(bytes, PNG_SIGNATURE);
    case 'jpeg':
      return startsWith(bytes, JPEG_SIGNATURE);
    default:
      return (
        bytes.length >= WEBP_MIN_BYTES && startsWith(bytes, asciiBytes('RIFF')) && startsWith(bytes, asciiBytes('WEBP'), 8)
      );
  }
}

export type PortableImageType = 'image/png' | 'image/jpeg' | 'image/webp';

/** The picture type the bytes' signature names, or null for anything else. */
export function identifyImageBytes(bytes: Uint8Array): PortableImageType | null {
  for (const type of ['png', 'jpeg', 'webp'] as const) {
    if (hasSignature(type, bytes)) return `image/${type}`;
  }
  return null;
}

/** A PNG, JPEG or WebP data URL of at most 2 MiB whose bytes carry the type's signature. */
export function isPortableImageDataUrl(text: string): boolean {
  const match = PORTABLE_IMAGE_PATTERN.exec(text);
  if (!match) return false;
  const [, type = '', payload = ''] = match;
  if (payload.length > MAX_PORTABLE_IMAGE_BASE64) return false;
  const bytes = decodeBase64(payload);
  if (!bytes || bytes.length > MAX_PORTABLE_IMAGE_BYTES) return false;
  return hasSignature(type, bytes);
}
