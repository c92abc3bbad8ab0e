import { PUBLIC_CUSTOMER_ID, type Customer, type Order, type OrderScope, type Payment, type PaymentPart, type Product } from '../../domain';
import { assertQuickProduct, isQuickProduct, type OrvixRecoveryRecord } from '../../workspace';
import { storageFor, type ScopedStorage } from '../../persistence';
import type { OperationKind, Release } from '../../shell';
import { apiError, QuolvaneApiError } from '../../service/apiError';
import { offlineScopeKey, offlineScopeSchema, type OfflineScope } from '../../service/offlineScope';
import { outboxFor, OutboxConflictError, type Outbox, type OutboxOperation } from '../../service/outbox';
import { parkedTerminalOrderIds } from '../../service/liveWorkspaceRepository';
import type { CreditPaymentReceipt, OrvixOrder } from '../../service/records';
import type { ServiceClient } from '../../service/serviceClient';
import type { MovementType } from '../../service/calls/registerSessions';
import { DEFAULT_REGISTER_NAME, saleKey, type GatewayContext } from './gatewayContext';
import * as checkout from '../checkout/checkout';
import * as handoff from '../handoff/counterHandoff';
import { cacheGrowingEntry } from './journalGrowth';
import type {
  CheckoutConfirmation,
  CheckoutPreview,
  CheckoutResult,
  CheckoutResultOptions,
  LiveServiceClient,
  NotChargedEvidence,
  OrvixRecoveryProof,
  PreparedLine,
  Responsibles,
} from './gatewayRecords';
import * as orvixCheckout from '../checkout/orvixCheckout';
import * as recovery from '../recovery/orvixRecovery';
import * as register from '../register/registerOperations';
import { OrvixRecoveryStore } from '../recovery/recoveryStore';
import * as salePreview from './salePreview';

export type {
  CheckoutConfirmation,
  CheckoutPreview,
  CheckoutResult,
  LiveServiceClient,
  NotChargedEvidence,
  OrvixRecoveryProof,
  PreparedLine,
  PreparedTerminalOrder,
  Responsibles,
} from './gatewayRecords';

export const SIGN_IN_TO_REGISTER_MESSAGE = 'Inicia sesión y selecciona una caja de Quolvane.';
export const SCOPE_CHANGED_KEEP_ORDER_MESSAGE = 'La cuenta, sucursal o caja cambió. Conserva el pedido actual.';
export const ORDER_SCOPE_MISMATCH_MESSAGE = 'La orden pertenece a otra sucursal o caja.';
export const CUSTOMER_SCOPE_MISMATCH_MESSAGE =
  'Selecciona un cliente de esta empresa. Los clientes de demostración no se envían a producción.';
export const QUICK_LINE_SCOPE_MESSAGE = 'El artículo rápido pertenece a otra sucursal.';
export const UNLINKED_PRODUCT_MESSAGE =
  'Recarga el catálogo de esta sucursal antes de cobrar. La orden contiene productos sin vínculo remoto.';

const DEVICE_SCOPE_PREFIX = 'orvix-device:';

export interface LiveGatewayOptions {
  /** Milliseconds since the Unix epoch. */
  now?: () => number;
}

/**
 * The workspace's live operations as service calls that are safe to repeat: every write is
 * journaled in the scope's outbox before it is sent, and every step that cannot prove what the
 * service did stops with an `OutboxConflictError` instead of sending again.
 */
export class LiveGateway<Client extends LiveServiceClient = LiveServiceClient> implements GatewayContext<Client> {
  readonly client: Client;
  readonly now: () => number;
  private readonly storage: ScopedStorage;
  // Outbox keys that kept review records still need whole, by scope key: compaction leaves them.
  private readonly retainedKeys = new Map<string, Set<string>>();
  // Local order ids of the kept review records and of the parked terminal orders, by scope key.
  private readonly keptOrders = new Map<string, Set<string>>();
  private readonly retentionLoads = new Map<string, Promise<void>>();

