// The logo's size and threshold rules, and rasterizeLogo's loading rules against a stand-in image and
// canvas (the real decoding and drawing are checked in chromium).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { encodeBase64 } from '../domain/base64';
import { embeddedLogoDataUrl } from './embeddedLogos';
import { PrintingError } from './errors';
import {
  fitLogoSize,
  LOGO_LOAD_TIMEOUT_MS,
  LOGO_RASTER_DIMENSIONS_MESSAGE,
  LOGO_TOO_LARGE_MESSAGE,
  maxLogoWidthDots,
  rasterizeLogo,
  thresholdLogoPixels,
} from './logoImage';
import { installStandInPictures, StandInImage, type StandInCanvas } from './pictureStandIns';

describe('fitLogoSize', () => {
  it.each([
    ['a wide logo on 80 mm paper (576 dots, held to 384)', 1000, 100, 384, { width: 384, height: 38 }],
        ['a tall logo, held to 192 dots', 100, 400, 384, { width: 48, height: 192 }],
    ['a small logo, never enlarged', 120, 40, 384, { width: 120, height: 40 }],
    ['a narrow paper', 400, 100, 200, { width: 200, height: 50 }],
    ['a thread of a logo keeps one dot', 4096, 1, 384, { width: 384, height: 1 }],
    ['the largest picture', 2048, 2048, 384, { width: 192, height: 192 }],
  ])('%s', (_case, width, height, maxWidth, size) => {
    expect(fitLogoSize(width, height, maxWidth)).toEqual(size);
  });

  it.each([
    [0, 10, 384],
    [4097, 10, 384],
    [10, 4097, 384],
    [2049, 2048, 384],
    [10.5, 10, 384],
    [10, 10, 0],
    [10, 10, 385],
    [Number.NaN, 10, 384],
  ])('refuses %s × %s for %s dots', (width, height, maxWidth) => {
    expect(() => fitLogoSize(width, height, maxWidth)).toThrow(new PrintingError(LOGO_TOO_LARGE_MESSAGE));
  });
});

/** One RGBA pixel's raster bit in a 1 × 1 image. */
const printsBlack = (pixel: number[]) => thresholdLogoPixels(1, 1, new Uint8Array(pixel)).data[0] === 0x80;

describe('thresholdLogoPixels', () => {
  it.each([
    ['opaque black', [0, 0, 0, 255], true],
    ['fully transparent black is white', [0, 0, 0, 0], false],
    ['black at alpha 128 (luminance about 127)', [0, 0, 0, 128], true],
    ['opaque grey 160 is white', [160, 160, 160, 255], false],
    ['opaque grey 159 is black', [159, 159, 159, 255], true],
    ['pure red (luminance 76)', [255, 0, 0, 255], true],
    ['pure green (luminance 150)', [0, 255, 0, 255], true],
    ['yellow (luminance 226)', [255, 255, 0, 255], false],
    ['black at alpha 100 (luminance 157)', [0, 0, 0, 100], true],
    ['black at alpha 95 (luminance 160)', [0, 0, 0, 95], false],
  ])('%s', (_case, pixel, black) => {
    expect(printsBlack(pixel)).toBe(black);
  });

  it('packs rows most significant bit first, padding each row to whole bytes', () => {
    // 10 × 2: row 0 black at x 0, 7, 8 and 9; row 1 black at x 1 only.
    const width = 10;
    const pixels = new Uint8Array(width * 2 * 4).fill(255);
    for (const [x, y] of [[0, 0], [7, 0], [8, 0], [9, 0], [1, 1]] as const) pixels.fill(0, (y * width + x) * 4, (y * width + x) * 4 + 3);
    expect(thresholdLogoPixels(width, 2, pixels)).toEqual({ width, height: 2, data: new Uint8Array([0x81, 0xc0, 0x40, 0x00]) });
  });

  it.each([
    ['no width', 0, 1, 0],
    ['wider than 384 dots', 385, 1, 385 * 4],
    ['taller than 192 dots', 1, 193, 193 * 4],
    ['a byte short', 2, 2, 15],
    ['a byte over', 2, 2, 17],
  ])('refuses %s', (_case, width, height, bytes) => {
    expect(() => thresholdLogoPixels(width, height, new Uint8Array(bytes))).toThrow(
      new PrintingError(LOGO_RASTER_DIMENSIONS_MESSAGE),
    );
  });
});

describe('maxLogoWidthDots', () => {
  it.each([
    [{ paperWidth: '80' }, 384],
    [{ paperWidth: '58' }, 384],
    [{ paperWidthMm: 44 }, 272],
    [{ paperWidthMm: 100, printableWidthMm: 12.6 }, 100],
  ])('%j prints logos up to %i dots', (paper, dots) => {
    expect(maxLogoWidthDots(paper)).toBe(dots);
  });
});

describe('rasterizeLogo', () => {
  const logo = embeddedLogoDataUrl('thermal');
  let canvases: StandInCanvas[];

  beforeEach(() => {
    vi.useFakeTimers();
    canvases = installStandInPictures();
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  const image = () => StandInImage.made[0]!;

  it('draws the picture on white at its printed size and releases the image and the canvas', async () => {
    const raster = rasterizeLogo(logo, { paperWidth: '58' });
    image().load(768, 188);
    const result = await raster;
    expect(result).toMatchObject({ width: 384, height: 94 });
    expect(result!.data.every((byte) => byte === 0xff)).toBe(true);
    const [{ canvas, drawn }] = canvases as [StandInCanvas];
    expect(canvas.sizes).toEqual([[384, 94]]);
    expect(canvas.contextOptions).toEqual({ willReadFrequently: true });
    expect(drawn).toEqual([
      ['fillRect', 0, 0, 384, 94],
      ['drawImage', 0, 0, 384, 94],
    ]);
    expect([canvas.width, canvas.height]).toEqual([0, 0]);
    expect(image().sources).toEqual([logo, '']);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('gives up after 3 seconds and ignores a later load', async () => {
    const raster = rasterizeLogo(logo, {});
    vi.advanceTimersByTime(LOGO_LOAD_TIMEOUT_MS - 1);
    expect(image().onload).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(await raster).toBeNull();
    expect(image().onload).toBeNull();
    image().load(768, 188);
    expect(canvases).toHaveLength(0);
    expect(image().sources.at(-1)).toBe('');
  });

  it('gives null for a picture that fails to load or is too large once loaded', async () => {
    const failed = rasterizeLogo(logo, {});
    image().onerror?.();
    expect(await failed).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
    expect(image().sources).toEqual([logo, '']);

    const huge = rasterizeLogo(logo, {});
    StandInImage.made[1]!.load(4096, 1025);
    expect(await huge).toBeNull();
    expect(canvases.map(({ canvas }) => [canvas.width, canvas.height])).toEqual([]);
  });

  it.each([
    ['not a picture', 'data:text/plain;base64,aGVsbG8='],
    ['unknown bytes', encodeBase64(new Uint8Array([1, 2, 3]))],
    ['no value', null],
  ])('gives null for %s without loading anything', async (_case, value) => {
    expect(await rasterizeLogo(value, {})).toBeNull();
    expect(StandInImage.made).toHaveLength(0);
  });
});
