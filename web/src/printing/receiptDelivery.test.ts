import { describe, expect, it, vi } from 'vitest';
import { MAINTENANCE_HELD_TEXT, askedOperations, createOperationGuard } from '../shell/operationGuard';
import { MemoryScopedStorage } from '../service/testing';
import type { Sale, WorkspaceSnapshot } from '../domain';
import { counterTicketInputSchema, type CounterCopy, type CounterTicketInput } from './counterTicket';
import { COUNTER_DELIVERY_PREFIX, RECEIPT_DELIVERY_PREFIX } from './deliveryClaims';
import type { ReceiptDeliveryContext } from './deliveryContext';
import { RECEIPT_WORKSPACE_CHANGED_MESSAGE } from './deliveryContexts';
import { counterStatusKey, createDeliveryStatusStore } from './deliveryStatusStore';
import { defaultPrinterConfiguration, type PrinterConfiguration } from './printerConfiguration';
import {
  COUNTER_ATTEMPT_EXISTS_MESSAGE,
  COUNTER_DELIVERY_FAILED_MESSAGE,
  RECEIPT_ATTEMPT_EXISTS_MESSAGE,
  RECEIPT_PREPARE_MESSAGE,
  createReceiptDeliveries,
  type DeliverySurface,
} from './receiptDelivery';
import { LIVE_ACTOR, LIVE_TENANT_DOCUMENT_ID, counterInput, deliveryEnvironment, deliverySnapshot, saleRecord } from './testing';
import type { ThermalTicket } from './thermalTicketBuilder';
import { SCREEN_WAIT } from '../testWaits';

const PDF_DOCUMENT = { base64: 'JVBERi0=', fileName: 'recibo_1.pdf', title: 'Recibo 1', source: 'demo' as const };

const NETWORK = { ...defaultPrinterConfiguration, mode: 'tcp', host: '192.168.1.50' } as PrinterConfiguration;
const ORDER_42 = '00000000-0000-4000-8000-000000000042';
const ORDER_43 = '00000000-0000-4000-8000-000000000043';

function ticket(name: string): ThermalTicket {
  return { data: new Uint8Array([27, 64]), preview: name, encoding: 'cp850', columns: 42 } as ThermalTicket;
}

const LOCAL_SALE = saleRecord({ mode: 'local', idempotencyKey: 'local:00000000-0000-4000-8000-000000000100' });
const DEMO_SALE = saleRecord();
const SALE_ID = LOCAL_SALE.id;
const SALE_OWNER = JSON.stringify(['local', '', 'b1', 'r1', SALE_ID]);

/** An order the terminal sent to the counter, as the delivery is given it. */
function counterOrder(overrides: { reference?: string; orderId?: string; mode?: string } = {}): CounterTicketInput {
  return counterTicketInputSchema.parse(
    counterInput({
      mode: overrides.mode ?? 'local',
      reference: overrides.reference ?? 'A-0042',
      ...(overrides.orderId ? { order: { id: overrides.orderId } } : {}),
    }),
  );
}

/** A snapshot holding the counter orders 42 and 43, with the terminal's receipt copies. */
function counterSnapshot(copies: 1 | 2 | null = 2, mode = 'local'): WorkspaceSnapshot {
  const held = [counterOrder({ mode }), counterOrder({ mode, orderId: ORDER_43 })].map((input) => input.order);
  const orvixConfig = copies === null ? {} : { orvixConfig: { title: 'Pide aquí', subtitle: '', askFulfillment: false, receiptCopies: copies } };
  return deliverySnapshot({ mode, heldOrders: held, ...orvixConfig });
}

