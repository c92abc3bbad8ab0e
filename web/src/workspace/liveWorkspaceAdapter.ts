import type {
  Actor,
  CashCloseRecord,
  CashControl,
  CashSummary,
  Customer,
  DiscountApproval,
  Order,
  OrderScope,
  Payment,
  PaymentPart,
  Product,
  Quote,
  Sale,
  Shift,
  Totals,
  WorkspaceSettings,
  WorkspaceSnapshot,
} from '../domain';
import type { OperationKind, Release } from '../shell';
import type { OrvixRecoveryRecord } from './orvixRecoveryRecord';

/** The answer of a terminal-order lock that another operation already holds. */
export const ORDER_OPERATION_BUSY_TEXT = 'El pedido tiene una operación en curso. Espera a que termine.';

/** The service's price of an order as the operator confirmed it. */
export interface CheckoutPreview {
  /** Canonical SHA-256 of the order's signature input. */
  signature: string;
  /** The offline scope key the preview was taken under. */
  scopeKey: string;
  /** Totals made from the service's tax quote, with its quote hash. */
  totals: Totals;
  /** The lines as sent to the service. */
  lines: readonly Record<string, unknown>[];
}

/** What the operator confirmed before a live sale or payment is registered. */
export interface CheckoutConfirmation {
  operatorConfirmed: true;
  preview?: CheckoutPreview;
  cardConfirmed?: boolean;
  cardReference?: string;
  transferConfirmed?: boolean;
  allowOutOfStock?: boolean;
  discountApprovalId?: string;
  /** The register session the workspace believes open. */
  expectedSessionId?: string;
  existingOrderDocumentId?: string;
  terminalIntentKey?: string;
}

/** A sale registered with the service. */
export interface LiveCheckout {
  documentId: string;
  orderNumber: string;
  totalCents: number;
  paidCents: number;
  /** The service order; its `tax_snapshot` carries the stored tax breakdown. */
  raw: { tax_snapshot?: unknown; [member: string]: unknown };
}

/** A cash command of a shift, discriminated by `type`. */
export interface CashCommand {
  type: 'opening' | 'movement' | 'denominations' | 'close' | 'decide' | 'reopen' | 'adjust' | 'invalidate' | 'thresholds';
  id: string;
  shiftId: string;
  [field: string]: unknown;
}

/** The service's register session after a cash command. */
export interface LiveCashState {
  status: string;
  approvalStatus: string;
  openingCents: number;
  closedAt: string | null;
  countedCents: number | null;
  /** The expected cash of the close, when the service has one; else the summary's. */
  expectedCents: number | null;
  summary: CashSummary;
}

export interface TaxBatchResult {
  productDocumentIds: string[];
  matchedCount: number;
  updatedCount: number;
  unchangedCount: number;
  taxCategory: { documentId: string; code: string; name: string };
}

export interface ApprovalState {
  /** The service's document id of the approval. */
  id: string;
  /** As the service writes it; only pending, approved and rejected change a local approval. */
  status: string;
  expiresAt: string;
}

export interface LiveCatalog {
  products: Product[];
  /** Empty on a paired terminal. */
  customers: Customer[];
}

export interface LiveRefresh extends LiveCatalog {
  settings: WorkspaceSettings;
}

/** A freshly loaded live state, merged into the stored live workspace when it opens. */
export interface LiveWorkspaceState extends LiveRefresh {
  actor: Actor;
  /** The service's open register session; always null on a paired terminal. */
  currentShift: Shift | null;
  currentCashControl: CashControl | null;
}

/** What a new live workspace starts from: the loaded state and the register it belongs to. */
export interface LiveWorkspaceData extends LiveWorkspaceState {
  scope: OrderScope;
}

export interface SaveProductOptions {
  updateStock: boolean;
  expectedStock?: number;
}

