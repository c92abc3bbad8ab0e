import { describe, expect, it } from 'vitest';
import { bannerCanvasSize, IMAGE_DIMENSIONS_TEXT } from './prepareBannerImage';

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
