const COMBINING_MARKS = /[\u0300-\u036f]/g;
const CATALOG_LOCALE = 'es-MX';

/** A category or subcategory name as names are compared: trimmed, without accents, in lower case. */
export function normalizeCatalogName(name: string): string {
  return name.trim().normalize('NFD').replace(COMBINING_MARKS, '').toLocaleLowerCase(CATALOG_LOCALE);
}
