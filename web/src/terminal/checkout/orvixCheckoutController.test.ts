import { afterEach, describe, expect, it, vi } from 'vitest';
import { DomainError, type Order, type WorkspaceSnapshot } from '../../domain';
import { QuolvaneApiError } from '../../service';
import { product, SCOPE } from '../../domain/testData';
import { createLiveWorkspaceAdapter, type LiveAdapterGateway } from '../../liveWorkspace';
import { cardPayment, gatewayHarness, ORDER_SCOPE, terminalOrder, type GatewayHarness } from '../../gateway/core/gatewayTesting';
import { NativeRefusal, operationGuard } from '../../shell';
import { Workspace, type CheckoutPreview } from '../../workspace';
import { createMemoryRepository, type MemoryRepository } from '../../workspace/testing/memoryRepository';
import { testSnapshot } from '../../workspace/testing/snapshots';
import { checkoutControllerFor } from './checkoutControllerFor';
import {
  LOCKED_FAILURE_TEXT,
  OrvixCheckoutController,
  PAYMENT_CHECK_WINDOW_MS,
  POS_UNAVAILABLE_TEXT,
  UNLOCKED_FAILURE_TEXT,
  WORKSPACE_CHANGED_TEXT,
  type CheckoutDependencies,
} from './orvixCheckoutController';
import { MemoryScopedStorage } from '../../service/testing';
import { createStaffReview } from './staffReview';
import { createSaveHold, DISK_FULL_TEXT, SAVE_REFUSED_TEXT, STORE_BUSY_TEXT, type SaveHold } from '../saving';
import { FakeCardTerminal, notChargedEvidence } from './testing/fakeCardTerminal';

const OPERATOR_REQUIRED = 'Solicita la asistencia del operador para este pedido.';
const ORDER_TOTAL_CENTS = 5000;

function shift(overrides: Record<string, unknown> = {}) {
  return {
    id: '00000000-0000-4000-8000-00000000a001',
    remoteId: 'session-1',
    scope: ORDER_SCOPE,
    openedAt: '2026-03-01T08:00:00.000Z',
    openingCents: 0,
    movements: [],
    closedAt: null,
    countedCents: null,
    ...overrides,
  };
}

function liveSnapshot(overrides: Record<string, unknown> = {}): WorkspaceSnapshot {
  return testSnapshot({
    mode: 'live',
    actor: { id: '7', name: 'Ana', role: 'supervisor' },
    currentOrder: terminalOrder(),
    orvixSession: { registerOrderId: null },
    currentShift: shift(),
    ...overrides,
  });
}

interface LiveFixture {
  harness: GatewayHarness;
  card: FakeCardTerminal;
  workspace: Workspace;
  repository: MemoryRepository;
  deps: CheckoutDependencies & {
    deliver: ReturnType<typeof vi.fn>;
    deliverCounter: ReturnType<typeof vi.fn>;
    review: ReturnType<typeof createStaffReview>;
    saveHold: SaveHold;
  };
  controller: OrvixCheckoutController;
  /** Grants or revokes the operator's assistance for an order. */
  assist(orderId: string | null): void;
  /** Makes another workspace the active one. */
  leave(): void;
  /** A new page over the same stores, as after a restart. */
  restart(): Promise<LiveFixture>;
}

