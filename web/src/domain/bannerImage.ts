import { decodeBase64, encodeBase64 } from './base64';

const BANNER_PREFIX = 'data:image/jpeg;base64,';
export const MAX_BANNER_BYTES = 256_000;
const MAX_BANNER_TEXT = BANNER_PREFIX.length + Math.ceil(MAX_BANNER_BYTES / 3) * 4;
export const MAX_BANNER_WIDTH = 1600;
export const MAX_BANNER_HEIGHT = 1200;
const BASE64_PATTERN = /^[A-Za-z0-9+/]+={0,2}$/;

const MARKER_PREFIX = 0xff;
const START_OF_SCAN = 0xda;
const END_OF_IMAGE = 0xd9;
// Baseline, extended sequential and progressive frames; anything else cannot be shown reliably.
const ACCEPTED_FRAMES = new Set([0xc0, 0xc1, 0xc2]);
const MIN_FRAME_LENGTH = 8;

function readUint16(bytes: Uint8Array, at: number): number {
  return ((bytes[at] ?? 0) << 8) | (bytes[at + 1] ?? 0);
}

/** Walks the JPEG segments up to the first frame header and checks its dimensions. */
function hasAcceptedFrame(bytes: Uint8Array): boolean {
  let at = 2;
  while (bytes.length - at >= 4) {
    if (bytes[at] !== MARKER_PREFIX) return false;
    while (at < bytes.length && bytes[at] === MARKER_PREFIX) at += 1;
    if (at + 2 >= bytes.length) return false;
    const marker = bytes[at];
    if (marker === START_OF_SCAN || marker === END_OF_IMAGE) return false;
    const lengthAt = at + 1;
    const length = readUint16(bytes, lengthAt);
    if (length < 2 || lengthAt + length > bytes.length) return false;
    if (marker !== undefined && ACCEPTED_FRAMES.has(marker)) {
      if (length < MIN_FRAME_LENGTH) return false;
      const height = readUint16(bytes, lengthAt + 3);
      const width = readUint16(bytes, lengthAt + 5);
      return height >= 1 && height <= MAX_BANNER_HEIGHT && width >= 1 && width <= MAX_BANNER_WIDTH;
    }
    at = lengthAt + length;
  }
  return false;
}

/** A prepared banner: a canonical Base64 JPEG of at most 256,000 bytes and 1600 x 1200 pixels. */
export function isOrvixBannerImage(text: string): boolean {
  if (!text.startsWith(BANNER_PREFIX) || text.length > MAX_BANNER_TEXT) return false;
  const payload = text.slice(BANNER_PREFIX.length);
  if (!BASE64_PATTERN.test(payload)) return false;
  const bytes = decodeBase64(payload);
  if (!bytes || encodeBase64(bytes) !== payload) return false;
  if (bytes.length > MAX_BANNER_BYTES || !(bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff)) return false;
  return hasAcceptedFrame(bytes);
}