function setup(configuration: PrinterConfiguration = NETWORK, snapshot: WorkspaceSnapshot = deliverySnapshot()) {
  const storage = new MemoryScopedStorage();
  const statuses = createDeliveryStatusStore();
  const guard = createOperationGuard();
  const environment = deliveryEnvironment(snapshot);
  const printed: string[] = [];
  const failOn = new Set<string>();
  const print = vi.fn(async (_configuration: PrinterConfiguration, sent: ThermalTicket) => {
    if (failOn.has(sent.preview)) throw new Error(`sin papel: ${sent.preview}`);
    printed.push(sent.preview);
    return { bytesSent: sent.data.length, endpoint: 'tcp://printer' };
  });
  const recordDispatch = vi.fn();
  const preparers = {
    prepareSaleNoteTicket: vi.fn(async (): Promise<ThermalTicket> => ticket('sale')),
    prepareCounterThermalTicket: vi.fn(async (input: CounterTicketInput, _configuration: unknown, _context: unknown, copy: CounterCopy) =>
      ticket(`${input.order.id.slice(-2)}:${copy}`),
    ),
    buildReceiptDocument: vi.fn(async () => PDF_DOCUMENT),
  };
  const deliveries = createReceiptDeliveries({
    storage,
    guard,
    printerConfiguration: () => configuration,
    recordDispatch,
    print,
    statuses,
    ...environment.deps,
    ...preparers,
  });
  const status = (key: string) => statuses.getState().entries.get(key);
  const saleClaim = () => storage.load(RECEIPT_DELIVERY_PREFIX + SALE_OWNER);
  /** Every status a key showed, in order. */
  const shownFor = (key: string) => {
    const shown: string[] = [];
    statuses.subscribe((state) => {
      const entry = state.entries.get(key);
      if (entry) shown.push(entry.status);
    });
    return shown;
  };
  return { storage, guard, print, printed, failOn, recordDispatch, deliveries, status, shownFor, saleClaim, preparers, environment, snapshot };
}

describe('whom a delivery runs for', () => {
  // A terminal's ticket is the page's own work, piece by piece (its preparation and branding calls, its
  // claim, its print): an update waits for it, staff's PIN never does. A receipt staff print is theirs.
  it.each([
    ['orvix', 'background', 0],
    ['register', 'asked', 1],
  ] as const)('a %s delivery runs as %s while its ticket is prepared and printed', async (surface, kind, asked) => {
    const { deliveries, guard, preparers, print, snapshot } = setup();
    let prepared: (() => void) | null = null;
    preparers.prepareSaleNoteTicket.mockImplementationOnce(() => new Promise((resolve) => (prepared = () => resolve(ticket('sale')))));
    const delivery = deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot, { surface });
    await vi.waitFor(() => expect(prepared).not.toBeNull(), SCREEN_WAIT);
    expect(guard.store.getState().active).toBe(1);
    expect(askedOperations(guard.store.getState())).toBe(asked);
    prepared!();
    await delivery;
    expect((preparers.prepareSaleNoteTicket.mock.calls[0] as unknown[])[3]).toBe(kind);
    expect((print.mock.calls[0] as unknown[])[2]).toBe(kind);
  });

  it("runs a counter ticket's delivery as the page's own work", async () => {
    const { deliveries, guard, preparers, print, snapshot } = setup(NETWORK, counterSnapshot(1));
    const seen: number[] = [];
    preparers.prepareCounterThermalTicket.mockImplementation(async (input, _configuration, _context, copy) => {
      seen.push(askedOperations(guard.store.getState()));
      return ticket(`${input.order.id.slice(-2)}:${copy}`);
    });
    await deliveries.deliverCounterTicket(counterOrder(), snapshot);
    expect(seen).toEqual([0]);
    expect((preparers.prepareCounterThermalTicket.mock.calls[0] as unknown[])[4]).toBe('background');
    expect((print.mock.calls[0] as unknown[])[2]).toBe('background');
  });
});