async function liveFixture(
  initial: WorkspaceSnapshot = liveSnapshot(),
  shared?: { harness: GatewayHarness; card: FakeCardTerminal; repository: MemoryRepository; review: ReturnType<typeof createStaffReview> },
): Promise<LiveFixture> {
  const harness = shared?.harness ?? gatewayHarness();
  const card = shared?.card ?? new FakeCardTerminal(harness.gateway, harness.service);
  const repository = shared?.repository ?? createMemoryRepository(initial);
  const adapter = createLiveWorkspaceAdapter(harness.gateway as unknown as LiveAdapterGateway);
  const workspace = new Workspace(repository, () => initial, adapter);
  await workspace.initialize();
  let active = true;
  let assisted: string | null = null;
  const deps = {
    terminal: card,
    assertMutable: (orderId: string) => harness.gateway.assertOrvixOrderMutable(orderId),
    assertWorkspace: () => {
      if (!active) throw new DomainError(WORKSPACE_CHANGED_TEXT);
    },
    assertOperator: (orderId: string) => {
      if (assisted !== orderId) throw new DomainError(OPERATOR_REQUIRED);
    },
    restoreCounter: (orderId: string) => harness.gateway.hasOrvixCounterSubmission(orderId),
    restorePreparation: (orderId: string) => harness.gateway.hasOrvixPreparationOnly(orderId),
    learnPreparation: async (order: Order, preview: CheckoutPreview, expectedSessionId: string | undefined) => {
      await harness.gateway.prepareTerminalOrder(order, cardPayment, { operatorConfirmed: true, preview, expectedSessionId });
    },
    cancelPrepared: adapter.cancelPreparedOrvixOrder.bind(adapter),
    deliver: vi.fn(async () => {}),
    deliverCounter: vi.fn(async () => {}),
    review: shared?.review ?? createStaffReview(new MemoryScopedStorage()),
    saveHold: createSaveHold(new MemoryScopedStorage()),
  };
  const fixture: LiveFixture = {
    harness,
    card,
    workspace,
    repository,
    deps,
    controller: checkoutControllerFor(workspace, deps),
    assist: (orderId) => {
      assisted = orderId;
    },
    leave: () => {
      active = false;
    },
    restart: () => liveFixture(initial, { harness, card, repository, review: deps.review }),
  };
  return fixture;
}

const state = (fixture: { controller: OrvixCheckoutController }) => fixture.controller.store.getState();

async function previewOf(fixture: LiveFixture) {
  return fixture.workspace.preview();
}

/** An open order whose card charge was sent and answered as told. */
async function charged(reply: FakeCardTerminal['replies'][number]) {
  const fixture = await liveFixture();
  fixture.card.replies.push(reply);
  await fixture.controller.initialize();
  await fixture.controller.start(await previewOf(fixture));
  return fixture;
}

/**
 * A restart between the preparation of the order's card charge and the journal entry of the charge:
 * with the service order's id kept, or with its reply lost before the id could be kept.
 */
async function preparedWithoutIntent(documentId: 'kept' | 'lost'): Promise<LiveFixture> {
  const fixture = await liveFixture();
  const preview = await previewOf(fixture);
  const { currentOrder } = fixture.workspace.store.getState().snapshot!;
  const { service } = fixture.harness;
  if (documentId === 'lost') {
    const create = service.createOrder.bind(service);
    service.createOrder = (request) => {
      service.createOrder = create;
      create(request);
      throw new QuolvaneApiError('No se pudo conectar con Quolvane.', 503);
    };
  }
  await fixture.harness.gateway
    .prepareTerminalOrder(currentOrder, cardPayment, { operatorConfirmed: true, preview })
    .catch(() => {});
  return fixture.restart();
}

afterEach(() => {
  vi.useRealTimers();
  expect(operationGuard.store.getState().active).toBe(0);
});

