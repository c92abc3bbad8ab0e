// Logo pictures of every kind a business may upload, made by ImageMagick at test time, rasterised by
// rasterizeLogo in chromium and compared bit for bit with ImageMagick's own raster under the same rule
// (laid over white, luminance below 160 prints black). Then a branded sale note through the page's print
// queue and the real host to a printer listening on loopback, its logo read back out of the bytes.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { listen, saleRecord } from '../src/printing/testing';
import { deviceContext } from '../src/service/testing';
import { ARTIFACTS_DIR, startHarness, type Harness } from './harness';

const CONVERT = '/usr/bin/convert';
// Colour, gamma and text chunks left out: a gAMA chunk would make the engine correct the colours.
const PLAIN_PNG = ['-define', 'png:exclude-chunks=bKGD,cHRM,gAMA,iCCP,pHYs,sRGB,tEXt,tIME,zTXt,date'];
const RASTER_ARTIFACTS = join(ARTIFACTS_DIR, 'logo-raster');
const PAPER = { paperWidth: '80' };
const GS_V_0 = [0x1d, 0x76, 0x30, 0x00];
// Flattened on white, then black where 0.299 R + 0.587 G + 0.114 B (in 0..255) is below 160.
const THRESHOLD_FX = '(0.299*r+0.587*g+0.114*b)*255<160?0:1';
/** Exif orientation 6: the stored picture is shown turned a quarter clockwise. */
const TURN_CLOCKWISE = 6;

interface Raster {
  width: number;
  height: number;
  data: number[];
}

const convert = (args: string[]) => execFileSync(CONVERT, args, { maxBuffer: 64 * 1024 * 1024 });

/**
 * The source logo, 8-bit RGBA without colour chunks: shapes whose luminance is far from the threshold, so no decoder's rounding can move a pixel
 * across it, over a transparent ground, with half-transparent black (prints) and faint black (does not).
 */
function drawSource(file: string): void {
  convert([
    '-size', '240x96', 'xc:none', '+antialias',
    '-fill', 'black', '-draw', 'rectangle 8,8 60,88',
    '-fill', '#ff0000', '-draw', 'rectangle 70,8 110,40',
    '-fill', '#0000ff', '-draw', 'rectangle 70,50 110,88',
    '-fill', '#ffff00', '-draw', 'rectangle 120,8 160,40',
    '-fill', '#646464', '-draw', 'rectangle 120,50 160,88',
    '-fill', '#dcdcdc', '-draw', 'rectangle 170,8 230,40',
    '-fill', 'rgba(0,0,0,0.5)', '-draw', 'rectangle 170,50 200,88',
    '-fill', 'rgba(0,0,0,0.2)', '-draw', 'rectangle 205,50 232,88',
    '-fill', 'black', '-draw', 'polygon 12,92 236,92 236,94',
    '-depth', '8', ...PLAIN_PNG, `PNG32:${file}`,
  ]);
}

/** An APP1 Exif segment holding only the orientation, put right after the JPEG's start marker. */
function withExifOrientation(jpeg: Buffer, orientation: number): Buffer {
  const tiff = Buffer.from([
    0x4d, 0x4d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x08, // big-endian TIFF, first directory at 8
    0x00, 0x01, // one entry
    0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, orientation, 0x00, 0x00, // Orientation, SHORT, 1
    0x00, 0x00, 0x00, 0x00, // no next directory
  ]);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const length = Buffer.alloc(2);
  length.writeUInt16BE(body.length + 2);
  return Buffer.concat([jpeg.subarray(0, 2), Buffer.from([0xff, 0xe1]), length, body, jpeg.subarray(2)]);
}

/** ImageMagick's raster of a picture: as shown (Exif orientation applied), in sRGB, over white, thresholded. */
function referenceRaster(file: string): Raster {
  const pbm = convert([
    file, '-auto-orient', '-colorspace', 'sRGB', '-background', 'white', '-alpha', 'remove', '-alpha', 'off',
    '-fx', THRESHOLD_FX, 'pbm:-',
  ]);
  const header = /^P4\s+(\d+)\s+(\d+)\s/.exec(pbm.toString('latin1', 0, 32))!;
  return { width: Number(header[1]), height: Number(header[2]), data: [...pbm.subarray(header[0].length)] };
}

/** The raster as a PNG people can look at. */
function keepPicture(name: string, raster: Raster): void {
  const pbm = Buffer.concat([Buffer.from(`P4\n${raster.width} ${raster.height}\n`), Buffer.from(raster.data)]);
  execFileSync(CONVERT, ['pbm:-', join(RASTER_ARTIFACTS, `${name}.png`)], { input: pbm });
}

