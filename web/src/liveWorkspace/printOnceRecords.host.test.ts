// The print-once records' clean-up over the real scoped store, in the page's own demo workspace as a
// register's screen opens it (never through the terminal's start check): whatever an earlier clean-up
// left, cut short by a kill or by a record saved meanwhile, goes at a later pass.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentOrderTotals, parseRecord, saleSchema, type Sale, type WorkspaceSnapshot } from '../domain';
import { order as testOrder, product as testProduct, sale as testSale } from '../domain/testData';
import { LiveGateway } from '../gateway';
import { ScopedStorage, type ScopedWrite } from '../persistence';
import { createDeliveryStatusStore, createReceiptDeliveries, defaultPrinterConfiguration, type PrinterConfiguration, type ThermalTicket } from '../printing';
import { deliverySnapshot, saleRecord } from '../printing/testing';
import { deviceContext, pairedClient, ScriptedTransport } from '../service/testing';
import { createOperationGuard } from '../shell';
import { installFakeShell, type FakeShell } from '../shell/testing';
import { requireTestHost, startTestHost, type TestHost } from '../shell/testHost';
import { resumeAfterStart } from '../terminal/checkout/undeliveredResult';
import { demoSnapshot } from '../workspace';
import { createMemoryRepository } from '../workspace/testing/memoryRepository';
import { HISTORY_PASS_DELAY_MS, Workspace } from '../workspace/workspace';
import {
  COUNTER_DELIVERY_PREFIX,
  RECEIPT_DELIVERY_PREFIX,
  counterCopyOwner,
  counterTicketOwner,
  saleReceiptOwner,
  ticketReviewKey,
} from './printOnceRecords';
import { WorkspaceSwitcher } from './workspaceSwitch';

const IDENTIFIER = 'com.quolvane.zelto';
const DAY_MS = 24 * 60 * 60 * 1000;
/** Clean-ups refused by a rival's save before one goes through. */
const RACES = 2;
const SCOPE = { mode: 'demo', tenantId: '', branchId: 'b1', registerId: 'r1' };
const WHOLE_SALE = saleRecord({
  idempotencyKey: 'demo:00000000-0000-4000-8000-000000000100',
  payment: { method: 'cash', receivedCents: saleRecord().totals.totalCents },
});
/** The open shift WHOLE_SALE was taken in. */
const WHOLE_SALE_SHIFT = {
  id: WHOLE_SALE.shiftId,
  scope: WHOLE_SALE.order.scope,
  openedAt: WHOLE_SALE.createdAt,
  openingCents: 0,
  movements: [],
  closedAt: null,
  countedCents: null,
};
const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

const daysAgo = (days: number) => new Date(Date.now() - days * DAY_MS).toISOString();
const saleKey = (saleId: string, scope = SCOPE) => RECEIPT_DELIVERY_PREFIX + saleReceiptOwner(scope, saleId);
const counterKeys = (orderId: string) => {
  const owner = counterTicketOwner(SCOPE, orderId);
  return [COUNTER_DELIVERY_PREFIX + owner, RECEIPT_DELIVERY_PREFIX + counterCopyOwner(owner, 0), RECEIPT_DELIVERY_PREFIX + counterCopyOwner(owner, 1)];
};