describe('the first check of a terminal order', () => {
  it('opens a demo order without asking any service', async () => {
    const initial = testSnapshot({ currentOrder: terminalOrder({ scope: ORDER_SCOPE }), orvixSession: { registerOrderId: null } });
    const workspace = new Workspace(createMemoryRepository(initial), () => initial, null);
    await workspace.initialize();
    const controller = new OrvixCheckoutController(workspace, {} as CheckoutDependencies);
    await controller.initialize();
    expect(controller.store.getState()).toMatchObject({ initialized: true, locked: false, terminal: null, error: null });
  });

  it('opens a live order with nothing journalled and chooses its card terminal', async () => {
    const fixture = await liveFixture();
    await fixture.controller.initialize();
    expect(state(fixture)).toMatchObject({ initialized: true, locked: false, busy: false, error: null });
    expect(state(fixture).terminal?.key).toBe('terminal-1');
  });

  it.each([
    ['card payments are off', (fixture: LiveFixture) => fixture, { payments: { card: false } }],
    [
      'the terminals cannot be listed',
      (fixture: LiveFixture) => {
        fixture.card.availabilityFailure = new Error('Sin red');
        return fixture;
      },
      {},
    ],
  ])('offers no card terminal, without an error, when %s', async (_case, arrange, settings) => {
    const fixture = arrange(await liveFixture(liveSnapshot({ settings })));
    await fixture.controller.initialize();
    expect(state(fixture)).toMatchObject({ initialized: true, locked: false, terminal: null, error: null });
  });

  it('cannot be built for a workspace that has not loaded', () => {
    const workspace = new Workspace(createMemoryRepository(), () => liveSnapshot(), null);
    expect(() => new OrvixCheckoutController(workspace, {} as CheckoutDependencies)).toThrow(POS_UNAVAILABLE_TEXT);
  });

  it('gives the same controller back for the same order, and a fresh one for a new order', async () => {
    const fixture = await liveFixture();
    await fixture.controller.initialize();
    expect(checkoutControllerFor(fixture.workspace, fixture.deps)).toBe(fixture.controller);
    const next = terminalOrder();
    fixture.workspace.store.setState({ snapshot: { ...fixture.workspace.store.getState().snapshot!, currentOrder: next } });
    const fresh = checkoutControllerFor(fixture.workspace, fixture.deps);
    expect(fresh).not.toBe(fixture.controller);
    expect(fresh.orderId).toBe(next.id);
  });
});