  constructor(client: Client, storage: ScopedStorage, options: LiveGatewayOptions = {}) {
    this.client = client;
    this.storage = storage;
    this.now = options.now ?? Date.now;
  }

  offlineScope(): OfflineScope {
    const state = this.client.store.getState();
    const { scope, context } = state;
    if (state.status !== 'connected' || !scope?.registerId || !context?.hasPOSAccess) {
      throw new QuolvaneApiError(SIGN_IN_TO_REGISTER_MESSAGE, 401);
    }
    const device = this.client.orvixDeviceContext;
    return offlineScopeSchema.parse({
      tenantId: scope.tenantId,
      branchId: scope.branchId,
      userId: String(context.user.id),
      deviceId: device ? DEVICE_SCOPE_PREFIX + device.device.documentId : this.client.deviceId,
      registerId: scope.registerId,
    });
  }

  /** The page's one outbox of the scope; kept review records hold their operations back from compaction. */
  outbox(scope: OfflineScope = this.offlineScope()): Outbox {
    return outboxFor(this.storage, scope, { now: this.now, isRetained: this.isRetained });
  }

  // One rule for every outbox of this gateway, so the page's outbox of a scope holds it once, however
  // often it is asked for: a rule added per call would be asked again for every operation at every change.
  private readonly isRetained = (operation: OutboxOperation, scopeKey: string): boolean => {
    if (this.retainedKeys.get(scopeKey)?.has(operation.idempotencyKey)) return true;
    // A kept order's card charges, whichever the journal holds.
    const { localOrderId } = operation.payload;
    return typeof localOrderId === 'string' && (this.keptOrders.get(scopeKey)?.has(localOrderId) ?? false);
  };

  /**
   * The outbox once the review records and the parked terminal orders of its scope are known, so
   * nothing they need is compacted; `kind` is whom reading them runs for.
   */
  async journal(scope: OfflineScope, kind?: OperationKind): Promise<Outbox> {
    const key = offlineScopeKey(scope);
    let load = this.retentionLoads.get(key);
    if (load === undefined) {
      const loading = Promise.all([
        this.recoveryStore(scope, kind)
          .list()
          .then((records) => this.retain(scope, records)),
        parkedTerminalOrderIds(scope, storageFor(this.storage, kind)).then((orderIds) => this.retainOrders(scope, orderIds)),
      ]).then(() => undefined);
      // A failed read is tried again by the next operation.
      loading.catch(() => this.retentionLoads.delete(key));
      this.retentionLoads.set(key, loading);
      load = loading;
    }
    await load;
    return this.outbox(scope);
  }

  async retain(scope: OfflineScope, records: readonly OrvixRecoveryRecord[]): Promise<void> {
    await this.retainOrders(
      scope,
      records.map((record) => record.localOrderId),
      records.flatMap((record) => record.terminalIntentKeys),
    );
  }

  /**
   * Keeps what the journal holds of these orders (their sale, card charges, preparations and
   * hand-offs) out of compaction, as a review record's: staff parked them unresolved.
   */
  async retainOrders(scope: OfflineScope, orderIds: readonly string[], intentKeys: readonly string[] = []): Promise<void> {
    const key = offlineScopeKey(scope);
    const keys = this.retainedKeys.get(key) ?? new Set<string>();
    const orders = this.keptOrders.get(key) ?? new Set<string>();
    const added = { keys: [] as string[], orders: [] as string[] };
    const keep = (kept: Set<string>, name: string, into: string[]) => {
      if (kept.has(name)) return;
      kept.add(name);
      into.push(name);
    };
    for (const orderId of orderIds) {
      keep(orders, orderId, added.orders);
      keep(keys, await saleKey(scope, orderId), added.keys);
    }
    for (const intentKey of intentKeys) keep(keys, intentKey, added.keys);
    this.retainedKeys.set(key, keys);
    this.keptOrders.set(key, orders);
    // The outbox counts the operations it keeps from walk to walk: those this keeps anew no longer count.
    this.outbox(scope).retentionChanged(added);
  }

