import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MAX_BANNER_BYTES, isOrvixBannerImage } from './bannerImage';
import { isPortableImageDataUrl } from './imageDataUrl';
import { orvixBannerSchema } from './presentation';

// Real files from ImageMagick's encoders (libjpeg-turbo, libpng, libwebp), made in a private folder.
const PREFIX = 'data:image/jpeg;base64,';
let folder = '';
const files = new Map<string, Buffer>();

const IMAGES: [name: string, args: string[]][] = [
  ['baseline-1600x1200.jpg', ['-size', '1600x1200', 'gradient:red-blue', '-quality', '80']],
  ['baseline-1601x1200.jpg', ['-size', '1601x1200', 'gradient:red-blue', '-quality', '80']],
  ['baseline-1600x1201.jpg', ['-size', '1600x1201', 'gradient:red-blue', '-quality', '80']],
  ['progressive-1600x1200.jpg', ['-size', '1600x1200', 'gradient:red-blue', '-interlace', 'Plane', '-quality', '80']],
  ['progressive-1601x1200.jpg', ['-size', '1601x1200', 'gradient:red-blue', '-interlace', 'Plane', '-quality', '80']],
  ['small-1x1.jpg', ['-size', '1x1', 'xc:white']],
  ['noise-1600x1200.jpg', ['-size', '1600x1200', 'xc:gray', '+noise', 'Random', '-quality', '100']],
  ['picture.png', ['-size', '64x32', 'gradient:red-blue']],
  ['picture.webp', ['-size', '64x32', 'gradient:red-blue']],
];

// One convert process writes every file, each from its own group so that its settings stay its own. That is
// about a second of work; the limit is there only to stop a convert that hangs, far beyond what load makes of it.
const FIXTURES_TIMEOUT_MS = 300_000;

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), 'banner-'));
  const groups = IMAGES.flatMap(([name, args]) => ['(', ...args, '-strip', '-write', join(folder, name), ')']);
  await promisify(execFile)('convert', ['-respect-parentheses', ...groups, 'null:']);
  for (const [name] of IMAGES) files.set(name, readFileSync(join(folder, name)));
}, FIXTURES_TIMEOUT_MS);

