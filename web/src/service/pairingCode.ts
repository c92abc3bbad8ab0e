/** The 32 characters of a pairing code: digits and upper-case letters without I, L, O and U. */
export const PAIRING_ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
export const PAIRING_CODE_LENGTH = 12;
const PAIRING_CODE_PATTERN = /^[0-9ABCDEFGHJKMNPQRSTVWXYZ]{12}$/;

export interface PairingCode {
  commandId: string;
  code: string;
}

export function isPairingCode(text: string): boolean {
  return PAIRING_CODE_PATTERN.test(text);
}

/** A new pairing for the register to open: each character from the low five bits of one random byte, so all are equally likely. */
export function createPairingCode(): PairingCode {
  const bytes = crypto.getRandomValues(new Uint8Array(PAIRING_CODE_LENGTH));
  const code = Array.from(bytes, (byte) => PAIRING_ALPHABET[byte & 31]).join('');
  return { commandId: crypto.randomUUID(), code };
}
