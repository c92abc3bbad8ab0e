/** Decodes standard Base64; null when the text is not decodable. */
export function decodeBase64(text: string): Uint8Array | null {
  let binary: string;
  try {
    binary = atob(text);
  } catch {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const ENCODE_CHUNK = 0x8000;

/** Encodes bytes as standard Base64 with padding. */
export function encodeBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += ENCODE_CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(i, i + ENCODE_CHUNK));
  }
  return btoa(binary);
}

const BASE64_DIGITS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
// The bits of the last digit that padding leaves unused: one "=" leaves 2, two leave 4.
const UNUSED_BITS_MASK = [0, 0b11, 0b1111];

function paddingOf(payload: string): number {
  return payload.endsWith('==') ? 2 : payload.endsWith('=') ? 1 : 0;
}

/**
 * Whether well-formed, padded base64 (a multiple of four of its digits, at most two "=") decodes and
 * encodes back to the same text: that holds exactly when the bits the padding leaves unused are zero,
 * so large payloads are checked without decoding them.
 */
export function isCanonicalBase64(payload: string): boolean {
  if (payload === '') return true;
  const padding = paddingOf(payload);
  const last = BASE64_DIGITS.indexOf(payload[payload.length - 1 - padding] ?? '');
  return last >= 0 && (last & UNUSED_BITS_MASK[padding]!) === 0;
}

/** The number of bytes well-formed, padded base64 decodes to. */
export function base64ByteLength(payload: string): number {
  return (payload.length / 4) * 3 - paddingOf(payload);
}