describe('a card charge', () => {
  it('runs once for two taps and records the approved charge as the sale', async () => {
    const fixture = await liveFixture();
    fixture.card.replies.push('approved');
    await fixture.controller.initialize();
    const preview = await previewOf(fixture);
    const first = fixture.controller.start(preview);
    const second = fixture.controller.start(preview);
    await Promise.all([first, second]);

    expect(fixture.card.starts).toHaveLength(1);
    expect(fixture.card.charges).toHaveLength(1);
    expect(fixture.harness.service.creates).toBe(1);
    const { completion } = state(fixture);
    expect(completion?.kind).toBe('paid');
    expect(state(fixture)).toMatchObject({ locked: false, pollUntil: 0, error: null });
    // The receipt is printed once, with the snapshot after the sale.
    expect(fixture.deps.deliver).toHaveBeenCalledTimes(1);
    const [sale, snapshot] = fixture.deps.deliver.mock.calls[0]!;
    expect(sale).toEqual(completion?.kind === 'paid' ? completion.sale : null);
    expect((snapshot as WorkspaceSnapshot).sales.map((kept) => kept.id)).toContain((sale as { id: string }).id);
    // Completed: every further action does nothing.
    await fixture.controller.check();
    expect(fixture.card.recoverCalls).toEqual([]);
  });

  it('keeps a declined charge locked without checking it; only an operator charges again, as the next attempt', async () => {
    const fixture = await charged('declined');
    expect(state(fixture)).toMatchObject({ locked: true, pollUntil: 0, error: null, payment: { status: 'declined' } });
    await fixture.controller.start(await previewOf(fixture));
    expect(fixture.card.charges).toHaveLength(1);

    fixture.card.replies.push('approved');
    await fixture.controller.assist(await previewOf(fixture));
    expect(state(fixture).error).toBe(LOCKED_FAILURE_TEXT);
    expect(fixture.card.charges).toHaveLength(1);

    fixture.assist(fixture.controller.orderId);
    await fixture.controller.assist(await previewOf(fixture));
    expect(fixture.card.charges).toEqual([expect.not.stringMatching(/:\d$/), expect.stringMatching(/:1$/)]);
    expect(fixture.card.starts.at(-1)?.retryAfterDecline).toBe(true);
    expect(state(fixture).completion?.kind).toBe('paid');
  });

  it('keeps checking a charge whose reply was lost, never sends it again, and asks for its cancellation once', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const fixture = await charged('lost');
    expect(state(fixture)).toMatchObject({ locked: true, error: null, payment: { status: 'uncertain' } });
    expect(state(fixture).pollUntil).toBe(Date.now() + PAYMENT_CHECK_WINDOW_MS);

    await fixture.controller.check();
    expect(state(fixture)).toMatchObject({ recoveryStatus: 'needs_review', cancelRequested: false, error: null });
    expect(state(fixture).pollUntil).toBeGreaterThan(0);

    fixture.card.recoveries.push((payment) => ({ status: 'pending', payment, cancelRequested: true }));
    await fixture.controller.cancel();
    expect(state(fixture)).toMatchObject({ cancelRequested: true, recoveryStatus: 'pending', locked: true });
    expect(state(fixture).pollUntil).toBe(Date.now() + PAYMENT_CHECK_WINDOW_MS);
    expect(fixture.card.recoverCalls).toEqual(['check', 'cancel']);
    expect(fixture.card.charges).toHaveLength(1);
    // A review answer once the cancellation was requested ends the checking.
    await fixture.controller.check();
    expect(state(fixture)).toMatchObject({ recoveryStatus: 'needs_review', pollUntil: 0, error: null });
    expect(fixture.card.recoverCalls).toEqual(['check', 'cancel', 'check']);
  });

  it('is found again after a restart, locked and unchecked, and nothing is sent again', async () => {
    const before = await charged('lost');
    const after = await before.restart();
    expect(after.controller).not.toBe(before.controller);
    await after.controller.initialize();
    expect(state(after)).toMatchObject({ initialized: true, locked: true, pollUntil: 0, payment: { status: 'uncertain' } });
    expect(after.card.charges).toHaveLength(1);
  });

  it('a card press whose charge cannot be stored charges nothing and holds the terminal for staff', async () => {
    const fixture = await liveFixture();
    fixture.card.onPreparedHook = () => {
      throw new NativeRefusal(DISK_FULL_TEXT, 'diskFull');
    };
    await fixture.controller.initialize();
    await fixture.controller.start(await previewOf(fixture));
    expect(fixture.card.charges).toHaveLength(0);
    expect(fixture.deps.saveHold.store.getState().reason).toBe(DISK_FULL_TEXT);
  });

  // The store answers as the native one does: its own sentence, and the kind of its refusal.
  it.each([
    { refused: 'a full disk', failure: new NativeRefusal(DISK_FULL_TEXT, 'diskFull'), reason: DISK_FULL_TEXT },
    { refused: 'an I/O error', failure: new NativeRefusal('disk I/O error', 'storage'), reason: SAVE_REFUSED_TEXT },
    { refused: 'data another program holds', failure: new NativeRefusal('database is locked', 'busy'), reason: STORE_BUSY_TEXT },
    { refused: 'a store failure of a kind unknown here', failure: new NativeRefusal('database disk image is malformed', 'corrupt'), reason: SAVE_REFUSED_TEXT },
    { refused: "the store's own refusal", failure: 'El estado cambió en otra ventana. Recupera la operación guardada.', reason: null },
    { refused: 'the terminal', failure: new DomainError('La terminal no respondió.'), reason: null },
  ])('a pay press refused by $refused before anything was journalled: staff read why when it cannot save, the customer is never told not to pay again, nor of a failure once the buttons return', async ({ failure, reason }) => {
    const fixture = await liveFixture();
    await fixture.controller.initialize();
    vi.spyOn(fixture.card, 'start').mockRejectedValueOnce(failure);
    await fixture.controller.start(await previewOf(fixture));
    expect(fixture.deps.saveHold.store.getState().reason).toBe(reason);
    // Nothing was taken: the step can be tried again, and nothing tells the customer not to pay.
    expect(state(fixture)).toMatchObject({ locked: false, error: reason === null ? UNLOCKED_FAILURE_TEXT : null });
    expect(state(fixture).error ?? '').not.toMatch(/no vuelvas a pagar/i);
    expect(fixture.card.charges).toHaveLength(0);
  });

  it('unlocks an order refused before anything was journalled, and keeps one locked once its order was prepared', async () => {
    const closed = await liveFixture(liveSnapshot({ currentShift: shift({ closedAt: '2026-03-01T09:00:00.000Z' }) }));
    await closed.controller.initialize();
    await closed.controller.start(await previewOf(closed));
    expect(state(closed)).toMatchObject({ locked: false, error: UNLOCKED_FAILURE_TEXT });
    expect(closed.harness.service.creates).toBe(0);

    const prepared = await liveFixture();
    prepared.card.onPreparedHook = () => {
      throw new DomainError('La sesión de caja ya no está abierta.');
    };
    await prepared.controller.initialize();
    await prepared.controller.start(await previewOf(prepared));
    expect(state(prepared)).toMatchObject({ locked: true, error: LOCKED_FAILURE_TEXT, payment: null });
    expect(prepared.card.charges).toHaveLength(0);
  });

  it('refuses to change an order prepared without an intent, but lets its customer pay it as attempt 0', async () => {
    const fixture = await preparedWithoutIntent('kept');
    await fixture.controller.initialize();
    expect(state(fixture)).toMatchObject({ initialized: true, locked: true, preparedOnly: true, error: null, payment: null });
    await expect(fixture.harness.gateway.assertOrvixOrderMutable(fixture.controller.orderId)).rejects.toThrow();

    fixture.card.replies.push('approved');
    await fixture.controller.start(await previewOf(fixture));
    expect(fixture.card.charges).toEqual([`zelto-card:${fixture.controller.orderId}`]);
    expect(fixture.harness.service.creates).toBe(1);
    expect(state(fixture).completion?.kind).toBe('paid');
  });

  it.each(['kept', 'lost'] as const)(
    'lets the customer drop an order prepared without an intent (its id %s), charging nothing and keeping it for staff',
    async (documentId) => {
      const fixture = await preparedWithoutIntent(documentId);
      await fixture.controller.initialize();
      await fixture.controller.cancel();
      expect(state(fixture).completion).toMatchObject({
        kind: 'recovery',
        record: { outcome: 'pendingReview', paymentState: 'noneRecorded', remoteOrderDocumentId: 'order-1' },
      });
      // Learned under the preparation's key: the service made one order, never a second.
      expect(fixture.harness.service.orders.size).toBe(1);
      expect(fixture.card.charges).toEqual([]);
    },
  );

  it('lets an operator end an order prepared without an intent whose id was never kept, without charging', async () => {
    const fixture = await preparedWithoutIntent('lost');
    await fixture.controller.initialize();
    fixture.assist(fixture.controller.orderId);
    await fixture.controller.archiveForReview();
    expect(state(fixture).completion).toMatchObject({ kind: 'recovery', record: { paymentState: 'noneRecorded' } });
    expect(fixture.card.charges).toEqual([]);
  });

  it('stops an assisted charge whose assistance was revoked during the charge, before anything is sent', async () => {
    const fixture = await charged('declined');
    fixture.assist(fixture.controller.orderId);
    fixture.card.onPreparedHook = () => fixture.assist(null);
    await fixture.controller.assist(await previewOf(fixture));
    expect(fixture.card.charges).toHaveLength(1);
    expect(state(fixture)).toMatchObject({ locked: true, error: LOCKED_FAILURE_TEXT, payment: { status: 'declined' } });
  });

  it('refuses an assisted charge while a journalled charge is not declined', async () => {
    const fixture = await charged('pending');
    fixture.assist(fixture.controller.orderId);
    await fixture.controller.assist(await previewOf(fixture));
    expect(fixture.card.starts).toHaveLength(1);
    // Read back from the journal, a released charge is unconfirmed.
    expect(state(fixture)).toMatchObject({ error: LOCKED_FAILURE_TEXT, payment: { status: 'uncertain' } });
  });

  it('fails every step once the workspace is no longer the active one', async () => {
    const fixture = await liveFixture();
    await fixture.controller.initialize();
    fixture.leave();
    await fixture.controller.start(await previewOf(fixture));
    // Nothing can be checked of a workspace that is gone, so the order is not released.
    expect(state(fixture)).toMatchObject({ locked: true, error: LOCKED_FAILURE_TEXT });
    expect(fixture.card.starts).toHaveLength(0);
  });
});

