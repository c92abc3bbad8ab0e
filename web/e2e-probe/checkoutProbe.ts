// Test builds only: the terminal checkout of the window's checkout test, imported from
// /e2e-probe/checkout-probe.js into the running page, whose modules it shares. The real screen
// over the page's own objects: the paired terminal's live workspace, the page's card-charge
// service, operator lock and print-once deliveries; the Python test taps the screen's buttons
// through WebDriver.
import { createElement, StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { activeWorkspace, enterOrvixDeviceWorkspace, OwnedLiveWorkspaceAdapter } from '../src/liveWorkspace';
import { operatorLock, useOperatorLock } from '../src/operatorLock';
import { deliveryStatusStore, printerSettingsStore } from '../src/printing';
import { orvixDeviceClient, type OrvixDeviceContext } from '../src/service';
import { pageRoot } from '../src/main';
import { appModeStore } from '../src/shell';
import {
  CheckoutServicesContext,
  OrvixCheckoutScreen,
  pageCheckout,
  type CheckoutCompletion,
  type CheckoutScreenController,
} from '../src/terminal/checkout';
import { OperatorUnlockDialog } from '../src/ui/OperatorUnlockDialog';
import type { Workspace } from '../src/workspace';
import { pageStarted } from './pageStart';

const LOOPBACK = '127.0.0.1';
const MOUNT_ID = 'e2e-checkout';

let root: Root | null = null;
let completions: CheckoutCompletion[] = [];
/** The checkout the screen shows; it stays the same after its order is done. */
let shown: CheckoutScreenController | null = null;

/** The operator's PIN prompt, shown whenever the lock asks for it, as the page shows it. */
function UnlockPrompt() {
  const { unlockRequired, pending, error, assistanceRequest } = useOperatorLock((state) => state);
  if (!unlockRequired) return null;
  const lock = {
    pending,
    error,
    assistanceRequest,
    unlock: (pin: string) => operatorLock.unlock(pin),
    authorizeAssistance: (pin: string, orderId: string) => operatorLock.authorizeAssistance(pin, orderId),
    cancelUnlock: () => operatorLock.cancelUnlock(),
  };
  return createElement(OperatorUnlockDialog, { lock });
}

function mount(): void {
  root?.unmount();
  document.getElementById(MOUNT_ID)?.remove();
  const host = document.createElement('div');
  host.id = MOUNT_ID;
  // In the page's place: the page's own screens are gone (see `open`).
  host.style.cssText = 'position:fixed;inset:0;overflow:auto;background:#fff';
  document.body.append(host);
  completions = [];
  // The same controller the screen takes: one per order of the workspace.
  shown = pageCheckout().controllerFor(workspace());
  root = createRoot(host);
  root.render(
    createElement(
      StrictMode,
      null,
      createElement(
        CheckoutServicesContext.Provider,
        { value: pageCheckout() },
        createElement(OrvixCheckoutScreen, {
          onBack: () => {},
          onComplete: (completion: CheckoutCompletion) => completions.push(completion),
        }),
        createElement(UnlockPrompt),
      ),
    ),
  );
}

/** Saves a network printer on loopback with automatic printing, as the settings screen would. */
export function usePrinter(port: number): void {
  const { configuration } = printerSettingsStore.getState();
  printerSettingsStore.getState().save({ ...configuration, mode: 'tcp', host: LOOPBACK, port, autoPrint: true });
}

/** The page's active workspace is the live one of this paired terminal. */
function terminalWorkspaceOpen(context: OrvixDeviceContext): boolean {
  const snapshot = activeWorkspace().store.getState().snapshot;
  return snapshot?.mode === 'live' && snapshot.orvixDeviceDocumentId === context.device.documentId;
}

/**
 * Takes the page's place once its start check has settled: the page's screens end, its modules stay.
 * Terminal mode's own screens would otherwise act on the same order as the probe's screen.
 */
async function takePagePlace(): Promise<void> {
  await pageStarted();
  pageRoot?.unmount();
}

/**
 * Pairs the terminal when it is not yet paired, opens its live workspace as the page does after its
 * start-up checks unless the page's own check already opened it, and turns terminal mode on with the
 * operator's PIN (stored the first time).
 */
export async function open(code: string, name: string, pin: string): Promise<void> {
  await takePagePlace();
  if (!(await orvixDeviceClient.status()).configured) await orvixDeviceClient.activate(code, name);
  const context = await orvixDeviceClient.context();
  if (!terminalWorkspaceOpen(context)) await enterOrvixDeviceWorkspace(context);
  appModeStore.setState({ entry: 'pos' });
  await operatorLock.initialize();
  if (operatorLock.store.getState().configuredOwners.length === 0) await operatorLock.configurePin(pin);
  if (!operatorLock.store.getState().active) await operatorLock.enter();
}

function workspace(): Workspace {
  return activeWorkspace();
}

/** A new terminal order of `count` of the branch's products, on the checkout screen; answers its id. */
export async function newOrder(count: number): Promise<string> {
  const order = await workspace().startOrvix();
  const products = workspace().store.getState().snapshot!.catalogOverrides.slice(0, count);
  for (const product of products) await workspace().addOrvixProduct(product, order.id);
  mount();
  return order.id;
}

/** The checkout screen of the current order, as a restarted page shows it. */
export function show(): string {
  mount();
  return workspace().store.getState().snapshot!.currentOrder.id;
}

/** What the test reads of the checkout: its state, how it ended, the orders of the sales and the receipt's status. */
export function state() {
  const controller = shown!;
  const { busy, initialized, locked, payment, error, recoveryStatus, cancelRequested, completion } = controller.store.getState();
  const snapshot = workspace().store.getState().snapshot!;
  const sale = completion?.kind === 'paid' ? completion.sale : null;
  const receipt = sale ? deliveryStatusStore.getState().entries.get(sale.id) : undefined;
  return {
    orderId: controller.orderId,
    busy,
    initialized,
    locked,
    error,
    recoveryStatus,
    cancelRequested,
    payment: payment && { status: payment.status, key: payment.terminalIntentKey, documentId: payment.existingOrderDocumentId },
    completion: completion?.kind ?? null,
    reported: completions.map((each) => each.kind),
    sale: sale && { id: sale.id, orderId: sale.order.id, remoteDocumentId: sale.remoteDocumentId ?? null },
    receipt: receipt ? receipt.status : null,
    sales: snapshot.sales.map((each) => each.order.id),
  };
}

/** The order ids of the terminal's review records. */
export async function reviewRecords(): Promise<string[]> {
  const live = workspace().live;
  if (!(live instanceof OwnedLiveWorkspaceAdapter)) return [];
  return (await live.listOrvixRecoveries()).map((record) => record.localOrderId);
}

/** The document ids of the branch's products, as the workspace lists them. */
export function productIds(): string[] {
  return workspace().store.getState().snapshot!.catalogOverrides.map((product) => product.id);
}
