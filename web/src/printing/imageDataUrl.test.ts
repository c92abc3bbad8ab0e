import { describe, expect, it } from 'vitest';
import { encodeBase64 } from '../domain/base64';
import { EMBEDDED_LOGO_SIZE, embeddedLogoDataUrl } from './embeddedLogos';
import { imageDataUrlBytes, normalizeImageDataUrl } from './imageDataUrl';

const png = encodeBase64(new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4]));
const jpeg = encodeBase64(new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 0x10]));
const webp = encodeBase64(new TextEncoder().encode('RIFF\0\0\0\0WEBPVP8 '));

describe('normalizeImageDataUrl', () => {
  it.each<[string, unknown, unknown, string | null]>([
    ['a bare PNG payload', png, undefined, `data:image/png;base64,${png}`],
    ['a data URL with spaces around it', `  data:image/jpeg;base64,${jpeg}\n`, undefined, `data:image/jpeg;base64,${jpeg}`],
    ['WebP', `data:image/webp;base64,${webp}`, undefined, `data:image/webp;base64,${webp}`],
    ['a declared type with a parameter', png, ' IMAGE/PNG; charset=binary', `data:image/png;base64,${png}`],
    ['a declared type that is not text is ignored', png, 7, `data:image/png;base64,${png}`],
    ['JPEG bytes announced as PNG', `data:image/png;base64,${jpeg}`, undefined, null],
    ['JPEG bytes declared as PNG', jpeg, 'image/png', null],
    ['another data URL type', `data:image/gif;base64,${png}`, undefined, null],
    ['bytes of no known picture', encodeBase64(new Uint8Array([1, 2, 3])), undefined, null],
    ['a payload not a multiple of four', png.slice(0, -1), undefined, null],
    ['URL-safe base64', png.replace(/\+/g, '-'), undefined, png.includes('+') ? null : `data:image/png;base64,${png}`],
    ['three padding characters', 'iVBORw===', undefined, null],
    ['non-canonical padding bits', 'iVBORw0KGgp=', undefined, null],
    ['an empty text', '', undefined, null],
    ['not text', 42, undefined, null],
    ['a text over the limit', 'A'.repeat(2_796_237), undefined, null],
  ])('%s', (_name, value, declared, expected) => {
    expect(normalizeImageDataUrl(value, declared)).toBe(expected);
  });

  it('takes exactly 2 MiB of bytes and refuses one more', () => {
    // The PNG signature and a zero byte, then zeros: 9 + 3 × 699,048 bytes is one over the limit.
    const head = 'iVBORw0KGgoA';
    expect(normalizeImageDataUrl(head + 'AAAA'.repeat(699_048))).toBeNull();
    const limit = head + 'AAAA'.repeat(699_047) + 'AAA=';
    expect(normalizeImageDataUrl(limit)).toBe(`data:image/png;base64,${limit}`);
  });
});

describe('embedded logos', () => {
  it.each(['ink', 'white', 'thermal'] as const)('%s is a PNG of the logo size', (kind) => {
    const url = normalizeImageDataUrl(embeddedLogoDataUrl(kind));
    expect(url).toBe(embeddedLogoDataUrl(kind));
    const bytes = imageDataUrlBytes(url!)!;
    const view = new DataView(bytes.buffer, bytes.byteOffset);
    // IHDR: width, height, bit depth 8, colour type 6 (RGBA).
    expect([view.getUint32(16), view.getUint32(20), bytes[24], bytes[25]]).toEqual([
      EMBEDDED_LOGO_SIZE.width,
      EMBEDDED_LOGO_SIZE.height,
      8,
      6,
    ]);
  });
});
