import {
  LINE_LIMIT_TEXT,
  ORVIX_LINE_GONE_TEXT,
  PRODUCT_UNAVAILABLE_TEXT,
  QUANTITY_CHANGE_TEXT,
  QUANTITY_TEXT,
} from '../../workspace';
import { COLLECT_TICKET_TEXT, COUNTER_TICKET_HELP_TEXT, PREPARING_TICKET_TEXT, SALE_TICKET_HELP_TEXT } from '../checkout';
import { CANCELED_ANNOUNCEMENT, READY_ANNOUNCEMENT, SAVE_FAILED_TEXT } from './OrvixOrderingScreen';

/**
 * The sentences the ordering screen's alert, announcements and result notices may give a customer: its own,
 * and the order rules a customer's own action can break. A staff sentence, or the store's or the engine's
 * text, is never one of them: those belong on the staff screen.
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
];
