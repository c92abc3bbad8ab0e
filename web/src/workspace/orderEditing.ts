import {
  customerSchema,
  discountSchema,
  DomainError,
  MAX_PRODUCT_PRICE_CENTS,
  orderLineSchema,
  orderSchema,
  orderScopeSchema,
  parseRecord,
  productSchema,
  type Order,
  type Product,
  type WorkspaceSnapshot,
} from '../domain';
import { assertCartMutable } from './cartMutable';
import { allowsOutOfStock, availableStock, catalogProduct, isStockTracked } from './catalogView';
import {
  addOneUnit,
  assertLineQuantity,
  availableText,
  LINE_GONE_TEXT,
  noMoreUnits,
  removeLine,
  setDiscount,
  setLineQuantity,
} from './orderLines';
import { RECONNECT_SESSION_MESSAGE } from './productUpsert';
import { assertQuickProduct, createQuickLine, isQuickProduct, quickLineScopeSchema, type QuickLineScope } from './quickLine';
import { cutText } from './textCut';
import type { TransactionOptions, WorkspaceTransactions } from './transaction';

export const PRODUCT_UNAVAILABLE_TEXT = 'El producto ya no está disponible en este catálogo.';
export const QUICK_SCOPE_REQUIRED_TEXT = 'Selecciona la sucursal y caja antes de agregar el artículo.';
export const QUICK_SESSION_CHANGED_TEXT = 'La sesión cambió. Abre de nuevo Producto rápido.';
export const NOTE_OR_DATE_TEXT = 'Nota o fecha de venta no válida';
export const PRICE_TEXT = 'Precio no válido';
export const SERVICE_DATE_TEXT = 'Fecha de servicio no válida';
export const QUOTE_MODE_LINES_TEXT = 'Pausa o vacía la orden antes de cambiar entre venta y cotización sin stock';
export const STOCK_OVERRIDE_FLAG_TEXT = 'Indica si la orden permite vender sin existencias';
export const STOCK_OVERRIDE_LINES_TEXT = 'Pausa o vacía la orden antes de desactivar la venta sin existencias';
export const LIVE_SCOPE_TEXT = 'Cambia de empresa, sucursal y caja desde la conexión de Quolvane en Ajustes';
export const SCOPE_LINES_TEXT = 'Pausa o vacía la orden antes de cambiar de caja';
export const SCOPE_SHIFT_TEXT = 'Cierra el turno actual antes de cambiar de caja';

const MAX_NOTE = 2000;
const MAX_DISCOUNT_REASON = 500;

/** In live mode a change of a terminal order holds that order's lock. */
export function currentTerminalOrder(snapshot: WorkspaceSnapshot): string | null {
  return snapshot.currentOrder.orvix ? snapshot.currentOrder.id : null;
}

const CURRENT_ORDER_OPTIONS = { orvixMutation: currentTerminalOrder } satisfies TransactionOptions<unknown>;

function withOrder(draft: WorkspaceSnapshot, order: Order): WorkspaceSnapshot {
  return { ...draft, currentOrder: parseRecord(orderSchema, order) };
}

/** Replaces the current order with `edit` of it; always saves a new revision. */
export function editOrder(workspace: WorkspaceTransactions, edit: (order: Order) => Order, skipMutableCheck = false): Promise<void> {
  return workspace.transact((draft) => {
    if (!skipMutableCheck) assertCartMutable(draft);
    return { next: withOrder(draft, edit(draft.currentOrder)), value: undefined };
  }, CURRENT_ORDER_OPTIONS);
}

/** The helpers' own stock tests are skipped; the caller has applied the available stock. */
function withoutLineStockTest(order: Order, edit: (order: Order) => Order): Order {
  return { ...edit({ ...order, quoteMode: true }), quoteMode: order.quoteMode };
}

function stockApplies(draft: WorkspaceSnapshot, product: Product): boolean {
  return !draft.currentOrder.quoteMode && !allowsOutOfStock(draft) && isStockTracked(product);
}

/**
 * What goes into the order: the workspace's stored product, never the caller's copy; a product
 * already in a line keeps that line's copy; a quick product stays apart from the catalogue.
 */
function productToAdd(draft: WorkspaceSnapshot, given: Product): Product {
  const stored = catalogProduct(draft, given.id);
  if (stored) return stored;
  const line = draft.currentOrder.lines.find((entry) => entry.product.id === given.id);
  if (line) return line.product;
  if (isQuickProduct(given)) {
    assertQuickProduct(given);
    return given;
  }
  throw new DomainError(PRODUCT_UNAVAILABLE_TEXT);
}

