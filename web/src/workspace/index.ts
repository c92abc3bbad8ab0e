// Sales workspace: the controller that owns the snapshot and the contracts it works through.
export {
  Workspace,
  COUNTER_CUSTOMER_TEXT,
  VERIFY_PREPARATION_TEXT,
  KEEP_FOR_REVIEW_TEXT,
  COUNTER_SESSION_CHANGED_TEXT,
  type RecordSweep,
} from './workspace';
export {
  askedTransactions,
  NOT_READY_TEXT,
  type WorkspaceState,
  type WorkspaceChange,
  type TransactionOptions,
  type TransactionResult,
} from './transaction';
export type { WorkspaceRepository } from './workspaceRepository';
export {
  ORDER_OPERATION_BUSY_TEXT,
  type LiveWorkspaceAdapter,
  type CheckoutPreview,
  type CheckoutConfirmation,
  type LiveCheckout,
  type CashCommand,
  type LiveCashState,
  type TaxBatchResult,
  type ApprovalState,
  type LiveCatalog,
  type LiveRefresh,
  type LiveWorkspaceState,
  type LiveWorkspaceData,
  type SaveProductOptions,
} from './liveWorkspaceAdapter';
export { orvixRecoveryRecordSchema, type OrvixRecoveryRecord } from './orvixRecoveryRecord';
export { assertOrvixContext, RECONNECT_FOR_ORVIX_TEXT } from './orvixContext';
export { assertCartMutable, CLAIMED_HANDOFF_TEXT, SUBMITTED_HANDOFF_TEXT } from './cartMutable';
export { errorMessage } from './errorMessage';
// The operations the controller runs inside its transactions: catalogue and stock.
export {
  catalogProducts,
  catalogProduct,
  catalogWithAvailableStock,
  availableStock,
  isStockTracked,
  allowsOutOfStock,
} from './catalogView';
export { CatalogError, isDefiniteRefusal, CATALOG_WRITE_UNCERTAIN } from './catalogErrors';
export { systemClock, type CatalogClock } from './catalogAudit';
export { adjustmentOf, withAdjustment, withoutAdjustment, type StockAdjustments } from './stockAdjustments';
export { weightedAverageCostCents } from './stockCost';
export {
  stockMovementRequestSchema,
  UNIT_COST_ONLY_FOR_ENTRIES_MESSAGE,
  type StockMovementRequest,
  type StockMovementRequestInput,
} from './stockMovementRequest';
export {
  applyStockMovement,
  LIVE_STOCK_MESSAGE,
  MOVEMENT_PERMISSION_MESSAGE,
  MOVEMENT_IDENTITY_MESSAGE,
  UNTRACKED_PRODUCT_MESSAGE,
  INSUFFICIENT_STOCK_MESSAGE,
  STOCK_RANGE_MESSAGE,
  CURRENT_COST_MESSAGE,
  type StockMovementResult,
} from './stockMovement';
export { logisticsForService, PRODUCT_LOGISTICS, LOGISTICS_POSITIVE_SUFFIX } from './productLogistics';
export {
  upsertProduct,
  applyProductUpsert,
  parseCatalogProduct,
  productSaveFailure,
  productSaveOptionsSchema,
  QUICK_PRODUCT_NOT_CATALOG_MESSAGE,
  RECONNECT_SESSION_MESSAGE,
  CATALOG_MANAGER_MESSAGE,
  DUPLICATE_CODE_MESSAGE,
  STOCK_CHANGED_MESSAGE,
  NEGATIVE_NEW_STOCK_MESSAGE,
  PRODUCT_LOCAL_SAVE_FAILED,
  PRODUCT_LOCAL_SAVE_FAILED_MESSAGE,
  type CatalogTransact,
  type ProductSaveAdapter,
  type ProductSaveOptions,
  type ProductSaveProgress,
} from './productUpsert';
export {
  deleteProduct,
  applyProductDelete,
  productDeleteFailure,
  DELETE_ADMIN_MESSAGE,
  REFRESH_BEFORE_DELETE_MESSAGE,
  PRODUCT_GONE_MESSAGE,
  CATALOG_IN_USE,
  PRODUCT_IN_USE_MESSAGE,
  RECONNECT_TO_DELETE_MESSAGE,
  UNCONFIRMED_DELETE_MESSAGE,
  type ProductDeleteAdapter,
  type ProductDeleteRunner,
  type CatalogWriteState,
} from './productDelete';
export { readImageFile, IMAGE_FILE_RULE_MESSAGE, IMAGE_READ_FAILED_MESSAGE, IMAGE_NOT_COMPATIBLE_MESSAGE } from './readImageFile';
export { productPhotoSource, PRODUCT_PLACEHOLDER_IMAGE } from './productPhotoSource';
export { ProductThumbnail, NO_PHOTO_LABEL, type ProductThumbnailProps } from './ProductThumbnail';
// Snapshot validation, the demo workspace and its store.
export {
  validateSnapshot,
  validateSale,
  checkOrderSequence,
  ORVIX_IDENTITY_OUTSIDE_LIVE_MESSAGE,
  ORDER_SEQUENCE_MESSAGE,
  SALE_AMOUNTS_MESSAGE,
  SALE_REFERENCE_MESSAGE,
  SALE_MODE_MESSAGE,
  SALE_PAYMENT_MESSAGE,
  PAYMENT_HISTORY_MESSAGE,
} from './snapshotValidation';
export {
  demoSnapshot,
  demoProducts,
  demoCustomers,
  demoScopes,
  DEMO_ORDER_NUMBER,
  DEMO_OPENING_CASH_CENTS,
} from './demoSnapshot';
export { demoCatalogSource, DEMO_CATALOG_KEY, type DemoCatalogSource } from './demoCatalog';
export {
  DemoWorkspaceRepository,
  DEMO_STORAGE_KEY,
  NOT_DEMO_DATA_TEXT,
  DEMO_CANNOT_SAVE_OTHER_MODE_TEXT,
  INVALID_SESSION_REVISION_TEXT,
  DEMO_SESSION_CHANGED_TEXT,
  type DemoStorageKind,
} from './demoRepository';
export { editedAtEnds, grownAtEnds } from './listGrowth';
export {
  pruneSettledHistory,
  compactedOrder,
  AUDIT_KEEP_COUNT,
  AUDIT_KEEP_MS,
  SETTLED_KEEP_MS,
  SETTLED_KEEP_COUNT,
  SETTLED_PASS_MAX_WRITES,
  TOMBSTONE_KEEP_MS,
} from './settledHistory';
export { restoreLocalSnapshot, RESTORE_NEEDS_LOCAL_MESSAGE, type RestorableWorkspace } from './snapshotRestore';
// Order editing: line helpers, quick items, the cart's operations, held orders and customers.
export {
  addOneUnit,
  setLineQuantity,
  removeLine,
  setDiscount,
  assertLineQuantity,
  isLineQuantity,
  QUANTITY_TEXT,
  LINE_GONE_TEXT,
  LINE_LIMIT_TEXT,
  NO_MORE_UNITS_PREFIX,
} from './orderLines';
export {
  createQuickLine,
  isQuickProduct,
  assertQuickProduct,
  quickItemInputSchema,
  QUICK_NAME_TEXT,
  QUICK_PRICE_TEXT,
  QUICK_SEPARATE_TEXT,
  type QuickItemInput,
  type QuickLine,
  type QuickLineScope,
} from './quickLine';
export {
  checkedQuantity,
  currentTerminalOrder,
  PRODUCT_UNAVAILABLE_TEXT,
  QUICK_SCOPE_REQUIRED_TEXT,
  QUICK_SESSION_CHANGED_TEXT,
  NOTE_OR_DATE_TEXT,
  PRICE_TEXT,
  SERVICE_DATE_TEXT,
  QUOTE_MODE_LINES_TEXT,
  STOCK_OVERRIDE_FLAG_TEXT,
  STOCK_OVERRIDE_LINES_TEXT,
  LIVE_SCOPE_TEXT,
  SCOPE_LINES_TEXT,
  SCOPE_SHIFT_TEXT,
  type LineDetails,
} from './orderEditing';
export {
  samePreparedOrderOrClaim,
  PAUSE_EMPTY_TEXT,
  NOT_HELD_TEXT,
  OTHER_REGISTER_TEXT,
  PREPARED_NEEDS_LIVE_TEXT,
  PREPARED_SOLD_TEXT,
  PREPARED_CURRENT_CHANGED_TEXT,
  PREPARED_HELD_DIFFERS_TEXT,
} from './heldOrders';
export { PUBLIC_CUSTOMER_LOCKED_TEXT, CREDIT_ROLE_TEXT } from './customerUpsert';
export { cutText } from './textCut';
// Terminal orders: terminal mode, the customer's cart, the counter hand-off and recovery.
export {
  orvixNoteText,
  newTerminalOrder,
  updateTerminalDetails,
  isEditableTerminalOrder,
  isOrvixFulfillment,
  orvixPresentation,
  currentOrvixOrder,
  newOrvixOrder,
  withNewOrvixOrder,
  orderAfterSale,
  FULFILLMENT_TEXT,
  ORVIX_NOTE_LENGTH_TEXT,
  ORVIX_ORDER_GONE_TEXT,
  ORVIX_ORDER_CHANGED_TEXT,
  MAX_ORVIX_NOTE_LENGTH,
  type OrvixFulfillment,
} from './orvixOrder';
export {
  startOrvix,
  exitOrvix,
  configureOrvixPresentation,
  CONFIGURE_ORVIX_ROLE_TEXT,
  LEAVE_ORVIX_TO_CONFIGURE_TEXT,
} from './orvixMode';
export {
  setOrvixFulfillment,
  setOrvixNote,
  addOrvixProduct,
  adjustOrvixQuantity,
  removeOrvixProduct,
  ORVIX_LINE_GONE_TEXT,
  QUANTITY_CHANGE_TEXT,
} from './orvixCart';
export { cancelOrvixOrder, finishOrvixRecovery, RECOVERY_NEEDS_SERVICE_TEXT } from './orvixReplace';
export {
  submitOrvixToCounter,
  MAX_COUNTER_LINES,
  HANDOFF_UNCONFIRMED_TEXT,
  HANDOFF_OTHER_REGISTER_TEXT,
  EMPTY_HANDOFF_TEXT,
  COUNTER_LINE_LIMIT_TEXT,
  RECONNECT_FOR_COUNTER_TEXT,
  PREVIEW_FOR_COUNTER_TEXT,
  COUNTER_UNCONFIRMED_TEXT,
} from './orvixCounter';
// Sales: completion, balance payments and cancellation.
export { CARD_PAYMENT_METHODS, isCardPaymentMethod } from './cardMethods';
export {
  requiredShift,
  assertMethodsAvailable,
  saleStatusOf,
  SHIFT_REQUIRED_TEXT,
  METHOD_DISABLED_TEXT,
  CREDIT_DISABLED_TEXT,
  COD_DISABLED_TEXT,
} from './saleRules';
export {
  createSale,
  saleKeyOf,
  SALE_CREATED,
  LOCAL_OWN_AMOUNTS_TEXT,
  SALE_KEY_REUSED_TEXT,
  ORDER_CHANGED_TEXT,
  EMPTY_ORDER_TEXT,
  DUPLICATE_PRODUCTS_TEXT,
  REUSE_NEEDS_LIVE_TEXT,
  INSUFFICIENT_STOCK_PREFIX,
  AVAILABLE_INFIX,
  LOCAL_NO_CONFIRMATION_TEXT,
  RECOVER_FROM_COUNTER_TEXT,
  QUOTE_BEFORE_CHARGE_TEXT,
  CONFIRM_FISCAL_TEXT,
  SERVICE_RESULT_DIFFERS_TEXT,
  RECONNECT_QUOLVANE_SESSION_TEXT,
  OPEN_SHIFT_TEXT,
  RECONNECT_REGISTER_TEXT,
  CLOSE_IN_REVIEW_TEXT,
  PREVIEW_NEEDS_SESSION_TEXT,
  SIMULATION_DEMO_ONLY_TEXT,
} from './saleCompletion';
export {
  applyBalancePayment,
  SALE_NOT_FOUND_TEXT,
  OPERATION_KEY_TEXT,
  NO_AMOUNT_TEXT,
  BALANCE_KEY_REUSED_TEXT,
  CANCELLED_NO_PAYMENTS_TEXT,
  ABOVE_BALANCE_TEXT,
  CONFIRM_BALANCE_TEXT,
} from './balancePayment';
export { cancelSaleRecord, CANCEL_REASON_TEXT, CANCEL_ROLE_TEXT, RECONNECT_QUOLVANE_TEXT } from './saleCancellation';
export { cashCommandSchema, type CashCommandInput } from './cashCommand';
export {
  applyCashCommand,
  newCashControl,
  countDenominations,
  normaliseThresholds,
  DENOMINATIONS,
  type CashContext,
} from './cashControlMachine';
export { shiftCashSummary, findShift, SHIFT_NOT_FOUND_MESSAGE } from './shiftCashSummary';
export {
  SHIFT_ALREADY_OPEN_MESSAGE,
  OPENING_AMOUNT_MESSAGE,
  SHIFT_NOT_THIS_REGISTER_MESSAGE,
  VERIFY_PREVIOUS_SHIFT_MESSAGE,
  CLOSE_CURRENT_FIRST_MESSAGE,
  NO_OPEN_SHIFT_MESSAGE,
  DEFAULT_DEPOSIT_REASON,
} from './shiftOperations';
// Discount policy, approvals and quotes.
export {
  approvalFingerprint,
  evaluateDiscount,
  validApproval,
  enforceDiscountPolicy,
  POLICY_MAXIMUM_TEXT,
  APPROVAL_NEEDED_TEXT,
  type DiscountEvaluation,
  type DiscountOutcome,
} from './discountPolicy';
export {
  REASON_LENGTH_TEXT,
  REQUEST_BLOCKED_TEXT,
  NO_APPROVAL_NEEDED_TEXT,
  DECIDER_ROLE_TEXT,
  REQUEST_SETTLED_TEXT,
  DECISION_REASON_TEXT,
  OWN_REQUEST_TEXT,
  DECISION_TEXT,
  type ApprovalDecision,
} from './discountApprovals';
export { localDate, isLocalDate, LOCAL_TIME_ZONE } from './localDate';
export {
  createQuote,
  isQuoteExpired,
  QUOTE_NEEDS_LINES_TEXT,
  QUOTE_VALIDITY_PAST_TEXT,
  QUOTE_VALIDITY_TEXT,
  QUOTE_LOCKED_TEXT,
  QUOTE_STATUS_TEXT,
  type QuoteHandStatus,
} from './quotes';
export {
  quoteSaleOrder,
  QUOTE_NOT_FOUND_TEXT,
  QUOTE_SALE_MISSING_TEXT,
  QUOTE_NOT_CONVERTIBLE_TEXT,
  QUOTE_REGISTER_TEXT,
  type QuoteSaleCompletion,
  type QuoteSaleRequest,
} from './quoteConversion';
// Classifications, tax-treatment batches and the local operating settings.
export {
  effectiveClassifications,
  saveClassification,
  deleteClassification,
  classificationKey,
  derivedCategoryId,
  derivedSubcategoryId,
  CLASSIFICATION_TEXT_MESSAGE,
  CLASSIFICATION_CHANGED_MESSAGE,
  CURRENT_CATEGORY_MESSAGE,
  DUPLICATE_CLASSIFICATION_MESSAGE,
  MOVE_SUBCATEGORY_IN_USE_MESSAGE,
  CLASSIFICATION_GONE_MESSAGE,
  CATEGORY_NOT_EMPTY_MESSAGE,
  SUBCATEGORY_NOT_EMPTY_MESSAGE,
  type ClassificationKind,
  type ClassificationInput,
  type Classification,
  type Category,
  type Subcategory,
  type SavedClassification,
} from './catalogClassifications';
export { saveCatalogClassification, deleteCatalogClassification, LOCAL_CLASSIFICATION_MESSAGE } from './catalogClassificationEdits';
export {
  assignProductTaxes,
  isBatchConfirmed,
  productSelectionSchema,
  taxTreatmentSchema,
  taxBatchResultSchema,
  PRODUCT_TAX_BATCH_UNCERTAIN,
  MAX_TAX_BATCH_PRODUCTS,
  TAX_BATCH_ADMIN_MESSAGE,
  TAX_BATCH_REFRESH_MESSAGE,
  TAX_BATCH_SELECTION_CHANGED_MESSAGE,
  CONFIGURED_TREATMENT_MESSAGE,
  REMOTE_PRODUCTS_MESSAGE,
  TAX_BATCH_NOT_CONFIRMED_MESSAGE,
  LOCAL_TREATMENT_MESSAGE,
  TAX_BATCH_LOCAL_SAVE_MESSAGE,
  TAX_BATCH_UNCONFIRMED_MESSAGE,
  type TaxTreatment,
  type TaxBatchOutcome,
} from './taxBatch';
export {
  setActor,
  configure,
  confirmOnboarding,
  onboardingKey,
  onboardingSteps,
  SESSION_ACTOR_MESSAGE,
  LIVE_SETTINGS_MESSAGE,
  SETTINGS_ADMIN_MESSAGE,
  ONBOARDING_ADMIN_MESSAGE,
  LOCAL_SETTINGS_DETAIL,
  type OnboardingStep,
} from './operatingSettings';
export { START_LIVE_SESSION_TEXT, NOT_COMMERCIAL_SESSION_TEXT } from './liveRefresh';
export { deepFreeze } from './deepFreeze';