describe('sale receipt delivery', () => {
  it('gives a second call the running delivery and prints once', async () => {
    const { deliveries, printed, status, recordDispatch, snapshot } = setup();
    const first = deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot);
    expect(status(SALE_ID)).toEqual({ status: 'preparing', destination: 'thermal' });
    expect(deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot)).toBe(first);
    await first;
    await deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot);
    expect(printed).toEqual(['sale']);
    expect(recordDispatch).toHaveBeenCalledOnce();
    expect(status(SALE_ID)).toEqual({ status: 'accepted', destination: 'thermal' });
  });

  it('prepares the sale note with the copied configuration and the sale context', async () => {
    const { deliveries, preparers, snapshot } = setup();
    const audited = { ...snapshot, audit: [{ id: '00000000-0000-4000-8000-000000000900', at: '2025-03-01T17:05:00.000Z', actor: { id: 'c1', name: 'Lucía', role: 'ventas' }, action: 'sale_created', entityId: SALE_ID, detail: '' }] } as WorkspaceSnapshot;
    await deliveries.deliverSaleReceipt(LOCAL_SALE, audited);
    const [sale, configuration, context] = preparers.prepareSaleNoteTicket.mock.calls[0] as unknown as [unknown, unknown, ReceiptDeliveryContext];
    expect(sale).toBe(LOCAL_SALE);
    expect(configuration).toEqual(NETWORK);
    expect(configuration).not.toBe(NETWORK);
    expect(context).toMatchObject({ actorId: 'demo-admin', operatorName: 'Lucía', settings: snapshot.settings });
  });

  it.each([
    ['claimed', { status: 'error', destination: 'thermal', message: RECEIPT_ATTEMPT_EXISTS_MESSAGE }],
    ['failed', { status: 'error', destination: 'thermal', message: RECEIPT_ATTEMPT_EXISTS_MESSAGE }],
    ['accepted', { status: 'accepted', destination: 'thermal' }],
  ])('after a reload a record left %s is not printed again', async (state, expected) => {
    const { deliveries, storage, printed, status, snapshot } = setup();
    await storage.save(RECEIPT_DELIVERY_PREFIX + SALE_OWNER, { revision: 1, data: { owner: SALE_OWNER, destination: 'thermal', state } }, 0);
    await deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot);
    expect(printed).toEqual([]);
    expect(status(SALE_ID)).toEqual(expected);
  });

  it.each<[string, PrinterConfiguration, Sale, DeliverySurface, object, string]>([
    ['system printer on the terminal', defaultPrinterConfiguration, LOCAL_SALE, 'orvix', { status: 'unavailable', destination: 'none' }, 'none'],
    ['automatic printing off on the terminal', { ...NETWORK, autoPrint: false }, LOCAL_SALE, 'orvix', { status: 'unavailable', destination: 'none' }, 'none'],
    ['demonstration sale on the register', NETWORK, DEMO_SALE, 'register', { status: 'pdf', destination: 'pdf', document: PDF_DOCUMENT }, 'pdf'],
    ['system printer on the register', defaultPrinterConfiguration, LOCAL_SALE, 'register', { status: 'pdf', destination: 'pdf', document: PDF_DOCUMENT }, 'pdf'],
  ])('%s prints nothing', async (_case, configuration, sale, surface, expected, destination) => {
    const snapshot = deliverySnapshot({ mode: sale.mode });
    const { deliveries, printed, status, storage } = setup(configuration, snapshot);
    await deliveries.deliverSaleReceipt(sale, snapshot, { surface });
    expect(printed).toEqual([]);
    expect(status(sale.id)).toMatchObject(expected);
    const owner = JSON.stringify([sale.mode, '', 'b1', 'r1', sale.id]);
    expect((await storage.load(RECEIPT_DELIVERY_PREFIX + owner))?.data).toMatchObject({ destination, state: 'accepted' });
  });

  it('keeps the scope check of a PDF for the screen that shows it', async () => {
    const { deliveries, status, snapshot, environment } = setup(defaultPrinterConfiguration);
    await deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot);
    const { assertCurrentScope } = status(SALE_ID)!;
    expect(assertCurrentScope).not.toThrow();
    environment.switchWorkspace();
    expect(assertCurrentScope).toThrow(RECEIPT_WORKSPACE_CHANGED_MESSAGE);
  });

  it('prints a demonstration sale on the terminal like any other', async () => {
    const snapshot = deliverySnapshot({ mode: 'demo' });
    const { deliveries, printed } = setup(NETWORK, snapshot);
    await deliveries.deliverSaleReceipt(DEMO_SALE, snapshot, { surface: 'orvix' });
    expect(printed).toEqual(['sale']);
  });

  it('fails the claim of a print that failed and never sends it again', async () => {
    const { deliveries, printed, failOn, status, saleClaim, snapshot } = setup();
    failOn.add('sale');
    await deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot);
    expect(status(SALE_ID)).toEqual({ status: 'error', destination: 'thermal', message: 'sin papel: sale' });
    expect((await saleClaim())?.data).toMatchObject({ state: 'failed' });
    failOn.clear();
    await deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot);
    expect(printed).toEqual([]);
    expect(status(SALE_ID)).toMatchObject({ message: RECEIPT_ATTEMPT_EXISTS_MESSAGE });
  });

  it('leaves no claim behind when the ticket cannot be prepared', async () => {
    const { deliveries, printed, status, saleClaim, preparers, snapshot } = setup();
    preparers.prepareSaleNoteTicket.mockRejectedValueOnce(new Error(''));
    await deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot);
    expect(status(SALE_ID)).toEqual({ status: 'error', destination: 'thermal', message: RECEIPT_PREPARE_MESSAGE });
    expect(await saleClaim()).toBeNull();
    await deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot);
    expect(printed).toEqual(['sale']);
  });

  it('claims and prints nothing once the workspace changed during the preparation', async () => {
    const { deliveries, printed, status, saleClaim, preparers, environment, snapshot } = setup();
    preparers.prepareSaleNoteTicket.mockImplementationOnce(async () => {
      environment.changeSnapshot((draft) => {
        draft.currentOrder.scope.registerId = 'r2';
      });
      return ticket('sale');
    });
    await deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot);
    expect(status(SALE_ID)).toEqual({ status: 'error', destination: 'thermal', message: RECEIPT_WORKSPACE_CHANGED_MESSAGE });
    expect(printed).toEqual([]);
    expect(await saleClaim()).toBeNull();
  });

  it('owns a live sale by the tenant of the service scope, held by the user whose workspace holds it', async () => {
    const snapshot = deliverySnapshot({ mode: 'live' });
    const { deliveries, printed, storage } = setup(NETWORK, snapshot);
    const sale = saleRecord({ mode: 'live', idempotencyKey: 'live:00000000-0000-4000-8000-000000000100' });
    await deliveries.deliverSaleReceipt(sale, snapshot);
    expect(printed).toEqual(['sale']);
    const owner = JSON.stringify(['live', LIVE_TENANT_DOCUMENT_ID, 'b1', 'r1', sale.id]);
    expect((await storage.load(RECEIPT_DELIVERY_PREFIX + owner))?.data).toEqual({ owner, holder: LIVE_ACTOR.id, destination: 'thermal', state: 'accepted' });
  });

  it('refuses a stale claim that another window created first, without printing', async () => {
    const { deliveries, storage, printed, status, snapshot } = setup();
    const save = storage.save.bind(storage);
    storage.save = async (key, envelope, expected) => {
      storage.texts.set(key, JSON.stringify({ revision: 1, data: { owner: SALE_OWNER, destination: 'thermal', state: 'claimed' } }));
      return save(key, envelope, expected);
    };
    await deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot);
    expect(printed).toEqual([]);
    expect(status(SALE_ID)).toMatchObject({ status: 'error', message: RECEIPT_ATTEMPT_EXISTS_MESSAGE });
  });

  it('rejects when an update holds the page, and the status does not stay preparing', async () => {
    const { deliveries, guard, printed, status, snapshot } = setup();
    guard.acquireMaintenance();
    await expect(deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot)).rejects.toThrow(MAINTENANCE_HELD_TEXT);
    expect(status(SALE_ID)).toEqual({ status: 'error', destination: 'thermal', message: MAINTENANCE_HELD_TEXT });
    expect(printed).toEqual([]);
  });
});

