// A card-charge service over the in-memory live service, with a scripted card provider. Test-only.
import type { Payment } from '../../domain';
import { createOperationGuard } from '../../shell';
import { apiErrorFromBody } from '../../service/apiError';
import type { ServiceResponse } from '../../service/transport';
import type { CardChargeRequest } from './cardIntentTypes';
import { CardTerminalIntents, type CardServiceClient } from './cardTerminalIntents';
import type { CardTerminal } from './cardTerminals';
import { cardPayment, confirmation, gatewayHarness, terminalOrder, type GatewayHarness } from '../core/gatewayTesting';
import { LiveGateway } from '../core/liveGateway';

export const CLIP_TERMINAL: CardTerminal = {
  key: 'clip-ana',
  provider: 'clip',
  reference: 'CLIP-0001',
  label: 'Terminal de Ana',
  enabled: true,
  configured: true,
  assignment: 'personal',
};

export interface ChargeCall {
  provider: string;
  body: Record<string, unknown>;
}

/** What the provider does with a charge: answers a reply, or the transport fails. */
export type ChargeScript = (call: ChargeCall) => ServiceResponse | Error | Promise<ServiceResponse | Error>;

export interface CardHarness extends GatewayHarness {
  cardGateway: LiveGateway<CardServiceClient>;
  intents: CardTerminalIntents;
  charges: ChargeCall[];
  /** The provider's next answers, in order; afterwards every charge is answered pending. */
  script: ChargeScript[];
  /** A terminal order, its preview and the request that charges it by card. */
  chargeRequest(overrides?: Partial<CardChargeRequest> & { payment?: Payment }): Promise<CardChargeRequest>;
}

const PENDING_REPLY: ServiceResponse = { status: 200, body: { status: 'pending' } };

export function cardHarness(): CardHarness {
  const base = gatewayHarness();
  const charges: ChargeCall[] = [];
  const script: ChargeScript[] = [];
  const client: CardServiceClient = {
    ...base.client,
    cardAvailability: async () => ({ cardProvider: 'clip', manualCardEnabled: true, terminals: [CLIP_TERMINAL] }),
    async chargeTerminal(provider, body, observe) {
      const call = { provider, body: structuredClone(body) };
      charges.push(call);
      const answer = await (script.shift() ?? (() => PENDING_REPLY))(call);
      if (answer instanceof Error) throw answer;
      await observe(answer);
      if (answer.status < 200 || answer.status > 299) throw apiErrorFromBody(answer.body, answer.status);
      return answer.body;
    },
  };
  const cardGateway = new LiveGateway(client, base.storage, { now: base.clock.now });
  const intents = new CardTerminalIntents(cardGateway, createOperationGuard());
  return {
    ...base,
    cardGateway,
    intents,
    charges,
    script,
    async chargeRequest(overrides = {}) {
      const order = overrides.order ?? terminalOrder();
      const preview = await cardGateway.preview(order);
      return { order, payment: cardPayment, confirmation: confirmation(preview), terminal: CLIP_TERMINAL, ...overrides };
    },
  };
}
