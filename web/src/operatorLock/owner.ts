/** Each text of an owner is bounded so that a key stays small. */
export const MAX_OWNER_TEXT_LENGTH = 160;
/** The workspace modes a PIN can belong to. */
export const OWNER_MODES = ['demo', 'local', 'live'] as const;

/**
 * Who a PIN belongs to: the workspace mode, tenant, branch, register and signed-in user. Its rule,
 * `operatorLockOwnerSchema`, is in ownerSchema.ts: the start screens compare owners without loading the
 * schema library.
 */
export interface OperatorLockOwner {
  mode: (typeof OWNER_MODES)[number];
  tenant: string;
  branch: string;
  register: string;
  actor: string;
}

/** The owner's canonical text; two owners are the same when their keys are equal. */
export function ownerKey(owner: OperatorLockOwner): string {
  return JSON.stringify([owner.mode, owner.tenant, owner.branch, owner.register, owner.actor]);
}

/** Both owners exist and have the same key. */
export function sameOwner(a: OperatorLockOwner | null | undefined, b: OperatorLockOwner | null | undefined): boolean {
  return !!a && !!b && ownerKey(a) === ownerKey(b);
}
