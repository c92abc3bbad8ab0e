// Test helpers of the presentation screens.

/** The least JPEG the banner rule accepts: the start marker and a 1 × 1 baseline frame header, told apart by a seed. */
export function testBannerImage(seed: number): string {
  const bytes = Uint8Array.of(0xff, 0xd8, 0xff, 0xc0, 0x00, 0x0b, 0x08, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x11, seed);
  return `data:image/jpeg;base64,${btoa(String.fromCharCode(...bytes))}`;
}
