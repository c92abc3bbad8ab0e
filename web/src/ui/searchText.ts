const COMBINING_MARKS = /[\u0300-\u036f]/g;

/** Accent- and case-insensitive form of a search text or a product name. */
export function normalizeSearchText(text: string): string {
  return text.normalize('NFD').replace(COMBINING_MARKS, '').toLowerCase().trim();
}