/** Makes the service's order creation fail as a cut network does: once after creating it, or always before. */
function cutOrderCreation(fixture: LiveFixture, how: 'after creating, once' | 'always') {
  const { service } = fixture.harness;
  const create = service.createOrder.bind(service);
  service.createOrder = (request) => {
    if (how === 'after creating, once') {
      service.createOrder = create;
      create(request);
    }
    throw new QuolvaneApiError('No se pudo conectar con Quolvane.', 503);
  };
}

describe('after an outage, in the running program', () => {
  it.each(['pays', 'drops'] as const)(
    'a network cut while the order is created leaves it to the customer, who %s it alone once the service answers',
    async (choice) => {
      const fixture = await liveFixture();
      await fixture.controller.initialize();
      cutOrderCreation(fixture, 'after creating, once');
      await fixture.controller.start(await previewOf(fixture));
      expect(state(fixture)).toMatchObject({ locked: true, preparedOnly: true, payment: null, error: LOCKED_FAILURE_TEXT });
      if (choice === 'pays') {
        fixture.card.replies.push('approved');
        await fixture.controller.start(await previewOf(fixture));
        expect(state(fixture).completion?.kind).toBe('paid');
        expect(fixture.card.charges).toHaveLength(1);
      } else {
        await fixture.controller.cancel();
        expect(state(fixture).completion).toMatchObject({ kind: 'recovery', record: { paymentState: 'noneRecorded' } });
        expect(fixture.card.charges).toEqual([]);
      }
      // Learned under the preparation's key: one order at the service, never a second.
      expect(fixture.harness.service.orders.size).toBe(1);
    },
  );

  it('"Comprobar pago" on an order with no charge reads the journal again, as a start does', async () => {
    const fixture = await liveFixture();
    await fixture.controller.initialize();
    cutOrderCreation(fixture, 'after creating, once');
    await fixture.controller.start(await previewOf(fixture));
    // What the screen showed before: locked, nothing known, staff needed.
    fixture.controller.store.setState({ preparedOnly: false });
    await fixture.controller.check();
    expect(state(fixture)).toMatchObject({ locked: true, preparedOnly: true, error: null });
    expect(fixture.card.recoverCalls).toEqual([]);
  });

  it("keeps staff's order for review even while the service cannot settle it: parked as it is, listed, the next order ready", async () => {
    const fixture = await liveFixture();
    await fixture.controller.initialize();
    cutOrderCreation(fixture, 'always');
    await fixture.controller.start(await previewOf(fixture));
    expect(state(fixture)).toMatchObject({ locked: true, error: LOCKED_FAILURE_TEXT });
    const journal = async () =>
      (await fixture.harness.gateway.outbox().snapshot()).operations.map(({ kind, idempotencyKey, status }) => [kind, idempotencyKey, status]);
    const journalBefore = await journal();
    fixture.assist(fixture.controller.orderId);
    await fixture.controller.archiveForReview();
    const { completion } = state(fixture);
    expect(completion?.kind).toBe('parked');
    const snapshot = fixture.workspace.store.getState().snapshot!;
    expect(snapshot.currentOrder.id).not.toBe(fixture.controller.orderId);
    expect(snapshot.heldOrders.map((order) => order.id)).toContain(fixture.controller.orderId);
    // The journal keeps the order's preparation as it was: nothing was resolved or added.
    expect(await journal()).toEqual(journalBefore);
    const parked = completion?.kind === 'parked' ? completion.order : null;
    expect(await fixture.deps.review.open(snapshot)).toEqual([
      expect.objectContaining({ reason: 'parked', orderNumber: String(parked?.number), totalCents: ORDER_TOTAL_CENTS }),
    ]);
    expect(fixture.card.charges).toEqual([]);
  });

  it.each(['pays', 'drops'] as const)(
    'a charge journalled and never claimed as sent is the customer\'s: after a restart they %s it alone',
    async (choice) => {
      const first = await liveFixture();
      await first.controller.initialize();
      first.card.claimFailure = new Error('Sin red');
      await first.controller.start(await previewOf(first));
      expect(state(first)).toMatchObject({ locked: true, preparedOnly: true, payment: null });
      expect(first.card.charges).toEqual([]);
      const fixture = await first.restart();
      await fixture.controller.initialize();
      expect(state(fixture)).toMatchObject({ locked: true, preparedOnly: true, payment: null, error: null });
      if (choice === 'pays') {
        fixture.card.replies.push('approved');
        await fixture.controller.start(await previewOf(fixture));
        expect(state(fixture).completion?.kind).toBe('paid');
        // Sent once, under the journalled key.
        expect(fixture.card.charges).toEqual([`zelto-card:${fixture.controller.orderId}`]);
      } else {
        await fixture.controller.cancel();
        expect(state(fixture).completion?.kind).toBe('recovery');
        expect(fixture.card.charges).toEqual([]);
      }
    },
  );
});

