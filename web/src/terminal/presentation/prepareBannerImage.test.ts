// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { IMAGE_FILE_RULE_MESSAGE } from '../../workspace';
import { bannerCanvasSize, IMAGE_DIMENSIONS_TEXT, IMAGE_LOAD_TIMEOUT_MS, IMAGE_LOAD_TIMEOUT_TEXT, prepareBannerImage } from './prepareBannerImage';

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
});