describe('print-once records of the page workspace over the native store', { timeout: 60_000 }, () => {
  let host: TestHost;
  let shell: FakeShell;
  let dataHome = '';
  /** Runs before each native command; the test's own rival writes go straight to the host. */
  let before: (command: string, args: Record<string, unknown>) => Promise<void>;
  const storage = () => new ScopedStorage();

  beforeEach(() => {
    requireTestHost();
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    dataHome = mkdtempSync(join(tmpdir(), 'orvix-print-once-'));
    host = startTestHost(IDENTIFIER, dataHome);
    before = async () => undefined;
    shell = installFakeShell(async (command, args) => {
      await before(command, args);
      return host.call(command, args);
    });
  });

  afterEach(async () => {
    vi.useRealTimers();
    shell.remove();
    await host.stop();
    rmSync(dataHome, { recursive: true, force: true });
  });

  async function seed(snapshot: WorkspaceSnapshot, records: readonly string[], noted: readonly string[] = []) {
    await host.call('save_demo_state', { payload: JSON.stringify(snapshot), expectedRevision: 0 });
    for (const key of records) await storage().save(key, { revision: 1, data: { owner: key, destination: 'thermal', state: 'accepted' } }, 0);
    for (const key of noted) await storage().save(ticketReviewKey(key), { revision: 1, data: { reason: 'uncertain' } }, 0);
  }

  /** The page's demo workspace, loaded as a screen loads it, with the pass that follows the load made. */
  async function openPageWorkspace(): Promise<Workspace> {
    vi.resetModules();
    const { activeWorkspace } = await import('./pageWorkspace');
    const workspace = activeWorkspace();
    await workspace.initialize();
    await vi.advanceTimersByTimeAsync(HISTORY_PASS_DELAY_MS);
    await workspace.recordsSwept();
    return workspace;
  }

  async function change(workspace: Workspace, note: string) {
    await workspace.editOrder((order) => ({ ...order, note }), true);
    await workspace.recordsSwept();
  }

  const present = async (keys: readonly string[]) => Promise.all(keys.map(async (key) => [key, (await storage().load(key)) !== null]));

  it('drops the records of sales gone for good, however their clean-up was cut short, and keeps what can still print', async () => {
    const [expired, oldTombstone, killed, noted, recent, goneOrder] = [201, 202, 203, 204, 205, 206].map(id);
    const snapshot = deliverySnapshot({
      mode: 'demo',
      sales: [WHOLE_SALE],
      currentShift: WHOLE_SALE_SHIFT,
      settledTombstones: [
        { key: `demo:${id(301)}`, status: 'paid', documentId: 'doc-a', settledAt: daysAgo(91), saleId: expired },
        // Compacted before tombstones kept the sale's id.
        { key: `demo:${id(302)}`, status: 'paid', documentId: 'doc-b', settledAt: daysAgo(91) },
        { key: `demo:${id(305)}`, status: 'paid', documentId: 'doc-c', settledAt: daysAgo(80), saleId: recent },
      ],
    });
    const otherRegister = { ...SCOPE, registerId: 'r2' };
    const cases: [string, boolean][] = [
      [saleKey(WHOLE_SALE.id), true],
      [saleKey(recent!), true],
      [saleKey(noted!), true],
      [saleKey(killed!, otherRegister), true],
      [saleKey(expired!), false],
      [saleKey(oldTombstone!), false],
      // Its pass was saved, and the program was killed before the clean-up: nothing names it any more.
      [saleKey(killed!), false],
      ...counterKeys(goneOrder!).map((key): [string, boolean] => [key, false]),
    ];
    await seed(snapshot, cases.map(([key]) => key), [saleKey(noted!)]);

    const workspace = await openPageWorkspace();
    await change(workspace, 'otra');
    expect(workspace.store.getState().snapshot!.settledTombstones.map((kept) => kept.saleId)).toEqual([recent]);
    expect(await present(cases.map(([key]) => key))).toEqual(cases);
  });

  it('finishes at a later pass a clean-up refused because a record was saved meanwhile', async () => {
    const conflicted = id(211);
    const snapshot = deliverySnapshot({
      mode: 'demo',
      settledTombstones: [{ key: `demo:${id(311)}`, status: 'paid', documentId: 'doc', settledAt: daysAgo(91), saleId: conflicted }],
    });
    const key = saleKey(conflicted);
    await seed(snapshot, [key]);
    // Another window finishes the record between a clean-up's read and its delete, twice.
    let races = 0;
    before = async (command, args) => {
      const writes = command === 'save_scoped_states' ? (args.writes as ScopedWrite[]) : [];
      if (races === RACES || !writes.some((write) => write.key === key)) return;
      races += 1;
      const payload = JSON.stringify({ revision: races + 1, data: { owner: key, destination: 'thermal', state: 'failed' } });
      await host.call('save_scoped_state', { key, payload, expectedRevision: races });
    };

    const workspace = await openPageWorkspace();
    // The load's sweep was refused and left the record; how many sweeps the load's pass asks for is its own.
    expect(races).toBeGreaterThan(0);
    expect(await present([key])).toEqual([[key, true]]);
    for (let changes = 0; changes <= RACES && (await present([key]))[0]![1]; changes += 1) await change(workspace, `cambio ${changes}`);
    expect(races).toBe(RACES);
    expect(await present([key])).toEqual([[key, false]]);
  });

  it('keeps the record of a sale a second workspace over the same store completed after the first one loaded', async () => {
    await seed(deliverySnapshot({ mode: 'demo', currentShift: WHOLE_SALE_SHIFT }), []);
    // Two windows of the program, each with the page's workspace over the one stored.
    const open = async () => {
      vi.resetModules();
      const workspace = (await import('./pageWorkspace')).activeWorkspace();
      await workspace.initialize();
      return workspace;
    };
    const first = await open();
    const second = await open();
    await second.transact((draft) => ({ next: { ...draft, sales: [WHOLE_SALE, ...draft.sales] }, value: undefined }));
    const key = saleKey(WHOLE_SALE.id);
    await storage().save(key, { revision: 1, data: { owner: key, destination: 'thermal', state: 'accepted' } }, 0);

    await vi.advanceTimersByTimeAsync(HISTORY_PASS_DELAY_MS);
    await Promise.all([first.recordsSwept(), second.recordsSwept()]);
    expect(await present([key])).toEqual([[key, true]]);
  });

  describe('of two users on one register, each with their own workspace', () => {
    const [ANA, BETO] = [7, 8];
    const NETWORK = { ...defaultPrinterConfiguration, mode: 'tcp', host: '192.168.1.50' } as PrinterConfiguration;
    const TICKET = { data: new Uint8Array([27, 64]), preview: 'venta', encoding: 'cp850', columns: 42 } as ThermalTicket;
    const lines = [{ product: testProduct({ id: 'americano', priceCents: 4900 }), quantity: 1 }];

    /** The paired terminal's page: one switcher, whose workspace follows the user the session names. */
    function terminalPage() {
      const transport = new ScriptedTransport()
        .answer('GET /api/mobile/pos/categories', { status: 200, body: { data: [] } })
        .answer('GET /api/mobile/pos/products', { status: 200, body: { data: [] } });
      const { client } = pairedClient(transport);
      const switcher = new WorkspaceSwitcher({ gateway: new LiveGateway(client, storage()) }, new Workspace(createMemoryRepository(), demoSnapshot));
      const printed: string[] = [];
      const deliveries = createReceiptDeliveries({
        storage: storage(),
        guard: createOperationGuard(),
        printerConfiguration: () => NETWORK,
        recordDispatch: () => undefined,
        print: async (_configuration, ticket) => {
          printed.push(ticket.preview);
          return { bytesSent: ticket.data.length, endpoint: 'tcp://impresora' };
        },
        statuses: createDeliveryStatusStore(),
        activeWorkspace: () => switcher.activeWorkspace,
        client,
        prepareSaleNoteTicket: async () => TICKET,
        prepareCounterThermalTicket: async () => TICKET,
        buildReceiptDocument: async () => {
          throw new Error('sin PDF en el autoservicio');
        },
      });
      /** The user's workspace once the session names them, with the work that follows its load done. */
      const open = async (userId: number) => {
        const context = deviceContext();
        context.context.user.id = userId;
        context.device.authorizedByActorId = String(userId);
        const workspace = await switcher.enterOrvixDeviceWorkspace(context);
        await vi.advanceTimersByTimeAsync(HISTORY_PASS_DELAY_MS);
        // Queued behind the first pass over history; then its sweep is the last one asked for.
        await workspace.transact((draft) => ({ next: draft, value: undefined }));
        await workspace.recordsSwept();
        return workspace;
      };
      const review = { note: async () => undefined, noted: async () => false };
      return { open, deliveries, printed, review };
    }

    /** A terminal order of the workspace paid by card at the service. */
    function terminalSale(snapshot: WorkspaceSnapshot): Sale {
      const saleOrder = testOrder({ number: snapshot.nextOrderNumber, scope: snapshot.currentOrder.scope, lines, orvix: { fulfillment: 'takeaway', note: '' } });
      return parseRecord(
        saleSchema,
        testSale({
          idempotencyKey: `live:${saleOrder.id}`,
          mode: 'live',
          order: saleOrder,
          totals: currentOrderTotals(lines, { kind: 'none' }),
          payment: { method: 'card', operatorConfirmed: true },
          remoteDocumentId: `order-${saleOrder.number}`,
          createdAt: new Date().toISOString(),
          shiftId: null,
        }),
      );
    }

    it("keeps a user's records while another user's workspace runs, so a ticket never prints twice", async () => {
      const page = terminalPage();
      const ana = await page.open(ANA);
      const snapshot = ana.store.getState().snapshot!;
      const scope = { mode: 'live', tenantId: 'tenant-1', branchId: snapshot.currentOrder.scope.branchId, registerId: snapshot.currentOrder.scope.registerId };
      // Ana's customer paid and took the ticket; a sale of hers long gone left a record of an earlier build.
      const sale = terminalSale(snapshot);
      const earlier = { saleId: id(221), key: `live:${id(321)}` };
      await ana.transact((draft) => ({
        next: {
          ...draft,
          nextOrderNumber: draft.nextOrderNumber + 1,
          sales: [sale, ...draft.sales],
          settledTombstones: [{ key: earlier.key, status: 'paid' as const, documentId: 'order-viejo', settledAt: daysAgo(91), saleId: earlier.saleId }],
        },
        value: undefined,
      }));
      await page.deliveries.deliverSaleReceipt(sale, ana.store.getState().snapshot!, { surface: 'orvix' });
      const earlierKey = saleKey(earlier.saleId, scope);
      await storage().save(earlierKey, { revision: 1, data: { owner: earlierKey.slice(RECEIPT_DELIVERY_PREFIX.length), destination: 'thermal', state: 'accepted' } }, 0);
      const records = [saleKey(sale.id, scope), earlierKey];
      expect([page.printed, await present(records)]).toEqual([['venta'], records.map((key) => [key, true])]);

      // Beto takes the register: his workspace's sweep leaves Ana's records.
      await page.open(BETO);
      expect(await present(records)).toEqual(records.map((key) => [key, true]));

      // Ana comes back: her customer's ticket is settled, and her own pass lets the earlier record go.
      const back = await page.open(ANA);
      expect(await resumeAfterStart(back.store.getState().snapshot!, page.deliveries, page.review)).toBeNull();
      expect([page.printed, await present(records)]).toEqual([['venta'], [[records[0], true], [earlierKey, false]]]);
    });
  });
});
