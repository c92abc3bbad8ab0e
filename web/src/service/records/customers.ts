import { z } from 'zod';
import { serviceDocumentIdSchema } from '../deviceContext';
import { onceValid, wholeAmountSchema } from './envelopes';

export const CUSTOMER_NAME_MESSAGE = 'El cliente debe incluir su nombre completo.';

export const serviceCustomerFieldsSchema = z.looseObject({
  id: z.int().optional(),
  documentId: serviceDocumentIdSchema,
  name: z.string().trim().min(1).optional(),
  firstName: z.string().optional(),
  lastName: z.string().optional(),
  // Cents; negative while the customer owes the business.
  credit_balance: z.int(),
  phone: z.string().nullable().optional(),
  email: z.string().nullable().optional(),
  whatsapp: z.string().nullable().optional(),
  credit_limit: wholeAmountSchema.optional(),
  tax_customer_type: z.enum(['consumer', 'business']).optional(),
  tax_exempt: z.boolean().optional(),
});
type CustomerNameFields = Pick<z.output<typeof serviceCustomerFieldsSchema>, 'name' | 'firstName' | 'lastName'>;

function hasFullName(customer: CustomerNameFields): boolean {
  if (customer.name !== undefined) return true;
  const { firstName, lastName } = customer;
  return typeof firstName === 'string' && typeof lastName === 'string' && `${firstName} ${lastName}`.trim() !== '';
}

/** Adds the customer's name rule to a customer record or to one that extends it. */
export function withCustomerName<S extends z.ZodType<CustomerNameFields>>(schema: S) {
  return schema.refine(hasFullName, {
    message: CUSTOMER_NAME_MESSAGE,
    path: ['name'],
    when: onceValid('name', 'firstName', 'lastName'),
  });
}

export const serviceCustomerSchema = withCustomerName(serviceCustomerFieldsSchema);
export type ServiceCustomer = z.output<typeof serviceCustomerSchema>;
