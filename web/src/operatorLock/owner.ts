import { z } from 'zod';

/** Each text of an owner is bounded so that a key stays small. */
export const MAX_OWNER_TEXT_LENGTH = 160;

const ownerTextSchema = z.string().min(1).max(MAX_OWNER_TEXT_LENGTH);

/** Who a PIN belongs to: the workspace mode, tenant, branch, register and signed-in user. */
export const operatorLockOwnerSchema = z.strictObject({
  mode: z.enum(['demo', 'local', 'live']),
  tenant: ownerTextSchema,
  branch: ownerTextSchema,
  register: ownerTextSchema,
  actor: ownerTextSchema,
});
export type OperatorLockOwner = z.output<typeof operatorLockOwnerSchema>;

/** The owner's canonical text; two owners are the same when their keys are equal. */
export function ownerKey(owner: OperatorLockOwner): string {
  return JSON.stringify([owner.mode, owner.tenant, owner.branch, owner.register, owner.actor]);
}

/** Both owners exist and have the same key. */
export function sameOwner(a: OperatorLockOwner | null | undefined, b: OperatorLockOwner | null | undefined): boolean {
  return !!a && !!b && ownerKey(a) === ownerKey(b);
}

/** The owner with its fields in their fixed order, or null when a field breaks the rule. */
export function parseOwner(value: unknown): OperatorLockOwner | null {
  const result = operatorLockOwnerSchema.safeParse(value);
  if (!result.success) return null;
  const { mode, tenant, branch, register, actor } = result.data;
  return { mode, tenant, branch, register, actor };
}
