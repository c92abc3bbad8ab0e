// @vitest-environment jsdom-after-start
import { afterEach, describe, expect, it, vi } from 'vitest';
import { IMAGE_FILE_RULE_MESSAGE } from '../../workspace';
import {
  BANNER_JPEG_QUALITIES,
  bannerCanvasSize,
  IMAGE_DIMENSIONS_TEXT,
  IMAGE_LOAD_TIMEOUT_MS,
  IMAGE_LOAD_TIMEOUT_TEXT,
  IMAGE_TOO_DETAILED_TEXT,
  NO_DRAWING_CONTEXT_TEXT,
  NO_JPEG_ENCODER_TEXT,
  prepareBannerImage,
} from './prepareBannerImage';
import { testBannerImage } from './testing';

describe('the canvas of a banner', () => {
  it.each([
    [4000, 3000, 1600, 1200],
    [1000, 3000, 400, 1200],
    [800, 600, 800, 600],
    [4000, 4000, 1200, 1200],
    // Halves round up; a side never shrinks below one pixel.
    [3200, 1201, 1600, 601],
    [3201, 1, 1600, 1],
    [1, 8192, 1, 1200],
  ])('%i × %i is drawn at %i × %i', (width, height, drawnWidth, drawnHeight) => {
    expect(bannerCanvasSize(width, height)).toEqual({ width: drawnWidth, height: drawnHeight });
  });

  it.each([
    [8193, 10],
    [5000, 4000],
    [4001, 4000],
    [0, 10],
    [10.5, 10],
    [Number.NaN, 10],
  ])('%d × %d is refused with the 16-megapixel text', (width, height) => {
    expect(() => bannerCanvasSize(width, height)).toThrow(IMAGE_DIMENSIONS_TEXT);
  });
});

describe('preparing a picture', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('refuses a file above 2 MB before reading it', async () => {
    const file = new File([new Uint8Array(2_500_000)], 'grande.png', { type: 'image/png' });
    await expect(prepareBannerImage(file)).rejects.toThrow(IMAGE_FILE_RULE_MESSAGE);
  });

  it('gives up on a picture the engine never finishes loading', async () => {
    // This engine never loads pictures, so only the time limit can end the wait.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const png = Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0);
    const loading = vi.spyOn(HTMLImageElement.prototype, 'src', 'set');
    const outcome = prepareBannerImage(new File([png], 'foto.png', { type: 'image/png' })).catch((error: unknown) => error);
    // The file is read first; the limit runs from the moment the picture starts loading.
    // Waited for on the real clock (the file reader's), so the fake one stands still until then.
    while (loading.mock.calls.length === 0) await new Promise((next) => setImmediate(next));
    await vi.advanceTimersByTimeAsync(IMAGE_LOAD_TIMEOUT_MS - 1);
    let settled = false;
    void outcome.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toEqual(new Error(IMAGE_LOAD_TIMEOUT_TEXT));
  });

  describe('on a canvas that records what it is asked', () => {
    const PNG = Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0);
    const images: { src: string; onload: unknown }[] = [];
    const canvases: HTMLCanvasElement[] = [];
    const drawing = { fillStyle: '', fillRect: vi.fn(), drawImage: vi.fn() };

    /** A picture of 4000 × 3000 that loads as soon as it is given its source. */
    class LoadingImage {
      naturalWidth = 4000;
      naturalHeight = 3000;
      decoding = '';
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      private source = '';
      constructor() {
        images.push(this);
      }
      get src() {
        return this.source;
      }
      set src(value: string) {
        this.source = value;
        if (value) queueMicrotask(() => this.onload?.());
      }
    }

    function encoder(...answers: string[]) {
      return vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(function (this: HTMLCanvasElement) {
        canvases.push(this);
        return answers.shift() ?? '';
      });
    }

    const prepare = () => prepareBannerImage(new File([PNG], 'foto.png', { type: 'image/png' }));

    afterEach(() => {
      images.length = 0;
      canvases.length = 0;
      vi.unstubAllGlobals();
    });

    function drawsOnWhite() {
      vi.stubGlobal('Image', LoadingImage);
      vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(drawing as unknown as CanvasRenderingContext2D);
    }

    it('tries the qualities in order and keeps the first that fits, then releases the picture and the canvas', async () => {
      drawsOnWhite();
      const tooLarge = `data:image/jpeg;base64,${'A'.repeat(400_000)}`;
      const encode = encoder(tooLarge, tooLarge, testBannerImage(7));
      expect(await prepare()).toBe(testBannerImage(7));
      expect(encode.mock.calls).toEqual(BANNER_JPEG_QUALITIES.slice(0, 3).map((quality) => ['image/jpeg', quality]));
      expect(drawing.fillStyle).toBe('#ffffff');
      expect(drawing.fillRect).toHaveBeenCalledWith(0, 0, 1600, 1200);
      expect(drawing.drawImage).toHaveBeenCalledWith(images[0], 0, 0, 1600, 1200);
      expect(images.map((image) => [image.src, image.onload])).toEqual([['', null]]);
      expect([canvases[0]!.width, canvases[0]!.height]).toEqual([0, 0]);
    });

    it.each([
      ['four qualities that never fit', ['', '', '', ''].map(() => `data:image/jpeg;base64,${'A'.repeat(400_000)}`), IMAGE_TOO_DETAILED_TEXT, 4],
      ['an engine that answers with PNG', ['data:image/png;base64,iVBORw0KGgo='], NO_JPEG_ENCODER_TEXT, 1],
    ])('%s are refused with their text', async (_case, answers, text, tries) => {
      drawsOnWhite();
      const encode = encoder(...answers);
      await expect(prepare()).rejects.toThrow(text);
      expect(encode).toHaveBeenCalledTimes(tries);
      expect(images[0]!.src).toBe('');
    });

    it('refuses without a drawing context', async () => {
      vi.stubGlobal('Image', LoadingImage);
      vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
      await expect(prepare()).rejects.toThrow(NO_DRAWING_CONTEXT_TEXT);
    });
  });
});
