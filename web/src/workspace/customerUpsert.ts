import { customerSchema, DomainError, parseRecord, PUBLIC_CUSTOMER_ID, type Customer } from '../domain';
import { appendAudit, systemClock, type CatalogClock } from './catalogAudit';
import { currentTerminalOrder } from './orderEditing';
import { RECONNECT_SESSION_MESSAGE } from './productUpsert';
import type { WorkspaceTransactions } from './transaction';

export const PUBLIC_CUSTOMER_LOCKED_TEXT = 'Público general no se puede modificar';
export const CREDIT_ROLE_TEXT = 'La línea de crédito requiere un administrador o supervisor';

const CREDIT_ROLES: ReadonlySet<string> = new Set(['admin', 'supervisor']);

/**
 * Saves a customer (through the service in live mode, keeping its answer) and makes it the current
 * order's customer. It names the customer of the current order, so it takes the same lock and
 * checks as choosing one.
 */
export async function upsertCustomer(workspace: WorkspaceTransactions, input: unknown, clock: CatalogClock = systemClock): Promise<Customer> {
  const customer = parseRecord(customerSchema, input);
  if (customer.id === PUBLIC_CUSTOMER_ID) throw new DomainError(PUBLIC_CUSTOMER_LOCKED_TEXT);
  return workspace.transact(
    async (draft) => {
      const grantsCredit = customer.creditEnabled || customer.creditLimitCents > 0;
      if (grantsCredit && !CREDIT_ROLES.has(draft.actor.role)) throw new DomainError(CREDIT_ROLE_TEXT);
      let kept = customer;
      if (draft.mode === 'live') {
        if (!workspace.live) throw new DomainError(RECONNECT_SESSION_MESSAGE);
        kept = parseRecord(customerSchema, await workspace.live.saveCustomer(customer));
        if (kept.id === PUBLIC_CUSTOMER_ID) throw new DomainError(PUBLIC_CUSTOMER_LOCKED_TEXT);
      }
      const customers = [...draft.customers.filter((entry) => entry.id !== kept.id), kept];
      const next = {
        ...draft,
        customers,
        currentOrder: { ...draft.currentOrder, customer: kept },
        audit: appendAudit(draft, clock, 'customer_saved', kept.id, kept.name),
      };
      return { next, value: kept };
    },
    { orvixCounterCustomer: true, orvixMutation: currentTerminalOrder },
  );
}
