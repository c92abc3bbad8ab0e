import { ArrowRight, ChevronUp, Pencil, ShoppingBag } from 'lucide-react';
import { memo } from 'react';
import { formatMoney, type Order, type Totals } from '../../domain';
import { OrderLineList } from './OrderLineList';
import { fulfillmentLabel, itemCount } from './orderText';
import { SuiteFooter } from './SuiteFooter';

export const ORDER_TITLE = 'Tu pedido';
export const VIEW_ORDER_TEXT = 'Ver pedido ';
export const EDIT_NOTE_TEXT = 'Editar nota del pedido';
export const ADD_NOTE_TEXT = 'Agregar una nota';
export const EMPTY_ORDER_TITLE = 'Empieza con tu favorito';
export const EMPTY_ORDER_TEXT = 'Los productos que elijas aparecerán aquí.';
export const PRICING_ERROR_TEXT = 'No pudimos actualizar el total de tu pedido.';
export const RETRY_TEXT = 'Reintentar';
export const TOTAL_TEXT = 'Total';
export const CALCULATING_TEXT = 'Calculando…';
export const CURRENCY_PREFIX = 'MXN · ';
export const TAXES_INCLUDED_TEXT = 'Impuestos incluidos en el total';
export const UPDATING_ORDER_TEXT = 'Actualizando tu pedido';
export const CONTINUE_TO_PAY_TEXT = 'Continuar al pago ';
export const CANCEL_ORDER_TEXT = 'Cancelar pedido';
const FULFILLMENT_SEPARATOR = ' · ';

const HEADING_ICON = { size: 40, strokeWidth: 1.7 };
const EMPTY_ICON = { size: 42, strokeWidth: 1.4 };

/** "1 producto", "4 productos". */
export function productCountText(count: number): string {
  return `${count} ${count === 1 ? 'producto' : 'productos'}`;
}

/** The note button's text: editing a note the order has, or adding the first one. */
export function noteButtonText(order: Order): string {
  return (order.orvix?.note ?? '') !== '' ? EDIT_NOTE_TEXT : ADD_NOTE_TEXT;
}

export interface OrvixOrderPanelProps {
  order: Order;
  totals: Totals | null;
  busy: boolean;
  ready: boolean;
  error: string | null;
  onExpand(): void;
  onQuantity(productId: string, delta: 1 | -1): void;
  onRemove(productId: string): void;
  onNote(): void;
  onCancel(): void;
  onCheckout(): void;
  onRetry(): void;
}

/**
 * The customer's order beside the menu (or docked under it): its lines, note, total and way to pay.
 * Kept while its own facts stay, so typing in the menu's search does not redraw it.
 */
export const OrvixOrderPanel = memo(function OrvixOrderPanel(props: OrvixOrderPanelProps) {
  const { order, totals, busy, ready, error } = props;
  const count = itemCount(order);
  const label = fulfillmentLabel(order);
  const note = order.orvix?.note ?? '';
  return (
    <aside className="orvix-order-panel" aria-label={ORDER_TITLE}>
      <div className="orvix-order-heading">
        <ShoppingBag aria-hidden="true" {...HEADING_ICON} />
        <div>
          <h2>{ORDER_TITLE}</h2>
          <p>
            {productCountText(count)}
            {label !== '' ? (
              <span className="orvix-order-fulfillment">
                {FULFILLMENT_SEPARATOR}
                {label}
              </span>
            ) : null}
          </p>
        </div>
        <button type="button" className="orvix-expand-order" disabled={count === 0} onClick={props.onExpand}>
          {VIEW_ORDER_TEXT}
          <ChevronUp aria-hidden="true" />
        </button>
      </div>
      <div className="orvix-order-detail">
        {count > 0 ? (
          <>
            <OrderLineList order={order} busy={busy} onQuantity={props.onQuantity} onRemove={props.onRemove} />
            <button type="button" className="orvix-note-button" disabled={busy} onClick={props.onNote}>
              <Pencil aria-hidden="true" />
              {noteButtonText(order)}
            </button>
            {note !== '' ? <p className="orvix-order-note">{note}</p> : null}
          </>
        ) : (
          <div className="orvix-empty-order">
            <ShoppingBag aria-hidden="true" {...EMPTY_ICON} />
            <h3>{EMPTY_ORDER_TITLE}</h3>
            <p>{EMPTY_ORDER_TEXT}</p>
          </div>
        )}
      </div>
      <div className="orvix-order-bottom">
        {error !== null ? (
          <div className="orvix-pricing-error" role="alert">
            <span>{PRICING_ERROR_TEXT}</span>
            <button type="button" className="orvix-text-button" disabled={busy} onClick={props.onRetry}>
              {RETRY_TEXT}
            </button>
          </div>
        ) : null}
        <div className="orvix-total-row" aria-live="polite" aria-atomic="true">
          <span>{TOTAL_TEXT}</span>
          <strong>{totals ? formatMoney(totals.totalCents) : CALCULATING_TEXT}</strong>
        </div>
        <p className="orvix-currency">
          {CURRENCY_PREFIX}
          {totals ? TAXES_INCLUDED_TEXT : UPDATING_ORDER_TEXT}
        </p>
        <button
          type="button"
          className="orvix-primary orvix-pay-button"
          disabled={count === 0 || busy || !ready || totals === null}
          onClick={props.onCheckout}
        >
          {CONTINUE_TO_PAY_TEXT}
          <ArrowRight aria-hidden="true" />
        </button>
        {count > 0 ? (
          <button type="button" className="orvix-cancel-button" disabled={busy} onClick={props.onCancel}>
            {CANCEL_ORDER_TEXT}
          </button>
        ) : null}
      </div>
      <SuiteFooter className="orvix-dock-suite" />
    </aside>
  );
});
