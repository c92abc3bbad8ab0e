import { invoke } from './bridge';
import { operationGuard, type OperationKind } from './operationGuard';

/**
 * Calls a native command as one counted operation of the page's guard:
 * refused at once during maintenance, counted off whether it resolves or
 * rejects. A native failure passes through as its bare text.
 */
export function guardedInvoke(command: string, args?: Record<string, unknown>, kind?: OperationKind): Promise<unknown> {
  return operationGuard.run(() => (args === undefined ? invoke(command) : invoke(command, args)), kind);
}
