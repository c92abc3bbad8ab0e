// Stand-ins for the page's image element and canvas, for node tests of code that rasterises logos.
// Real decoding and drawing are checked in chromium. Test-only.
import { vi } from 'vitest';
import { imageDataUrlBytes } from './imageDataUrl';

const PNG_WIDTH_OFFSET = 16;

/** The size a PNG data URL's header gives, else none. */
function pngSize(source: string): { width: number; height: number } | null {
  const bytes = source.startsWith('data:image/png') ? imageDataUrlBytes(source) : null;
  if (bytes === null || bytes.length < PNG_WIDTH_OFFSET + 8) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  return { width: view.getUint32(PNG_WIDTH_OFFSET), height: view.getUint32(PNG_WIDTH_OFFSET + 4) };
}

/** An image element the test loads by hand, or that loads by itself when `autoLoad` is on. */
export class StandInImage {
  static made: StandInImage[] = [];
  /** Load every picture given (a PNG at its header's size, anything else at 100 × 50) right after its source is set. */
  static autoLoad = false;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 0;
  naturalHeight = 0;
  sources: string[] = [];

  constructor() {
    StandInImage.made.push(this);
  }

  set src(value: string) {
    this.sources.push(value);
    if (StandInImage.autoLoad && value !== '') {
      const size = pngSize(value) ?? { width: 100, height: 50 };
      queueMicrotask(() => this.load(size.width, size.height));
    }
  }

  load(width: number, height: number): void {
    this.naturalWidth = width;
    this.naturalHeight = height;
    this.onload?.();
  }
}

/** A canvas whose drawing gives opaque black pixels; it remembers what was asked of it. */
export function standInCanvas() {
  const drawn: unknown[][] = [];
  const canvas = {
    width: 0,
    height: 0,
    sizes: [] as [number, number][],
    contextOptions: undefined as unknown,
    getContext(_kind: string, options: unknown) {
      canvas.contextOptions = options;
      canvas.sizes.push([canvas.width, canvas.height]);
      return {
        fillStyle: '',
        fillRect: (...args: unknown[]) => drawn.push(['fillRect', ...args]),
        drawImage: (_image: unknown, ...args: unknown[]) => drawn.push(['drawImage', ...args]),
        getImageData: (_x: number, _y: number, w: number, h: number) => ({
          data: new Uint8ClampedArray(w * h * 4).map((_, i) => (i % 4 === 3 ? 255 : 0)),
        }),
      };
    },
  };
  return { canvas, drawn };
}
export type StandInCanvas = ReturnType<typeof standInCanvas>;

/** Puts the stand-ins in place of `Image` and `document` until `vi.unstubAllGlobals`; answers the canvases made. */
export function installStandInPictures(autoLoad = false): StandInCanvas[] {
  const canvases: StandInCanvas[] = [];
  StandInImage.made = [];
  StandInImage.autoLoad = autoLoad;
  vi.stubGlobal('Image', StandInImage);
  vi.stubGlobal('document', {
    createElement: () => {
      const made = standInCanvas();
      canvases.push(made);
      return made.canvas;
    },
  });
  return canvases;
}
