import { describe, expect, it, vi } from 'vitest';
import { MAINTENANCE_HELD_TEXT, createOperationGuard } from '../shell/operationGuard';
import { MemoryScopedStorage } from '../service/testing';
import { counterTicketInputSchema, type CounterCopy } from './counterTicket';
import { RECEIPT_DELIVERY_PREFIX, type DeliveryOwnerScope } from './deliveryClaims';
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
import { counterInput } from './testing';
import type { ThermalTicket } from './thermalTicketBuilder';

const OWNER: DeliveryOwnerScope = { mode: 'local', tenantId: '', branchId: 'b1', registerId: 'r1' };
const SALE_ID = 'sale-1';
const NETWORK = { ...defaultPrinterConfiguration, mode: 'tcp', host: '192.168.1.50' } as PrinterConfiguration;

function ticket(name: string): ThermalTicket {
  return { data: new Uint8Array([27, 64]), preview: name, encoding: 'cp850', columns: 42 } as ThermalTicket;
}

function setup(configuration: PrinterConfiguration = NETWORK) {
  const storage = new MemoryScopedStorage();
  const statuses = createDeliveryStatusStore();
  const guard = createOperationGuard();
  const printed: string[] = [];
  const failOn = new Set<string>();
  const print = vi.fn(async (_configuration: PrinterConfiguration, sent: ThermalTicket) => {
    if (failOn.has(sent.preview)) throw new Error(`sin papel: ${sent.preview}`);
    printed.push(sent.preview);
    return { bytesSent: sent.data.length, endpoint: 'tcp://printer' };
  });
  const recordDispatch = vi.fn();
  const deliveries = createReceiptDeliveries({
    storage,
    guard,
    printerConfiguration: () => configuration,
    recordDispatch,
    print,
    statuses,
  });
  const status = (key: string) => statuses.getState().entries.get(key);
  const saleRecord = () => storage.load(RECEIPT_DELIVERY_PREFIX + JSON.stringify(['local', '', 'b1', 'r1', SALE_ID]));
  return { storage, guard, printed, failOn, recordDispatch, deliveries, status, saleRecord };
}

function saleRequest(overrides: { demonstration?: boolean; prepare?: () => Promise<ThermalTicket> } = {}) {
  return {
    saleId: SALE_ID,
    demonstration: overrides.demonstration ?? false,
    owner: OWNER,
    createContext: () => ({ assertCurrentScope: () => undefined }),
    prepareTicket: overrides.prepare ?? (async () => ticket('sale')),
    buildDocument: async () => ({ pages: 1 }),
  };
}