describe('checking and cancelling a charge', () => {
  it('closes a cancelled charge that was not charged as a cancelled order kept for review', async () => {
    const fixture = await charged('lost');
    const intent = state(fixture).payment!;
    fixture.harness.service.recoveryReply = {
      status: 'not_charged',
      providerIntentId: 'pinpad-1',
      orderDocumentId: intent.existingOrderDocumentId,
      reference: intent.orderNumber,
      amountCents: intent.amountCents,
      cancelRequested: true,
      message: 'Sin cobro',
    };
    fixture.card.recoveries.push((payment) => ({
      status: 'not_charged',
      payment,
      cancelRequested: true,
      evidence: notChargedEvidence(payment!),
    }));
    await fixture.controller.cancel();

    expect(fixture.harness.service.cancels).toEqual([intent.existingOrderDocumentId]);
    const { completion } = state(fixture);
    expect(completion).toMatchObject({ kind: 'recovery', record: { outcome: 'canceledPos', localOrderId: fixture.controller.orderId } });
    expect(state(fixture)).toMatchObject({ locked: false, pollUntil: 0, error: null });
  });

  it('records no sale while the provider reports a payment the service has not recorded', async () => {
    const fixture = await charged('lost');
    const pollUntil = state(fixture).pollUntil;
    fixture.card.recoveries.push((payment) => ({ status: 'paid', payment, cancelRequested: false }));
    await fixture.controller.check();
    expect(state(fixture)).toMatchObject({ recoveryStatus: 'paid', completion: null, error: null, pollUntil });
    expect(fixture.workspace.store.getState().snapshot!.sales).toEqual([]);
  });

  it('keeps an approval of another preview for review instead of recording it', async () => {
    const fixture = await charged('lost');
    fixture.card.recoveries.push((payment) => ({
      status: 'paid',
      payment: { ...payment!, status: 'approved', transactionId: 'tx-9', previewSignature: 'another-preview' },
      cancelRequested: false,
    }));
    await fixture.controller.check();
    expect(state(fixture)).toMatchObject({ error: LOCKED_FAILURE_TEXT, locked: true, pollUntil: 0, completion: null });
    expect(state(fixture).payment?.status).toBe('approved');
    expect(fixture.workspace.store.getState().snapshot!.sales).toEqual([]);
  });

  it('lets an operator keep the order for review, and no one else', async () => {
    const fixture = await charged('lost');
    await fixture.controller.archiveForReview();
    expect(state(fixture)).toMatchObject({ error: LOCKED_FAILURE_TEXT, completion: null });

    fixture.assist(fixture.controller.orderId);
    await fixture.controller.archiveForReview();
    expect(state(fixture).completion).toMatchObject({ kind: 'recovery', record: { outcome: 'pendingReview', paymentState: 'unknown' } });
  });
});

