// The service calls' own texts, limits and reply schemas; the calls themselves are methods of ServiceClient.
export { POS_API, LIST_PAGE_SIZE, CRM_CUSTOMERS_PATH } from './common';
export {
  INVERTED_RANGE_MESSAGE,
  OVERVIEW_SCOPE_MESSAGE,
  MAX_REPORT_PAGE,
  MAX_REPORT_QUERY_LENGTH,
  REPORT_STATUSES,
  REPORT_PAYMENT_METHODS,
  creditPaymentReplySchema,
  sessionSalesSchema,
  dayRangeSchema,
  salesReportFilterSchema,
  salesOverviewSchema,
  salesReportPageSchema,
  type SentDocumentKind,
  type DayRange,
  type SalesReportFilter,
  type SalesReportFilterInput,
  type SalesOverview,
  type SalesReportPage,
} from './sales';
export {
  MAX_QUOTE_VALIDITY_DAYS,
  quoteLineSchema,
  createQuoteBodySchema,
  updateQuoteBodySchema,
  createdQuoteReplySchema,
  quoteDetailReplySchema,
  acceptedQuoteReplySchema,
  quoteSettingsSchema,
  quoteFilterSchema,
  type QuoteSettings,
} from './quotes';
export {
  OTHER_CUSTOMER_DETAIL_MESSAGE,
  OTHER_CUSTOMER_STATEMENT_MESSAGE,
  IDEMPOTENCY_KEY_HEADER,
  COMMERCIAL_PAGE_SIZE,
  CUSTOMER_DETAIL_PAGE_SIZE,
  newCustomerSchema,
  customerRecordSchema,
  responsiblesSchema,
  type Responsibles,
} from './customers';
export {
  SELECT_REGISTER_MESSAGE,
  SELECT_BRANCH_REGISTER_MESSAGE,
  MOVEMENT_REASON_REQUIRED_MESSAGE,
  DEFAULT_HISTORY_LIMIT,
  MAX_HISTORY_LIMIT,
  MIN_REASON_LENGTH,
  MAX_MOVEMENT_REASON_LENGTH,
  MOVEMENT_TYPES,
  movementBodySchema,
  denominationItemSchema,
  cashControlSettingsSchema,
  type MovementType,
  type DenominationItem,
} from './registerSessions';
export {
  DEFAULT_APPROVALS_SCOPE,
  onboardingUpdateSchema,
  approvalRequestSchema,
  approvalOutcomeSchema,
  type ApprovalOutcome,
} from './configuration';
export { FISCAL_PAGE_SIZE, taxQuoteRequestSchema, taxQuoteReplySchema, taxCategorySchema, type TaxQuoteReply, type TaxCategory } from './taxes';
export { terminalRecoveryRequestSchema } from './cardTerminals';
export {
  CATALOG_TOO_LARGE_MESSAGE,
  CATALOG_ADMINISTRATOR_MESSAGE,
  MAX_PRODUCTS_PAGE_SIZE,
  MAX_CATALOG_PAGES,
  CLASSIFICATION_PAGE_SIZE,
} from './catalog';
export {
  CONFIGURATION_ROUTE_MESSAGE,
  SUPPORT_ROUTE_MESSAGE,
  ADMINISTRATION_ROUTE_MESSAGE,
  ADMINISTRATION_ROLE_MESSAGE,
  INVOICE_ROUTE_MESSAGE,
  INVOICE_ROLE_MESSAGE,
} from './gatedRequests';
export {
  CATALOG_WRITE_UNCONFIRMED_MESSAGE,
  CATALOG_CHANGE_UNCONFIRMED_MESSAGE,
  PARENT_CHANGE_MESSAGE,
  RECORD_UNCONFIRMED_MESSAGE,
  PENDING_WRITE_CHANGED_MESSAGE,
  CHOOSE_RECORD_MESSAGE,
  CANDIDATES_OUT_OF_RANGE_MESSAGE,
  WRITE_TOOK_EFFECT_MESSAGE,
} from './catalogWrites';
export { TAX_BATCH_UNCERTAIN_MESSAGE, productInputSchema } from './productWrites';
export { STOCK_ROLE_MESSAGE, STOCK_UNVERIFIED_MESSAGE, STOCK_READ_UNCONFIRMED_MESSAGE } from './stockMovements';
export { INVALID_IMAGE_REPLY_MESSAGE, INVALID_RECEIPT_REPLY_MESSAGE, uploadedImageUrl, type UploadTransports, type UploadedImage } from './attachments';
export {
  MIGRATION_TARGET_MESSAGE,
  ELIGIBILITY_TARGET_MESSAGE,
  IMPORTED_RECORDS_REGISTER_MESSAGE,
  CLAIM_REGISTER_MESSAGE,
  ARCHIVE_REGISTER_MESSAGE,
  HAND_OVER_PATHS,
  IMPORTED_RECORDS_PAGE_SIZE,
} from './handOver';