  /** Stores a new terminal preparation or hand-off; settled ones of other orders are compacted with it. */
  async cacheOrderEntry(scope: OfflineScope, name: string, value: unknown): Promise<void> {
    const outbox = await this.journal(scope);
    const kept = this.keptOrders.get(offlineScopeKey(scope)) ?? new Set<string>();
    await cacheGrowingEntry(outbox, name, value, this.now(), kept);
  }

  recoveryStore(scope: OfflineScope, kind?: OperationKind): OrvixRecoveryStore {
    return new OrvixRecoveryStore(this.storage, scope, kind);
  }

  scopedStorage(): ScopedStorage {
    return this.storage;
  }

  scope(): OrderScope {
    const state = this.client.store.getState();
    const scope = this.offlineScope();
    const register = state.registers.find((candidate) => candidate.documentId === scope.registerId);
    return {
      branchId: scope.branchId,
      branchName: state.scope?.branchName ?? '',
      registerId: scope.registerId,
      registerName: register?.name || DEFAULT_REGISTER_NAME,
    };
  }

  /** Fails with an `OutboxConflictError` of the message unless the session still has the scope it started with. */
  assertScope(started: OfflineScope, message: string = SCOPE_CHANGED_KEEP_ORDER_MESSAGE): void {
    let current: string;
    try {
      current = offlineScopeKey(this.offlineScope());
    } catch {
      throw new OutboxConflictError(message);
    }
    if (current !== offlineScopeKey(started)) throw new OutboxConflictError(message);
  }

  assertOrder(order: Order): OfflineScope {
    const scope = this.offlineScope();
    if (order.scope.branchId !== scope.branchId || order.scope.registerId !== scope.registerId) {
      throw apiError('SCOPE_MISMATCH', ORDER_SCOPE_MISMATCH_MESSAGE);
    }
    const { customer } = order;
    if (customer.id !== PUBLIC_CUSTOMER_ID && (!customer.remoteId || customer.remoteTenantId !== scope.tenantId)) {
      throw apiError('CUSTOMER_SCOPE_MISMATCH', CUSTOMER_SCOPE_MISMATCH_MESSAGE);
    }
    for (const { product } of order.lines) {
      const ownScope = product.remoteTenantId === scope.tenantId && product.remoteBranchId === scope.branchId;
      if (isQuickProduct(product)) {
        try {
          assertQuickProduct(product);
        } catch {
          throw apiError('PRODUCT_SCOPE_MISMATCH', QUICK_LINE_SCOPE_MESSAGE);
        }
        if (!ownScope) throw apiError('PRODUCT_SCOPE_MISMATCH', QUICK_LINE_SCOPE_MESSAGE);
      } else if (!product.remoteId || product.remoteNumericId === undefined || !ownScope) {
        throw apiError('PRODUCT_SCOPE_MISMATCH', UNLINKED_PRODUCT_MESSAGE);
      }
    }
    return scope;
  }

  preparedLines(order: Order): PreparedLine[] {
    return salePreview.preparedLines(this, order);
  }

  signatureInput(order: Order, lines: readonly PreparedLine[]): Record<string, unknown> {
    return salePreview.signatureInput(this, order, lines);
  }

  serviceNotes(order: Order): Promise<string> {
    return salePreview.serviceNotes(this, order);
  }

  responsibles(): Promise<Responsibles> {
    return salePreview.responsibles(this);
  }

  preview(order: Order): Promise<CheckoutPreview> {
    return salePreview.preview(this, order);
  }

  realPayments(
    order: Order,
    payment: Payment,
    totalCents: number,
    confirmation: Partial<CheckoutConfirmation>,
    terminal: boolean,
  ): checkout.ServicePayment[] {
    return checkout.realPayments(order, payment, totalCents, confirmation, terminal);
  }

  checkoutResult(order: unknown, key: string, options: CheckoutResultOptions = {}): CheckoutResult {
    return checkout.checkoutResult(order, key, options);
  }