describe('paying at the counter', () => {
  it('hands a live order to the counter and prints its ticket after the action', async () => {
    const fixture = await liveFixture();
    await fixture.controller.initialize();
    await fixture.controller.counter(await previewOf(fixture));
    const { completion } = state(fixture);
    expect(completion).toMatchObject({ kind: 'counter', receipt: { mode: 'live', reference: 'K-0001' } });
    expect(state(fixture)).toMatchObject({ locked: false, counterPending: false, error: null });
    expect(fixture.deps.deliverCounter).toHaveBeenCalledWith(
      completion?.kind === 'counter' ? completion.receipt : null,
      fixture.workspace.store.getState().snapshot,
    );
  });

  it('stays pending after a lost reply, and a repeat reuses the journalled hand-off', async () => {
    const fixture = await liveFixture();
    await fixture.controller.initialize();
    const preview = await previewOf(fixture);
    fixture.harness.service.nextSubmit = 'lostReply';
    await fixture.controller.counter(preview);
    expect(state(fixture)).toMatchObject({ counterPending: true, locked: true, error: LOCKED_FAILURE_TEXT });

    // The charge is closed to this order now.
    await fixture.controller.start(preview);
    expect(fixture.card.starts).toHaveLength(0);

    await fixture.controller.counter(preview);
    expect(state(fixture).completion?.kind).toBe('counter');
    expect(fixture.harness.service.terminalOrders.size).toBe(1);
  });

  it('prints no pending ticket for an order the counter already served', async () => {
    const fixture = await liveFixture();
    await fixture.controller.initialize();
    const preview = await previewOf(fixture);
    fixture.harness.service.nextSubmit = 'lostReply';
    await fixture.controller.counter(preview);
    Object.assign(fixture.harness.service.terminalOrders.get(fixture.controller.orderId)!, {
      status: 'completed',
      claim: { claimId: '00000000-0000-4000-8000-00000000c001', actorId: '7', registerDocumentId: 'register-1' },
      orderDocumentId: 'order-sold-1',
    });
    const sold = { documentId: 'order-sold-1', order_number: 'V-9', total: ORDER_TOTAL_CENTS, paid: ORDER_TOTAL_CENTS, remaining: 0, customer: null };
    fixture.harness.service.orders.set('order-sold-1', sold);
    await fixture.controller.counter(preview);
    expect(state(fixture).completion).toMatchObject({ kind: 'counter', order: { orvix: { remoteHandoff: { status: 'completed' } } } });
    expect(fixture.deps.deliverCounter).not.toHaveBeenCalled();
  });
});