function addToOrder(draft: WorkspaceSnapshot, product: Product, quantity: number): WorkspaceSnapshot {
  const order = draft.currentOrder;
  const existing = order.lines.find((line) => line.product.id === product.id)?.quantity ?? 0;
  const target = existing + quantity;
  assertLineQuantity(target);
  if (stockApplies(draft, product) && target > availableStock(draft, product)) throw noMoreUnits(product);
  const edited = withoutLineStockTest(order, (forced) => setLineQuantity(addOneUnit(forced, product), product.id, target));
  return withOrder(draft, edited);
}

export async function addQuantity(workspace: WorkspaceTransactions, product: unknown, quantity: number): Promise<void> {
  assertLineQuantity(quantity);
  const given = parseRecord(productSchema, product);
  return workspace.transact((draft) => {
    assertCartMutable(draft);
    return { next: addToOrder(draft, productToAdd(draft, given), quantity), value: undefined };
  }, CURRENT_ORDER_OPTIONS);
}

export async function addQuickProduct(workspace: WorkspaceTransactions, input: unknown, scope?: QuickLineScope): Promise<Product> {
  const owner = scope === undefined ? undefined : parseRecord(quickLineScopeSchema, scope);
  const line = createQuickLine(input, owner);
  return workspace.transact((draft) => {
    assertCartMutable(draft);
    if (draft.mode === 'live') {
      if (!workspace.live || !owner || owner.branchId !== draft.currentOrder.scope.branchId) {
        throw new DomainError(QUICK_SCOPE_REQUIRED_TEXT);
      }
      workspace.live.assertCurrent(draft);
    } else if (owner) {
      throw new DomainError(QUICK_SESSION_CHANGED_TEXT);
    }
    return { next: addToOrder(draft, line.product, line.quantity), value: line.product };
  }, CURRENT_ORDER_OPTIONS);
}

/**
 * The snapshot with the line's quantity set. Only an increase is tested against the available
 * stock: taking units out of an order must always be possible.
 */
export function checkedQuantity(snapshot: WorkspaceSnapshot, productId: string, quantity: number): WorkspaceSnapshot {
  assertCartMutable(snapshot);
  const line = snapshot.currentOrder.lines.find((entry) => entry.product.id === productId);
  if (!line) throw new DomainError(LINE_GONE_TEXT);
  assertLineQuantity(quantity);
  if (quantity > line.quantity && stockApplies(snapshot, line.product)) {
    const available = availableStock(snapshot, line.product);
    if (quantity > available) throw new DomainError(availableText(available));
  }
  return withOrder(snapshot, withoutLineStockTest(snapshot.currentOrder, (forced) => setLineQuantity(forced, productId, quantity)));
}

function lineQuantity(draft: WorkspaceSnapshot, productId: string): number {
  const line = draft.currentOrder.lines.find((entry) => entry.product.id === productId);
  if (!line) throw new DomainError(LINE_GONE_TEXT);
  return line.quantity;
}

export function setQuantity(workspace: WorkspaceTransactions, productId: string, quantity: number): Promise<void> {
  return workspace.transact(
    (draft) => ({ next: checkedQuantity(draft, productId, quantity), value: undefined }),
    CURRENT_ORDER_OPTIONS,
  );
}

export function adjustQuantity(workspace: WorkspaceTransactions, productId: string, delta: number): Promise<void> {
  return workspace.transact((draft) => {
    assertCartMutable(draft);
    const target = lineQuantity(draft, productId) + delta;
    return { next: checkedQuantity(draft, productId, target), value: undefined };
  }, CURRENT_ORDER_OPTIONS);
}

export function remove(workspace: WorkspaceTransactions, productId: string): Promise<void> {
  return editOrder(workspace, (order) => removeLine(order, productId));
}

export function clear(workspace: WorkspaceTransactions): Promise<void> {
  return editOrder(workspace, (order) => setDiscount({ ...order, lines: [] }, { kind: 'none' }));
}

export function ticket(workspace: WorkspaceTransactions, printReceipt: boolean): Promise<void> {
  return editOrder(workspace, (order) => ({ ...order, printReceipt }));
}

/** Saves the same order again under a new revision, even on a locked cart (after a failed save). */
export function retry(workspace: WorkspaceTransactions): Promise<void> {
  return editOrder(workspace, (order) => ({ ...order }), true);
}

export async function discount(workspace: WorkspaceTransactions, value: unknown, reason = ''): Promise<void> {
  const parsed = parseRecord(discountSchema, value);
  const discountReason = cutText(String(reason), MAX_DISCOUNT_REASON);
  return editOrder(workspace, (order) => ({ ...setDiscount(order, parsed), discountReason }));
}

