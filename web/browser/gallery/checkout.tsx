// The checkout screen in its main states over a scripted controller, and the result screens a checkout
// ends on, under the customer's header, for the browser tests' pictures. Chosen by the query:
// ?checkout=<state> or ?result=<kind>; a result's ticket shows its longest notice, the help text.
import { currentOrderTotals, parseRecord, saleSchema, type Order, type Sale, type WorkspaceSnapshot } from '../../src/domain';
import { order, product, sale } from '../../src/domain/testData';
import { operatorLock } from '../../src/operatorLock';
import { counterStatusKey, deliveryStatusStore } from '../../src/printing';
import type { CardPaymentState } from '../../src/gateway';
import { appModeStore } from '../../src/shell';
import {
  CheckoutServicesContext,
  counterReceiptOf,
  LOCKED_FAILURE_TEXT,
  OrvixCheckoutScreen,
  type CheckoutCompletion,
  type CheckoutServices,
  type CheckoutState,
} from '../../src/terminal/checkout';
import { OrderingHeader, ResultView } from '../../src/terminal/ordering';
import { TEST_TERMINAL } from '../../src/terminal/checkout/testing/fakeCardTerminal';
import { scriptedCheckout } from '../../src/terminal/checkout/testing/scriptedCheckout';
import { useResolvedTheme } from '../../src/ui';
import { Workspace, type CheckoutPreview } from '../../src/workspace';
import { createFakeAdapter } from '../../src/workspace/testing/fakeAdapter';
import { createMemoryRepository } from '../../src/workspace/testing/memoryRepository';
import { testSnapshot } from '../../src/workspace/testing/snapshots';

const ORDER_ID = '00000000-0000-4000-8000-0000000c0ffe';
const SCOPE = { branchId: 'branch-centro', branchName: 'Centro', registerId: 'register-1', registerName: 'Caja 1' };
const LATTE = product({ id: 'latte', name: 'Latte', image: '/images/latte.webp', priceCents: 7500 });
const AMERICANO = product({ id: 'americano', name: 'Café americano', priceCents: 4900 });

const declined: CardPaymentState = {
  status: 'declined',
  localOrderId: ORDER_ID,
  previewSignature: 'gallery',
  scopeKey: 'gallery',
  totalCents: 17300,
  existingOrderDocumentId: 'order-1',
  orderNumber: 'V-1042',
  amountCents: 17300,
  terminalIntentKey: 'zelto-card:gallery',
  message: 'Tarjeta rechazada.',
};

interface GalleryState {
  mode: 'demo' | 'live';
  checkout: Partial<CheckoutState>;
  assisted?: boolean;
}

/** The states worth a picture, by their query name. */
const STATES: Record<string, GalleryState> = {
  demo: { mode: 'demo', checkout: { initialized: true, locked: false } },
  card: { mode: 'live', checkout: { initialized: true, locked: false, terminal: TEST_TERMINAL } },
  // The customer's own card payment running: its progress, every control off.
  paying: { mode: 'live', checkout: { initialized: true, locked: true, lockedByAction: true, busy: true, terminal: TEST_TERMINAL } },
  awaiting: {
    mode: 'live',
    checkout: { initialized: true, locked: true, payment: { ...declined, status: 'uncertain', message: '' } },
  },
  assisted: { mode: 'live', checkout: { initialized: true, locked: true, payment: declined }, assisted: true },
  // The longest: a charge never confirmed, its check failed (the service away), staff there to keep the order.
  parking: {
    mode: 'live',
    checkout: { initialized: true, locked: true, payment: { ...declined, status: 'uncertain', message: '' }, error: LOCKED_FAILURE_TEXT },
    assisted: true,
  },
};

const query = new URLSearchParams(location.search);
const chosen = query.get('checkout');
const chosenResult = query.get('result');
const RESULT_KINDS = ['paid', 'counter', 'review'] as const;
export const checkoutGalleryChosen =
  (chosen !== null && Object.hasOwn(STATES, chosen)) || RESULT_KINDS.some((kind) => kind === chosenResult);

