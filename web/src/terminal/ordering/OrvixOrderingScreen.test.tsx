// @vitest-environment jsdom-after-start
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseRecord, productSchema, type Product, type WorkspaceSnapshot } from '../../domain';
import { appModeStore, operationGuard } from '../../shell';
import { installFakeShell } from '../../shell/testing';
import { pageQueryClient } from '../../ui';
import { demoSnapshot, ORVIX_ORDER_CHANGED_TEXT, RECONNECT_FOR_ORVIX_TEXT, Workspace } from '../../workspace';
import { createMemoryRepository, type MemoryRepository } from '../../workspace/testing/memoryRepository';
import type { RevisionedEnvelope, ScopedWrite } from '../../persistence/scopedStorage';
import { MemoryScopedStorage } from '../../service/testing';
import {
  createReceiptDeliveries,
  defaultPrinterConfiguration,
  deliveryStatusStore,
  RECEIPT_DELIVERY_PREFIX,
  type PrinterConfiguration,
  type ThermalTicket,
} from '../../printing';
import { deliveryEnvironment } from '../../printing/testing';
import { createOperationGuard } from '../../shell/operationGuard';
import {
  CheckoutServicesContext,
  createStaffReview,
  resumeAfterStart,
  SALE_TICKET_HELP_TEXT,
  STAFF_REVIEW_PREFIX,
  type CheckoutCompletion,
} from '../checkout';
import { scriptedDemoServices, type ScriptedCheckout } from '../checkout/testing/scriptedCheckout';
import { IDLE_TICK_MS, KEEP_WARM_EVERY_MS } from './idleClock';
import { idleDescription, IDLE_TITLE, KEEP_ORDER_TEXT, NOTE_FIELD_LABEL, SAVE_NOTE_TEXT } from './OrderingDialogs';
import { MORE_PRODUCTS_TEXT, OPEN_SEARCH_LABEL, SEARCH_LABEL } from './OrderingMenu';
import { createOrderingServices, KEEP_WARM_KEY, OrderingServicesContext, pageOrderingServices, type OrderingServices } from './orderingServices';
import { OWED_TICKET_RETRY_MS, TURN_RETRY_MS } from './customerTurn';
import { CANCELED_ANNOUNCEMENT, OrvixOrderingScreen, READY_ANNOUNCEMENT, SAVE_FAILED_TEXT } from './OrvixOrderingScreen';
import { ALL_ADDED_TEXT, SOLD_OUT_TEXT } from './ProductCard';

const SECOND = 1_000;
const SAVE_REFUSED = 'No se pudo guardar en el equipo.';

interface Shown {
  workspace: Workspace;
  repository: MemoryRepository;
  exits: ReturnType<typeof vi.fn>;
  checkout(): ScriptedCheckout;
}

function extraProducts(count: number, overrides: Partial<Product> = {}): Product[] {
  return Array.from({ length: count }, (_, index) =>
    parseRecord(productSchema, {
      id: `extra-${index}`,
      name: `Galleta ${index + 1}`,
      priceCents: 2500,
      category: 'Panadería',
      image: '/images/croissant.webp',
      stock: 50,
      sku: `EX-${index}`,
      barcode: '',
      tax: { kind: 'included', basisPoints: 1600 },
      ...overrides,
    }),
  );
}

function snapshotWith(change: (snapshot: WorkspaceSnapshot) => Partial<WorkspaceSnapshot> = () => ({})): WorkspaceSnapshot {
  const base = demoSnapshot();
  return { ...base, ...change(base) };
}

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** The screen on a demo workspace that has already entered terminal mode. */
async function show(snapshot = snapshotWith(), ordering: OrderingServices = pageOrderingServices): Promise<Shown> {
  const repository = createMemoryRepository(snapshot);
  const workspace = new Workspace(repository, () => snapshot, null);
  await workspace.initialize();
  await workspace.startOrvix();
  appModeStore.setState({ activeWorkspace: workspace });
  let controller: ScriptedCheckout | null = null;
  const services = scriptedDemoServices(workspace, (opened) => (controller = opened));
  const exits = vi.fn();
  render(
    <OrderingServicesContext value={ordering}>
      <CheckoutServicesContext value={services}>
        <OrvixOrderingScreen onExitRequested={exits} />
      </CheckoutServicesContext>
    </OrderingServicesContext>,
  );
  await flush();
  return { workspace, repository, exits, checkout: () => controller! };
}

