// Test builds only: the print-once scenarios of the window's delivery test, imported from
// /e2e-probe/delivery-probe.js into the running page, whose modules it shares. Real page code
// throughout: the workspace controller (in demonstration mode, over the native scoped state under a
// key of its own, since the terminal keeps no demonstration store of its own), the counter delivery
// with its claims in the native scoped state, the page's print queue and the native TCP print.
import { parseRecord, type Order, type WorkspaceSnapshot } from '../src/domain';
import { ScopedStorage, type RevisionedEnvelope } from '../src/persistence';
import {
  COUNTER_DELIVERY_PREFIX,
  RECEIPT_DELIVERY_PREFIX,
  counterCopyOwner,
  counterStatusKey,
  counterTicketInputSchema,
  counterTicketOwner,
  createReceiptDeliveries,
  defaultDeliveryServices,
  deliveryStatusStore,
  printerSettingsStore,
  type CounterTicketInput,
} from '../src/printing';
import { Workspace, demoProducts, demoSnapshot, validateSnapshot, type WorkspaceRepository } from '../src/workspace';

const WORKSPACE_KEY = 'e2e-delivery-workspace';
const LOOPBACK = '127.0.0.1';
const COUNTER_COPIES = 2 as const;
const ORDER_PRODUCTS = 2;
const PRESENTATION = { title: 'Pide aquí', subtitle: 'Prueba de entrega', askFulfillment: false, receiptCopies: COUNTER_COPIES };

/** The probe's workspace snapshot, kept in the native scoped state so a restarted program finds it. */
class ScopedStateRepository implements WorkspaceRepository {
  private readonly storage = new ScopedStorage();

  async load(): Promise<WorkspaceSnapshot | null> {
    const envelope = await this.storage.load(WORKSPACE_KEY);
    return envelope && validateSnapshot(envelope.data);
  }

  async storedRevision(): Promise<number | null> {
    return (await this.storage.load(WORKSPACE_KEY))?.revision ?? null;
  }

  async save(snapshot: WorkspaceSnapshot, expectedRevision: number): Promise<void> {
    const data = validateSnapshot(snapshot);
    await this.storage.save(WORKSPACE_KEY, { revision: data.revision, data }, expectedRevision);
  }
}

/**
 * The page's scoped state, except that a counter claim's create-only save waits for a set moment: two
 * programs that were asked together have then both read that no record exists, and the native
 * store alone decides which of the two creates it.
 */
class ClaimBarrierStorage extends ScopedStorage {
  saveAt = 0;

  override async save<T>(key: string, envelope: RevisionedEnvelope<T>, expectedRevision: number): Promise<void> {
    if (key.startsWith(COUNTER_DELIVERY_PREFIX) && expectedRevision === 0) await until(this.saveAt);
    return super.save(key, envelope, expectedRevision);
  }
}

function until(moment: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, Math.max(0, moment - Date.now())));
}

const workspace = new Workspace(new ScopedStateRepository(), demoSnapshot);
const storage = new ClaimBarrierStorage();
let dispatches = 0;
// The page's delivery services, with this probe's workspace as the active one.
const deliveries = createReceiptDeliveries({
  ...defaultDeliveryServices,
  storage,
  activeWorkspace: () => workspace,
  recordDispatch(result) {
    dispatches += 1;
    defaultDeliveryServices.recordDispatch(result);
  },
});

async function snapshot(): Promise<WorkspaceSnapshot> {
  await workspace.initialize();
  return workspace.store.getState().snapshot!;
}

/** Saves a network printer on loopback with automatic printing, as the settings screen would. */
export function usePrinter(port: number): void {
  const { configuration } = printerSettingsStore.getState();
  printerSettingsStore.getState().save({ ...configuration, mode: 'tcp', host: LOOPBACK, port, autoPrint: true });
}

/** The terminal takes an order of two products and sends it to the counter; answers its id. */
export async function sendToCounter(): Promise<string> {
  if ((await snapshot()).orvixConfig?.receiptCopies !== COUNTER_COPIES) {
    await workspace.configureOrvixPresentation(PRESENTATION);
  }
  const order = await workspace.startOrvix();
  for (const product of demoProducts().slice(0, ORDER_PRODUCTS)) await workspace.addOrvixProduct(product, order.id);
  return (await workspace.submitOrvixToCounter(order.id)).id;
}

function heldOrder(current: WorkspaceSnapshot, orderId: string): Order {
  const order = current.heldOrders.find((held) => held.id === orderId);
  if (!order) throw new Error(`no held order ${orderId}`);
  return order;
}

/** What the terminal hands the delivery: the order as sent, its totals, its number as reference. */
function counterInput(current: WorkspaceSnapshot, order: Order): CounterTicketInput {
  const totals = order.orvix?.receiptTotals;
  return parseRecord(counterTicketInputSchema, { mode: current.mode, order, totals, reference: String(order.number) });
}

async function records(order: Order) {
  const storage = new ScopedStorage();
  const owner = counterTicketOwner({ mode: 'demo', tenantId: '', ...order.scope }, order.id);
  const copyOwners = Array.from({ length: COUNTER_COPIES }, (_, index) => counterCopyOwner(owner, index));
  const load = async (key: string) => (await storage.load<{ state: string }>(key))?.data.state ?? null;
  return {
    order: await load(COUNTER_DELIVERY_PREFIX + owner),
    copies: await Promise.all(copyOwners.map((copy) => load(RECEIPT_DELIVERY_PREFIX + copy))),
  };
}

/**
 * Delivers the counter ticket of a held order, starting no earlier than `startAt` and creating its claim
 * no earlier than `claimAt` (milliseconds of the epoch), so that two programs can ask at the same moment.
 * Answers the status shown, how many tickets this program sent and the states of the order's records.
 */
export async function deliver(orderId: string, startAt = 0, claimAt = 0) {
  const current = await snapshot();
  const order = heldOrder(current, orderId);
  const input = counterInput(current, order);
  storage.saveAt = claimAt;
  await until(startAt);
  const before = dispatches;
  await deliveries.deliverCounterTicket(input, current);
  const { status, destination, message } = deliveryStatusStore.getState().entries.get(counterStatusKey(orderId))!;
  return { status, destination, message: message ?? null, printed: dispatches - before, records: await records(order) };
}
