import { describe, expect, expectTypeOf, it } from 'vitest';
import { QuolvaneApiError } from '../../service/apiError';
import { OutboxConflictError } from '../../service/outbox';
import type { OrvixOrder } from '../../service/records';
import type { ServiceClient } from '../../service/serviceClient';
import type { LiveServiceClient } from '../core/gatewayRecords';
import { cashPayment, confirmation, gatewayHarness, terminalOrder, type GatewayHarness } from '../core/gatewayTesting';
import { CLAIM_MISMATCH_MESSAGE, RECOVER_FROM_QUEUE_MESSAGE } from './orvixCheckout';

const CLAIM_ID = '3f2b8c1e-5d4a-4c7b-9e21-0a6f5b4c3d2e';

/** A register's order for a terminal order it claimed, and the claimed order at the service. */
function claimedOrder(harness: GatewayHarness, claim: Partial<NonNullable<OrvixOrder['claim']>> = {}) {
  const order = terminalOrder({
    orvix: {
      fulfillment: 'takeaway',
      note: 'sin azúcar',
      remoteHandoff: { documentId: 'orvix-1', folio: 'K-0001', claimId: CLAIM_ID, requestedTotalCents: 5000, status: 'claimed' },
    },
  });
  harness.service.terminalOrders.set(order.id, {
    documentId: 'orvix-1',
    folio: 'K-0001',
    localOrderId: order.id,
    status: 'claimed',
    branchDocumentId: 'branch-centro',
    sourceRegisterDocumentId: 'register-1',
    fulfillment: 'takeaway',
    note: 'sin azúcar',
    lines: [{ productDocumentId: 'prod-1', quantity: 1 }],
    quote: { totalCents: 5000, quoteHash: 'ab'.repeat(32) },
    createdAt: '2026-03-01T12:00:00Z',
    claim: { claimId: CLAIM_ID, actorId: '7', registerDocumentId: 'register-1', ...claim },
    orderDocumentId: null,
  });
  return order;
}

it('is built over the page service client', () => {
  expectTypeOf<ServiceClient>().toExtend<LiveServiceClient>();
});

describe('a register charging a claimed terminal order', () => {
  it('sends the claim with the sale and finishes a linked sale from the journal after a lost reply', async () => {
    const harness = gatewayHarness();
    const order = claimedOrder(harness);
    const preview = await harness.gateway.preview(order);
    harness.service.failNextOrderRead = new QuolvaneApiError('Sin red', 503);
    await expect(harness.gateway.createCheckout(order, cashPayment, confirmation(preview))).rejects.toThrow('Sin red');
    expect(harness.service.createRequests[0]?.orvixHandoff).toEqual({ documentId: 'orvix-1', claimId: CLAIM_ID, registerDocumentId: 'register-1' });

    Object.assign(harness.service.terminalOrders.get(order.id)!, { status: 'completed', orderDocumentId: 'order-1' });
    const result = await harness.gateway.createCheckout(order, cashPayment, confirmation(preview));
    expect(result).toMatchObject({ documentId: 'order-1', paidCents: 5000 });
    expect(harness.service.creates).toBe(1);
    const [sale] = (await harness.gateway.outbox().snapshot()).operations;
    expect(sale).toMatchObject({ kind: 'CREATE_SALE', status: 'synced' });
  });

  it('refuses a claim of another operator or register', async () => {
    for (const claim of [{ actorId: '8' }, { registerDocumentId: 'register-2' }]) {
      const harness = gatewayHarness();
      const order = claimedOrder(harness, claim);
      await expect(harness.gateway.orvixCheckoutState(order, harness.gateway.offlineScope())).rejects.toThrow(
        new OutboxConflictError(CLAIM_MISMATCH_MESSAGE),
      );
    }
  });

  it('refuses a terminal sale linked to another service order', async () => {
    const harness = gatewayHarness();
    const order = claimedOrder(harness);
    const preview = await harness.gateway.preview(order);
    Object.assign(harness.service.terminalOrders.get(order.id)!, { status: 'completed', orderDocumentId: 'order-7' });
    await expect(harness.gateway.createCheckout(order, cashPayment, confirmation(preview))).rejects.toBeInstanceOf(OutboxConflictError);
    expect(harness.service.creates).toBe(0);
  });

  it('refuses an order handed over without a claim', async () => {
    const harness = gatewayHarness();
    const order = terminalOrder({
      orvix: { fulfillment: 'takeaway', note: '', remoteHandoff: { documentId: 'orvix-1', folio: 'K-0001' } },
    });
    const preview = await harness.gateway.preview(order);
    await expect(harness.gateway.createCheckout(order, cashPayment, confirmation(preview))).rejects.toThrow(
      new OutboxConflictError(RECOVER_FROM_QUEUE_MESSAGE),
    );
  });
});
