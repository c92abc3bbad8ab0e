import { z } from 'zod';
import {
  orderSchema,
  parseRecord,
  PUBLIC_CUSTOMER_ID,
  sumCents,
  totalsSchema,
  workspaceModeSchema,
  type Order,
  type Totals,
} from '../domain';
import { PrintingError } from './errors';
import { ThermalTicketBuilder, type ThermalTicket } from './thermalTicketBuilder';
import { formatTicketDate, formatTicketMoney } from './ticketFormat';
import { parseTicketOptions } from './ticketOptions';

export const COUNTER_TOTALS_MESSAGE = 'El pedido pendiente no corresponde a sus importes guardados.';
export const INVALID_COPY_MESSAGE = 'La copia del pedido no es válida.';
export const MAX_REFERENCE_LENGTH = 80;

export const COUNTER_COPY_LINES = Object.freeze({
  customer: 'Copia para el cliente',
  business: 'Copia para el negocio',
});
export type CounterCopy = keyof typeof COUNTER_COPY_LINES;

const SERVICE_LINES: Readonly<Record<string, string>> = { 'dine-in': 'Comer aquí', takeaway: 'Para llevar' };
// C0 controls, DEL and C1 controls: none belongs in a line the counter ticket prints.
const C0_C1_OR_DEL = /[\u0000-\u001f\u007f-\u009f]/;

/** The order still matches the totals it was sent to the counter with. */
function isConsistent(order: Order, totals: Totals): boolean {
  const { orvix } = order;
  if (orvix?.submittedAt === undefined || orvix.remoteHandoff?.status === 'completed') return false;
  if (order.customer.id !== PUBLIC_CUSTOMER_ID || order.lines.length === 0 || order.quoteMode) return false;
  if (totals.lines.length !== order.lines.length) return false;
  try {
    const sum = (pick: (line: Totals['lines'][number]) => number) => sumCents(totals.lines.map(pick));
    if (sum((line) => line.totalCents) !== totals.totalCents) return false;
    if (sum((line) => line.subtotalCents) !== totals.subtotalCents) return false;
    if (sum((line) => line.taxCents) !== totals.taxCents) return false;
  } catch {
    return false;
  }
  if (totals.subtotalCents + totals.taxCents !== totals.totalCents) return false;
  return order.lines.every((line, index) => {
    const entry = totals.lines[index]!;
    return entry.productId === line.product.id && entry.subtotalCents + entry.taxCents === entry.totalCents;
  });
}

export const counterTicketInputSchema = z
  .strictObject({
    mode: workspaceModeSchema,
    order: orderSchema,
    totals: totalsSchema,
    reference: z
      .string()
      .trim()
      .min(1)
      .max(MAX_REFERENCE_LENGTH)
      .refine((text) => !C0_C1_OR_DEL.test(text)),
  })
  .refine((input) => isConsistent(input.order, input.totals), { message: COUNTER_TOTALS_MESSAGE });
export type CounterTicketInput = z.output<typeof counterTicketInputSchema>;

function unitsText(quantity: number): string {
  return `${quantity} ${quantity === 1 ? 'unidad' : 'unidades'}`;
}

/** One copy of the ticket of an order sent to be paid at the counter. */
export function buildCounterTicket(input: unknown, options: unknown, copy: CounterCopy): ThermalTicket {
  const { mode, order, totals, reference } = parseRecord(counterTicketInputSchema, input);
  const ticketOptions = parseTicketOptions(options);
  if (!Object.hasOwn(COUNTER_COPY_LINES, copy)) throw new PrintingError(INVALID_COPY_MESSAGE);
  const orvix = order.orvix!;
  const builder = new ThermalTicketBuilder(ticketOptions, mode === 'demo');

  if (ticketOptions.logoRaster !== undefined) builder.logo(ticketOptions.logoRaster);
  builder.bold(true).center(ticketOptions.businessName).bold(false);
  builder.center(ticketOptions.branchName || order.scope.branchName);
  if (ticketOptions.branchAddress) builder.center(ticketOptions.branchAddress);
  builder.divider();
  builder.bold(true).center(`PEDIDO #${reference}`).center('PENDIENTE DE PAGO').bold(false);
  builder.center(COUNTER_COPY_LINES[copy]);
  builder.row('Fecha', formatTicketDate(orvix.submittedAt!, ticketOptions.timeZone));
  builder.row('Caja', order.scope.registerName);
  const service = SERVICE_LINES[orvix.fulfillment];
  if (service !== undefined) builder.row('Servicio', service);
  builder.divider();
  order.lines.forEach((line, index) => {
    builder.bold(true).line(line.product.name).bold(false);
    builder.row(unitsText(line.quantity), formatTicketMoney(totals.lines[index]!.totalCents));
  });
  builder.divider();
  builder.row('Base neta', formatTicketMoney(totals.subtotalCents));
  builder.row('Impuestos', formatTicketMoney(totals.taxCents));
  builder.bold(true).row('TOTAL POR PAGAR', formatTicketMoney(totals.totalCents)).bold(false);
  if (orvix.note.trim() !== '') builder.divider().line(`Nota: ${orvix.note}`);
  builder.divider();
  builder.center('Presenta este pedido en caja para pagar.').center('Este documento no acredita un pago.');
  return builder.finish(mode, true);
}
