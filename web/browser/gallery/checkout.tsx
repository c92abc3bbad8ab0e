// The checkout screen in its main states over a scripted controller, for the browser tests' pictures.
// Chosen by the query: ?checkout=<state>.
import { currentOrderTotals, type WorkspaceSnapshot } from '../../src/domain';
import { order, product } from '../../src/domain/testData';
import { operatorLock } from '../../src/operatorLock';
import type { CardPaymentState } from '../../src/service/live';
import { appModeStore } from '../../src/shell';
import { CheckoutServicesContext, OrvixCheckoutScreen, type CheckoutServices, type CheckoutState } from '../../src/terminal/checkout';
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
  awaiting: {
    mode: 'live',
    checkout: { initialized: true, locked: true, payment: { ...declined, status: 'uncertain', message: '' } },
  },
  assisted: { mode: 'live', checkout: { initialized: true, locked: true, payment: declined }, assisted: true },
};

const chosen = new URLSearchParams(location.search).get('checkout');
export const checkoutGalleryChosen = chosen !== null && Object.hasOwn(STATES, chosen);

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

const services = checkoutGalleryChosen ? galleryServices(STATES[chosen!]!) : null;
const ignore = () => {};

export function CheckoutGallery() {
  useResolvedTheme();
  return (
    <div className="orvix-app">
      <CheckoutServicesContext value={services}>
        <OrvixCheckoutScreen onBack={ignore} onComplete={ignore} />
      </CheckoutServicesContext>
    </div>
  );
}