afterAll(() => {
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const bytesOf = (name: string): Buffer => files.get(name)!;
const jpegUrl = (bytes: Uint8Array): string => PREFIX + Buffer.from(bytes).toString('base64');

describe('banner rule on real encoder output', () => {
  it.each([
    ['baseline-1600x1200.jpg', true],
    ['progressive-1600x1200.jpg', true],
    ['small-1x1.jpg', true],
    ['baseline-1601x1200.jpg', false],
    ['baseline-1600x1201.jpg', false],
    ['progressive-1601x1200.jpg', false],
  ])('%s accepted: %s', (name, accepted) => {
    expect(isOrvixBannerImage(jpegUrl(bytesOf(name)))).toBe(accepted);
  });

  it('refuses a JPEG above 256,000 bytes', () => {
    const noisy = bytesOf('noise-1600x1200.jpg');
    expect(noisy.length).toBeGreaterThan(MAX_BANNER_BYTES);
    expect(isOrvixBannerImage(jpegUrl(noisy))).toBe(false);
  });

  it('refuses PNG and WebP files, under either prefix', () => {
    for (const name of ['picture.png', 'picture.webp']) {
      const base64 = bytesOf(name).toString('base64');
      expect(isOrvixBannerImage(PREFIX + base64)).toBe(false);
      expect(isOrvixBannerImage(`data:image/${name.endsWith('png') ? 'png' : 'webp'};base64,${base64}`)).toBe(false);
    }
  });

  it('accepts the same files as portable product images', () => {
    expect(isPortableImageDataUrl(`data:image/png;base64,${bytesOf('picture.png').toString('base64')}`)).toBe(true);
    expect(isPortableImageDataUrl(`data:image/webp;base64,${bytesOf('picture.webp').toString('base64')}`)).toBe(true);
    expect(isPortableImageDataUrl(jpegUrl(bytesOf('baseline-1601x1200.jpg')))).toBe(true);
    expect(isPortableImageDataUrl(`data:image/png;base64,${bytesOf('picture.webp').toString('base64')}`)).toBe(false);
  });

  it('refuses a lossless frame: the walk reaches the scan without an accepted frame', () => {
    const lossless = Buffer.from(bytesOf('baseline-1600x1200.jpg'));
    const frame = lossless.indexOf(Buffer.from([0xff, 0xc0]));
    lossless[frame + 1] = 0xc3;
    expect(isOrvixBannerImage(jpegUrl(lossless))).toBe(false);
  });

  it('refuses Base64 with non-zero padding bits, which re-encodes differently', () => {
    // Zero bytes after the end of the image make the length 1 modulo 3, so the text ends in "==".
    const image = bytesOf('baseline-1600x1200.jpg');
    const text = jpegUrl(Buffer.concat([image, Buffer.alloc((4 - (image.length % 3)) % 3 || 3)]));
    expect(text.endsWith('==')).toBe(true);
    expect(isOrvixBannerImage(text)).toBe(true);
    // The last byte is 0, encoded as "A" followed by four zero padding bits; "B" sets one of them.
    const tampered = `${text.slice(0, -3)}B==`;
    expect(Buffer.from(tampered.slice(PREFIX.length), 'base64').equals(Buffer.from(text.slice(PREFIX.length), 'base64'))).toBe(true);
    expect(isOrvixBannerImage(tampered)).toBe(false);
  });
});

/** A minimal JPEG: the start marker, then the given segments as raw bytes. */
function craft(...segments: number[][]): Uint8Array {
  return Uint8Array.from([0xff, 0xd8, ...segments.flat()]);
}
const frame = (marker: number, height: number, width: number) => [0xff, marker, 0, 8, 8, height >> 8, height & 255, width >> 8, width & 255, 3];
const app0 = [0xff, 0xe0, 0, 4, 0, 0];

describe('banner rule on crafted segment walks', () => {
  it.each([
    ['a frame after an application segment', craft(app0, frame(0xc0, 1200, 1600)), true],
    ['fill bytes before the marker', craft([0xff, 0xff, 0xff], frame(0xc1, 10, 10)), true],
    ['a zero width', craft(frame(0xc0, 10, 0)), false],
    ['a zero height', craft(frame(0xc2, 0, 10)), false],
    ['a scan before any frame', craft([0xff, 0xda, 0, 2], frame(0xc0, 10, 10)), false],
    ['an end of image before any frame', craft([0xff, 0xd9, 0, 2], frame(0xc0, 10, 10)), false],
    ['a byte other than FF where a marker belongs', craft([0x00], frame(0xc0, 10, 10)), false],
    ['a segment length below 2', craft([0xff, 0xe0, 0, 1, 0], frame(0xc0, 10, 10)), false],
    ['a segment running past the end', craft([0xff, 0xe0, 0, 200, 0, 0]), false],
    ['a frame shorter than 8', craft([0xff, 0xc0, 0, 7, 8, 0, 10, 0, 10]), false],
    ['no frame at all', craft(app0), false],
  ])('%s -> %s', (_, bytes, accepted) => {
    expect(isOrvixBannerImage(jpegUrl(bytes))).toBe(accepted);
  });

  it('takes at most 256,000 decoded bytes', () => {
    const atLimit = new Uint8Array(MAX_BANNER_BYTES);
    atLimit.set(craft(frame(0xc0, 1200, 1600)));
    expect(isOrvixBannerImage(jpegUrl(atLimit))).toBe(true);
    const over = new Uint8Array(MAX_BANNER_BYTES + 1);
    over.set(craft(frame(0xc0, 1200, 1600)));
    expect(isOrvixBannerImage(jpegUrl(over))).toBe(false);
  });

  it.each([
    ['a missing prefix', Buffer.from(craft(frame(0xc0, 1, 1))).toString('base64')],
    ['an empty payload', PREFIX],
    ['blanks inside the payload', `${PREFIX}/9j/ 4AAQ`],
    ['padding only', `${PREFIX}==`],
    ['undecodable length', `${PREFIX}/9j/4`],
  ])('refuses %s', (_, text) => {
    expect(isOrvixBannerImage(text)).toBe(false);
  });

  it('gives the banner record its message', () => {
    const result = orvixBannerSchema.safeParse({ id: '00000000-0000-4000-8000-000000000001', image: `${PREFIX}/9j/`, description: 'Promo' });
    expect(result.success).toBe(false);
    expect(result.error?.issues[0]?.message).toBe('El banner debe ser una imagen local preparada de hasta 250 KB.');
  });
});
