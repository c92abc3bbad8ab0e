import { z } from 'zod';
import { centsSchema, nonEmptyTextSchema, uuidSchema } from '../../domain';

export { CARD_PAYMENT_METHODS, isCardPaymentMethod } from '../../workspace';

export const MAX_CARD_TERMINAL_TEXT_LENGTH = 200;
export const MAX_CARD_TERMINALS = 200;

const terminalTextSchema = z.string().min(1).max(MAX_CARD_TERMINAL_TEXT_LENGTH);
const terminalProviderSchema = z.enum(['clip', 'mercado_pago_point']);

/** A card terminal the business set up at the service. */
export const cardTerminalSchema = z.object({
  key: terminalTextSchema,
  provider: terminalProviderSchema,
  reference: terminalTextSchema,
  label: terminalTextSchema,
  enabled: z.boolean(),
  configured: z.boolean(),
  assignment: z.enum(['personal', 'branch']),
});
export type CardTerminal = z.output<typeof cardTerminalSchema>;

/** The reply of the card-availability call. */
export const cardTerminalSettingsSchema = z.object({
  cardProvider: z.enum(['manual', 'clip', 'mercado_pago_point']),
  manualCardEnabled: z.boolean(),
  terminals: z.array(cardTerminalSchema).max(MAX_CARD_TERMINALS),
});
export type CardTerminalSettings = z.output<typeof cardTerminalSettingsSchema>;

/** The usable terminal to charge on: the user's own first, then one of the business's provider, then any. */
export function selectCardTerminal(settings: CardTerminalSettings): CardTerminal | null {
  const usable = settings.terminals.filter((terminal) => terminal.enabled && terminal.configured);
  return (
    usable.find((terminal) => terminal.assignment === 'personal') ??
    usable.find((terminal) => terminal.provider === settings.cardProvider) ??
    usable[0] ??
    null
  );
}

/** The journal payload of one card charge on a terminal. */
export const cardIntentPayloadSchema = z.object({
  localOrderId: uuidSchema,
  existingOrderDocumentId: nonEmptyTextSchema,
  orderNumber: nonEmptyTextSchema,
  previewSignature: nonEmptyTextSchema,
  scopeKey: nonEmptyTextSchema,
  terminalKey: nonEmptyTextSchema,
  provider: terminalProviderSchema,
  cardAmountCents: centsSchema.min(1),
  totalCents: centsSchema,
  expectedRemainingCents: centsSchema,
  /** 0 for the first charge of the amount, then 1, 2… */
  attempt: z.int().min(0),
});
export type CardIntentPayload = z.output<typeof cardIntentPayloadSchema>;