/**
 * The live workspace's way to the service: every call is checked against the
 * owner (tenant, branch, user, device and register) captured when the adapter
 * was built, before and after it runs. The order locks are the live gateway's
 * in-memory locks: a second holder of the same order fails at once with
 * `ORDER_OPERATION_BUSY_TEXT`, and each acquisition resolves to a one-shot release.
 */
export interface LiveWorkspaceAdapter {
  /** True when the service client runs with a paired terminal's device context. */
  readonly isOrvixDevice: boolean;
  /** Owner check of a snapshot; throws a 409 error when it belongs to another session or device. */
  assertCurrent(snapshot: WorkspaceSnapshot): void;
  /** The session user. */
  actor(): Actor;
  /** On a paired terminal: the register has an open session and the terminal may sell. */
  canPrepareOrvixTerminal?(): boolean;
  preview(order: Order): Promise<CheckoutPreview>;
  submitOrvixToCounter?(order: Order, preview: CheckoutPreview): Promise<Order>;
  /** A record when the order was cancelled on the service or is already kept for review, else null. */
  reconcileOrvixRecovery?(orderId: string, kind?: OperationKind): Promise<OrvixRecoveryRecord | null>;
  /** Keeps the order for staff review on the service whatever its state; fails when nothing identifies it. */
  archiveOrvixRecoveryForReview?(orderId: string): Promise<OrvixRecoveryRecord>;
  /** Keeps what the journal holds of an order parked unresolved out of compaction, as a review record's. */
  retainParkedOrvixOrder?(orderId: string): Promise<void>;
  /** The orders of the current scope that were kept for staff review. */
  listOrvixRecoveries?(): Promise<OrvixRecoveryRecord[]>;
  /** `kind`: whom the change that takes the lock runs for, as the operation guard counts its reads. */
  acquireOrvixOrderMutation?(orderId: string, kind?: OperationKind): Promise<Release>;
  acquireOrvixRecoveryTransition?(orderId: string, kind?: OperationKind): Promise<Release>;
  acquireOrvixCounterImport?(orderId: string, documentId: string): Promise<Release>;
  /** `kind`: whom the service's reads run for, as the operation guard counts them. */
  refreshCatalog(kind?: OperationKind): Promise<LiveCatalog>;
  refresh(kind?: OperationKind): Promise<LiveRefresh>;
  approvalStates(): Promise<ApprovalState[]>;
  checkout(order: Order, payment: Payment, confirmation: CheckoutConfirmation): Promise<LiveCheckout>;
  payBalance(
    sale: Sale,
    parts: readonly PaymentPart[],
    operationKey: string,
    confirmation: CheckoutConfirmation,
  ): Promise<unknown>;
  cancelSale(sale: Sale, reason: string): Promise<unknown>;
  saveQuote(order: Order, validUntil: string): Promise<{ documentId: string; totals?: Totals }>;
  convertQuote(quote: Quote): Promise<{ documentId: string; orderNumber: string }>;
  quoteStatus(quote: Quote, status: Quote['status']): Promise<unknown>;
  openShift(openingCents: number, scope: OrderScope): Promise<{ id: string; openedAt: string }>;
  cashSummary(shift: Shift): Promise<CashSummary>;
  cashCommand(
    shift: Shift,
    command: CashCommand,
    summary: CashSummary,
    bankDeposit: CashCloseRecord['bankDeposit'],
  ): Promise<LiveCashState>;
  assignProductTaxBatch(remoteIds: readonly string[], documentId: string): Promise<TaxBatchResult>;
  saveProduct(product: Product, options: SaveProductOptions): Promise<Product>;
  deleteProduct(product: Product): Promise<unknown>;
  saveCustomer(customer: Customer): Promise<Customer>;
  requestApproval(order: Order, reason: string): Promise<{ id: string; expiresAt: string }>;
  decideApproval(
    approval: DiscountApproval,
    decision: 'approved' | 'rejected',
    reason: string,
  ): Promise<unknown>;
}
