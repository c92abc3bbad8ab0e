export const PIN_RULE_TEXT = 'Usa un PIN de 6 a 12 dígitos.';

export const MIN_PIN_LENGTH = 6;
export const MAX_PIN_LENGTH = 12;
const PIN_PATTERN = new RegExp(`^[0-9]{${MIN_PIN_LENGTH},${MAX_PIN_LENGTH}}$`);
export const PIN_SALT_BYTES = 16;
export const PIN_ITERATIONS = 210_000;
export const PIN_DIGEST_BITS = 256;

/** Random bytes and PBKDF2 with HMAC-SHA-256; the page's Web Crypto unless a test gives its own. */
export interface PinCrypto {
  randomBytes(length: number): Uint8Array<ArrayBuffer>;
  pbkdf2Sha256(password: Uint8Array<ArrayBuffer>, salt: Uint8Array<ArrayBuffer>, iterations: number, bits: number): Promise<Uint8Array<ArrayBuffer>>;
}

// The asynchronous interface keeps the page responsive during the slow derivation.
export const webPinCrypto: PinCrypto = {
  randomBytes(length) {
    return globalThis.crypto.getRandomValues(new Uint8Array(length));
  },
  async pbkdf2Sha256(password, salt, iterations, bits) {
    const key = await globalThis.crypto.subtle.importKey('raw', password, 'PBKDF2', false, ['deriveBits']);
    return new Uint8Array(await globalThis.crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, key, bits));
  },
};

export function isPin(pin: string): boolean {
  return PIN_PATTERN.test(pin);
}

export function toHex(bytes: Uint8Array): string {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

function fromHex(hex: string): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = Number.parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

/** A new profile's salt: 16 random bytes as lower-case hexadecimal. */
export function newPinSalt(crypto: PinCrypto = webPinCrypto): string {
  return toHex(crypto.randomBytes(PIN_SALT_BYTES));
}

/** The PIN's digest under a profile's salt (hexadecimal), in lower-case hexadecimal. */
export async function derivePinDigest(pin: string, salt: string, crypto: PinCrypto = webPinCrypto): Promise<string> {
  const password = new TextEncoder().encode(pin);
  return toHex(await crypto.pbkdf2Sha256(password, fromHex(salt), PIN_ITERATIONS, PIN_DIGEST_BITS));
}

/** Compares two digests without stopping at the first difference, so the time does not tell where they differ. */
export function digestsEqual(a: string, b: string): boolean {
  let difference = a.length ^ b.length;
  for (let i = 0; i < a.length; i += 1) difference |= a.charCodeAt(i) ^ (i < b.length ? b.charCodeAt(i) : 0);
  return difference === 0;
}
