import { z } from 'zod';
import {
  actorSchema,
  parseRecord,
  workspaceSettingsSchema,
  productSchema,
  type Actor,
  type CashCloseRecord,
  type CashSummary,
  type Customer,
  type DiscountApproval,
  type Order,
  type OrderScope,
  type Payment,
  type PaymentPart,
  type Product,
  type Quote,
  type Sale,
  type Shift,
  type Totals,
  type WorkspaceSettings,
  type WorkspaceSnapshot,
} from '../domain';
import { DEFAULT_APPROVALS_SCOPE } from '../service/calls';
import { apiError, offlineScopeKey, type CreditPaymentReceipt, type OfflineScope, type ServiceClient } from '../service';
import {
  CashSessionGateway,
  classificationIndex,
  mapServiceCustomer,
  mapServiceProduct,
  type LiveGateway,
  type NotChargedEvidence,
} from '../gateway';
import type { OperationKind, Release } from '../shell';
import type {
  ApprovalState,
  CashCommand,
  CheckoutConfirmation,
  CheckoutPreview,
  LiveCashState,
  LiveCatalog,
  LiveCheckout,
  LiveRefresh,
  LiveWorkspaceAdapter,
  LiveWorkspaceData,
  OrvixRecoveryRecord,
  SaveProductOptions,
  TaxBatchResult,
} from '../workspace';
import { terminalCashSession, type LiveCashSession } from './cashSession';
import { settingsFromRules, supportedCurrency } from './liveSettings';
import { filledText } from './ownedService';
import * as catalog from './registerCatalog';
import { saveCustomer } from './registerCustomers';
import * as sales from './registerSales';
import { normalizeRole } from './roles';

export const OWNER_CHANGED_TEXT = 'La cuenta, sucursal o caja cambió. Vuelve a abrir el POS real.';
export const OTHER_TERMINAL_TEXT = 'El pedido no pertenece a este Orvix.';
export const OTHER_WORKSPACE_TEXT = 'La operación no pertenece al espacio de trabajo real de esta sesión.';
export const OTHER_REGISTER_SHIFT_TEXT = 'La caja no pertenece a esta sesión.';
export const DEFAULT_OPERATOR_NAME = 'Operador';

/** The service client of the live workspace: the page's client. */
export type LiveAdapterClient = ServiceClient;

export type LiveAdapterGateway = LiveGateway<LiveAdapterClient>;

const approvalStateSchema = z.object({
  documentId: z.string().min(1),
  // Kept as the service writes it: a status this version does not know is the workspace's to skip.
  status: z.string().min(1),
  expiresAt: z.iso.datetime({ offset: true }),
});

/**
 * The live workspace's only way to the service. It belongs to the connection's owner at the
 * moment it was built (tenant, branch, user, device and register) and refuses every call, before
 * and after it runs, once the connection has another owner: a reply read for one register never
 * reaches another register's workspace. On a paired terminal it asks for no customers, keeps no
 * cash shift and takes its rules from the device context.
 */
export class OwnedLiveWorkspaceAdapter implements LiveWorkspaceAdapter {
  readonly owner: OfflineScope;
  private readonly ownerKey: string;

  readonly cash: LiveCashSession;

  /** `cash` is the page's cash gateway; without one the adapter makes its own over the gateway's client and store. */
  constructor(
    readonly gateway: LiveAdapterGateway,
    cash?: LiveCashSession,
  ) {
    this.owner = structuredClone(gateway.offlineScope());
    this.ownerKey = offlineScopeKey(this.owner);
    // A paired terminal keeps no cash shift, whatever cash session the page has.
    this.cash = gateway.client.isOrvixDevice ? terminalCashSession : (cash ?? new CashSessionGateway(gateway.client, gateway.scopedStorage()));
  }

  get isOrvixDevice(): boolean {
    return this.gateway.client.isOrvixDevice;
  }

  assertOwner(): void {
    let current: string | null;
    try {
      current = offlineScopeKey(this.gateway.offlineScope());
    } catch {
      current = null;
    }
    if (current !== this.ownerKey) throw apiError('SCOPE_CHANGED', OWNER_CHANGED_TEXT);
  }

  async owned<T>(call: () => Promise<T>): Promise<T> {
    this.assertOwner();
    const result = await call();
    this.assertOwner();
    return result;
  }

  /** A lock taken for another owner is given back at once. */
  private async acquire(take: () => Promise<Release>): Promise<Release> {
    this.assertOwner();
    const release = await take();
    try {
      this.assertOwner();
    } catch (failure) {
      release();
      throw failure;
    }
    return release;
  }

  canPrepareOrvixTerminal(): boolean {
    const context = this.gateway.client.orvixDeviceContext;
    return context !== null && context.hasOpenRegisterSession && context.terminalReady;
  }

