import type { StoreApi } from 'zustand/vanilla';
import type { Order, Sale, WorkspaceMode, WorkspaceSnapshot } from '../domain';
import { ScopedStorage } from '../persistence/scopedStorage';
import { canonicalSha256 } from '../gateway';
import { operationGuard, type OperationGuard, type OperationKind } from '../shell/operationGuard';
import type { CounterCopy, CounterTicketInput } from './counterTicket';
import {
  COUNTER_DELIVERY_PREFIX,
  CounterDeliveryClaim,
  RECEIPT_DELIVERY_PREFIX,
  ReceiptDeliveryClaim,
  counterCopyOwner,
  counterTicketOwner,
  deliveryClaimStateSchema,
  recordHolder,
  saleReceiptOwner,
  type DeliveryClaimState,
  type DeliveryDestination,
  type DeliveryOwnerScope,
} from './deliveryClaims';
import {
  counterDeliveryContext,
  pageDeliveryContextDeps,
  receiptDeliveryContext,
  type DeliveryContextDeps,
} from './deliveryContexts';
import { deliveryPreparers, type DeliveryPreparers } from './deliveryPreparers';
import { createDeliveryRuns, type DeliveryRun } from './deliveryRuns';
import { counterStatusKey, deliveryStatusStore, type DeliveryStatus, type DeliveryStatusState } from './deliveryStatusStore';
import { PrintingError, RECEIPT_PREPARE_MESSAGE } from './errors';
import { queueThermalTicket } from './printQueue';
import { backgroundPrinterBridge, shellPrinterBridge } from './shellPrinterBridge';
import { scopeChangedError } from './receiptScope';
import type { PrinterConfiguration } from './printerConfiguration';
import type { PrintResult } from './printerRecords';
import { printerSettingsStore } from './printerSettingsStore';
import type { ThermalTicket } from './thermalTicketBuilder';

export const RECEIPT_ATTEMPT_EXISTS_MESSAGE =
  'Ya existe un intento de impresión. Revisa el papel antes de reimprimir; no se enviará de nuevo automáticamente.';
export const COUNTER_ATTEMPT_EXISTS_MESSAGE =
  'Ya existe un intento de impresión. Revisa ambas copias; no se enviarán de nuevo automáticamente.';
export const COPY_ATTEMPT_EXISTS_MESSAGE = 'Esta copia ya tiene un intento de impresión.';
export { RECEIPT_PREPARE_MESSAGE } from './errors';
export const COUNTER_DELIVERY_FAILED_MESSAGE =
  'El pedido está guardado, pero no se confirmó la entrega del ticket. Pide ayuda al personal; no se repetirá la impresión automáticamente.';

/** The copies of a counter ticket, in print order. */
const COUNTER_COPIES: readonly CounterCopy[] = ['customer', 'business'];

export type DeliverySurface = 'register' | 'orvix';

/**
 * Whom a delivery runs for, call by call: a receipt staff print at the register is theirs; a terminal's
 * ticket is the page's own work, which an update waits for and staff's PIN never does.
 */
const deliveryKind = (surface: DeliverySurface): OperationKind => (surface === 'orvix' ? 'background' : 'asked');

/**
 * A print-once record as found: `state` null when it was never claimed. A record that cannot be read
 * counts as claimed, so it never opens a second print.
 */
export interface DeliveryClaimRecord {
  key: string;
  state: DeliveryClaimState | null;
}

export interface DeliveryServices extends DeliveryContextDeps, DeliveryPreparers {
  storage: ScopedStorage;
  guard: Pick<OperationGuard, 'run'>;
  printerConfiguration(): PrinterConfiguration;
  recordDispatch(result: PrintResult): void;
  print(configuration: PrinterConfiguration, ticket: ThermalTicket, kind?: OperationKind): Promise<PrintResult | null>;
  statuses: StoreApi<DeliveryStatusState>;
}

function errorMessage(error: unknown): string {
  return error instanceof Error && error.message !== '' ? error.message : RECEIPT_PREPARE_MESSAGE;
}