/** Bits set in one raster and not the other. */
function differingBits(a: Raster, b: Raster): number {
  return a.data.reduce((sum, byte, i) => {
    let diff = byte ^ (b.data[i] ?? 0);
    let bits = 0;
    while (diff) {
      bits += diff & 1;
      diff >>= 1;
    }
    return sum + bits;
  }, 0);
}

const MIME: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', webp: 'image/webp' };

describe('logo rasters in chromium', { timeout: 120_000 }, () => {
  let harness: Harness;
  let page: Page;
  let dir: string;
  const files = new Map<string, string>();

  const rasterize = (file: string, configuration: unknown = PAPER) => {
    const extension = file.slice(file.lastIndexOf('.') + 1);
    const dataUrl = `data:${MIME[extension]};base64,${readFileSync(file).toString('base64')}`;
    return page.evaluate(([image, config]) => globalThis.__printingLab.rasterize(image, config), [dataUrl, configuration] as const);
  };

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'logo-raster-'));
    mkdirSync(RASTER_ARTIFACTS, { recursive: true });
    const at = (name: string) => join(dir, name);
    drawSource(at('rgba8.png'));
    const flat = ['-background', 'white', '-alpha', 'remove', '-alpha', 'off'];
    const jpeg = ['-sampling-factor', '1x1', '-quality', '92'];
    const plain = PLAIN_PNG;
    const made: [string, string[]][] = [
      ['rgba16.png', [at('rgba8.png'), '-depth', '16', ...plain, `PNG64:${at('rgba16.png')}`]],
      ['palette.png', [at('rgba8.png'), ...plain, `PNG8:${at('palette.png')}`]],
      ['grey-alpha.png', [at('rgba8.png'), '-colorspace', 'Gray', ...plain, '-define', 'png:color-type=4', at('grey-alpha.png')]],
      ['interlaced.png', [at('rgba8.png'), '-interlace', 'PNG', ...plain, `PNG32:${at('interlaced.png')}`]],
      ['baseline.jpg', [at('rgba8.png'), ...flat, ...jpeg, at('baseline.jpg')]],
      ['progressive.jpg', [at('rgba8.png'), ...flat, ...jpeg, '-interlace', 'JPEG', at('progressive.jpg')]],
      ['cmyk.jpg', [at('rgba8.png'), ...flat, ...jpeg, '-colorspace', 'CMYK', at('cmyk.jpg')]],
      ['stored-turned.jpg', [at('rgba8.png'), ...flat, '-rotate', '-90', ...jpeg, at('stored-turned.jpg')]],
      ['lossless.webp', [at('rgba8.png'), '-define', 'webp:lossless=true', at('lossless.webp')]],
      ['largest.png', [at('rgba8.png'), '-filter', 'point', '-resize', '384x192!', ...plain, `PNG32:${at('largest.png')}`]],
    ];
    for (const [name, args] of made) convert(args);
    writeFileSync(at('turned.jpg'), withExifOrientation(readFileSync(at('stored-turned.jpg')), TURN_CLOCKWISE));
    for (const name of ['rgba8.png', ...made.map(([name]) => name), 'turned.jpg']) files.set(name, at(name));
    harness = await startHarness();
    page = await harness.open({ width: 800, height: 600 });
  });

  afterAll(async () => {
    await harness?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it.each([
    'rgba8.png',
    'rgba16.png',
    'palette.png',
    'grey-alpha.png',
    'interlaced.png',
    'baseline.jpg',
    'progressive.jpg',
    'turned.jpg',
    'lossless.webp',
    'largest.png',
  ])('%s prints exactly as ImageMagick thresholds it', async (name) => {
    const file = files.get(name)!;
    const raster = await rasterize(file);
    expect(raster).not.toBeNull();
    keepPicture(name.replace('.', '-'), raster!);
    const reference = referenceRaster(file);
    expect([raster!.width, raster!.height]).toEqual([reference.width, reference.height]);
    expect(differingBits(raster!, reference)).toBe(0);
  });

  it('shows a picture stored turned the way its Exif orientation says', async () => {
    const turned = (await rasterize(files.get('turned.jpg')!))!;
    const stored = referenceRaster(files.get('stored-turned.jpg')!);
    // Stored 96 × 240; shown, as the source, 240 × 96 with the black bar on the left.
    expect([stored.width, stored.height, turned.width, turned.height]).toEqual([96, 240, 240, 96]);
    const blackAt = (r: Raster, x: number, y: number) => (r.data[y * Math.ceil(r.width / 8) + (x >> 3)]! & (0x80 >> (x & 7))) !== 0;
    expect([blackAt(turned, 30, 48), blackAt(turned, 140, 24)]).toEqual([true, false]);
  });

  // The engine converts CMYK by its own colour management and ImageMagick by plain formulas, so the
  // two may disagree on colours; what must hold is the size and the shapes far from the threshold.
  it('prints a CMYK JPEG at its size with its shapes', async () => {
    const raster = (await rasterize(files.get('cmyk.jpg')!))!;
    keepPicture('cmyk-jpg', raster);
    const source = referenceRaster(files.get('rgba8.png')!);
    expect([raster.width, raster.height]).toEqual([source.width, source.height]);
    const total = raster.width * raster.height;
    expect(differingBits(raster, source) / total).toBeLessThan(0.02);
  });

  it('scales a large picture to the paper and holds it to 192 dots', async () => {
    const wide = join(dir, 'wide.png');
    convert(['-size', '1000x100', 'xc:black', wide]);
    const tall = join(dir, 'tall.png');
    convert(['-size', '100x400', 'xc:black', tall]);
    const sizes = async (file: string, paper: unknown) => {
      const raster = (await rasterize(file, paper))!;
      return [raster.width, raster.height];
    };
    expect(await sizes(wide, { paperWidth: '80' })).toEqual([384, 38]);
    expect(await sizes(wide, { paperWidth: '58' })).toEqual([384, 38]);
    expect(await sizes(wide, { paperWidthMm: 44 })).toEqual([272, 27]);
    expect(await sizes(tall, { paperWidth: '80' })).toEqual([48, 192]);
  });

  it('gives no raster for pictures it cannot use', async () => {
    const oversized = join(dir, 'oversized.png');
    convert(['-size', '4097x8', 'xc:black', oversized]);
    // A PNG signature and header followed by bytes that are no picture: the engine's load fails.
    const png = readFileSync(files.get('rgba8.png')!);
    const broken = Buffer.concat([png.subarray(0, 33), Buffer.alloc(64, 0x5a)]).toString('base64');
    const results = await page.evaluate(
      ([image, corrupt]) =>
        Promise.all([
          globalThis.__printingLab.rasterize(image, {}),
          globalThis.__printingLab.rasterize(`data:image/png;base64,${corrupt}`, {}),
          globalThis.__printingLab.rasterize('data:image/gif;base64,R0lGODlhAQABAAAAACw=', {}),
        ]),
      [`data:image/png;base64,${readFileSync(oversized).toString('base64')}`, broken] as const,
    );
    expect(results.map((r) => r && [r.width, r.height])).toEqual([null, null, null]);
  });

  it('sends a branded sale note to a network printer with the logo the page rasterised', async () => {
    const printer = await listen('127.0.0.1');
    try {
      const logo = readFileSync(files.get('palette.png')!).toString('base64');
      const context = deviceContext();
      const sale = saleRecord();
      const liveSale = { ...sale, mode: 'live', idempotencyKey: `live:${sale.id}`, order: { ...sale.order, scope: { ...sale.order.scope, branchId: context.context.branch.documentId } } };
      const live = { deviceContext: context, branding: { tenantName: 'Café del Norte', thermalLogoBase64: logo } };
      const configuration = { mode: 'tcp', host: '127.0.0.1', port: printer.port, paperWidth: '80' };
      const sent = await page.evaluate(
        ([s, c, l]) => globalThis.__printingLab.printSaleNote(s, c, l),
        [JSON.parse(JSON.stringify(liveSale)), configuration, live] as const,
      );
      const received = await printer.received;
      expect(sent.result).toEqual({ bytesSent: received.length, endpoint: `127.0.0.1:${printer.port}` });
      expect(Buffer.compare(received, Buffer.from(sent.data))).toBe(0);

      const start = received.findIndex((_, i) => GS_V_0.every((byte, k) => received[i + k] === byte));
      expect(start).toBeGreaterThan(0);
      const rowBytes = received[start + 4]! + 256 * received[start + 5]!;
      const height = received[start + 6]! + 256 * received[start + 7]!;
      const printed = [...received.subarray(start + 8, start + 8 + rowBytes * height)];
      const reference = referenceRaster(files.get('palette.png')!);
      expect([rowBytes * 8, height]).toEqual([reference.width, reference.height]);
      expect(printed).toEqual(reference.data);
      expect(received.toString('latin1')).toContain('Caf\x82 del Norte');
    } finally {
      printer.server.close();
    }
  });
});
