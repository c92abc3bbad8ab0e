import { formatMoment } from '../domain';
import { PrintingError } from './errors';

export const INVALID_TICKET_AMOUNT_MESSAGE = 'El ticket contiene un importe no válido';
export const INVALID_TICKET_DATE_MESSAGE = 'El ticket contiene una fecha no válida';
export const MAX_TICKET_AMOUNT_CENTS = 1_000_000_000_000;

const DIGIT_GROUP = /\B(?=(\d{3})+(?!\d))/g;

/** Cents as the ticket writes money: 123456 -> "$1,234.56", -5 -> "-$0.05". */
export function formatTicketMoney(cents: number): string {
  if (!Number.isSafeInteger(cents) || Math.abs(cents) > MAX_TICKET_AMOUNT_CENTS) {
    throw new PrintingError(INVALID_TICKET_AMOUNT_MESSAGE);
  }
  const magnitude = Math.abs(cents);
  const units = String(Math.floor(magnitude / 100)).replace(DIGIT_GROUP, ',');
  const fraction = String(magnitude % 100).padStart(2, '0');
  return `${cents < 0 ? '-' : ''}$${units}.${fraction}`;
}

/** A date as the short es-MX date and time on the shop's clock (its settings' time zone), as the screens show it. */
export function formatTicketDate(value: string | number | Date, timeZone: string | undefined): string {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) throw new PrintingError(INVALID_TICKET_DATE_MESSAGE);
  return formatMoment(date, timeZone, 'short');
}
