// Rules and records the live gateway shares with the terminal's card-charge service: canonical JSON and
// its hash, service amounts in cents, card terminals and charge payloads, the register's open session,
// terminal orders kept for review or handed to the counter, the per-order lock, and catalogue mapping.
export { canonicalJson, canonicalSha256 } from './core/canonicalJson';
export { decimalToCents, INVALID_REMOTE_AMOUNT_MESSAGE } from './core/decimalToCents';
export {
  cardTerminalSchema,
  cardTerminalSettingsSchema,
  cardIntentPayloadSchema,
  selectCardTerminal,
  CARD_PAYMENT_METHODS,
  isCardPaymentMethod,
  MAX_CARD_TERMINALS,
  MAX_CARD_TERMINAL_TEXT_LENGTH,
  type CardTerminal,
  type CardTerminalSettings,
  type CardIntentPayload,
} from './checkout/cardTerminals';
export {
  assertOpenRemoteShift,
  REMOTE_SHIFT_MISSING_MESSAGE,
  REMOTE_SHIFT_CHANGED_MESSAGE,
  REMOTE_SHIFT_CLOSING_MESSAGE,
} from './register/remoteShift';
export {
  OrvixRecoveryStore,
  orvixRecoveryRecordSchema,
  ORVIX_RECOVERIES_KEY_PREFIX,
  OTHER_RECOVERY_SCOPE_MESSAGE,
  DUPLICATE_RECOVERY_MESSAGE,
  OTHER_RECOVERY_ORDER_MESSAGE,
  RECOVERY_UNCONFIRMED_MESSAGE,
  type OrvixRecoveryRecord,
} from './recovery/recoveryStore';
export { orvixHandoffRecordSchema, type OrvixHandoffRecord } from './handoff/handoffRecord';
export { orderOperationLock, OutboxConflictError, ORDER_OPERATION_BUSY_MESSAGE } from './core/orderLock';
export {
  normalizeTaxCode,
  classificationIndex,
  mapServiceProduct,
  mapServiceCustomer,
  productPhotoSource,
  PRODUCT_SCOPE_MISMATCH_MESSAGE,
  UNCLASSIFIED_CATEGORY,
  DEFAULT_CUSTOMER_TAX_TYPE,
  type ProductClassification,
  type ProductClassifications,
  type ProductMappingContext,
} from './core/catalogMapping';
export { saleKey } from './core/gatewayContext';
export {
  LiveGateway,
  type LiveGatewayOptions,
  type LiveServiceClient,
  type CheckoutConfirmation,
  type CheckoutPreview,
  type CheckoutResult,
  type NotChargedEvidence,
  type OrvixRecoveryProof,
  type PreparedLine,
  type PreparedTerminalOrder,
  type Responsibles,
} from './core/liveGateway';
export type * from './checkout/cardIntentTypes';
export { cardAmountOf } from './checkout/cardAmount';
export { cardIntentKey, jsonSha256, CARD_INTENT_KEY_PREFIX } from './checkout/cardIntentKey';
export { extractProviderIntentId } from './checkout/providerIntentId';
export {
  TERMINAL_CANCEL_CACHE_PREFIX,
  TERMINAL_RECOVERY_CACHE_PREFIX,
  TERMINAL_RESPONSE_CACHE_PREFIX,
  OTHER_REGISTER_INTENT_MESSAGE,
  MIXED_AMOUNTS_MESSAGE,
  AWAITING_CONFIRMATION_MESSAGE,
} from './checkout/cardIntentJournal';
export { OTHER_SCOPE_INTENT_MESSAGE } from './checkout/cardReconciliation';
export {
  CardTerminalIntents,
  cardRecoveryReplySchema,
  CARD_SCOPE_CHANGED_MESSAGE,
  CONFIRM_CARD_CHARGE_MESSAGE,
  RECOVERY_RUNNING_MESSAGE,
  CHARGE_RUNNING_MESSAGE,
  BALANCE_CHANGED_MESSAGE,
  RECOVERY_MISMATCH_MESSAGE,
  CHARGE_RELEASED_MESSAGE,
  CHARGE_RECEIVED_MESSAGE,
  CHARGE_UNCONFIRMED_MESSAGE,
  CHARGE_UNCERTAIN_PREFIX,
  type CardServiceClient,
  type CardRecoveryReply,
} from './checkout/cardTerminalIntents';
export { pageLiveGateway, pageCashSessionGateway, cardTerminalIntents } from './pageGateway';
export {
  CashSessionGateway,
  CASH_SIGN_IN_MESSAGE,
  CASH_BLOCKED_MESSAGE,
  CASH_UNCONFIRMED_MESSAGE,
  CASH_ALREADY_SENT_MESSAGE,
  CASH_KEY_REUSED_MESSAGE,
  SHIFT_ALREADY_OPEN_MESSAGE,
  type CashSessionGatewayOptions,
  type OpenedShift,
} from './register/cashSessionGateway';
export {
  parseCashSession,
  cashSessionStatus,
  zonedDayKey,
  parseCashThresholds,
  relationDocumentId,
  operatorActor,
  toCashControl,
  serverCashSessionSchema,
  type ServerCashSession,
  type CashSessionState,
} from './register/cashSessionRecords';
export { releaseUnsentCashCommand, EVENT_WINDOW_MS, type CashAudit, type CashAuditEvent } from './register/cashReconciliation';
export {
  quoteKey,
  quoteLine,
  QUOTE_KEY_PREFIX,
  QUOTE_CACHE_PREFIX,
  BALANCE_CACHE_PREFIX,
  QUOTE_UNCERTAIN_MESSAGE,
  BALANCE_KEY_REUSED_MESSAGE,
  RECEIPT_UNVERIFIED_MESSAGE,
  OTHER_CUSTOMER_MESSAGE,
  type BalancePaymentConfirmation,
  type CreatedQuote,
  type QuoteDelivery,
} from './register/registerOperations';
