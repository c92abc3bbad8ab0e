/** Widest landscape screen that still docks the order panel under the menu. */
export const DOCK_MAX_WIDTH = 1099;
/** Widest screen that still shows the language mark hidden. */
export const NARROW_MAX_WIDTH = 600;

export type PanelPlacement = 'column' | 'dock';

export interface OrderingLayout {
  panel: PanelPlacement;
  gridColumns: 2 | 3;
  /** The help button shows its text and the demo badge shows. */
  headerTexts: boolean;
  languageMark: boolean;
  bannerStrip: boolean;
}

/**
 * What the ordering screen shows at a viewport size. The stylesheet draws it with its media queries;
 * this is the same rule in one place, so the pictures at each size can be checked against it.
 * A square screen counts as portrait, as it does for CSS.
 */
export function orderingLayout(width: number, height: number): OrderingLayout {
  const portrait = height >= width;
  const docked = portrait || width <= DOCK_MAX_WIDTH;
  return {
    panel: docked ? 'dock' : 'column',
    gridColumns: docked ? 2 : 3,
    headerTexts: !docked,
    languageMark: width > NARROW_MAX_WIDTH,
    bannerStrip: portrait,
  };
}