/** Sets the customer; also the path by which the counter names the customer of a claimed terminal order. */
export async function customer(workspace: WorkspaceTransactions, value: unknown): Promise<void> {
  const parsed = parseRecord(customerSchema, value);
  return workspace.transact(
    (draft) => ({ next: withOrder(draft, { ...draft.currentOrder, customer: parsed }), value: undefined }),
    { orvixCounterCustomer: true, orvixMutation: currentTerminalOrder },
  );
}

/** A calendar date, optionally with a time: what the date inputs give. */
function isDateText(text: string): boolean {
  const match = /^(\d{4})-(\d{2})-(\d{2})(?:T\d{2}:\d{2}(?::\d{2}(?:\.\d{1,3})?)?(?:Z|[+-]\d{2}:\d{2})?)?$/.exec(text);
  if (!match || !Number.isFinite(Date.parse(text))) return false;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(Date.UTC(year, month - 1, day));
  return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

export async function note(workspace: WorkspaceTransactions, text: string, saleDate = ''): Promise<void> {
  const valid =
    typeof text === 'string' && text.length <= MAX_NOTE && typeof saleDate === 'string' && (saleDate === '' || isDateText(saleDate));
  if (!valid) throw new DomainError(NOTE_OR_DATE_TEXT);
  return editOrder(workspace, (order) => ({ ...order, note: text, saleDate }));
}

export interface LineDetails {
  priceCents: number;
  responsibleId?: string;
  responsibleName?: string;
  scheduledAt?: string;
}

export async function lineDetails(workspace: WorkspaceTransactions, productId: string, details: LineDetails): Promise<void> {
  const { priceCents, responsibleId = '', responsibleName = '', scheduledAt = '' } = details;
  if (!Number.isSafeInteger(priceCents) || priceCents < 0 || priceCents > MAX_PRODUCT_PRICE_CENTS) {
    throw new DomainError(PRICE_TEXT);
  }
  if (typeof scheduledAt !== 'string' || (scheduledAt !== '' && !isDateText(scheduledAt))) {
    throw new DomainError(SERVICE_DATE_TEXT);
  }
  return editOrder(workspace, (order) => {
    const line = order.lines.find((entry) => entry.product.id === productId);
    if (!line) throw new DomainError(LINE_GONE_TEXT);
    const edited = parseRecord(orderLineSchema, {
      ...line,
      basePriceCents: line.basePriceCents ?? line.product.priceCents,
      product: { ...line.product, priceCents },
      responsibleId,
      responsibleName,
      scheduledAt,
    });
    return { ...order, lines: order.lines.map((entry) => (entry === line ? edited : entry)) };
  });
}

export function quoteMode(workspace: WorkspaceTransactions, on: boolean): Promise<void> {
  return editOrder(workspace, (order) => {
    if (order.lines.length > 0) throw new DomainError(QUOTE_MODE_LINES_TEXT);
    return { ...order, quoteMode: on };
  });
}

export async function setOrderStockOverride(workspace: WorkspaceTransactions, allow: unknown): Promise<void> {
  if (typeof allow !== 'boolean') throw new DomainError(STOCK_OVERRIDE_FLAG_TEXT);
  return workspace.transact((draft) => {
    if (draft.mode === 'live') {
      if (!workspace.live) throw new DomainError(RECONNECT_SESSION_MESSAGE);
      workspace.live.assertCurrent(draft);
    }
    const order = draft.currentOrder;
    if (order.allowOutOfStock === allow) return { next: draft, value: undefined };
    if (!allow && order.lines.length > 0) throw new DomainError(STOCK_OVERRIDE_LINES_TEXT);
    return { next: withOrder(draft, { ...order, allowOutOfStock: allow }), value: undefined };
  }, CURRENT_ORDER_OPTIONS);
}

export async function changeScope(workspace: WorkspaceTransactions, scope: unknown): Promise<void> {
  const parsed = parseRecord(orderScopeSchema, scope);
  return workspace.transact((draft) => {
    if (draft.mode === 'live') throw new DomainError(LIVE_SCOPE_TEXT);
    if (draft.currentOrder.lines.length > 0) throw new DomainError(SCOPE_LINES_TEXT);
    if (draft.currentShift && draft.currentShift.closedAt === null) throw new DomainError(SCOPE_SHIFT_TEXT);
    return { next: withOrder(draft, { ...draft.currentOrder, scope: parsed }), value: undefined };
  }, CURRENT_ORDER_OPTIONS);
}
