// Banners drawn in the page, for the galleries and the window's ordering probe.
import { isOrvixBannerImage, type OrvixBanner } from '../../src/domain';

const BANNER_WIDTH = 1600;
const BANNER_HEIGHT = 800;
const BANNER_QUALITY = 0.8;
const BANNER_COLOURS = [
  ['#7928f5', '#f54e8b'],
  ['#0f766e', '#84cc16'],
  ['#b45309', '#facc15'],
  ['#1d4ed8', '#22d3ee'],
  ['#9f1239', '#fb923c'],
] as const;

/** A banner drawn on a canvas: a gradient with its number, so the pictures show which one is current. */
export function drawnBanner(position: number): OrvixBanner {
  const canvas = document.createElement('canvas');
  canvas.width = BANNER_WIDTH;
  canvas.height = BANNER_HEIGHT;
  const context = canvas.getContext('2d')!;
  const [from, to] = BANNER_COLOURS[position % BANNER_COLOURS.length]!;
  const gradient = context.createLinearGradient(0, 0, BANNER_WIDTH, BANNER_HEIGHT);
  gradient.addColorStop(0, from);
  gradient.addColorStop(1, to);
  context.fillStyle = gradient;
  context.fillRect(0, 0, BANNER_WIDTH, BANNER_HEIGHT);
  context.fillStyle = '#ffffff';
  context.font = 'bold 220px sans-serif';
  context.textAlign = 'center';
  context.textBaseline = 'middle';
  context.fillText(`Banner ${position + 1}`, BANNER_WIDTH / 2, BANNER_HEIGHT / 2);
  const image = canvas.toDataURL('image/jpeg', BANNER_QUALITY);
  if (!isOrvixBannerImage(image)) throw new Error('the drawn banner breaks the banner rule');
  return { id: crypto.randomUUID(), image, description: `Promoción ${position + 1}` };
}