describe('a delivery retried while its result shows', () => {
  it.each([
    ['sale receipt', SALE_ID, 'prepareSaleNoteTicket', ['sale']],
    ['counter ticket', counterStatusKey(ORDER_42), 'prepareCounterThermalTicket', ['42:customer', '42:business']],
  ] as const)('keeps the failure shown through failed retries and says "preparing" only for the print of the %s', async (_name, key, preparer, tickets) => {
    const { deliveries, preparers, printed, shownFor, snapshot } = setup(NETWORK, counterSnapshot());
    const deliver = () =>
      key === SALE_ID ? deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot) : deliveries.deliverCounterTicket(counterOrder(), snapshot);
    const shown = shownFor(key);
    // The service is away for the first attempt and two retries.
    for (let attempt = 0; attempt < 3; attempt += 1) {
      preparers[preparer].mockRejectedValueOnce(new Error(''));
      await deliver();
    }
    await deliver();
    expect(shown).toEqual(['preparing', 'error', 'error', 'error', 'preparing', 'accepted']);
    expect(printed).toEqual(tickets);
  });
});

describe('a delivery whose result the customer left', () => {
  it.each([
    ['sale receipt', SALE_ID, 'prepareSaleNoteTicket', RECEIPT_PREPARE_MESSAGE],
    ['counter ticket', counterStatusKey(ORDER_42), 'prepareCounterThermalTicket', COUNTER_DELIVERY_FAILED_MESSAGE],
  ] as const)('ends without a claim when left while its %s was being built', async (_name, key, preparer, message) => {
    const { deliveries, preparers, printed, status, storage, snapshot } = setup(NETWORK, counterSnapshot());
    let answer!: () => void;
    const answered = new Promise<void>((resolve) => (answer = resolve));
    preparers[preparer].mockImplementation(async () => {
      await answered;
      return ticket('held');
    });
    const delivery =
      key === SALE_ID ? deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot) : deliveries.deliverCounterTicket(counterOrder(), snapshot);
    await vi.waitFor(() => expect(preparers[preparer]).toHaveBeenCalled());
    // Leaving does not wait for the ticket being built.
    await deliveries.leaveDelivery(key);
    answer();
    await delivery;
    expect(printed).toEqual([]);
    expect(await storage.loadPrefix('')).toEqual([]);
    expect(status(key)).toEqual({ status: 'error', destination: 'thermal', message });
  });

  it('prints a ticket already claimed when the customer left, and leaving waits for that claim alone', async () => {
    const { deliveries, printed, saleClaim, storage, snapshot } = setup();
    const load = storage.load.bind(storage);
    let claimStarted!: () => void;
    const claiming = new Promise<void>((resolve) => (claimStarted = resolve));
    storage.load = async (key) => {
      claimStarted();
      return load(key);
    };
    const delivery = deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot);
    await claiming;
    await deliveries.leaveDelivery(SALE_ID);
    expect((await saleClaim())?.data).toMatchObject({ state: 'claimed' });
    await delivery;
    expect(printed).toEqual(['sale']);
  });
});