describe('sale receipt delivery', () => {
  it('gives a second call the running delivery and prints once', async () => {
    const { deliveries, printed, status, recordDispatch } = setup();
    const first = deliveries.deliverSaleReceipt(saleRequest());
    expect(status(SALE_ID)).toEqual({ status: 'preparing', destination: 'thermal' });
    expect(deliveries.deliverSaleReceipt(saleRequest())).toBe(first);
    await first;
    await deliveries.deliverSaleReceipt(saleRequest());
    expect(printed).toEqual(['sale']);
    expect(recordDispatch).toHaveBeenCalledOnce();
    expect(status(SALE_ID)).toEqual({ status: 'accepted', destination: 'thermal' });
  });

  it.each([
    ['claimed', { status: 'error', destination: 'thermal', message: RECEIPT_ATTEMPT_EXISTS_MESSAGE }],
    ['failed', { status: 'error', destination: 'thermal', message: RECEIPT_ATTEMPT_EXISTS_MESSAGE }],
    ['accepted', { status: 'accepted', destination: 'thermal' }],
  ])('after a reload a record left %s is not printed again', async (state, expected) => {
    const { deliveries, storage, printed, status } = setup();
    const owner = JSON.stringify(['local', '', 'b1', 'r1', SALE_ID]);
    await storage.save(RECEIPT_DELIVERY_PREFIX + owner, { revision: 1, data: { owner, destination: 'thermal', state } }, 0);
    await deliveries.deliverSaleReceipt(saleRequest());
    expect(printed).toEqual([]);
    expect(status(SALE_ID)).toEqual(expected);
  });

  it.each<[string, PrinterConfiguration, boolean, DeliverySurface, object, string]>([
    ['system printer on the terminal', defaultPrinterConfiguration, false, 'orvix', { status: 'unavailable', destination: 'none' }, 'none'],
    ['automatic printing off on the terminal', { ...NETWORK, autoPrint: false }, false, 'orvix', { status: 'unavailable', destination: 'none' }, 'none'],
    ['demonstration sale on the register', NETWORK, true, 'register', { status: 'pdf', destination: 'pdf', document: { pages: 1 } }, 'pdf'],
    ['system printer on the register', defaultPrinterConfiguration, false, 'register', { status: 'pdf', destination: 'pdf', document: { pages: 1 } }, 'pdf'],
  ])('%s prints nothing', async (_case, configuration, demonstration, surface, expected, destination) => {
    const { deliveries, printed, status, saleRecord } = setup(configuration);
    await deliveries.deliverSaleReceipt(saleRequest({ demonstration }), { surface });
    expect(printed).toEqual([]);
    expect(status(SALE_ID)).toMatchObject(expected);
    expect((await saleRecord())?.data).toMatchObject({ destination, state: 'accepted' });
  });

  it('prints a demonstration sale on the terminal like any other', async () => {
    const { deliveries, printed } = setup();
    await deliveries.deliverSaleReceipt(saleRequest({ demonstration: true }), { surface: 'orvix' });
    expect(printed).toEqual(['sale']);
  });

  it('fails the claim of a print that failed and never sends it again', async () => {
    const { deliveries, printed, failOn, status, saleRecord } = setup();
    failOn.add('sale');
    await deliveries.deliverSaleReceipt(saleRequest());
    expect(status(SALE_ID)).toEqual({ status: 'error', destination: 'thermal', message: 'sin papel: sale' });
    expect((await saleRecord())?.data).toMatchObject({ state: 'failed' });
    failOn.clear();
    await deliveries.deliverSaleReceipt(saleRequest());
    expect(printed).toEqual([]);
    expect(status(SALE_ID)).toMatchObject({ message: RECEIPT_ATTEMPT_EXISTS_MESSAGE });
  });

  it('leaves no claim behind when the ticket cannot be prepared', async () => {
    const { deliveries, printed, status, saleRecord } = setup();
    await deliveries.deliverSaleReceipt(saleRequest({ prepare: () => Promise.reject(new Error('')) }));
    expect(status(SALE_ID)).toEqual({ status: 'error', destination: 'thermal', message: RECEIPT_PREPARE_MESSAGE });
    expect(await saleRecord()).toBeNull();
    await deliveries.deliverSaleReceipt(saleRequest());
    expect(printed).toEqual(['sale']);
  });

  it('refuses a stale claim that another window created first, without printing', async () => {
    const { deliveries, storage, printed, status } = setup();
    const owner = JSON.stringify(['local', '', 'b1', 'r1', SALE_ID]);
    const save = storage.save.bind(storage);
    storage.save = async (key, envelope, expected) => {
      storage.texts.set(key, JSON.stringify({ revision: 1, data: { owner, destination: 'thermal', state: 'claimed' } }));
      return save(key, envelope, expected);
    };
    await deliveries.deliverSaleReceipt(saleRequest());
    expect(printed).toEqual([]);
    expect(status(SALE_ID)).toMatchObject({ status: 'error', message: RECEIPT_ATTEMPT_EXISTS_MESSAGE });
  });

  it('rejects when an update holds the page, and the status does not stay preparing', async () => {
    const { deliveries, guard, printed, status } = setup();
    guard.acquireMaintenance();
    await expect(deliveries.deliverSaleReceipt(saleRequest())).rejects.toThrow(MAINTENANCE_HELD_TEXT);
    expect(status(SALE_ID)).toEqual({ status: 'error', destination: 'thermal', message: MAINTENANCE_HELD_TEXT });
    expect(printed).toEqual([]);
  });
});

