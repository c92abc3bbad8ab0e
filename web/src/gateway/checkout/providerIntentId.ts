import type { CardTerminal } from './cardTerminals';

const PROVIDER_INTENT_ID = /^[A-Za-z0-9_-]{1,200}$/;
const MERCADO_PAGO_ORDER_PREFIX = 'MP-ORDER-';
// A provider's transaction id that is also its intent id, once a leading "MP-ORDER-" is gone.
const INTENT_TRANSACTION_IDS: Readonly<Record<CardTerminal['provider'], RegExp>> = {
  clip: /^pinpad-[A-Za-z0-9_-]{1,190}$/,
  mercado_pago_point: /^ORD[A-Za-z0-9_-]{1,197}$/,
};

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The provider's id of a charge, from a reply or a stored marker: its `providerIntentId`, else a transaction id of the provider's intent form. */
export function extractProviderIntentId(provider: CardTerminal['provider'], reply: unknown): string | null {
  if (!isObject(reply)) return null;
  const { providerIntentId, transactionId } = reply;
  if (typeof providerIntentId === 'string' && PROVIDER_INTENT_ID.test(providerIntentId)) return providerIntentId;
  if (typeof transactionId !== 'string') return null;
  const id = transactionId.startsWith(MERCADO_PAGO_ORDER_PREFIX) ? transactionId.slice(MERCADO_PAGO_ORDER_PREFIX.length) : transactionId;
  return INTENT_TRANSACTION_IDS[provider].test(id) ? id : null;
}