  readCheckoutResult(
    order: Order,
    scope: OfflineScope,
    preview: CheckoutPreview,
    documentId: string,
    key: string,
  ): Promise<CheckoutResult> {
    return checkout.readCheckoutResult(this, order, scope, preview, documentId, key);
  }

  createCheckout(order: Order, payment: Payment, confirmation: CheckoutConfirmation): Promise<CheckoutResult> {
    return checkout.createCheckout(this, order, payment, confirmation);
  }

  prepareTerminalOrder(order: Order, payment: Payment, confirmation: CheckoutConfirmation): Promise<CheckoutResult> {
    return checkout.prepareTerminalOrder(this, order, payment, confirmation);
  }

  orvixCheckoutMetadata(order: Order, scope: OfflineScope): Record<string, unknown> {
    return orvixCheckout.orvixCheckoutMetadata(this, order, scope);
  }

  orvixCheckoutState(order: Order, scope: OfflineScope): Promise<OrvixOrder | null> {
    return orvixCheckout.orvixCheckoutState(this, order, scope);
  }

  recoverOrvixCheckout(
    order: Order,
    scope: OfflineScope,
    preview: CheckoutPreview,
    request: Record<string, unknown>,
    key: string,
  ): Promise<CheckoutResult | null> {
    return orvixCheckout.recoverOrvixCheckout(this, order, scope, preview, request, key);
  }

  submitOrvixToCounter(order: Order, preview: CheckoutPreview | null | undefined): Promise<Order> {
    return handoff.submitOrvixToCounter(this, order, preview);
  }

  assertOrvixOrderMutable(orderId: string): Promise<void> {
    return handoff.assertOrvixOrderMutable(this, orderId);
  }

  acquireOrvixOrderMutation(orderId: string, kind?: OperationKind): Promise<Release> {
    return handoff.acquireOrvixOrderMutation(this, orderId, kind);
  }

  acquireOrvixCounterImport(orderId: string, documentId: string): Promise<Release> {
    return handoff.acquireOrvixCounterImport(this, orderId, documentId);
  }

  hasOrvixCounterSubmission(orderId: string): Promise<boolean> {
    return handoff.hasOrvixCounterSubmission(this, orderId);
  }

  hasOrvixPreparationOnly(orderId: string): Promise<boolean> {
    return handoff.hasOrvixPreparationOnly(this, orderId);
  }

  async listOrvixRecoveries(): Promise<OrvixRecoveryRecord[]> {
    return recovery.listOrvixRecoveries(this, this.offlineScope());
  }

  async assertOrvixRecoveryNotArchived(orderId: string, scope?: OfflineScope, kind?: OperationKind): Promise<void> {
    return recovery.assertOrvixRecoveryNotArchived(this, scope ?? this.offlineScope(), orderId, kind);
  }

  acquireOrvixRecoveryTransition(orderId: string, kind?: OperationKind): Promise<Release> {
    return recovery.acquireOrvixRecoveryTransition(this, orderId, kind);
  }

  orvixRecoveryProof(scope: OfflineScope, orderId: string, kind?: OperationKind): Promise<OrvixRecoveryProof | null> {
    return recovery.orvixRecoveryProof(this, scope, orderId, kind);
  }

  reconcileOrvixRecovery(orderId: string, kind?: OperationKind): Promise<OrvixRecoveryRecord | null> {
    return recovery.preserveOrvixRecovery(this, orderId, false, undefined, kind);
  }

  archiveOrvixRecoveryForReview(orderId: string): Promise<OrvixRecoveryRecord> {
    return recovery.archiveOrvixRecoveryForReview(this, orderId);
  }

  readOrvixRecoveryOrder(
    scope: OfflineScope,
    proof: OrvixRecoveryProof,
    kind?: OperationKind,
  ): Promise<{ order: CheckoutResult; receipts: CreditPaymentReceipt[] }> {
    return recovery.readOrvixRecoveryOrder(this, scope, proof, kind);
  }