function counterRequest(overrides: { reference?: string; orderId?: string; copies?: 1 | 2 } = {}) {
  const input = counterTicketInputSchema.parse(
    counterInput({
      reference: overrides.reference ?? 'A-0042',
      ...(overrides.orderId ? { order: { id: overrides.orderId } } : {}),
    }),
  );
  return {
    input,
    owner: OWNER,
    copies: overrides.copies ?? 2,
    createContext: () => ({ assertCurrentScope: () => undefined }),
    prepareTicket: async (_context: unknown, copy: CounterCopy) => ticket(`${input.order.id.slice(-2)}:${copy}`),
  };
}

describe('counter ticket delivery', () => {
  const key = counterStatusKey('00000000-0000-4000-8000-000000000042');

  it('prints the customer copy, then the business copy', async () => {
    const { deliveries, printed, status } = setup();
    await deliveries.deliverCounterTicket(counterRequest());
    expect(printed).toEqual(['42:customer', '42:business']);
    expect(status(key)).toEqual({ status: 'accepted', destination: 'thermal' });
    await deliveries.deliverCounterTicket(counterRequest());
    expect(printed).toHaveLength(2);
  });

  it('fails the order when its business copy fails, and never prints it again', async () => {
    const { deliveries, printed, failOn, status, storage } = setup();
    failOn.add('42:business');
    await deliveries.deliverCounterTicket(counterRequest());
    const failed = { status: 'error', destination: 'thermal', message: COUNTER_DELIVERY_FAILED_MESSAGE };
    expect(status(key)).toEqual(failed);
    const states = [...storage.texts.values()].map((text) => JSON.parse(text).data as { owner: string; state: string });
    expect(states.map(({ owner, state }) => [owner.slice(-7), state])).toEqual([
      ['00042"]', 'failed'],
      ['|copy:0', 'accepted'],
      ['|copy:1', 'failed'],
    ]);
    failOn.clear();
    await deliveries.deliverCounterTicket(counterRequest());
    expect(printed).toEqual(['42:customer']);
    expect(status(key)).toEqual({ status: 'error', destination: 'thermal', message: COUNTER_ATTEMPT_EXISTS_MESSAGE });
  });

  it('shows the fixed text when the order changed after its first attempt', async () => {
    const { deliveries, printed, status } = setup();
    await deliveries.deliverCounterTicket(counterRequest());
    await deliveries.deliverCounterTicket(counterRequest({ reference: 'A-0043' }));
    expect(printed).toHaveLength(2);
    expect(status(key)).toEqual({ status: 'error', destination: 'thermal', message: COUNTER_DELIVERY_FAILED_MESSAGE });
  });

  it('ends unavailable without a printer, with its claim accepted', async () => {
    const { deliveries, printed, status, storage } = setup(defaultPrinterConfiguration);
    await deliveries.deliverCounterTicket(counterRequest());
    expect(printed).toEqual([]);
    expect(status(key)).toEqual({ status: 'unavailable', destination: 'none' });
    expect([...storage.texts.values()].map((text) => JSON.parse(text).data)).toMatchObject([{ destination: 'none', state: 'accepted' }]);
  });

  it('runs counter deliveries one at a time, in order', async () => {
    const { deliveries, printed } = setup();
    await Promise.all([
      deliveries.deliverCounterTicket(counterRequest({ copies: 2 })),
      deliveries.deliverCounterTicket(counterRequest({ orderId: '00000000-0000-4000-8000-000000000043', copies: 2 })),
    ]);
    expect(printed).toEqual(['42:customer', '42:business', '43:customer', '43:business']);
  });
});
