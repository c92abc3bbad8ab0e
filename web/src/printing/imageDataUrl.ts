import { base64ByteLength, decodeBase64, isCanonicalBase64 } from '../domain/base64';
import { identifyImageBytes } from '../domain/imageDataUrl';

const MAX_TEXT_LENGTH = 2_796_236;
const MAX_PAYLOAD_LENGTH = 2_796_204;
const MAX_IMAGE_BYTES = 2_097_152;
// Sixteen digits give the twelve bytes the longest signature needs.
const SIGNATURE_DIGITS = 16;
const DATA_URL_PATTERN = /^data:(image\/(?:png|jpeg|webp));base64,(.*)$/s;
/** Standard base64 with at most two "=" at the end; the length is checked apart. */
export const BASE64_PATTERN = /^[A-Za-z0-9+/]*={0,2}$/;

/**
 * A PNG, JPEG or WebP picture given as a data URL or a bare base64 payload, returned as a data URL
 * of the type its bytes carry; null for anything else, including a picture announced as another type.
 */
export function normalizeImageDataUrl(value: unknown, declaredType?: unknown): string | null {
  if (typeof value !== 'string' || value.length > MAX_TEXT_LENGTH) return null;
  const text = value.trim();
  let namedType: string | null = null;
  let payload = text;
  if (text.startsWith('data:')) {
    const match = DATA_URL_PATTERN.exec(text);
    if (!match) return null;
    namedType = match[1]!;
    payload = match[2]!;
  }
  if (payload === '' || payload.length > MAX_PAYLOAD_LENGTH || payload.length % 4 !== 0) return null;
  if (!BASE64_PATTERN.test(payload)) return null;
  // Only the signature is decoded: the size follows from the length, and whether the text encodes back
  // the same from its padding bits.
  const size = base64ByteLength(payload);
  if (size < 1 || size > MAX_IMAGE_BYTES || !isCanonicalBase64(payload)) return null;
  const head = decodeBase64(payload.slice(0, SIGNATURE_DIGITS));
  if (!head) return null;
  const type = identifyImageBytes(head);
  if (type === null) return null;
  if (namedType !== null && namedType !== type) return null;
  if (typeof declaredType === 'string') {
    const declared = (declaredType.split(';')[0] ?? '').trim().toLowerCase();
    if (declared !== type) return null;
  }
  return `data:${type};base64,${payload}`;
}

/** The bytes of a data URL that `normalizeImageDataUrl` accepted. */
export function imageDataUrlBytes(dataUrl: string): Uint8Array | null {
  const comma = dataUrl.indexOf(',');
  return comma < 0 ? null : decodeBase64(dataUrl.slice(comma + 1));
}
