import type { Actor, Order, Role } from '../domain';
import { QuolvaneApiError, type OfflineScope, type ServiceClient } from '../service';
import type { CheckoutPreview, LiveGateway } from '../gateway';

const FORBIDDEN_STATUS = 403;
const RETRYABLE_CLIENT_STATUSES: ReadonlySet<number> = new Set([408, 425, 429]);

/** What the register's operations need of the adapter: its owner, its owner checks and its gateway. */
export interface OwnedService {
  readonly gateway: LiveGateway<ServiceClient>;
  readonly owner: OfflineScope;
  assertOwner(): void;
  owned<T>(call: () => Promise<T>): Promise<T>;
  actor(): Actor;
  preview(order: Order): Promise<CheckoutPreview>;
}

/** Fails with the text (403) unless the session user has one of the roles. */
export function requireRole(service: OwnedService, roles: readonly Role[], text: string): void {
  if (!roles.includes(service.actor().role)) throw new QuolvaneApiError(text, FORBIDDEN_STATUS);
}

/**
 * Whether the service answered a write with a refusal that proves it did not take effect: a 4xx
 * other than a time-out or a throttle, and none of the codes that leave the outcome in doubt.
 */
export function isServiceRefusal(failure: unknown, uncertainCodes: readonly string[]): failure is QuolvaneApiError {
  return (
    failure instanceof QuolvaneApiError &&
    failure.status >= 400 &&
    failure.status <= 499 &&
    !RETRYABLE_CLIENT_STATUSES.has(failure.status) &&
    !(failure.code !== null && uncertainCodes.includes(failure.code))
  );
}

/** A member that should be an object and is not counts as an empty one. */
export function objectOf(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

export const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

export const filledText = (value: unknown): string | undefined =>
  typeof value === 'string' && value.trim() !== '' ? value : undefined;
