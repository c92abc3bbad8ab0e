// Sales workspace: the controller that owns the snapshot and the contracts it works through.
export {
  Workspace,
  NOT_READY_TEXT,
  COUNTER_CUSTOMER_TEXT,
  VERIFY_PREPARATION_TEXT,
  KEEP_FOR_REVIEW_TEXT,
  COUNTER_SESSION_CHANGED_TEXT,
  type WorkspaceState,
  type WorkspaceChange,
  type TransactionOptions,
  type TransactionResult,
} from './workspace';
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
  type SaveProductOptions,
} from './liveWorkspaceAdapter';
export { orvixRecoveryRecordSchema, type OrvixRecoveryRecord } from './orvixRecoveryRecord';
export { assertOrvixContext, RECONNECT_FOR_ORVIX_TEXT } from './orvixContext';
export { assertCartMutable, CLAIMED_HANDOFF_TEXT, SUBMITTED_HANDOFF_TEXT } from './cartMutable';
export { errorMessage } from './errorMessage';
