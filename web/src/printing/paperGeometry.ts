import { MAX_TICKET_COLUMNS, MIN_TICKET_COLUMNS } from './ticketText';

export const DEFAULT_PAPER_WIDTH_MM = 80;
export const MIN_PRINTABLE_WIDTH_MM = 10;
const NARROW_PAPER_MAX_MM = 60;
const NARROW_PAPER_MARGIN_MM = 10;
const WIDE_PAPER_MARGIN_MM = 8;
/** Font A at 8 dots per mm is 12 dots wide. */
const DOTS_PER_MM = 8;
const FONT_A_DOTS = 12;
const MAX_PRINT_AREA_DOTS = 65_535;
const NARROW_PAPER_CHOICE_MAX_MM = 58;

/** The widths the settings screen offers, besides a custom width. */
export const PAPER_WIDTHS_MM: readonly number[] = [37, 44, 50, 57, 57.5, 58, 60, 72, 76, 80, 82, 100, 104, 110, 112];

export type PaperWidthClass = '58' | '80';

export interface PaperSettings {
  paperWidth?: PaperWidthClass | undefined;
  paperWidthMm?: number | undefined;
  printableWidthMm?: number | undefined;
  columns?: number | undefined;
}

export function paperWidthMm(paper: PaperSettings): number {
  return paper.paperWidthMm ?? (paper.paperWidth === undefined ? DEFAULT_PAPER_WIDTH_MM : Number(paper.paperWidth));
}

export function printableWidthMm(paper: PaperSettings): number {
  if (paper.printableWidthMm !== undefined) return paper.printableWidthMm;
  const width = paperWidthMm(paper);
  const margin = width <= NARROW_PAPER_MAX_MM ? NARROW_PAPER_MARGIN_MM : WIDE_PAPER_MARGIN_MM;
  return Math.max(MIN_PRINTABLE_WIDTH_MM, width - margin);
}

/** Characters per line of font A. */
export function ticketColumns(paper: PaperSettings): number {
  if (paper.columns !== undefined) return paper.columns;
  const fitting = Math.floor((printableWidthMm(paper) * DOTS_PER_MM) / FONT_A_DOTS);
  return Math.min(MAX_TICKET_COLUMNS, Math.max(MIN_TICKET_COLUMNS, fitting));
}

export function printAreaDots(paper: PaperSettings): number {
  return Math.min(MAX_PRINT_AREA_DOTS, Math.floor(printableWidthMm(paper) * DOTS_PER_MM));
}

/** The paper keys set when the user picks a width in mm. */
export function choosePaperWidth(widthMm: number): { paperWidthMm: number; paperWidth: PaperWidthClass } {
  return { paperWidthMm: widthMm, paperWidth: widthMm <= NARROW_PAPER_CHOICE_MAX_MM ? '58' : '80' };
}
