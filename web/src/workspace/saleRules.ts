import {
  assertCents,
  DomainError,
  type AuditEntry,
  type Customer,
  type SaleStatus,
  type WorkspaceSnapshot,
} from '../domain';

export const SHIFT_REQUIRED_TEXT = 'Abre un turno para esta caja y sucursal antes de registrar la operación';
export const METHOD_DISABLED_TEXT = 'Uno de los métodos de pago está deshabilitado';
export const CREDIT_DISABLED_TEXT = 'El crédito está deshabilitado';
export const COD_DISABLED_TEXT = 'Contra entrega está deshabilitado';

/** The open shift of this branch (and register, when given); its id. */
export function requiredShift(snapshot: WorkspaceSnapshot, branchId: string, registerId?: string): string {
  const shift = snapshot.currentShift;
  if (
    !shift ||
    shift.closedAt !== null ||
    shift.scope.branchId !== branchId ||
    (registerId !== undefined && shift.scope.registerId !== registerId)
  ) {
    throw new DomainError(SHIFT_REQUIRED_TEXT);
  }
  return shift.id;
}

export function assertMethodsAvailable(
  snapshot: WorkspaceSnapshot,
  parts: readonly { method: 'cash' | 'card' | 'transfer' }[],
  creditCents = 0,
  cod = false,
): void {
  const enabled = snapshot.settings.payments;
  if (parts.some((part) => !enabled[part.method])) throw new DomainError(METHOD_DISABLED_TEXT);
  if (creditCents > 0 && !enabled.credit) throw new DomainError(CREDIT_DISABLED_TEXT);
  if (cod && !enabled.cod) throw new DomainError(COD_DISABLED_TEXT);
}

/** The customers with this customer's credit balance moved by delta (the workspace's record wins). */
export function withCustomerCredit(snapshot: WorkspaceSnapshot, customer: Customer, delta: number): Customer[] {
  if (delta === 0) return snapshot.customers;
  const index = snapshot.customers.findIndex((stored) => stored.id === customer.id);
  const current = index >= 0 ? snapshot.customers[index]! : customer;
  const updated = { ...current, creditBalanceCents: assertCents(current.creditBalanceCents + delta) };
  return index >= 0 ? snapshot.customers.map((stored, i) => (i === index ? updated : stored)) : [...snapshot.customers, updated];
}

/** The workspace's record of the customer, else the copy the order carries. */
export function resolvedCustomer(snapshot: WorkspaceSnapshot, customer: Customer): Customer {
  return snapshot.customers.find((stored) => stored.id === customer.id) ?? customer;
}

export function saleStatusOf(pendingCents: number, creditCents: number, cod: boolean): SaleStatus {
  if (pendingCents === 0) return 'paid';
  if (creditCents > 0) return 'credit';
  return cod ? 'cod' : 'pending';
}

export function auditEntry(snapshot: WorkspaceSnapshot, at: string, action: string, entityId: string, detail: string): AuditEntry {
  return { id: crypto.randomUUID(), at, actor: snapshot.actor, action, entityId, detail };
}
