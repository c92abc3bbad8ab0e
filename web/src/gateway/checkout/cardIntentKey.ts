import type { OfflineScope } from '../../service/offlineScope';

export const CARD_INTENT_KEY_PREFIX = 'zelto-card:';
const SHA256_HEX_DIGITS = 2;

/**
 * SHA-256 of the compact JSON text of a value with its members in the order written (never sorted),
 * as 64 lower-case hexadecimal digits. Not `canonicalSha256`: the two give different keys.
 */
export async function jsonSha256(value: unknown): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(JSON.stringify(value)));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(SHA256_HEX_DIGITS, '0')).join('');
}

/**
 * The journal key of one charge of an order and amount: 75 characters for the first attempt, then
 * ":1", ":2"… for each new attempt after a decline.
 */
export async function cardIntentKey(scope: OfflineScope, orderId: string, amountCents: number, attempt: number): Promise<string> {
  const { tenantId, branchId, userId, deviceId, registerId } = scope;
  const hash = await jsonSha256({ scope: { tenantId, branchId, userId, deviceId, registerId }, orderId, amount: amountCents });
  return CARD_INTENT_KEY_PREFIX + hash + (attempt === 0 ? '' : `:${attempt}`);
}
