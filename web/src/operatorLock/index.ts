// Operator lock: the PIN that opens terminal mode, leaves it and lets staff assist one order.
export {
  operatorLock,
  createOperatorLock,
  lockedForClose,
  LOAD_FAILED_TEXT,
  WAIT_FOR_OPERATION_TEXT,
  OPERATION_FAILED_TEXT,
  PIN_BLOCKED_TEXT,
  WRONG_PIN_TEXT,
  LEAVE_BEFORE_PIN_CHANGE_TEXT,
  CONNECTED_ACCOUNT_TEXT,
  AUTHORISED_SESSION_TEXT,
  REGISTER_OR_SESSION_CHANGED_TEXT,
  PREPARE_BEFORE_ENTER_TEXT,
  ENTRY_INTERRUPTED_TEXT,
  VERIFY_BEFORE_RESUME_TEXT,
  RESUME_CHANGED_TEXT,
  ASSISTANCE_CONTEXT_TEXT,
  REQUEST_ASSISTANCE_AGAIN_TEXT,
  SESSION_CHANGED_TEXT,
  ASSISTANCE_REQUIRED_TEXT,
  NOT_ACTIVE_TEXT,
  WAIT_FOR_ORDER_TEXT,
  STAFF_WAIT_MS,
  type OperatorLock,
  type OperatorLockOptions,
  type OperatorLockState,
} from './operatorLock';
export { useOperatorLock } from './useOperatorLock';
export { operatorLockContext, providePageLockContext, lockContextWithoutWorkspace } from './pageLockContext';
export {
  computeLockContext,
  workspacesLockContext,
  SESSION_CHANGED_RETRY_TEXT,
  ORDER_OR_SESSION_CHANGED_RETRY_TEXT,
  type OperatorLockContext,
  type LockContextSources,
} from './lockContext';
export { ownerKey, sameOwner, MAX_OWNER_TEXT_LENGTH, type OperatorLockOwner } from './owner';
export { operatorLockOwnerSchema, parseOwner } from './ownerSchema';
export { operatorLockDocumentSchema, operatorPinProfileSchema } from './documentSchema';
export {
  emptyLockDocument,
  OPERATOR_LOCK_KEY,
  MAX_PIN_PROFILES,
  MAX_PIN_ATTEMPTS,
  PROFILE_LIMIT_TEXT,
  type OperatorLockDocument,
  type OperatorPinProfile,
  type OperatorLockPhase,
} from './document';
export {
  derivePinDigest,
  digestsEqual,
  isPin,
  webPinCrypto,
  PIN_RULE_TEXT,
  MIN_PIN_LENGTH,
  MAX_PIN_LENGTH,
  PIN_ITERATIONS,
  PIN_SALT_BYTES,
  PIN_DIGEST_BITS,
  type PinCrypto,
} from './pinDerivation';
export { isBlocked, PIN_BLOCK_MS } from './attempts';
