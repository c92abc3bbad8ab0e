import { paperWidthMm } from './paperGeometry';
import { ThermalTicketBuilder, type ThermalTicket } from './thermalTicketBuilder';
import { formatTicketMoney } from './ticketFormat';
import { parseTicketOptions } from './ticketOptions';

const TEST_TOTAL_CENTS = 123_456;

/** A demonstration ticket that shows the paper, the columns and the code page at work. */
export function buildTestTicket(options: unknown): ThermalTicket {
  const ticketOptions = parseTicketOptions(options);
  const builder = new ThermalTicketBuilder(ticketOptions);
  builder.header('PRUEBA DE IMPRESIÓN');
  builder.line(`Papel ${paperWidthMm(ticketOptions)} mm · ${builder.columns} columnas`);
  builder.line(`Página de caracteres: ${ticketOptions.codePage.toUpperCase()}`);
  builder.line('Español: á é í ó ú ü ñ Ñ ¿ ¡');
  builder.row('Total de prueba', formatTicketMoney(TEST_TOTAL_CENTS));
  builder.line('No representa una venta ni un cobro.');
  return builder.finish();
}
