import ReceiptPrinterEncoder from '@point-of-sale/receipt-printer-encoder';
import { bench, describe } from 'vitest';
import { benchOptions } from '../benchOptions';
import { PRODUCT_BANNER, ThermalTicketBuilder } from './thermalTicketBuilder';
import { formatTicketMoney } from './ticketFormat';
import { parseTicketOptions } from './ticketOptions';

const ROW_COUNT = 30;
const TITLE = 'NOTA DE VENTA';
const CLOSING = 'NO ES CFDI';
const options = benchOptions();

// 80 mm paper, cp858, feed and full cut: the page's defaults.
const ticketOptions = parseTicketOptions({ businessName: 'Café La Esquina' });
const NAMES = ['Café americano', 'Pan de elote', 'Jugo de naranja', 'Té chai con leche de almendra', 'Molletes'];
const items = Array.from({ length: ROW_COUNT }, (_, i) => ({
  label: `${1 + (i % 4)} x ${NAMES[i % NAMES.length]!}`,
  amount: formatTicketMoney((1 + (i % 4)) * (2500 + 175 * i)),
}));
const totals = [
  ['Base neta', formatTicketMoney(1_234_567)],
  ['Impuesto incluido 16% (incl.)', formatTicketMoney(197_531)],
] as const;
const total = formatTicketMoney(1_432_098);

function pageTicket(): Uint8Array {
  const builder = new ThermalTicketBuilder(ticketOptions, false).header(TITLE);
  for (const item of items) builder.row(item.label, item.amount);
  builder.divider();
  for (const [label, amount] of totals) builder.row(label, amount);
  builder.bold(true).row('TOTAL', total).bold(false);
  return builder.finish('live').data;
}

const COLUMNS = [
  { width: 36, align: 'left' as const },
  { width: 11, align: 'right' as const },
];

function referenceTicket(): Uint8Array {
  const encoder = new ReceiptPrinterEncoder({ columns: 48, language: 'esc-pos', codepageMapping: 'epson', feedBeforeCut: ticketOptions.feedLines });
  encoder.initialize().codepage('cp858').align('center').line(PRODUCT_BANNER).line(ticketOptions.businessName).line(TITLE).align('left').rule();
  encoder.table(COLUMNS, items.map((item) => [item.label, item.amount]));
  encoder.rule().table(COLUMNS, totals.map(([label, amount]) => [label, amount]));
  encoder.bold(true).table(COLUMNS, [['TOTAL', total]]).bold(false);
  encoder.rule().align('center').line(CLOSING).line(ticketOptions.footer);
  return encoder.cut('full').encode();
}

describe(`ticket of ${ROW_COUNT} rows`, () => {
  bench('ThermalTicketBuilder', () => void pageTicket(), options);
  bench('reference: @point-of-sale/receipt-printer-encoder', () => void referenceTicket(), options);
});
