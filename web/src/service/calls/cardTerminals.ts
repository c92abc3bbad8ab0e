// Card terminals and transfers: what the register may charge with, terminal charges and their recovery.
import { z } from 'zod';
import { parseRecord } from '../../domain';
import { serviceDocumentIdSchema } from '../deviceContext';
import { ServiceEndpoints } from '../endpoints';
import { anyObjectSchema, positiveWholeAmountSchema } from '../records';
import type { ReplyObserver } from '../transport';
import { POS_API, type ServiceCallClient } from './common';

const TERMINAL_RECOVERY_PATH = `${POS_API}/terminal-recovery`;
const MAX_TERMINAL_TEXT_LENGTH = 200;
const PROVIDER_INTENT_ID = /^[A-Za-z0-9_-]{1,200}$/;

export const CARD_PROVIDERS = ['clip', 'mercado_pago_point'] as const;
export type CardProvider = (typeof CARD_PROVIDERS)[number];

const CHARGE_PATHS: Readonly<Record<CardProvider, string>> = {
  clip: ServiceEndpoints.clip,
  mercado_pago_point: ServiceEndpoints.mercadoPago,
};

/** A check or cancellation of a terminal charge whose outcome is unknown; other members travel along. */
export const terminalRecoveryRequestSchema = z.looseObject({
  action: z.enum(['check', 'cancel']),
  provider: z.enum(CARD_PROVIDERS),
  providerIntentId: z.string().regex(PROVIDER_INTENT_ID).nullable(),
  orderDocumentId: serviceDocumentIdSchema,
  terminalKey: z.string().min(1).max(MAX_TERMINAL_TEXT_LENGTH),
  amountCents: positiveWholeAmountSchema,
  reference: z.string(),
});

export async function transferSettings(client: ServiceCallClient) {
  return client.request(ServiceEndpoints.transfer, anyObjectSchema);
}

/** The card settings of the register; the caller reads them as its terminal settings. */
export async function cardAvailability(client: ServiceCallClient) {
  return client.request(ServiceEndpoints.card, anyObjectSchema);
}

/** A charge is never repeated; `observe` keeps its reply even when the session changed meanwhile. */
export async function chargeTerminal(client: ServiceCallClient, provider: CardProvider, body: unknown, observe?: ReplyObserver) {
  const path = CHARGE_PATHS[parseRecord(z.enum(CARD_PROVIDERS), provider)];
  const checked = parseRecord(anyObjectSchema, body);
  return observe
    ? client.observedRequest(path, anyObjectSchema, 'POST', checked, observe)
    : client.request(path, anyObjectSchema, 'POST', checked);
}

export async function recoverTerminal(client: ServiceCallClient, body: unknown) {
  return client.request(TERMINAL_RECOVERY_PATH, anyObjectSchema, 'POST', parseRecord(terminalRecoveryRequestSchema, body));
}
