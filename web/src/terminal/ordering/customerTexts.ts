import {
  errorMessage,
  FULFILLMENT_TEXT,
  LINE_LIMIT_TEXT,
  ORVIX_LINE_GONE_TEXT,
  ORVIX_NOTE_LENGTH_TEXT,
  ORVIX_ORDER_CHANGED_TEXT,
  PRODUCT_UNAVAILABLE_TEXT,
  QUANTITY_CHANGE_TEXT,
  QUANTITY_TEXT,
} from '../../workspace';
import { COLLECT_TICKET_TEXT, COUNTER_TICKET_HELP_TEXT, PREPARING_TICKET_TEXT, SALE_TICKET_HELP_TEXT } from '../checkout';

export const SAVE_FAILED_TEXT = 'No se pudo guardar tu pedido. Inténtalo de nuevo.';
export const CANCELED_ANNOUNCEMENT = 'Pedido cancelado. Puedes empezar uno nuevo.';
export const READY_ANNOUNCEMENT = 'Listo para un nuevo pedido.';

/**
 * The sentences the ordering screen's alert, announcements and result notices may give a customer: its own,
 * and the order rules a customer's own action can break (a tap on a screen its order has just left included).
 * A staff sentence, or the store's or the engine's text, is never one of them: those belong on the staff screen.
 */
export const CUSTOMER_TEXTS: readonly string[] = [
  SAVE_FAILED_TEXT,
  CANCELED_ANNOUNCEMENT,
  READY_ANNOUNCEMENT,
  PREPARING_TICKET_TEXT,
  COLLECT_TICKET_TEXT,
  COUNTER_TICKET_HELP_TEXT,
  SALE_TICKET_HELP_TEXT,
  LINE_LIMIT_TEXT,
  QUANTITY_TEXT,
  PRODUCT_UNAVAILABLE_TEXT,
  ORVIX_LINE_GONE_TEXT,
  QUANTITY_CHANGE_TEXT,
  ORVIX_ORDER_CHANGED_TEXT,
  FULFILLMENT_TEXT,
  ORVIX_NOTE_LENGTH_TEXT,
];

/** What the ordering screen's alert tells a customer of a failed action: its text when it is theirs, else the screen's own. */
export function customerFailureText(failure: unknown): string {
  const text = errorMessage(failure);
  return CUSTOMER_TEXTS.includes(text) ? text : SAVE_FAILED_TEXT;
}
