// Receipt printing: printer configuration and dispatch, the ESC/POS builder and the ticket layouts.
export { PrintingError } from './errors';
export { encodeTicketText, type TicketCodePage } from './codePages';
export { normalizeTicketText, wrapTicketText, INVALID_TICKET_WIDTH_MESSAGE } from './ticketText';
export {
  formatTicketMoney,
  formatTicketDate,
  INVALID_TICKET_AMOUNT_MESSAGE,
  INVALID_TICKET_DATE_MESSAGE,
} from './ticketFormat';
export { logoRasterCommand, logoRasterSchema, type LogoRaster, LOGO_DIMENSIONS_MESSAGE } from './logoRaster';
export {
  PAPER_WIDTHS_MM,
  choosePaperWidth,
  paperWidthMm,
  printableWidthMm,
  ticketColumns,
  type PaperSettings,
} from './paperGeometry';
export * from './printerConfiguration';
export * from './ticketOptions';
export {
  ThermalTicketBuilder,
  type ThermalTicket,
  CLOSING_LINES,
  MAKER_WEB_DOMAIN,
  SLOGAN,
  TICKET_TOO_LARGE_MESSAGE,
} from './thermalTicketBuilder';
