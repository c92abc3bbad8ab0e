import { z } from 'zod';
import { centsSchema, nonEmptyTextSchema } from './values';

export const PUBLIC_CUSTOMER_ID = 'public';

export const customerSchema = z.object({
  id: nonEmptyTextSchema,
  name: z.string().trim().min(1).max(160),
  remoteId: nonEmptyTextSchema.optional(),
  remoteTenantId: nonEmptyTextSchema.optional(),
  email: z.union([z.literal(''), z.email()]).default(''),
  phone: z.string().max(40).default(''),
  whatsapp: z.string().max(40).default(''),
  address: z.string().max(500).default(''),
  creditEnabled: z.boolean().default(false),
  creditLimitCents: centsSchema.default(0),
  creditBalanceCents: centsSchema.default(0),
  tax_customer_type: z.enum(['consumer', 'business']).optional(),
  tax_exempt: z.boolean().optional(),
});
export type Customer = z.output<typeof customerSchema>;

/** The anonymous customer of every new order. */
export const publicCustomer: Readonly<Customer> = Object.freeze(
  customerSchema.parse({ id: PUBLIC_CUSTOMER_ID, name: 'Público general' }),
);