describe('the demo workspace', () => {
  async function demoFixture() {
    const coffee = product({ id: 'coffee', priceCents: 4900 });
    const initial = testSnapshot({ catalogOverrides: [coffee], currentShift: shift({ remoteId: undefined, scope: SCOPE }) });
    const workspace = new Workspace(createMemoryRepository(initial), () => initial, null);
    await workspace.initialize();
    const order = await workspace.startOrvix();
    await workspace.addOrvixProduct(coffee, order.id);
    await workspace.addOrvixProduct(coffee, order.id);
    const deps = {
      assertWorkspace: () => {},
      deliver: vi.fn(async () => {}),
      deliverCounter: vi.fn(async () => {}),
    } as unknown as CheckoutDependencies;
    const controller = checkoutControllerFor(workspace, deps);
    await controller.initialize();
    return { workspace, deps, controller };
  }

  it('records a simulated payment as a cash sale of the local total', async () => {
    const { workspace, deps, controller } = await demoFixture();
    await controller.start({} as never);
    await controller.simulate();
    const { completion } = controller.store.getState();
    expect(completion?.kind).toBe('paid');
    const sale = completion?.kind === 'paid' ? completion.sale : null;
    expect(sale?.payment).toMatchObject({ method: 'cash', receivedCents: 9800 });
    expect(deps.deliver).toHaveBeenCalledWith(sale, workspace.store.getState().snapshot);
  });

  it('sends the order to the counter under its local number', async () => {
    const { controller } = await demoFixture();
    const orderNumber = controller.workspace.store.getState().snapshot!.currentOrder.number;
    await controller.counter();
    expect(controller.store.getState().completion).toMatchObject({ kind: 'counter', receipt: { mode: 'demo', reference: String(orderNumber) } });
  });
});