  actor(): Actor {
    this.assertOwner();
    const user = this.gateway.client.store.getState().context?.user;
    if (!user) throw apiError('SCOPE_CHANGED', OWNER_CHANGED_TEXT);
    const name = filledText(user.name) ?? filledText(user.email) ?? DEFAULT_OPERATOR_NAME;
    return parseRecord(actorSchema, { id: String(user.id), name, role: normalizeRole(user.role) });
  }

  assertCurrent(snapshot: WorkspaceSnapshot): void {
    this.assertOwner();
    const device = this.gateway.client.orvixDeviceContext;
    if (device !== null && snapshot.orvixDeviceDocumentId !== device.device.documentId) {
      throw apiError('SCOPE_MISMATCH', OTHER_TERMINAL_TEXT);
    }
    const { scope } = snapshot.currentOrder;
    const ours =
      snapshot.mode === 'live' &&
      scope.branchId === this.owner.branchId &&
      scope.registerId === this.owner.registerId &&
      snapshot.actor.id === this.owner.userId;
    if (!ours) throw apiError('SCOPE_MISMATCH', OTHER_WORKSPACE_TEXT);
  }

  private async products(kind?: OperationKind): Promise<Product[]> {
    const client = this.gateway.client;
    const [categories, products] = await Promise.all([client.categories(kind), client.allProducts(kind)]);
    const context = { tenantId: this.owner.tenantId, branchId: this.owner.branchId, classifications: classificationIndex(categories.data) };
    return products.map((product) => mapServiceProduct(product, context));
  }

  private async customers(kind?: OperationKind): Promise<Customer[]> {
    if (this.isOrvixDevice) return [];
    const reply = await this.gateway.client.customers(undefined, kind);
    return reply.data.map((customer) => mapServiceCustomer(customer, this.owner.tenantId));
  }

  refreshCatalog(kind?: OperationKind): Promise<LiveCatalog> {
    return this.owned(async () => {
      const [products, customers] = await Promise.all([this.products(kind), this.customers(kind)]);
      return { products, customers };
    });
  }

  approvalStates(): Promise<ApprovalState[]> {
    return this.owned(async () => {
      const reply = await this.gateway.client.approvals(DEFAULT_APPROVALS_SCOPE);
      return reply.data.map((approval) => {
        const { documentId, status, expiresAt } = parseRecord(approvalStateSchema, approval);
        return { id: documentId, status, expiresAt };
      });
    });
  }

  async loadSettings(): Promise<WorkspaceSettings> {
    this.assertOwner();
    const client = this.gateway.client;
    const device = client.orvixDeviceContext;
    if (device !== null) {
      supportedCurrency(device.context.tenant);
      return parseRecord(workspaceSettingsSchema, structuredClone(device.settings));
    }
    const [policy, thresholds, quotes, transfer, card] = await Promise.all([
      client.policy(),
      client.cashControlSettings(),
      client.quoteSettings(),
      client.transferSettings(),
      client.cardAvailability(),
    ]);
    this.assertOwner();
    const tenant = client.store.getState().context?.tenant;
    if (!tenant) throw apiError('SCOPE_CHANGED', OWNER_CHANGED_TEXT);
    return settingsFromRules({ policy, thresholds, quotes, transfer, card }, this.owner, tenant, this.actor().role);
  }

  async refresh(kind?: OperationKind): Promise<LiveRefresh> {
    this.assertOwner();
    const [products, customers, settings] = await Promise.all([this.products(kind), this.customers(kind), this.loadSettings()]);
    this.assertOwner();
    return { products, customers, settings };
  }

  // Operations of the live gateway, each run for the owner only.
  preview(order: Order): Promise<CheckoutPreview> {
    return this.owned(() => this.gateway.preview(order));
  }

  submitOrvixToCounter(order: Order, preview: CheckoutPreview): Promise<Order> {
    return this.owned(() => this.gateway.submitOrvixToCounter(order, preview));
  }

  reconcileOrvixRecovery(orderId: string, kind?: OperationKind): Promise<OrvixRecoveryRecord | null> {
    return this.owned(() => this.gateway.reconcileOrvixRecovery(orderId, kind));
  }

  archiveOrvixRecoveryForReview(orderId: string): Promise<OrvixRecoveryRecord> {
    return this.owned(() => this.gateway.archiveOrvixRecoveryForReview(orderId));
  }

  cancelPreparedOrvixOrder(orderId: string, evidence: NotChargedEvidence): Promise<OrvixRecoveryRecord> {
    return this.owned(() => this.gateway.cancelPreparedOrvixOrder(orderId, evidence));
  }

  retainParkedOrvixOrder(orderId: string): Promise<void> {
    return this.owned(() => this.gateway.retainOrders(this.owner, [orderId]));
  }

  listOrvixRecoveries(): Promise<OrvixRecoveryRecord[]> {
    return this.owned(() => this.gateway.listOrvixRecoveries());
  }

  checkout(order: Order, payment: Payment, confirmation: CheckoutConfirmation): Promise<LiveCheckout> {
    return this.owned(() => this.gateway.createCheckout(order, payment, confirmation));
  }