  cancelPreparedOrvixOrder(orderId: string, evidence: NotChargedEvidence): Promise<OrvixRecoveryRecord> {
    return recovery.cancelPreparedOrvixOrder(this, orderId, evidence);
  }

  // The register's reads, quotes, balance payments and shift calls: they need the page's full service client.

  allProducts(this: LiveGateway<ServiceClient>): Promise<Product[]> {
    return register.allProducts(this);
  }

  product(this: LiveGateway<ServiceClient>, id: string): Promise<Product> {
    return register.product(this, id);
  }

  customers(this: LiveGateway<ServiceClient>, text = ''): Promise<Customer[]> {
    return register.customers(this, text);
  }

  customer(this: LiveGateway<ServiceClient>, id: string): Promise<Customer> {
    return register.customer(this, id);
  }

  createQuote(this: LiveGateway<ServiceClient>, order: Order, validUntil?: string): Promise<register.CreatedQuote> {
    return register.createQuote(this, order, validUntil);
  }

  quoteCreationUncertain(this: LiveGateway<ServiceClient>, orderId: string): Promise<boolean> {
    return register.quoteCreationUncertain(this, orderId);
  }

  linkCreatedQuote(this: LiveGateway<ServiceClient>, orderId: string, documentId: string) {
    return register.linkCreatedQuote(this, orderId, documentId);
  }

  getQuote(this: LiveGateway<ServiceClient>, id: string) {
    return this.client.quoteDetail(id);
  }

  updateFullQuote(this: LiveGateway<ServiceClient>, id: string, body: unknown) {
    return this.client.updateFullQuote(id, body);
  }

  setQuoteStatus(this: LiveGateway<ServiceClient>, id: string, status: string, delivery?: register.QuoteDelivery) {
    return register.setQuoteStatus(this, id, status, delivery);
  }

  convertQuote(this: LiveGateway<ServiceClient>, id: string): Promise<CheckoutResult> {
    return register.convertQuote(this, id);
  }

  pendingOrders(this: LiveGateway<ServiceClient>, text?: string) {
    return this.client.orders('pending', text);
  }

  order(id: string) {
    return this.client.order(id);
  }

  applyPayment(
    this: LiveGateway<ServiceClient>,
    serviceOrderId: string,
    part: PaymentPart,
    confirmation: register.BalancePaymentConfirmation,
  ): Promise<CreditPaymentReceipt> {
    return register.applyPayment(this, serviceOrderId, part, confirmation);
  }

  cancelOrder(this: LiveGateway<ServiceClient>, id: string, confirmed: boolean) {
    return register.cancelOrder(this, id, confirmed);
  }

  currentShift(this: LiveGateway<ServiceClient>) {
    return this.client.currentSession();
  }

  openShift(this: LiveGateway<ServiceClient>, amountCents: number, note = '') {
    return this.client.openSession(amountCents, note);
  }

  movement(this: LiveGateway<ServiceClient>, sessionId: string, type: MovementType, amountCents: number, reason?: string, reference?: string) {
    return this.client.createMovement(sessionId, type, amountCents, reason, reference);
  }

  denominations(this: LiveGateway<ServiceClient>, sessionId: string, items: unknown) {
    return this.client.saveDenominations(sessionId, items);
  }

  closeShift(this: LiveGateway<ServiceClient>, sessionId: string, body: unknown) {
    return this.client.closeSession(sessionId, body);
  }

  adjustClose(this: LiveGateway<ServiceClient>, sessionId: string, body: unknown) {
    return this.client.adjustClose(sessionId, body);
  }

  reopenShift(this: LiveGateway<ServiceClient>, sessionId: string, reason: string) {
    return this.client.reopenSession(sessionId, reason);
  }

  invalidateShift(this: LiveGateway<ServiceClient>, sessionId: string, reason: string) {
    return this.client.invalidateSession(sessionId, reason);
  }
}
