// Stand-in pictures: a product that shows one of these has no photo of its own.
const NO_PHOTO_SOURCES = new Set(['/images/product-placeholder.svg', '/brand/quolvane-light.svg']);

/** The product's own photo, or undefined when it has none. */
export function productPhotoSource(source: string | null | undefined): string | undefined {
  if (source === null || source === undefined || source.trim() === '' || NO_PHOTO_SOURCES.has(source)) return undefined;
  return source;
}
