import { PrintingError } from './errors';

export const INVALID_TICKET_WIDTH_MESSAGE = 'Ancho de ticket no válido';
export const MIN_TICKET_COLUMNS = 8;
export const MAX_TICKET_COLUMNS = 512;

// Controls other than the line feed, C1 controls included, print as a space.
const C0_C1_OR_DEL_EXCEPT_LINE_FEED = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/g;
// No-break, narrow and other Unicode spaces (dates formatted by the browser carry them) print as a plain space.
const SPACE_SEPARATORS = /\p{Zs}/gu;
const SPACE = ' ';
/** A hard cut is preferred over a break that would leave less than a third of the line. */
const MIN_BREAK_FRACTION = 3;

export function normalizeTicketText(text: string): string {
  return text.normalize('NFC').replace(C0_C1_OR_DEL_EXCEPT_LINE_FEED, SPACE).replace(SPACE_SEPARATORS, SPACE);
}

/** Length in code points, the unit of every ticket column. */
export function ticketLength(text: string): number {
  return [...text].length;
}

function dropLeadingSpaces(characters: string[]): string[] {
  let start = 0;
  while (characters[start] === SPACE) start += 1;
  return characters.slice(start);
}

function wrapPiece(piece: string, width: number): string[] {
  const trimmed = piece.trim();
  if (trimmed === '') return [''];
  const lines: string[] = [];
  let rest = [...trimmed];
  while (rest.length > width) {
    const breakAt = rest.slice(0, width + 1).lastIndexOf(SPACE);
    const cut = breakAt < 0 || breakAt < Math.floor(width / MIN_BREAK_FRACTION) ? width : breakAt;
    lines.push(rest.slice(0, cut).join('').trimEnd());
    rest = dropLeadingSpaces(rest.slice(cut));
  }
  if (rest.length > 0) lines.push(rest.join(''));
  return lines;
}

/** The text cut into lines of at most `width` characters, breaking at spaces where sensible. */
export function wrapTicketText(text: string, width: number): string[] {
  if (!Number.isInteger(width) || width < MIN_TICKET_COLUMNS || width > MAX_TICKET_COLUMNS) {
    throw new PrintingError(INVALID_TICKET_WIDTH_MESSAGE);
  }
  return normalizeTicketText(text)
    .split('\n')
    .flatMap((piece) => wrapPiece(piece, width));
}
