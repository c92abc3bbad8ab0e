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
  printAreaDots,
  type PaperSettings,
  type PaperWidthClass,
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
export type { PrinterBridge } from './printerBridge';
export { shellPrinterBridge } from './shellPrinterBridge';
export * from './printerRecords';
export {
  dispatchThermalTicket,
  printNetworkTicket,
  printWindowsQueueTicket,
  printSerialTicket,
  printUsbTicket,
  listInstalledPrinters,
  listSerialPorts,
  listUsbPrinters,
  openBluetoothSettings,
  NOT_NETWORK_MODE_MESSAGE,
  NETWORK_NEEDS_DESKTOP_MESSAGE,
  DEVICES_NEED_DESKTOP_MESSAGE,
  USB_NEEDS_DESKTOP_MESSAGE,
  PRINT_QUEUE_MESSAGE,
  SERIAL_PORT_LISTED_MESSAGE,
  SERIAL_BAUD_MESSAGE,
  SEVEN_BIT_MESSAGE,
  INVALID_THERMAL_TICKET_MESSAGE,
  INVALID_DEVICE_LIST_MESSAGE,
  INVALID_PRINT_REPLY_MESSAGE,
} from './printerDispatch';
export {
  printerSettingsStore,
  createPrinterSettingsStore,
  PRINTER_STORAGE_KEY,
  PRINTER_SAVE_MESSAGE,
  PRINTER_READ_MESSAGE,
  type PrinterSettingsState,
  type RecordedDispatch,
} from './printerSettingsStore';
export {
  buildCounterTicket,
  counterTicketInputSchema,
  COUNTER_COPY_LINES,
  COUNTER_TOTALS_MESSAGE,
  INVALID_COPY_MESSAGE,
  type CounterCopy,
  type CounterTicketInput,
} from './counterTicket';
export { buildSaleNoteTicket } from './saleNoteTicket';
export { buildTestTicket } from './testTicket';
export * from './deliveryClaims';
export * from './deliveryStatusStore';
export { enqueueThermalPrint, queueThermalTicket } from './printQueue';
export * from './receiptDelivery';
export { normalizeImageDataUrl, imageDataUrlBytes } from './imageDataUrl';
export { embeddedLogoDataUrl, defaultReceiptColors, EMBEDDED_LOGO_SIZE, type EmbeddedLogo } from './embeddedLogos';
export * from './receiptScope';
export type { ReceiptDeliveryContext } from './deliveryContext';
export {
  receiptDeliveryContext,
  counterDeliveryContext,
  pageDeliveryContextDeps,
  RECEIPT_WORKSPACE_CHANGED_MESSAGE,
  COUNTER_WORKSPACE_CHANGED_MESSAGE,
  COUNTER_SCOPE_CHANGED_MESSAGE,
  COUNTER_COMPLETED_MESSAGE,
  type DeliveryContextDeps,
} from './deliveryContexts';
export {
  buildReceiptDocument,
  remissionDataFromSale,
  checkPdfBase64,
  cleanDocumentFileName,
  cleanDocumentTitle,
  CONNECT_RECEIPT_SCOPE_MESSAGE,
  ORDER_MISMATCH_MESSAGE,
  LIVE_SALE_PDF_MESSAGE,
  INCONSISTENT_AMOUNTS_MESSAGE,
  LINE_MISMATCH_MESSAGE,
  INVALID_PDF_MESSAGE,
  NOT_A_PDF_MESSAGE,
  type ReceiptDocument,
  type ReceiptDocumentClient,
} from './receiptDocument';
export type { RemissionData } from './receiptRenderer';
export { loadReceiptRenderer } from './receiptRendererChunk';
export {
  resolveReceiptBranding,
  cleanBrandingText,
  BRANDING_UNAVAILABLE_MESSAGE,
  BRANDING_LOGO_PATH,
  MAX_BRANDING_NAME_LENGTH,
  MAX_BRANDING_ADDRESS_LENGTH,
  type ReceiptBranding,
  type BrandingClient,
} from './receiptBranding';
export {
  fitLogoSize,
  thresholdLogoPixels,
  rasterizeLogo,
  maxLogoWidthDots,
  LOGO_TOO_LARGE_MESSAGE,
  LOGO_RASTER_DIMENSIONS_MESSAGE,
  LOGO_LOAD_TIMEOUT_MS,
} from './logoImage';
export { serialLineTimeMs, leavesWithinSerialWindow, SERIAL_WRITE_WINDOW_MS } from './serialWindow';
export { prepareSaleNoteTicket } from './prepareSaleNote';
export { SALE_SCOPE_REQUIRED_MESSAGE, ORDER_SCOPE_REQUIRED_MESSAGE } from './brandedTicket';
// The counter ticket's preparation stays in its own chunk: only its loader and types are named here.
export { loadCounterReceipt } from './counterReceiptChunk';
export type { prepareCounterThermalTicket } from './counterReceipt';
export {
  openPrinterForm,
  choosePaper,
  chosenPaperWidth,
  candidateConfiguration,
  checkPrinterForm,
  firstIssueHint,
  paperPlaceholders,
  parseDecimalText,
  PAPER_WIDTH_HINT,
  PRINTABLE_WIDTH_HINT,
  COLUMNS_HINT,
  PORT_HINT,
  CODE_PAGE_INDEX_HINT,
  type PrinterForm,
  type PrinterFormTexts,
  type PrinterFormCheck,
  type PaperChoice,
} from './printerSettingsForm';