/** Holds the repository's saves until the returned function is called. */
function holdSaves(shown: Shown): () => void {
  const save = shown.repository.save;
  let release = () => {};
  const held = new Promise<void>((done) => (release = done));
  shown.repository.save = async (snapshot, expectedRevision) => {
    await held;
    return save(snapshot, expectedRevision);
  };
  return release;
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const card = (name: string) => button(new RegExp(`^Agregar ${name},`));
const lines = (workspace: Workspace) =>
  workspace.store.getState().snapshot!.currentOrder.lines.map((line) => [line.product.id, line.quantity]);
const cards = () => document.querySelectorAll('.orvix-product').length;

async function tap(element: HTMLElement) {
  fireEvent.pointerDown(element);
  fireEvent.click(element);
  await flush();
}

async function typeSearch(text: string) {
  fireEvent.change(screen.getByRole('searchbox', { name: SEARCH_LABEL }), { target: { value: text } });
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  pageQueryClient.clear();
  appModeStore.setState({ activeWorkspace: null });
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('browsing the menu', () => {
  it('finds a product with or without accents and case, blanks around', async () => {
    await show();
    await tap(button(OPEN_SEARCH_LABEL));
    for (const text of ['cafe', 'CAFÉ', '  café  ']) {
      await typeSearch(text);
      expect(card('Café americano')).toBeTruthy();
      expect(screen.queryByRole('button', { name: /^Agregar Latte,/ })).toBeNull();
    }
    await typeSearch('sandwich');
    expect(screen.getAllByRole('button', { name: /^Agregar Sándwich/ })).toHaveLength(2);
    await typeSearch('pizza');
    expect(screen.getByRole('heading', { name: 'No encontramos ese producto' })).toBeTruthy();
    await tap(button('Ver todos los productos'));
    expect(cards()).toBe(12);
  });

  it('shows 36 cards a step; searching starts again at 36', async () => {
    await show(snapshotWith((base) => ({ catalogOverrides: [...base.catalogOverrides, ...extraProducts(37)] })));
    await tap(button(/^Panadería/));
    expect(cards()).toBe(36);
    await tap(button(MORE_PRODUCTS_TEXT));
    expect(cards()).toBe(37);
    expect(screen.queryByRole('button', { name: MORE_PRODUCTS_TEXT })).toBeNull();
    await tap(button(OPEN_SEARCH_LABEL));
    await typeSearch('galle');
    expect(cards()).toBe(36);
    expect(button(MORE_PRODUCTS_TEXT)).toBeTruthy();
  });

  it('falls back to all products when the chosen category leaves the catalogue', async () => {
    const shown = await show(snapshotWith((base) => ({ catalogOverrides: [...base.catalogOverrides, ...extraProducts(2)] })));
    await tap(button(/^Panadería/));
    expect(cards()).toBe(2);
    await act(async () => {
      await shown.workspace.transact((draft) => ({
        next: { ...draft, catalogOverrides: draft.catalogOverrides.filter((product) => !product.id.startsWith('extra-')) },
        value: null,
      }));
    });
    expect(button('Todo').getAttribute('aria-pressed')).toBe('true');
    expect(cards()).toBe(12);
  });

  it('marks products sold out or fully added, unless out-of-stock sales are allowed', async () => {
    const limited = (allow: boolean) =>
      snapshotWith((base) => ({
        catalogOverrides: base.catalogOverrides.map((product) =>
          product.id === 'croissant' ? { ...product, stock: 2 } : product.id === 'agua' ? { ...product, stock: 0 } : product,
        ),
        settings: { ...base.settings, allowOutOfStock: allow },
      }));
    const shown = await show(limited(false));
    await tap(card('Croissant'));
    await tap(card('Croissant'));
    expect(lines(shown.workspace)).toEqual([['croissant', 2]]);
    expect(button(/^Agregar Croissant, .*, no disponible$/).disabled).toBe(true);
    expect(within(card('Croissant')).getByText(ALL_ADDED_TEXT)).toBeTruthy();
    expect(within(card('Agua mineral')).getByText(SOLD_OUT_TEXT)).toBeTruthy();
    cleanup();
    await show(limited(true));
    expect(card('Agua mineral').disabled).toBe(false);
  });
});

describe('building the order', () => {
  it('adds, adds again, subtracts and removes a line', async () => {
    const shown = await show();
    await tap(card('Latte'));
    expect(screen.getByText('Latte agregado a tu pedido')).toBeTruthy();
    expect(screen.getByLabelText('1 en tu pedido')).toBeTruthy();
    await tap(button('Sumar Latte'));
    expect(lines(shown.workspace)).toEqual([['latte', 2]]);
    expect(screen.getByText('2 productos')).toBeTruthy();
    await tap(button('Restar Latte'));
    expect(lines(shown.workspace)).toEqual([['latte', 1]]);
    await tap(button('Restar Latte'));
    expect(lines(shown.workspace)).toEqual([]);
    expect(screen.getByText('Empieza con tu favorito')).toBeTruthy();
  });

  it('keeps the cards enabled while a save runs; a second tap queues behind the first', async () => {
    const shown = await show();
    const release = holdSaves(shown);
    await tap(card('Latte'));
    expect(shown.workspace.store.getState().pending).toBe(1);
    expect(card('Latte').disabled).toBe(false);
    await tap(card('Latte'));
    expect(shown.workspace.store.getState().pending).toBe(2);
    release();
    await flush();
    expect(shown.workspace.store.getState().pending).toBe(0);
    expect(lines(shown.workspace)).toEqual([['latte', 2]]);
  });

  it.each([
    { refused: 'a save refused in words that are not the customer\'s', answer: SAVE_REFUSED, shown: SAVE_FAILED_TEXT },
    { refused: 'the service gone, a staff sentence', answer: RECONNECT_FOR_ORVIX_TEXT, shown: SAVE_FAILED_TEXT },
    { refused: 'a tap on an order the screen has just left', answer: ORVIX_ORDER_CHANGED_TEXT, shown: ORVIX_ORDER_CHANGED_TEXT },
  ])('shows $refused in the alert bar in a customer\'s words and keeps the order as saved', async ({ answer, shown: text }) => {
    const shown = await show();
    shown.repository.failNextSave(new Error(answer));
    await tap(card('Latte'));
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(lines(shown.workspace)).toEqual([]);
    await tap(button('Cerrar aviso'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('saves a note; a refused save keeps the dialog open', async () => {
    const shown = await show();
    await tap(card('Latte'));
    await tap(button('Agregar una nota'));
    fireEvent.change(screen.getByLabelText(NOTE_FIELD_LABEL), { target: { value: 'Sin azúcar' } });
    shown.repository.failNextSave(new Error(SAVE_REFUSED));
    await tap(button(SAVE_NOTE_TEXT));
    expect(screen.getByRole('dialog', { name: 'Una nota para tu pedido' })).toBeTruthy();
    await tap(button(SAVE_NOTE_TEXT));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(shown.workspace.store.getState().snapshot!.currentOrder.orvix?.note).toBe('Sin azúcar');
    expect(button('Editar nota del pedido')).toBeTruthy();
    await tap(button('Editar nota del pedido'));
    expect((screen.getByLabelText(NOTE_FIELD_LABEL) as HTMLTextAreaElement).value).toBe('Sin azúcar');
  });

  it('asks where the order is enjoyed when the presentation says so', async () => {
    const shown = await show(
      snapshotWith(() => ({ orvixConfig: { title: 'Bienvenido', subtitle: '', askFulfillment: true, receiptCopies: 1 } })),
    );
    expect(screen.getByRole('heading', { level: 1, name: 'Bienvenido' })).toBeTruthy();
    expect(button('Para llevar').getAttribute('aria-pressed')).toBe('true');
    await tap(button('Comer aquí'));
    expect(shown.workspace.store.getState().snapshot!.currentOrder.orvix?.fulfillment).toBe('dine-in');
    expect(button('Comer aquí').getAttribute('aria-pressed')).toBe('true');
    expect(document.querySelector('.orvix-order-fulfillment')?.textContent).toBe(' · Comer aquí');
  });

  it('opens the operator access from the help dialog', async () => {
    const shown = await show();
    await tap(button('¿Necesitas ayuda?'));
    await tap(button('Acceso del operador'));
    expect(shown.exits).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the idle reset', () => {
  it('counts down from 20 after 120 s and clears the order at 0', async () => {
    const shown = await show();
    await tap(card('Latte'));
    const orderId = shown.workspace.store.getState().snapshot!.currentOrder.id;
    await flush(119 * SECOND);
    expect(screen.queryByRole('dialog')).toBeNull();
    await flush(IDLE_TICK_MS);
    expect(screen.getByRole('dialog', { name: IDLE_TITLE })).toBeTruthy();
    expect(screen.getByText(idleDescription(20))).toBeTruthy();
    await flush(5 * SECOND);
    expect(screen.getByText(idleDescription(15))).toBeTruthy();
    await flush(15 * SECOND);
    const now = shown.workspace.store.getState().snapshot!.currentOrder;
    expect(now.id).not.toBe(orderId);
    expect(now.lines).toEqual([]);
    expect(screen.getByText(CANCELED_ANNOUNCEMENT)).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps the order with "Continuar con mi pedido"; a press elsewhere keeps the dialog as it was', async () => {
    const shown = await show();
    await tap(card('Latte'));
    await flush(125 * SECOND);
    expect(screen.getByText(idleDescription(15))).toBeTruthy();
    // A press on the overlay is activity but leaves the dialog with its last number.
    fireEvent.pointerDown(document.querySelector('.orvix-dialog-overlay')!);
    await flush(30 * SECOND);
    expect(screen.getByText(idleDescription(15))).toBeTruthy();
    await tap(button(KEEP_ORDER_TEXT));
    expect(screen.queryByRole('dialog')).toBeNull();
    await flush(100 * SECOND);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(lines(shown.workspace)).toEqual([['latte', 1]]);
    // 120 s after the last press the countdown starts again from 20.
    await flush(20 * SECOND);
    expect(screen.getByText(idleDescription(20))).toBeTruthy();
  });

  it('never counts down an empty order, nor under the operator PIN dialog', async () => {
    const shown = await show();
    await flush(200 * SECOND);
    expect(screen.queryByRole('dialog')).toBeNull();
    await tap(card('Latte'));
    const unlock = document.body.appendChild(document.createElement('form'));
    unlock.className = 'orvix-unlock-form';
    await flush(200 * SECOND);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(lines(shown.workspace)).toEqual([['latte', 1]]);
    // Once the PIN dialog is gone the time already passed counts.
    unlock.remove();
    await flush(IDLE_TICK_MS);
    expect(lines(shown.workspace)).toEqual([]);
    expect(screen.getByText(CANCELED_ANNOUNCEMENT)).toBeTruthy();
  });
});

describe('keeping the way of a press ready while the screen waits', () => {
  function counted() {
    const keepWarm = vi.fn(async () => {});
    return { ordering: { ...pageOrderingServices, keepWarm }, keepWarm };
  }

  it('reads while no one presses, never while a customer presses, and changes nothing', async () => {
    const { ordering, keepWarm } = counted();
    const shown = await show(snapshotWith(), ordering);
    await tap(card('Latte'));
    const writes = shown.repository.writes.length;
    await flush(4 * KEEP_WARM_EVERY_MS);
    expect(keepWarm.mock.calls.length).toBeGreaterThanOrEqual(3);
    // A customer who presses every half interval for a while: not once.
    keepWarm.mockClear();
    for (let press = 0; press < 20; press += 1) {
      fireEvent.pointerDown(screen.getByRole('main'));
      await flush(KEEP_WARM_EVERY_MS / 2);
    }
    expect(keepWarm).not.toHaveBeenCalled();
    // Once they stop, it comes back within two intervals.
    await flush(2 * KEEP_WARM_EVERY_MS);
    expect(keepWarm).toHaveBeenCalled();
    expect(shown.repository.writes.length).toBe(writes);
    expect(lines(shown.workspace)).toEqual([['latte', 1]]);
  });

  it('waits while a change is being saved, and stops with the screen', async () => {
    const { ordering, keepWarm } = counted();
    const shown = await show(snapshotWith(), ordering);
    const release = holdSaves(shown);
    await tap(card('Latte'));
    await flush(4 * KEEP_WARM_EVERY_MS);
    expect(keepWarm).not.toHaveBeenCalled();
    release();
    await flush(2 * KEEP_WARM_EVERY_MS);
    expect(keepWarm).toHaveBeenCalled();
    cleanup();
    keepWarm.mockClear();
    await flush(4 * KEEP_WARM_EVERY_MS);
    expect(keepWarm).not.toHaveBeenCalled();
  });

  it("reads one record nothing stores, as the page's own work, through the native store", async () => {
    let answer = (_: unknown) => {};
    const shell = installFakeShell(() => new Promise((done) => (answer = done)));
    const { active, background } = operationGuard.store.getState();
    try {
      const read = pageOrderingServices.keepWarm();
      // The page's own work: an operation a person asks for never waits for it.
      expect(operationGuard.store.getState()).toMatchObject({ active: active + 1, background: background + 1 });
      answer(null);
      await read;
      expect(shell.calls).toEqual([{ command: 'load_scoped_state', args: { key: KEEP_WARM_KEY } }]);
      expect(operationGuard.store.getState()).toMatchObject({ active, background });
    } finally {
      shell.remove();
    }
  });
});

describe('checkout and result', () => {
  async function paid(ordering?: OrderingServices) {
    const shown = await show(snapshotWith(), ordering);
    await tap(card('Latte'));
    await tap(button('Continuar al pago'));
    expect(screen.getByRole('heading', { name: '¿Cómo quieres pagar?' })).toBeTruthy();
    const orderId = shown.workspace.store.getState().snapshot!.currentOrder.id;
    const sale = await shown.workspace.simulatePayment(orderId);
    act(() => shown.checkout().store.setState({ completion: { kind: 'paid', sale } }));
    await flush();
    return { ...shown, sale };
  }

  it('shows the paid result and returns to a new order 61 s later; a press restarts the wait', async () => {
    const { workspace, sale } = await paid();
    const result = screen.getByRole('region', { name: 'Resultado del pedido' });
    expect(within(result).getByText('Pago de demostración')).toBeTruthy();
    expect(within(result).getByText(`#${sale.order.number}`)).toBeTruthy();
    await flush(40 * SECOND);
    fireEvent.pointerDown(result);
    await flush(60 * SECOND);
    expect(screen.getByRole('region', { name: 'Resultado del pedido' })).toBeTruthy();
    await flush(1 * SECOND);
    expect(screen.queryByRole('region', { name: 'Resultado del pedido' })).toBeNull();
    expect(screen.getByText(READY_ANNOUNCEMENT)).toBeTruthy();
    expect(workspace.store.getState().snapshot!.currentOrder.lines).toEqual([]);
    expect(workspace.store.getState().snapshot!.currentOrder.orvix).toBeDefined();
  });

  it('tells the next customer the terminal is ready once the leave is stored, never before', async () => {
    let refusals = 1;
    const ordering: OrderingServices = {
      ...pageOrderingServices,
      resultLeft: async () => {
        if (refusals-- > 0) throw new Error(SAVE_REFUSED);
      },
    };
    await paid(ordering);
    await tap(button('Hacer otro pedido'));
    expect(screen.queryByText(READY_ANNOUNCEMENT)).toBeNull();
    await flush(TURN_RETRY_MS);
    expect(screen.getByText(READY_ANNOUNCEMENT)).toBeTruthy();
  });

  it('ends the result once its leave is stored though the next order is refused, and asks for that order again', async () => {
    const { workspace } = await paid();
    const ensure = vi.spyOn(workspace, 'ensureOrvixOrder').mockRejectedValueOnce(new Error(SAVE_REFUSED));
    await tap(button('Hacer otro pedido'));
    expect(screen.queryByRole('region', { name: 'Resultado del pedido' })).toBeNull();
    // The refusal is for staff, never the customer's screen.
    expect(screen.queryByRole('alert')).toBeNull();
    await flush(TURN_RETRY_MS);
    expect(ensure).toHaveBeenCalledTimes(2);
    expect(workspace.store.getState().snapshot!.currentOrder.orvix).toBeDefined();
    expect(card('Latte').disabled).toBe(false);
  });
});

describe('a restart after the last customer finished', () => {
  /** What the program saved before it ended: the customer's demo sale, and a new empty order. */
  async function savedAfterSale(): Promise<WorkspaceSnapshot> {
    const before = await show();
    await tap(card('Latte'));
    const orderId = before.workspace.store.getState().snapshot!.currentOrder.id;
    await before.workspace.simulatePayment(orderId);
    await before.workspace.ensureOrvixOrder();
    const saved = before.workspace.store.getState().snapshot!;
    cleanup();
    return saved;
  }

  /** The print-once claims in memory; a delivery claims the ticket as the real one does, unless the printer is away. */
  function orderingWith(claimed: Set<string>) {
    const delivered: CheckoutCompletion[] = [];
    const left: CheckoutCompletion[] = [];
    const printer = { away: false };
    const review = createStaffReview(new MemoryScopedStorage());
    const idOf = (completion: CheckoutCompletion) =>
      completion.kind === 'paid' ? completion.sale.id : completion.kind === 'counter' ? completion.order.id : '';
    const claim = (id: string) => ({ key: id, state: claimed.has(id) ? ('accepted' as const) : null });
    const ordering: OrderingServices = {
      ...pageOrderingServices,
      resumeAfterStart: (snapshot) =>
        resumeAfterStart(
          snapshot,
          { saleReceiptClaim: async (sale) => claim(sale.id), counterTicketClaim: async (_mode, order) => claim(order.id) },
          review,
        ),
      deliverResult: async (completion) => {
        delivered.push(completion);
        if (!printer.away) claimed.add(idOf(completion));
      },
      ticketOwed: async (completion) => !claimed.has(idOf(completion)),
      resultLeft: async (completion) => void left.push(completion),
    };
    const listed = async (snapshot: WorkspaceSnapshot) => (await review.open(snapshot)).map(({ reason }) => reason);
    return { ordering, delivered, left, printer, listed };
  }

  it('shows the paid sale whose ticket never started again until its return, its ticket for staff, printing nothing', async () => {
    const saved = await savedAfterSale();
    const sale = saved.sales.at(-1)!;
    const { ordering, delivered, listed } = orderingWith(new Set());
    // The start comes 40 s after the customer paid: 20 s of their return are left.
    await flush(40 * SECOND);
    await show(saved, ordering);
    const result = screen.getByRole('region', { name: 'Resultado del pedido' });
    expect(within(result).getByText(`#${sale.order.number}`)).toBeTruthy();
    expect(within(result).getByText(SALE_TICKET_HELP_TEXT)).toBeTruthy();
    expect(await listed(saved)).toEqual(['owed']);
    await flush(OWED_TICKET_RETRY_MS * 2);
    expect(delivered).toEqual([]);
    await flush(20 * SECOND - OWED_TICKET_RETRY_MS * 2 + IDLE_TICK_MS);
    expect(screen.queryByRole('region', { name: 'Resultado del pedido' })).toBeNull();
    cleanup();
    await show(saved, ordering);
    expect(screen.queryByRole('region', { name: 'Resultado del pedido' })).toBeNull();
    expect(delivered).toEqual([]);
  });

  it('prints nothing for a customer who has gone when the next one is already ordering: staff get it', async () => {
    const saved = await savedAfterSale();
    const { ordering, delivered, left, listed } = orderingWith(new Set());
    // The answer arrives once the next customer has already put something in the order.
    let release!: () => void;
    const late: OrderingServices = {
      ...ordering,
      resumeAfterStart: async (snapshot) => {
        const found = await ordering.resumeAfterStart(snapshot);
        await new Promise<void>((resolve) => (release = resolve));
        return found;
      },
    };
    await show(saved, late);
    await tap(card('Latte'));
    await act(async () => release());
    await flush();
    expect(screen.queryByRole('region', { name: 'Resultado del pedido' })).toBeNull();
    expect(delivered).toEqual([]);
    expect(left).toEqual([]);
    expect(await listed(saved)).toEqual(['owed']);
  });

  it('tries an owed ticket again while a new result shows, and never once the customer has left it', async () => {
    const { ordering, delivered, left, printer } = orderingWith(new Set());
    printer.away = true;
    const { workspace, checkout } = await show(snapshotWith(), ordering);
    await tap(card('Latte'));
    await tap(button('Continuar al pago'));
    const sale = await workspace.simulatePayment(workspace.store.getState().snapshot!.currentOrder.id);
    act(() => checkout().store.setState({ completion: { kind: 'paid', sale } }));
    await flush(OWED_TICKET_RETRY_MS);
    expect(delivered).toHaveLength(1);
    printer.away = false;
    await flush(OWED_TICKET_RETRY_MS);
    await flush(OWED_TICKET_RETRY_MS * 3);
    // Printed on the second try; the claim ends the tries.
    expect(delivered).toHaveLength(2);
    printer.away = true;
    await tap(button(/Hacer otro pedido/));
    expect(screen.queryByRole('region', { name: 'Resultado del pedido' })).toBeNull();
    expect(left.map((completion) => completion.kind)).toEqual(['paid']);
    await flush(OWED_TICKET_RETRY_MS * 3);
    expect(delivered).toHaveLength(2);
  });
});


const isNote = (key: string) => key.startsWith(STAFF_REVIEW_PREFIX);

/** Stores in memory that tell every write they accept, once it is stored; staff notes wait for `notesHeld`. */
class WatchedStorage extends MemoryScopedStorage {
  notesHeld: Promise<void> | null = null;
  onWrite: (keys: string[]) => void = () => {};

  override async save<T>(key: string, envelope: RevisionedEnvelope<T>, expectedRevision: number): Promise<void> {
    if (isNote(key)) await this.notesHeld;
    await super.save(key, envelope, expectedRevision);
    this.onWrite([key]);
  }

  override async saveMany(writes: readonly ScopedWrite[]): Promise<void> {
    const keys = writes.map((write) => write.key);
    if (keys.some(isNote)) await this.notesHeld;
    await super.saveMany(writes);
    this.onWrite(keys);
  }
}

describe('a customer who leaves while their ticket is still being made', () => {
  const NETWORK = { ...defaultPrinterConfiguration, mode: 'tcp', host: '192.168.1.50' } as PrinterConfiguration;

  /**
   * The page's deliveries over stores in memory, printing to a list. The held step waits until `answer`
   * is called: building the ticket, as while the service holds its branding reply, or its print. While
   * `service.away`, building the ticket fails.
   */
  function heldTicket(held: 'build' | 'print' | 'refused' | 'none' = 'build', storage = new MemoryScopedStorage()) {
    const service = { away: false };
    const sent = { count: 0 };
    const environment = deliveryEnvironment(snapshotWith());
    const printed: string[] = [];
    let answer!: () => void;
    const answered = new Promise<void>((resolve) => (answer = resolve));
    const deliveries = createReceiptDeliveries({
      storage,
      guard: createOperationGuard(),
      printerConfiguration: () => NETWORK,
      recordDispatch: () => {},
      print: async (_configuration, ticket) => {
        sent.count += 1;
        if (held === 'print') await answered;
        if (held === 'refused') throw new Error('La impresora no respondió.');
        printed.push(ticket.preview);
        return { bytesSent: ticket.data.length, endpoint: 'tcp://printer' };
      },
      statuses: deliveryStatusStore,
      ...environment.deps,
      activeWorkspace: () => appModeStore.getState().activeWorkspace as Workspace,
      prepareSaleNoteTicket: async () => {
        if (held === 'build') await answered;
        if (service.away) throw new Error('Servicio no disponible');
        return { data: new Uint8Array([27, 64]), preview: 'sale', encoding: 'cp850', columns: 42 } as ThermalTicket;
      },
      prepareCounterThermalTicket: async () => {
        throw new Error('no counter ticket here');
      },
      buildReceiptDocument: async () => {
        throw new Error('no PDF here');
      },
    });
    const review = createStaffReview(storage);
    const ordering = createOrderingServices(deliveries, review);
    const claims = () => storage.loadPrefix(RECEIPT_DELIVERY_PREFIX);
    const notes = async () =>
      (await storage.loadPrefix(STAFF_REVIEW_PREFIX)).map(({ envelope }) => (envelope.data as { reason: string }).reason);
    return { storage, printed, sent, answer, ordering, review, service, claims, notes, session: environment.client.store };
  }

  /** The customer paid and their result shows; its ticket's first delivery is started, as the checkout does. */
  async function paidWith(held: ReturnType<typeof heldTicket>) {
    const shown = await show(snapshotWith(), held.ordering);
    await tap(card('Latte'));
    await tap(button('Continuar al pago'));
    const sale = await shown.workspace.simulatePayment(shown.workspace.store.getState().snapshot!.currentOrder.id);
    act(() => shown.checkout().store.setState({ completion: { kind: 'paid', sale } }));
    await flush();
    const deliver = () => void held.ordering.deliverResult({ kind: 'paid', sale }, shown.workspace.store.getState().snapshot!);
    deliver();
    await flush();
    return { ...held, ...shown, sale, deliver };
  }

  /** Paid, the ticket on its way, then "Hacer otro pedido" before it is built. */
  async function leftWhileHeld(step: 'build' | 'print' = 'build') {
    const paid = await paidWith(heldTicket(step));
    await tap(button(/Hacer otro pedido/));
    expect(screen.queryByRole('region', { name: 'Resultado del pedido' })).toBeNull();
    return paid;
  }

  it('never claims nor prints it once the service answers, and lists it for staff as owed', async () => {
    const { answer, printed, claims, notes } = await leftWhileHeld();
    await act(async () => answer());
    await flush(OWED_TICKET_RETRY_MS * 2);
    expect(printed).toEqual([]);
    expect(await claims()).toEqual([]);
    expect(await notes()).toEqual(['owed']);
  });

  it('records the leave at once: a restart before the service answers does not bring the result back', async () => {
    const { ordering, workspace, notes } = await leftWhileHeld();
    expect(await notes()).toEqual(['owed']);
    expect(await ordering.resumeAfterStart(workspace.store.getState().snapshot!)).toBeNull();
  });

  it('prints nothing from a delivery started while the leave is being stored, by the retry or anyone else', async () => {
    const storage = new WatchedStorage();
    let stored!: () => void;
    storage.notesHeld = new Promise<void>((resolve) => (stored = resolve));
    const held = heldTicket('none', storage);
    held.service.away = true;
    const { deliver, printed, claims, notes } = await paidWith(held);
    // The first try found the service away: the ticket is owed, and the service answers again.
    held.service.away = false;
    await tap(button(/Hacer otro pedido/));
    await flush(OWED_TICKET_RETRY_MS * 2);
    deliver();
    await flush();
    await act(async () => stored());
    await flush(OWED_TICKET_RETRY_MS * 2);
    expect(printed).toEqual([]);
    expect(await claims()).toEqual([]);
    expect(await notes()).toEqual(['owed']);
  });

  it('stores the leave before the next order: killed after any write of the press, the result never comes back', async () => {
    const storage = new WatchedStorage();
    const { repository, workspace } = await paidWith(heldTicket('build', storage));
    // What a kill leaves behind: both stores as they are after each write.
    const kept = (what: string) => ({ what, workspace: structuredClone(repository.stored!), texts: new Map(storage.texts) });
    const writes: ReturnType<typeof kept>[] = [];
    const before = kept('');
    storage.onWrite = (keys) => writes.push(kept(keys.some(isNote) ? 'leave' : keys.join()));
    const save = repository.save;
    repository.save = async (...args) => {
      await save(...args);
      writes.push(kept('next order'));
    };
    // The demo's sale already put an empty order in place; a live press stores the next customer's order.
    const { id } = workspace.store.getState().snapshot!.currentOrder;
    vi.spyOn(workspace, 'ensureOrvixOrder').mockImplementation(() => workspace.cancelOrvixOrder(id));
    await tap(button(/Hacer otro pedido/));
    expect(workspace.store.getState().snapshot!.currentOrder.id).not.toBe(id);
    const walk = [];
    for (const [index, { workspace: snapshot, texts }] of [before, ...writes].entries()) {
      const restarted = heldTicket('none');
      for (const [key, text] of texts) restarted.storage.texts.set(key, text);
      const back = (await restarted.ordering.resumeAfterStart(snapshot)) !== null;
      walk.push({ stored: writes.slice(0, index).map(({ what }) => what), back, listed: await restarted.notes() });
    }
    expect(walk).toEqual([
      // Nothing of the press stored yet: the start lists the ticket, and gives the result back to show.
      { stored: [], back: true, listed: ['owed'] },
      { stored: ['leave'], back: false, listed: ['owed'] },
      { stored: ['leave', 'next order'], back: false, listed: ['owed'] },
    ]);
  });

  it("files the leave under the sale's own tenant when the session is gone: once back, a restart brings nothing back", async () => {
    const held = heldTicket('none');
    const shown = await show(snapshotWith(), held.ordering);
    await tap(card('Latte'));
    await tap(button('Continuar al pago'));
    const paid = await shown.workspace.simulatePayment(shown.workspace.store.getState().snapshot!.currentOrder.id);
    // A live sale whose ticket never got its claim.
    const sale = { ...paid, mode: 'live' as const };
    act(() => shown.checkout().store.setState({ completion: { kind: 'paid', sale } }));
    await flush();
    const connected = held.session.getState();
    act(() => held.session.setState({ status: 'disconnected', scope: null }));
    await tap(button(/Hacer otro pedido/));
    await flush(OWED_TICKET_RETRY_MS);
    const keys = [...held.storage.texts.keys()].filter((key) => key.startsWith(STAFF_REVIEW_PREFIX));
    expect(keys).toEqual([expect.stringContaining(JSON.stringify(['live', connected.scope!.tenantDocumentId]).slice(0, -1))]);
    act(() => held.session.setState(connected));
    const restarted = { ...shown.workspace.store.getState().snapshot!, sales: [sale] };
    expect(await held.ordering.resumeAfterStart(restarted)).toBeNull();
  });

  // The printer refused the ticket after its claim: it may be partly on paper, so it is never sent again, and
  // staff are told to check it, whether its customer leaves it or the terminal restarts before they do.
  it.each(['its customer leaves', 'a restart'])('lists a print refused after its claim for staff once %s, and never sends it again', async (end) => {
    const { ordering, workspace, review, claims, sent, printed } = await paidWith(heldTicket('refused'));
    expect((await claims()).map(({ envelope }) => (envelope.data as { state: string }).state)).toEqual(['failed']);
    if (end === 'a restart') await ordering.resumeAfterStart(workspace.store.getState().snapshot!);
    else await tap(button(/Hacer otro pedido/));
    await flush(OWED_TICKET_RETRY_MS * 3);
    expect((await review.open(workspace.store.getState().snapshot!)).map((entry) => entry.reason)).toEqual(['uncertain']);
    expect(sent.count).toBe(1);
    expect(printed).toEqual([]);
  });

  it('notes a ticket left while it prints as uncertain at once, and clears the note once it is accepted', async () => {
    const { ordering, workspace, review, answer, printed } = await leftWhileHeld('print');
    const snapshot = workspace.store.getState().snapshot!;
    expect((await review.open(snapshot)).map((entry) => entry.reason)).toEqual(['uncertain']);
    expect(await ordering.resumeAfterStart(snapshot)).toBeNull();
    await act(async () => answer());
    await flush();
    expect(printed).toEqual(['sale']);
    expect(await review.open(snapshot)).toEqual([]);
  });
});

describe('keys on the customer screen', () => {
  const READER_DIGITS = '7501234567890';

  /** A key as the engine gives it to what has the focus: a button takes Return, and Space, as a press unless the page stopped the key. */
  function key(name: string): boolean {
    const target = document.activeElement ?? document.body;
    const typed = fireEvent.keyDown(target, { key: name });
    if (typed && (name === 'Enter' || name === ' ') && target instanceof HTMLButtonElement) fireEvent.click(target);
    fireEvent.keyUp(target, { key: name });
    return typed;
  }

  it.each([
    { pressed: 'a product card', key: 'Enter', tapped: () => card('Latte') },
    { pressed: 'a product card', key: ' ', tapped: () => card('Latte') },
    { pressed: "a line's plus", key: 'Enter', tapped: () => button('Sumar Latte') },
  ])('a barcode reader after a touch on $pressed ($key) changes nothing', async ({ key: last, tapped }) => {
    const shown = await show();
    await tap(card('Latte'));
    const touched = tapped();
    if (touched !== card('Latte')) await tap(touched);
    // The touch leaves its button focused, as the engine does.
    touched.focus();
    const before = lines(shown.workspace);
    for (const name of [...READER_DIGITS, last]) key(name);
    await flush();
    expect(lines(shown.workspace)).toEqual(before);
    expect(document.activeElement).toBe(touched);
  });

  it('types into the search box and the note', async () => {
    await show();
    await tap(card('Latte'));
    await tap(button(OPEN_SEARCH_LABEL));
    screen.getByRole('searchbox', { name: SEARCH_LABEL }).focus();
    expect([...READER_DIGITS, 'Enter'].map(key)).not.toContain(false);
    await tap(button('Agregar una nota'));
    screen.getByLabelText(NOTE_FIELD_LABEL).focus();
    expect(['S', 'i', ' ', 'Enter'].map(key)).not.toContain(false);
  });
});