function gallerySnapshot(mode: GalleryState['mode']): WorkspaceSnapshot {
  return testSnapshot({
    mode,
    currentOrder: order({
      id: ORDER_ID,
      number: 1042,
      scope: SCOPE,
      lines: [
        { product: AMERICANO, quantity: 2 },
        { product: LATTE, quantity: 1 },
      ],
      orvix: { fulfillment: 'takeaway', note: '' },
    }),
    orvixSession: { registerOrderId: null },
    currentShift: {
      id: '00000000-0000-4000-8000-00000000a001',
      remoteId: 'session-1',
      scope: SCOPE,
      openedAt: '2026-03-01T08:00:00.000Z',
      openingCents: 0,
      movements: [],
      closedAt: null,
      countedCents: null,
    },
  });
}

function galleryServices(state: GalleryState): CheckoutServices {
  const snapshot = gallerySnapshot(state.mode);
  const adapter = createFakeAdapter();
  const totals = currentOrderTotals(snapshot.currentOrder.lines, snapshot.currentOrder.discount);
  adapter.answer('preview', (): CheckoutPreview => ({ signature: 'gallery', scopeKey: 'gallery', totals, lines: [] }));
  const workspace = new Workspace(createMemoryRepository(snapshot), () => snapshot, state.mode === 'live' ? adapter : null);
  void workspace.initialize();
  appModeStore.setState({ activeWorkspace: workspace });
  if (state.assisted) operatorLock.store.setState({ assistanceOrderId: ORDER_ID });
  const controller = scriptedCheckout(state.mode, state.checkout, ORDER_ID);
  return {
    activeWorkspace: () => workspace,
    controllerFor: () => controller,
    counterDeliveryContext: () => ({ assertCurrentScope: () => {} }),
    receiptDeliveryContext: () => ({ assertCurrentScope: () => {} }),
  };
}

/** The result a kind of checkout ends on, with its ticket's delivery failed so the help text shows. */
function galleryResult(kind: (typeof RESULT_KINDS)[number], current: Order): CheckoutCompletion {
  const withTotals = {
    ...current,
    orvix: { ...current.orvix!, receiptTotals: currentOrderTotals(current.lines, current.discount) },
  };
  const failed = { status: 'error', destination: 'thermal', message: '' } as const;
  if (kind === 'counter') {
    deliveryStatusStore.getState().setDeliveryStatus(counterStatusKey(current.id), failed);
    return { kind: 'counter', order: withTotals, receipt: counterReceiptOf('demo', withTotals)! };
  }
  if (kind === 'review') return { kind: 'parked', order: current };
  const paid = parseRecord(saleSchema, sale({ order: current, totals: withTotals.orvix.receiptTotals })) as Sale;
  deliveryStatusStore.getState().setDeliveryStatus(paid.id, failed);
  return { kind: 'paid', sale: paid };
}

const gallery = chosen !== null && Object.hasOwn(STATES, chosen) ? STATES[chosen]! : STATES.demo!;
const services = checkoutGalleryChosen ? galleryServices(gallery) : null;
const result =
  services && chosenResult !== null
    ? galleryResult(chosenResult as (typeof RESULT_KINDS)[number], gallerySnapshot(gallery.mode).currentOrder)
    : null;
const ignore = () => {};

export function CheckoutGallery() {
  useResolvedTheme();
  return (
    <div className="orvix-app">
      <OrderingHeader businessName="Cafetería La Esquina" branchName={SCOPE.branchName} demo={gallery.mode === 'demo'} onHelp={ignore} />
      <CheckoutServicesContext value={services}>
        {result ? (
          <ResultView result={result} disabled={false} onDone={ignore} />
        ) : (
          <OrvixCheckoutScreen onBack={ignore} onComplete={ignore} />
        )}
      </CheckoutServicesContext>
    </div>
  );
}
