import { DomainError, type Sale, type WorkspaceSnapshot } from '../../domain';
import { activeWorkspace, OwnedLiveWorkspaceAdapter } from '../../liveWorkspace';
import { operatorLock } from '../../operatorLock';
import type { CounterTicketInput } from '../../printing';
import type { CardTerminalIntentsApi } from '../../gateway';
import type { Workspace } from '../../workspace';
import { checkoutControllerFor } from './checkoutControllerFor';
import type { CheckoutServices, DeliveryScopeCheck } from './checkoutServices';
import { SESSION_UNAVAILABLE_TEXT, WORKSPACE_CHANGED_TEXT, type CheckoutDependencies } from './orvixCheckoutController';

// The payment a terminal order is prepared with; the same one the card charge uses.
const PREPARED_CARD_PAYMENT = { method: 'card', operatorConfirmed: true } as const;

/** The print-once deliveries and their scope checks, as the printing module offers them. */
export interface CheckoutPrinting {
  deliverSaleReceipt(sale: Sale, snapshot: WorkspaceSnapshot, options: { surface: 'orvix' }): Promise<void>;
  deliverCounterTicket(input: CounterTicketInput, snapshot: WorkspaceSnapshot): Promise<void>;
  counterDeliveryContext(input: CounterTicketInput, snapshot: WorkspaceSnapshot): DeliveryScopeCheck;
  receiptDeliveryContext(sale: Sale, snapshot: WorkspaceSnapshot): DeliveryScopeCheck;
}

/** The workspace's own adapter: every gateway call it makes is checked against its owner. */
function ownedAdapter(workspace: Workspace): OwnedLiveWorkspaceAdapter {
  const live = workspace.live;
  if (!(live instanceof OwnedLiveWorkspaceAdapter)) throw new DomainError(SESSION_UNAVAILABLE_TEXT);
  return live;
}

/** A checkout of one workspace over the page's card service, operator lock and deliveries. */
export function checkoutDependencies(
  terminal: CardTerminalIntentsApi,
  workspace: Workspace,
  printing: CheckoutPrinting,
): CheckoutDependencies {
  return {
    terminal,
    assertMutable: async (orderId) => {
      const adapter = ownedAdapter(workspace);
      await adapter.owned(() => adapter.gateway.assertOrvixOrderMutable(orderId));
    },
    assertWorkspace: () => {
      if (activeWorkspace() !== workspace) throw new DomainError(WORKSPACE_CHANGED_TEXT);
    },
    assertOperator: (orderId) => operatorLock.assertAssistance(orderId),
    restoreCounter: async (orderId) => {
      const adapter = ownedAdapter(workspace);
      return adapter.owned(() => adapter.gateway.hasOrvixCounterSubmission(orderId));
    },
    restorePreparation: async (orderId) => {
      const adapter = ownedAdapter(workspace);
      return adapter.owned(() => adapter.gateway.hasOrvixPreparationOnly(orderId));
    },
    learnPreparation: async (order, preview, expectedSessionId) => {
      const adapter = ownedAdapter(workspace);
      const confirmation = { operatorConfirmed: true as const, preview, expectedSessionId };
      await adapter.owned(() => adapter.gateway.prepareTerminalOrder(order, PREPARED_CARD_PAYMENT, confirmation));
    },
    cancelPrepared: async (orderId, evidence) => ownedAdapter(workspace).cancelPreparedOrvixOrder(orderId, evidence),
    deliver: (sale, snapshot) => printing.deliverSaleReceipt(sale, snapshot, { surface: 'orvix' }),
    deliverCounter: (receipt, snapshot) => printing.deliverCounterTicket(receipt, snapshot),
  };
}

/** What the page's checkout screen runs on; the ordering screen provides it to its checkout. */
export function pageCheckoutServices(terminal: CardTerminalIntentsApi, printing: CheckoutPrinting): CheckoutServices {
  return {
    activeWorkspace,
    controllerFor: (workspace) => checkoutControllerFor(workspace, checkoutDependencies(terminal, workspace, printing)),
    counterDeliveryContext: (input, snapshot) => printing.counterDeliveryContext(input, snapshot),
    receiptDeliveryContext: (sale, snapshot) => printing.receiptDeliveryContext(sale, snapshot),
  };
}
