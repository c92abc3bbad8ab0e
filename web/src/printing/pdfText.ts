// Text as the receipt's standard fonts can draw it: cleaned to their Latin-1 repertoire, then measured
// with the font's own metrics to wrap, cut or shrink it into a width.
import type { PDFFont } from 'pdf-lib';

const TYPOGRAPHIC_REPLACEMENTS: readonly (readonly [RegExp, string])[] = [
  [/\u00A0/g, ' '],
  [/[\u2018\u2019\u201A\u201B\u2032]/g, "'"],
  [/[\u201C\u201D\u201E\u201F\u2033]/g, '"'],
  [/[\u2013\u2014]/g, '-'],
  [/\u2026/g, '...'],
  [/\u2022/g, '*'],
  [/[\u200B-\u200F\u202A-\u202E\u2066-\u2069\uFEFF]/g, ''],
];
// Everything the fonts cannot draw; tab and line breaks stay until the text is split into lines.
const OUTSIDE_REPERTOIRE = /[^\t\n\r\u0020-\u007E\u00A0-\u00FF]/gu;
const LINE_BREAK = /\r\n|\r|\n/;
const SPACE_RUN = / +/;
const CUT_MARK = '…';
const LONG_CUT_MARK = '...';
const SHRINK_STEP = 0.5;
const MIN_SHRUNK_SIZE = 6;

/** The text reduced to what the receipt's fonts can draw. */
export function cleanPdfText(value: string): string {
  let text = value.normalize('NFKC');
  for (const [pattern, replacement] of TYPOGRAPHIC_REPLACEMENTS) text = text.replace(pattern, replacement);
  return text.replace(OUTSIDE_REPERTOIRE, '');
}

/** Cleaned lines of a text: split at its line breaks, tabs as spaces, so that every piece can be measured. */
export function pdfLines(value: string): string[] {
  return cleanPdfText(value)
    .split(LINE_BREAK)
    .map((line) => line.replaceAll('\t', ' '));
}

const widthOf = (text: string, font: PDFFont, size: number) => font.widthOfTextAtSize(text, size);

/** Breaks a word wider than the width into pieces that fit, character by character. */
function breakWord(word: string, font: PDFFont, size: number, width: number): string[] {
  const pieces: string[] = [];
  let piece = '';
  for (const character of word) {
    if (piece !== '' && widthOf(piece + character, font, size) > width) {
      pieces.push(piece);
      piece = character;
    } else {
      piece += character;
    }
  }
  pieces.push(piece);
  return pieces;
}

/** The text wrapped at spaces into lines no wider than the width; a longer word is broken. */
export function wrapPdfText(value: string, font: PDFFont, size: number, width: number): string[] {
  const lines: string[] = [];
  for (const paragraph of pdfLines(value)) {
    let line = '';
    for (const word of paragraph.trim().split(SPACE_RUN)) {
      const candidate = line === '' ? word : `${line} ${word}`;
      if (widthOf(candidate, font, size) <= width) {
        line = candidate;
        continue;
      }
      if (line !== '') lines.push(line);
      const pieces = breakWord(word, font, size, width);
      line = pieces.pop()!;
      lines.push(...pieces);
    }
    lines.push(line);
  }
  return lines;
}

/** The text wrapped character by character, for references without spaces worth keeping. */
export function wrapPdfCharacters(value: string, font: PDFFont, size: number, width: number): string[] {
  return pdfLines(value).flatMap((line) => breakWord(line, font, size, width));
}

/** The text on one line, cut with the mark when it does not fit. */
export function cutPdfText(value: string, font: PDFFont, size: number, width: number, mark = CUT_MARK): string {
  const text = pdfLines(value).join(' ');
  if (widthOf(text, font, size) <= width) return text;
  const characters = [...text];
  while (characters.length > 0 && widthOf(characters.join('') + mark, font, size) > width) characters.pop();
  return characters.join('').trimEnd() + mark;
}

/** The largest size from `size` down, in half points to the smallest, at which the text fits. */
export function fittedSize(text: string, font: PDFFont, size: number, width: number): number {
  let fitted = size;
  while (fitted > MIN_SHRUNK_SIZE && widthOf(text, font, fitted) > width) fitted -= SHRINK_STEP;
  return fitted;
}

/** At most `count` wrapped lines; the last one ends with "..." when text was left out. */
export function limitPdfLines(value: string, font: PDFFont, size: number, width: number, count: number): string[] {
  const lines = wrapPdfText(value, font, size, width);
  if (lines.length <= count) return lines;
  const kept = lines.slice(0, count);
  kept[count - 1] = cutPdfText(`${kept[count - 1]}${LONG_CUT_MARK}`, font, size, width, LONG_CUT_MARK);
  return kept;
}
