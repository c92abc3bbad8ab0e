import {
  balanceDueCents,
  formatTaxRate,
  paidCents,
  paymentHistory,
  paymentMethodLabels,
  saleStatusLabels,
  type Sale,
} from '../domain';
import { ThermalTicketBuilder, type ThermalTicket } from './thermalTicketBuilder';
import { formatTicketDate, formatTicketMoney } from './ticketFormat';
import { parseTicketOptions } from './ticketOptions';

function taxRows(builder: ThermalTicketBuilder, sale: Sale): void {
  const summary = sale.totals.fiscal?.taxSummary ?? [];
  if (summary.length === 0) {
    builder.row('Impuestos', formatTicketMoney(sale.totals.taxCents));
    return;
  }
  for (const tax of summary) {
    const label = `${tax.name || tax.code} ${formatTaxRate(tax.rate)}${tax.inclusive ? ' (incl.)' : ''}`;
    builder.row(label, formatTicketMoney(tax.amount));
  }
}

function paymentRows(builder: ThermalTicketBuilder, sale: Sale): void {
  const payments = paymentHistory(sale).filter((payment) => payment.amountCents > 0);
  if (payments.length === 0) return;
  builder.divider().line('Pagos');
  for (const payment of payments) {
    builder.row(paymentMethodLabels[payment.method], formatTicketMoney(payment.amountCents));
    if (payment.reference) builder.line(`Referencia: ${payment.reference}`);
    if (payment.method === 'cash') {
      builder.row('Recibido', formatTicketMoney(payment.receivedCents));
      builder.row('Cambio', formatTicketMoney(payment.receivedCents - payment.amountCents));
    }
  }
}

/** The note of a sale, paid or not; the sale is printed as given. */
export function buildSaleNoteTicket(sale: Sale, options: unknown): ThermalTicket {
  const ticketOptions = parseTicketOptions(options);
  const { order, totals } = sale;
  const fiscal = totals.fiscal !== undefined;
  const builder = new ThermalTicketBuilder(ticketOptions, sale.mode === 'demo');

  if (ticketOptions.logoRaster !== undefined) builder.logo(ticketOptions.logoRaster);
  builder.bold(true).center(ticketOptions.businessName).bold(false);
  builder.center(ticketOptions.branchName || order.scope.branchName);
  if (ticketOptions.branchAddress) builder.center(ticketOptions.branchAddress);
  builder.line();
  builder.bold(true).center('NOTA DE VENTA').bold(false);
  builder.divider();
  builder.row('Orden', sale.remoteNumber || String(order.number));
  builder.row('Fecha', formatTicketDate(order.saleDate || sale.createdAt, ticketOptions.timeZone));
  if (ticketOptions.operatorName) builder.row('Cajero', ticketOptions.operatorName);
  builder.row('Caja', order.scope.registerName);
  if (order.customer.name) builder.row('Cliente', order.customer.name);
  if (sale.status !== 'paid') builder.row('Estado', saleStatusLabels[sale.status]);
  builder.divider();
  order.lines.forEach((line, index) => {
    const { product, quantity } = line;
    builder.bold(true).line(product.name).bold(false);
    if (product.sku) builder.line(`SKU: ${product.sku}`);
    builder.row(
      `${quantity} x ${formatTicketMoney(product.priceCents)}`,
      formatTicketMoney(quantity * product.priceCents),
    );
    if (line.responsibleName) builder.line(`Responsable: ${line.responsibleName}`);
    if (line.scheduledAt) builder.line(`Cita: ${formatTicketDate(line.scheduledAt, ticketOptions.timeZone)}`);
    if (index < order.lines.length - 1) builder.line();
  });
  builder.divider();
  builder.row(fiscal ? 'Base neta' : 'Subtotal', formatTicketMoney(totals.subtotalCents));
  if (totals.discountCents !== 0) {
    const discount = formatTicketMoney(totals.discountCents);
    builder.row(fiscal ? 'Descuento aplicado' : 'Descuento', fiscal ? discount : `-${discount}`);
  }
  taxRows(builder, sale);
  builder.divider();
  builder.bold(true).row('TOTAL', formatTicketMoney(totals.totalCents)).bold(false);
  paymentRows(builder, sale);
  builder.divider();
  builder.row('Pagado acumulado', formatTicketMoney(paidCents(sale)));
  builder.bold(true).row('SALDO PENDIENTE', formatTicketMoney(balanceDueCents(sale))).bold(false);
  if (order.note) builder.divider().line(`Nota: ${order.note}`);
  if (sale.status === 'cancelled') {
    builder.line('ORDEN CANCELADA');
    builder.line(sale.cancellationReason);
    builder.line('Los pagos se conservan. No representa devolución bancaria.');
  }
  if (sale.mode === 'demo') builder.line('No se realizó ningún cargo bancario.');
  return builder.finish(sale.mode);
}
