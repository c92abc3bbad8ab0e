import { z } from 'zod';
import { MAX_OWNER_TEXT_LENGTH, OWNER_MODES, type OperatorLockOwner } from './owner';

const ownerTextSchema = z.string().min(1).max(MAX_OWNER_TEXT_LENGTH);

/** The rule of an `OperatorLockOwner`. */
export const operatorLockOwnerSchema = z.strictObject({
  mode: z.enum(OWNER_MODES),
  tenant: ownerTextSchema,
  branch: ownerTextSchema,
  register: ownerTextSchema,
  actor: ownerTextSchema,
}) satisfies z.ZodType<OperatorLockOwner>;

/** The owner with its fields in their fixed order, or null when a field breaks the rule. */
export function parseOwner(value: unknown): OperatorLockOwner | null {
  const result = operatorLockOwnerSchema.safeParse(value);
  if (!result.success) return null;
  const { mode, tenant, branch, register, actor } = result.data;
  return { mode, tenant, branch, register, actor };
}