function automaticThermal(configuration: PrinterConfiguration): boolean {
  return configuration.mode !== 'system' && configuration.autoPrint;
}

/** The status of a thermal print another attempt already claimed: it is never sent again here. */
function earlierAttemptStatus(state: DeliveryClaimState, message: string): DeliveryStatus {
  return state === 'accepted'
    ? { status: 'accepted', destination: 'thermal' }
    : { status: 'error', destination: 'thermal', message };
}

/** Marks a claim failed; its own failure is not the one worth reporting. */
async function finishFailed(claim: { finish(state: 'failed'): Promise<void> }): Promise<void> {
  try {
    await claim.finish('failed');
  } catch {
    // The first error is the one shown.
  }
}

export function createReceiptDeliveries(services: DeliveryServices) {
  const runs = createDeliveryRuns();
  let counterTail: Promise<unknown> = Promise.resolve();

  const setStatus = (key: string, status: DeliveryStatus) => services.statuses.getState().setDeliveryStatus(key, status);
  // A first attempt says "preparing" at once. A retry after a failure keeps the failure's word until its
  // print is under way, so a screen retrying every few seconds does not flicker between the two.
  const begin = (key: string, destination: DeliveryDestination) => {
    if (services.statuses.getState().entries.get(key)?.status !== 'error') setStatus(key, { status: 'preparing', destination });
  };
  const printing = (key: string) => setStatus(key, { status: 'preparing', destination: 'thermal' });

  /**
   * Runs a delivery once per key at a time. Only a refused operation slot rejects, and even then the
   * status leaves "preparing" so the screen never waits on it.
   */
  function track(key: string, destination: DeliveryDestination, start: (run: DeliveryRun) => Promise<void>): Promise<void> {
    return runs.track(key, (run) =>
      start(run).catch((error: unknown) => {
        setStatus(key, { status: 'error', destination, message: errorMessage(error) });
        throw error;
      }),
    );
  }

  /** The claim, unless the customer left the result: then nothing is claimed and the status says `message`. */
  async function claimWhileShown<T>(
    run: DeliveryRun,
    key: string,
    destination: DeliveryDestination,
    message: string,
    claim: () => Promise<T>,
  ): Promise<T | null> {
    const claimed = await run.claimWhileShown(claim);
    if (claimed === null) setStatus(key, { status: 'error', destination, message });
    return claimed;
  }

  async function printTicket(configuration: PrinterConfiguration, ticket: ThermalTicket, kind: OperationKind): Promise<void> {
    const result = await services.print(configuration, ticket, kind);
    if (result) services.recordDispatch(result);
  }

  /**
   * The scope the records of a sale or order belong to: for a live one, the service tenant the session
   * gives now, so a caller that must key them later takes it while its result is made. Without a tenant
   * nothing can be keyed: a record filed under none is another scope's.
   */
  function resultScope(mode: WorkspaceMode, order: Order): DeliveryOwnerScope {
    const tenantId = mode === 'live' ? (services.client.store.getState().scope?.tenantDocumentId ?? '') : '';
    if (mode === 'live' && tenantId === '') throw scopeChangedError();
    return { mode, tenantId, branchId: order.scope.branchId, registerId: order.scope.registerId };
  }

  function deliverSaleReceipt(
    sale: Sale,
    snapshot: WorkspaceSnapshot,
    options: { surface?: DeliverySurface } = {},
  ): Promise<void> {
    const key = sale.id;
    const existing = runs.runningDelivery(key);
    if (existing) return existing;
    const surface = options.surface ?? 'register';
    const configuration = structuredClone(services.printerConfiguration());
    const destination: DeliveryDestination =
      (surface === 'orvix' || sale.mode !== 'demo') && automaticThermal(configuration)
        ? 'thermal'
        : surface === 'orvix'
          ? 'none'
          : 'pdf';
    begin(key, destination);
    const kind = deliveryKind(surface);
    const storage = kind === 'background' ? services.storage.inBackground() : services.storage;

    const work = async (run: DeliveryRun) => {
      let claim: ReceiptDeliveryClaim | null = null;
      // True while this delivery holds a claim it has not finished.
      let acquired = false;
      try {
        const context = receiptDeliveryContext(sale, snapshot, services);
        context.assertCurrentScope();
        // Built before the claim: a ticket that cannot be built must not use up the sale's one print.
        const ticket =
          destination === 'thermal' ? await services.prepareSaleNoteTicket(sale, configuration, context, kind) : null;
        context.assertCurrentScope();
        const saleClaim = new ReceiptDeliveryClaim(storage, saleReceiptOwner(resultScope(sale.mode, sale.order), sale.id), recordHolder(snapshot));
        const claimed = await claimWhileShown(run, key, destination, RECEIPT_PREPARE_MESSAGE, () =>
          saleClaim.claim(destination),
        );
        if (claimed === null) return;
        claim = saleClaim;
        acquired = claimed.acquired;
        context.assertCurrentScope();
        if (claimed.record.destination === 'thermal') {
          if (!acquired) {
            setStatus(key, earlierAttemptStatus(claimed.record.state, RECEIPT_ATTEMPT_EXISTS_MESSAGE));
            return;
          }
          printing(key);
          await printTicket(configuration, ticket!, kind);
          await claim.finish('accepted');
          acquired = false;
          setStatus(key, { status: 'accepted', destination: 'thermal' });
        } else if (claimed.record.destination === 'none' || surface === 'orvix') {
          if (acquired) await claim.finish('accepted');
          acquired = false;
          context.assertCurrentScope();
          setStatus(key, { status: 'unavailable', destination: 'none' });
        } else {
          const document = await services.buildReceiptDocument(sale, context);
          context.assertCurrentScope();
          if (acquired) await claim.finish('accepted');
          setStatus(key, {
            status: 'pdf',
            destination: 'pdf',
            document,
            assertCurrentScope: () => context.assertCurrentScope(),
          });
        }
      } catch (error) {
        if (claim && acquired) await finishFailed(claim);
        setStatus(key, { status: 'error', destination, message: errorMessage(error) });
      }
    };
    return track(key, destination, (run) => services.guard.run(() => work(run), kind));
  }

  function deliverCounterTicket(input: CounterTicketInput, snapshot: WorkspaceSnapshot): Promise<void> {
    const key = counterStatusKey(input.order.id);
    const existing = runs.runningDelivery(key);
    if (existing) return existing;
    const configuration = structuredClone(services.printerConfiguration());
    const copies = snapshot.orvixConfig?.receiptCopies ?? 1;
    const destination: DeliveryDestination = automaticThermal(configuration) ? 'thermal' : 'none';
    begin(key, destination);
    // Only a terminal's counter order has a counter ticket.
    const kind = deliveryKind('orvix');
    const storage = services.storage.inBackground();

    const work = async (run: DeliveryRun) => {
      let claim: CounterDeliveryClaim | null = null;
      let acquired = false;
      try {
        const context = counterDeliveryContext(input, snapshot, services);
        context.assertCurrentScope();
        const { mode, order, totals, reference } = input;
        const receiptHash = await canonicalSha256({ mode, order, totals, reference });
        context.assertCurrentScope();
        const tickets: ThermalTicket[] = [];
        if (destination === 'thermal') {
          for (const copy of COUNTER_COPIES.slice(0, copies)) {
            tickets.push(await services.prepareCounterThermalTicket(input, configuration, context, copy, kind));
          }
          context.assertCurrentScope();
        }
        const owner = counterTicketOwner(resultScope(mode, order), order.id);
        const orderClaim = new CounterDeliveryClaim(storage, owner, receiptHash, recordHolder(snapshot));
        const claimed = await claimWhileShown(run, key, destination, COUNTER_DELIVERY_FAILED_MESSAGE, () =>
          orderClaim.claim(copies, destination),
        );
        if (claimed === null) return;
        claim = orderClaim;
        acquired = claimed.acquired;
        if (destination !== 'thermal') {
          if (acquired) await claim.finish('accepted');
          acquired = false;
          context.assertCurrentScope();
          setStatus(key, { status: 'unavailable', destination: 'none' });
          return;
        }
        if (!acquired) {
          setStatus(key, earlierAttemptStatus(claimed.record.state, COUNTER_ATTEMPT_EXISTS_MESSAGE));
          return;
        }
        printing(key);
        for (const [index, ticket] of tickets.entries()) {
          const copyClaim = new ReceiptDeliveryClaim(storage, counterCopyOwner(owner, index), recordHolder(snapshot));
          if (!(await copyClaim.claim('thermal')).acquired) throw new PrintingError(COPY_ATTEMPT_EXISTS_MESSAGE);
          try {
            context.assertCurrentScope();
            await printTicket(configuration, ticket, kind);
            await copyClaim.finish('accepted');
          } catch (error) {
            // The copies after it stay blocked, and so does the order: staff checks the paper.
            await finishFailed(copyClaim);
            throw error;
          }
        }
        await claim.finish('accepted');
        acquired = false;
        context.assertCurrentScope();
        setStatus(key, { status: 'accepted', destination: 'thermal' });
      } catch {
        if (claim && acquired) await finishFailed(claim);
        setStatus(key, { status: 'error', destination, message: COUNTER_DELIVERY_FAILED_MESSAGE });
      }
    };
    // One counter delivery at a time, in the order they were asked for.
    return track(key, destination, (run) => {
      const queued = counterTail.then(() => services.guard.run(() => work(run), kind));
      counterTail = queued.catch(() => undefined);
      return queued;
    });
  }

  // Read by a terminal's turn between customers: the page's own work.
  async function claimOf(key: string): Promise<DeliveryClaimRecord> {
    const envelope = await services.storage.inBackground().load<{ state?: unknown }>(key);
    if (envelope === null) return { key, state: null };
    const parsed = deliveryClaimStateSchema.safeParse(envelope.data?.state);
    return { key, state: parsed.success ? parsed.data : 'claimed' };
  }

  /** The key of a sale receipt's print-once record, in the sale's own scope. */
  function saleReceiptKey(sale: Sale, scope = resultScope(sale.mode, sale.order)): string {
    return RECEIPT_DELIVERY_PREFIX + saleReceiptOwner(scope, sale.id);
  }

  /** The key of an order counter ticket's print-once record, in the order's own scope. */
  function counterTicketKey(mode: WorkspaceMode, order: Order, scope = resultScope(mode, order)): string {
    return COUNTER_DELIVERY_PREFIX + counterTicketOwner(scope, order.id);
  }

  /** The print-once record of a sale's receipt: its key and state, or no state when never claimed. */
  async function saleReceiptClaim(sale: Sale, scope?: DeliveryOwnerScope): Promise<DeliveryClaimRecord> {
    return claimOf(saleReceiptKey(sale, scope));
  }

  /** The print-once record of an order's counter ticket. */
  async function counterTicketClaim(mode: WorkspaceMode, order: Order, scope?: DeliveryOwnerScope): Promise<DeliveryClaimRecord> {
    return claimOf(counterTicketKey(mode, order, scope));
  }

  return {
    deliverSaleReceipt,
    deliverCounterTicket,
    resultScope,
    saleReceiptKey,
    counterTicketKey,
    saleReceiptClaim,
    counterTicketClaim,
    runningDelivery: runs.runningDelivery,
    leaveDelivery: runs.leaveDelivery,
  };
}

export const defaultDeliveryServices: DeliveryServices = {
  storage: new ScopedStorage(),
  guard: operationGuard,
  printerConfiguration: () => printerSettingsStore.getState().configuration,
  recordDispatch: (result) => printerSettingsStore.getState().recordDispatch(result),
  print: (configuration, ticket, kind) =>
    queueThermalTicket(configuration, ticket, kind === 'background' ? backgroundPrinterBridge : shellPrinterBridge),
  statuses: deliveryStatusStore,
  ...pageDeliveryContextDeps,
  ...deliveryPreparers,
};

/** The page's deliveries, over its own store, printers and statuses. */
export const pageReceiptDeliveries = createReceiptDeliveries(defaultDeliveryServices);

export const { deliverSaleReceipt, deliverCounterTicket } = pageReceiptDeliveries;