  acquireOrvixRecoveryTransition(orderId: string, kind?: OperationKind): Promise<Release> {
    return this.acquire(() => this.gateway.acquireOrvixRecoveryTransition(orderId, kind));
  }

  acquireOrvixOrderMutation(orderId: string, kind?: OperationKind): Promise<Release> {
    return this.acquire(() => this.gateway.acquireOrvixOrderMutation(orderId, kind));
  }

  acquireOrvixCounterImport(orderId: string, documentId: string): Promise<Release> {
    return this.acquire(() => this.gateway.acquireOrvixCounterImport(orderId, documentId));
  }

  // The register's cash session.
  cashSummary(shift: Shift): Promise<CashSummary> {
    return this.owned(() => this.cash.summary(shift));
  }

  cashCommand(
    shift: Shift,
    command: CashCommand,
    summary: CashSummary,
    bankDeposit: CashCloseRecord['bankDeposit'],
  ): Promise<LiveCashState> {
    return this.owned(() => this.cash.execute(shift, command, summary, bankDeposit ?? undefined));
  }

  async openShift(openingCents: number, scope: OrderScope): Promise<{ id: string; openedAt: string }> {
    if (scope.branchId !== this.owner.branchId || scope.registerId !== this.owner.registerId) {
      throw apiError('SCOPE_MISMATCH', OTHER_REGISTER_SHIFT_TEXT);
    }
    const opened = await this.owned(() => this.cash.openShift(openingCents, scope));
    // The workspace's shift names the service's session as its remote id.
    return { id: opened.session.documentId, openedAt: opened.openedAt };
  }

  // The register's records: balance payments and cancellations, quotes, the catalogue and customer
  // records, and discount approvals. On a paired terminal they travel as the terminal's device requests,
  // under its native gate and the service's rules for terminals.
  payBalance(sale: Sale, parts: readonly PaymentPart[], operationKey: string, confirmation: CheckoutConfirmation): Promise<CreditPaymentReceipt[]> {
    return sales.payBalance(this, sale, parts, operationKey, confirmation);
  }

  cancelSale(sale: Sale, reason: string): Promise<unknown> {
    return sales.cancelSale(this, sale, reason);
  }

  saveQuote(order: Order, validUntil: string): Promise<{ documentId: string; totals: Totals }> {
    return sales.saveQuote(this, order, validUntil);
  }

  convertQuote(quote: Quote): Promise<{ documentId: string; orderNumber: string }> {
    return sales.convertQuote(this, quote);
  }

  quoteStatus(quote: Quote, status: Quote['status']): Promise<unknown> {
    return sales.quoteStatus(this, quote, status);
  }

  requestApproval(order: Order, reason: string): Promise<{ id: string; expiresAt: string }> {
    return sales.requestApproval(this, order, reason);
  }

  decideApproval(approval: DiscountApproval, decision: 'approved' | 'rejected', reason: string): Promise<unknown> {
    return sales.decideApproval(this, approval, decision, reason);
  }

  /** The document id of the subcategory the product is saved under, made when the branch has none. */
  async classification(product: Product): Promise<string> {
    this.assertOwner();
    return (await catalog.catalogPlace(this, parseRecord(productSchema, product))).subcategoryDocumentId;
  }

  assignProductTaxBatch(productIds: readonly string[], taxCategoryId: string): Promise<TaxBatchResult> {
    return catalog.assignProductTaxBatch(this, productIds, taxCategoryId);
  }

  saveProduct(product: Product, options: SaveProductOptions): Promise<Product> {
    return catalog.saveProduct(this, product, options);
  }

  deleteProduct(product: Product): Promise<{ documentId: string }> {
    return catalog.deleteProduct(this, product);
  }

  saveCustomer(customer: Customer): Promise<Customer> {
    return saveCustomer(this, customer);
  }
}

/** The adapter of the connection's current owner; fails when the connection has none. */
export function createLiveWorkspaceAdapter(gateway: LiveAdapterGateway, cash?: LiveCashSession): OwnedLiveWorkspaceAdapter {
  return new OwnedLiveWorkspaceAdapter(gateway, cash);
}

/** Everything a new live workspace starts from, read for one owner. */
export async function loadLiveWorkspace(gateway: LiveAdapterGateway, cash?: LiveCashSession): Promise<LiveWorkspaceData> {
  const adapter = createLiveWorkspaceAdapter(gateway, cash);
  const [refreshed, currentShift] = await Promise.all([
    adapter.refresh(),
    adapter.isOrvixDevice ? null : adapter.owned(() => adapter.cash.currentShift()),
  ]);
  const actor = adapter.actor();
  const currentCashControl = currentShift === null ? null : await adapter.owned(() => adapter.cash.currentCashControl(currentShift, actor));
  return { ...refreshed, scope: gateway.scope(), actor, currentShift, currentCashControl };
}
