/** The picture shown for a product that has no photo of its own. */
export const PRODUCT_PLACEHOLDER_IMAGE = '/images/product-placeholder.svg';

// Stand-in pictures: a product that shows one of these has no photo of its own.
const NO_PHOTO_SOURCES = new Set([PRODUCT_PLACEHOLDER_IMAGE, '/brand/quolvane-light.svg']);

/** The product's own photo, or undefined when it has none. */
export function productPhotoSource(source: string | null | undefined): string | undefined {
  if (source === null || source === undefined || source.trim() === '' || NO_PHOTO_SOURCES.has(source)) return undefined;
  return source;
}