describe('the print-once record a start reads', () => {
  it('has no state until a delivery claims, then the end it reached, and never claims by asking', async () => {
    const { deliveries, preparers, failOn, snapshot, storage } = setup(NETWORK, counterSnapshot());
    const order = counterOrder().order;
    const states = async () => [
      (await deliveries.saleReceiptClaim(LOCAL_SALE)).state,
      (await deliveries.counterTicketClaim('local', order)).state,
    ];
    expect(await states()).toEqual([null, null]);
    // A ticket that could not be prepared claimed nothing: it is still owed.
    preparers.prepareSaleNoteTicket.mockRejectedValueOnce(new Error(''));
    await deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot);
    expect(await states()).toEqual([null, null]);
    failOn.add('sale');
    await deliveries.deliverSaleReceipt(LOCAL_SALE, snapshot);
    await deliveries.deliverCounterTicket(counterOrder(), snapshot);
    expect(await states()).toEqual(['failed', 'accepted']);
    expect((await deliveries.counterTicketClaim('local', counterOrder({ orderId: ORDER_43 }).order)).state).toBeNull();
    // A record that cannot be read still blocks: it counts as claimed.
    const { key } = await deliveries.saleReceiptClaim(LOCAL_SALE);
    await storage.save(key, { revision: 3, data: { state: 'printed?' } }, 2);
    expect((await deliveries.saleReceiptClaim(LOCAL_SALE)).state).toBe('claimed');
  });
});

