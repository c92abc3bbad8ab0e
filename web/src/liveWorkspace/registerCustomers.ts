// The register's customer records through the live workspace.
import { customerSchema, parseRecord, type Customer } from '../domain';
import { CRM_CUSTOMERS_PATH } from '../service/calls';
import { QuolvaneApiError, apiError, invalidResponseError, type ServiceCustomer } from '../service';
import { DEFAULT_CUSTOMER_TAX_TYPE, mapServiceCustomer, OTHER_CUSTOMER_MESSAGE } from '../gateway';
import { filledText, objectOf, requireRole, type OwnedService } from './ownedService';

export const CUSTOMER_ROLE_TEXT = 'Tu rol no puede gestionar clientes.';
export const OTHER_TENANT_CUSTOMER_TEXT = 'El cliente pertenece a otra empresa.';
export const FULL_NAME_TEXT = 'Escribe nombre y apellidos para guardar el cliente en Quolvane.';
export const OTHER_CUSTOMER_REPLY_TEXT = 'La respuesta del servicio corresponde a otro cliente. Actualiza Clientes y revisa sus datos.';
export const CUSTOMER_PENDING_TEXT = 'El cambio del cliente quedó pendiente de aprobación. Sus datos vigentes siguen en uso.';

const INVALID_INPUT_STATUS = 400;
const CENTS_PER_PESO = 100;
const BLANKS = /\s+/;

const collapsed = (text: string): string => text.trim().split(BLANKS).filter(Boolean).join(' ');

/** The service's customer record, checked to be the one asked for. */
async function serviceRecord(service: OwnedService, documentId: string): Promise<ServiceCustomer> {
  const reply = await service.owned(() => service.gateway.client.customerCredit(documentId));
  if (reply.data.documentId !== documentId) throw apiError('CUSTOMER_MISMATCH', OTHER_CUSTOMER_MESSAGE);
  return reply.data;
}

/**
 * First and last names of the typed name. The service's own split is kept while the typed name is
 * still the record's full name, so a two-word first name is not moved into the last name.
 */
function splitName(typed: string, record: ServiceCustomer | null): { firstName: string; lastName: string } {
  const words = typed.trim().split(BLANKS).filter(Boolean);
  const first = filledText(record?.firstName);
  const last = filledText(record?.lastName);
  if (record && first !== undefined && last !== undefined) {
    const fullName = collapsed(record.name ?? `${first} ${last}`);
    if (words.join(' ') === fullName) return { firstName: first, lastName: last };
  }
  const names = { firstName: words[0] ?? '', lastName: words.slice(1).join(' ') };
  if (names.firstName === '' || names.lastName === '') throw new QuolvaneApiError(FULL_NAME_TEXT, INVALID_INPUT_STATUS);
  return names;
}

/** Saves a customer at the service and answers the record as the service then keeps it. */
export async function saveCustomer(service: OwnedService, input: Customer): Promise<Customer> {
  service.assertOwner();
  const customer = parseRecord(customerSchema, input);
  requireRole(service, ['admin', 'supervisor', 'ventas'], CUSTOMER_ROLE_TEXT);
  const { owner } = service;
  if (customer.remoteTenantId !== undefined && customer.remoteTenantId !== owner.tenantId) {
    throw apiError('CUSTOMER_SCOPE_MISMATCH', OTHER_TENANT_CUSTOMER_TEXT);
  }
  const known = customer.remoteId;
  const record = known === undefined ? null : await serviceRecord(service, known);
  const body: Record<string, unknown> = {
    ...splitName(customer.name, record),
    email: customer.email,
    phone: customer.phone,
    whatsapp: customer.whatsapp,
    branch: owner.branchId,
    creditLimit: customer.creditEnabled ? customer.creditLimitCents / CENTS_PER_PESO : 0,
    address: { ...objectOf(record?.address), street: customer.address },
  };
  // Only an administrator sets how the customer is taxed.
  if (service.actor().role === 'admin') {
    body.tax_customer_type = customer.tax_customer_type ?? record?.tax_customer_type ?? DEFAULT_CUSTOMER_TAX_TYPE;
    body.tax_exempt = customer.tax_exempt ?? record?.tax_exempt ?? false;
  }
  const reply = await service.owned(() => service.gateway.client.saveCustomerRecord(body, known));
  const data = objectOf(reply.data);
  if (reply.pendingApproval === true || data.pendingApproval === true) throw apiError('CUSTOMER_APPROVAL_PENDING', CUSTOMER_PENDING_TEXT);
  const replied = filledText(data.documentId);
  // An update must be answered for the same customer; another one (or none) confirms nothing.
  if (known !== undefined && replied !== known) throw apiError('CUSTOMER_MISMATCH', OTHER_CUSTOMER_REPLY_TEXT);
  const savedId = known ?? replied;
  if (savedId === undefined) throw invalidResponseError('POST', CRM_CUSTOMERS_PATH, [{ path: ['data', 'documentId'] }]);
  return mapServiceCustomer(await serviceRecord(service, savedId), owner.tenantId);
}
