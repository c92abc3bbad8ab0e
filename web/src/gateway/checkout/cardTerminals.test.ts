import { describe, expect, it } from 'vitest';
import { CARD_PAYMENT_METHODS as WORKSPACE_CARD_METHODS } from '../../workspace';
import {
  CARD_PAYMENT_METHODS,
  cardIntentPayloadSchema,
  cardTerminalSettingsSchema,
  MAX_CARD_TERMINALS,
  selectCardTerminal,
  type CardTerminal,
  type CardTerminalSettings,
} from './cardTerminals';

function terminal(key: string, overrides: Partial<CardTerminal> = {}): CardTerminal {
  return { key, provider: 'clip', reference: `ref-${key}`, label: `Terminal ${key}`, enabled: true, configured: true, assignment: 'branch', ...overrides };
}

const settings = (terminals: CardTerminal[], cardProvider: CardTerminalSettings['cardProvider'] = 'mercado_pago_point') =>
  cardTerminalSettingsSchema.parse({ cardProvider, manualCardEnabled: true, terminals });

describe('selectCardTerminal', () => {
  it.each<[string, CardTerminal[], string | null]>([
    ['the usable personal terminal first', [terminal('a'), terminal('b', { provider: 'mercado_pago_point' }), terminal('c', { assignment: 'personal' })], 'c'],
    [
      'a branch terminal when the personal one is disabled',
      [terminal('own', { assignment: 'personal', enabled: false }), terminal('branch', { provider: 'mercado_pago_point' })],
      'branch',
    ],
    ['not a personal terminal that is not configured', [terminal('own', { assignment: 'personal', configured: false }), terminal('x')], 'x'],
    ['then the business provider', [terminal('a'), terminal('b', { provider: 'mercado_pago_point' })], 'b'],
    ['then the first usable one', [terminal('a', { enabled: false }), terminal('b'), terminal('c')], 'b'],
    ['none when nothing is usable', [terminal('a', { enabled: false }), terminal('b', { configured: false })], null],
    ['none without terminals', [], null],
  ])('takes %s', (_name, terminals, key) => {
    expect(selectCardTerminal(settings(terminals))?.key ?? null).toBe(key);
  });
});

describe('the card terminal records', () => {
  it('refuses more terminals than the limit and texts out of range', () => {
    const many = Array.from({ length: MAX_CARD_TERMINALS + 1 }, (_, index) => terminal(`t${index}`));
    expect(cardTerminalSettingsSchema.safeParse({ cardProvider: 'clip', manualCardEnabled: false, terminals: many }).success).toBe(false);
    expect(cardTerminalSettingsSchema.safeParse({ cardProvider: 'clip', manualCardEnabled: false, terminals: many.slice(1) }).success).toBe(true);
    for (const bad of [{ key: '' }, { label: 'x'.repeat(201) }, { provider: 'manual' }, { assignment: 'shared' }]) {
      expect(cardTerminalSettingsSchema.safeParse({ cardProvider: 'clip', manualCardEnabled: false, terminals: [terminal('a', bad as never)] }).success).toBe(false);
    }
  });

  it('checks a card charge payload', () => {
    const payload = {
      localOrderId: '190b2818-907b-478b-8389-c2843061e6e8',
      existingOrderDocumentId: 'order-1',
      orderNumber: 'V-10',
      previewSignature: 'sig',
      scopeKey: '{"tenantId":"t"}',
      terminalKey: 'clip-1',
      provider: 'clip',
      cardAmountCents: 4500,
      totalCents: 9000,
      expectedRemainingCents: 4500,
      attempt: 0,
    };
    expect(cardIntentPayloadSchema.parse(payload)).toEqual(payload);
    for (const bad of [{ cardAmountCents: 0 }, { attempt: -1 }, { totalCents: 1.5 }, { provider: 'manual' }, { orderNumber: '' }, { localOrderId: 'x' }]) {
      expect(cardIntentPayloadSchema.safeParse({ ...payload, ...bad }).success).toBe(false);
    }
  });

  it('shares one list of card methods with the workspace, debit included', () => {
    expect(CARD_PAYMENT_METHODS).toBe(WORKSPACE_CARD_METHODS);
    expect(CARD_PAYMENT_METHODS).toEqual(['card', 'debit', 'debit_card', 'credit_card']);
  });
});