describe('counter ticket delivery', () => {
  const key = counterStatusKey(ORDER_42);

  it('prints the customer copy, then the business copy', async () => {
    const { deliveries, printed, status, snapshot } = setup(NETWORK, counterSnapshot());
    await deliveries.deliverCounterTicket(counterOrder(), snapshot);
    expect(printed).toEqual(['42:customer', '42:business']);
    expect(status(key)).toEqual({ status: 'accepted', destination: 'thermal' });
    await deliveries.deliverCounterTicket(counterOrder(), snapshot);
    expect(printed).toHaveLength(2);
  });

  it.each([
    ['one copy configured', 1 as const],
    ['no terminal presentation', null],
  ])('prints the customer copy alone with %s', async (_case, copies) => {
    const { deliveries, printed, storage, snapshot } = setup(NETWORK, counterSnapshot(copies));
    await deliveries.deliverCounterTicket(counterOrder(), snapshot);
    expect(printed).toEqual(['42:customer']);
    const owner = JSON.stringify(['orvix-counter', 'local', '', 'b1', 'r1', ORDER_42]);
    expect((await storage.load(COUNTER_DELIVERY_PREFIX + owner))?.data).toMatchObject({ owner, copies: 1, state: 'accepted' });
  });

  it('fails the order when its business copy fails, and never prints it again', async () => {
    const { deliveries, printed, failOn, status, storage, snapshot } = setup(NETWORK, counterSnapshot());
    failOn.add('42:business');
    await deliveries.deliverCounterTicket(counterOrder(), snapshot);
    const failed = { status: 'error', destination: 'thermal', message: COUNTER_DELIVERY_FAILED_MESSAGE };
    expect(status(key)).toEqual(failed);
    const states = [...storage.texts.values()].map((text) => JSON.parse(text).data as { owner: string; state: string });
    expect(states.map(({ owner, state }) => [owner.slice(-7), state])).toEqual([
      ['00042"]', 'failed'],
      ['|copy:0', 'accepted'],
      ['|copy:1', 'failed'],
    ]);
    failOn.clear();
    await deliveries.deliverCounterTicket(counterOrder(), snapshot);
    expect(printed).toEqual(['42:customer']);
    expect(status(key)).toEqual({ status: 'error', destination: 'thermal', message: COUNTER_ATTEMPT_EXISTS_MESSAGE });
  });

  it('shows the fixed text when the order changed after its first attempt', async () => {
    const { deliveries, printed, status, snapshot } = setup(NETWORK, counterSnapshot());
    await deliveries.deliverCounterTicket(counterOrder(), snapshot);
    await deliveries.deliverCounterTicket(counterOrder({ reference: 'A-0043' }), snapshot);
    expect(printed).toHaveLength(2);
    expect(status(key)).toEqual({ status: 'error', destination: 'thermal', message: COUNTER_DELIVERY_FAILED_MESSAGE });
  });

  it('shows the fixed text, and claims nothing, for an order no longer held', async () => {
    const { deliveries, printed, status, storage, environment, snapshot } = setup(NETWORK, counterSnapshot());
    environment.changeSnapshot((draft) => {
      draft.heldOrders = [];
    });
    await deliveries.deliverCounterTicket(counterOrder(), snapshot);
    expect(printed).toEqual([]);
    expect(status(key)).toEqual({ status: 'error', destination: 'thermal', message: COUNTER_DELIVERY_FAILED_MESSAGE });
    expect(storage.texts.size).toBe(0);
  });

  it('ends unavailable without a printer, with its claim accepted', async () => {
    const { deliveries, printed, status, storage, snapshot } = setup(defaultPrinterConfiguration, counterSnapshot());
    await deliveries.deliverCounterTicket(counterOrder(), snapshot);
    expect(printed).toEqual([]);
    expect(status(key)).toEqual({ status: 'unavailable', destination: 'none' });
    expect([...storage.texts.values()].map((text) => JSON.parse(text).data)).toMatchObject([{ destination: 'none', state: 'accepted' }]);
  });

  it('owns a live order by the tenant of the service scope', async () => {
    const { deliveries, printed, storage, snapshot } = setup(NETWORK, counterSnapshot(2, 'live'));
    await deliveries.deliverCounterTicket(counterOrder({ mode: 'live' }), snapshot);
    expect(printed).toEqual(['42:customer', '42:business']);
    const owner = JSON.stringify(['orvix-counter', 'live', LIVE_TENANT_DOCUMENT_ID, 'b1', 'r1', ORDER_42]);
    expect((await storage.load(COUNTER_DELIVERY_PREFIX + owner))?.data).toMatchObject({ copies: 2, state: 'accepted' });
  });

  it('runs counter deliveries one at a time, in order', async () => {
    const { deliveries, printed, snapshot } = setup(NETWORK, counterSnapshot());
    await Promise.all([
      deliveries.deliverCounterTicket(counterOrder(), snapshot),
      deliveries.deliverCounterTicket(counterOrder({ orderId: ORDER_43 }), snapshot),
    ]);
    expect(printed).toEqual(['42:customer', '42:business', '43:customer', '43:business']);
  });
});
