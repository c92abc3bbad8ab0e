// Test builds only: the customer's ordering screen of the window's ordering test, imported from
// /e2e-probe/ordering-probe.js into the running page, whose modules it shares. The real screen over
// the page's own objects (the paired terminal's live workspace, the page's checkout and card-charge
// service); the screen reads its time through a clock the test moves forward, while the page's own
// timers keep ticking in real time. The Python test taps, types and reads the screen through WebDriver.
import { createElement, StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { drawnBanner } from '../browser/gallery/drawnBanner';
import { activeWorkspace } from '../src/liveWorkspace';
import { invoke } from '../src/shell';
import { windowControl } from '../src/terminal/mode';
import { CheckoutServicesContext, pageCheckout } from '../src/terminal/checkout';
import { OrderingServicesContext, OrvixOrderingScreen, pageOrderingServices, type OrderingServices } from '../src/terminal/ordering';
import { open as openTerminal } from './checkoutProbe';

export { usePrinter } from './checkoutProbe';

const MOUNT_ID = 'e2e-ordering';
const TITLE = 'Arma tu pedido';
const SUBTITLE = 'Elige tus productos y revisa tu pedido.';

let root: Root | null = null;
let offset = 0;
let exits = 0;

const clock: OrderingServices = { ...pageOrderingServices, now: () => Date.now() + offset };

function mount(): void {
  root?.unmount();
  document.getElementById(MOUNT_ID)?.remove();
  const host = document.createElement('div');
  host.id = MOUNT_ID;
  // In the page's place (its screens ended when the terminal opened), under the dialogs the screen
  // opens at the end of the body; the screen draws its own background.
  host.style.cssText = 'position:fixed;inset:0;overflow:auto';
  document.body.append(host);
  root = createRoot(host);
  root.render(
    createElement(
      StrictMode,
      null,
      createElement(
        OrderingServicesContext.Provider,
        { value: clock },
        createElement(
          CheckoutServicesContext.Provider,
          { value: pageCheckout() },
          createElement(OrvixOrderingScreen, { onExitRequested: () => (exits += 1) }),
        ),
      ),
    ),
  );
}

/**
 * Pairs the terminal and turns its terminal mode on; the first time also gives it a presentation that
 * asks where the order is enjoyed and carries `banners` drawn banners. Shows the ordering screen.
 */
export async function open(code: string, name: string, pin: string, banners: number): Promise<void> {
  // Opens once the page's own start check has settled, so the two never prepare the workspace at the same time.
  await openTerminal(code, name, pin);
  const workspace = activeWorkspace();
  // Terminal mode is on once the operator lock is entered; the presentation is set outside it, once.
  if (!workspace.store.getState().snapshot?.orvixConfig) {
    await workspace.exitOrvix();
    await workspace.configureOrvixPresentation({
      title: TITLE,
      subtitle: SUBTITLE,
      askFulfillment: true,
      receiptCopies: 1,
      banners: Array.from({ length: banners }, (_, position) => drawnBanner(position)),
    });
  }
  await workspace.startOrvix();
  mount();
}

/** Moves the screen's clock forward; its timers see the jump at their next tick. */
export function advance(ms: number): void {
  offset += ms;
}

/** What the test reads of the order behind the screen. */
export function state() {
  const snapshot = activeWorkspace().store.getState().snapshot!;
  const order = snapshot.currentOrder;
  return {
    orderId: order.id,
    lines: order.lines.map((line) => [line.product.name, line.quantity]),
    fulfillment: order.orvix?.fulfillment ?? null,
    note: order.orvix?.note ?? null,
    sales: snapshot.sales.map((sale) => ({ orderId: sale.order.id, remoteDocumentId: sale.remoteDocumentId ?? null })),
    exits,
  };
}

const FULL_SCREEN_WAIT_MS = 15_000;

/**
 * A window again: started with terminal mode recorded, the terminal comes back full screen, and the
 * test's window sizes need it left. Waits for the start to have made it full screen first.
 */
export async function windowed(): Promise<void> {
  const until = Date.now() + FULL_SCREEN_WAIT_MS;
  while (Date.now() < until && (await invoke('plugin:window|is_fullscreen')) !== true) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  // Terminal mode's window is left first, so the window is no longer held full screen; it may give back
  // the full screen it had before the first entry, which the test's window sizes do not want either.
  await windowControl.setOrvixMode(false);
  await invoke('plugin:window|set_fullscreen', { value: false });
}
