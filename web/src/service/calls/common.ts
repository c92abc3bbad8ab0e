// What the call families share: the part of the service client they call through, the service's path
// prefixes, the scope's members put in queries and the argument rules that recur.
import { z } from 'zod';
import type { StoreApi } from 'zustand/vanilla';
import type { ScopedStorage } from '../../persistence';
import type { OperationKind } from '../../shell';
import type { ServiceScope, ServiceSessionState } from '../sessionState';
import type { ReplyObserver } from '../transport';

/**
 * The service client as the calls see it. The client hands itself to every call, so the calls never
 * import the client that offers them.
 */
export interface ServiceCallClient {
  readonly store: StoreApi<ServiceSessionState>;
  /** Raised by every change of session, scope, register or pairing. */
  readonly epoch: number;
  /** Where the write journals live. */
  readonly catalogStorage: ScopedStorage;
  headers(): Record<string, string>;
  /** Refuses once the epoch has moved on from `epoch`. */
  assertEpoch(epoch: number): void;
  /** Runs one service call, counted as pending and its failure kept as the session's error. */
  track<T>(work: () => Promise<T>, kind?: OperationKind): Promise<T>;
  /** Sends one request and checks its reply; nothing is repeated. */
  raw<S extends z.ZodType>(path: string, schema: S, method?: string, body?: unknown, headers?: Record<string, string>): Promise<z.output<S>>;
  /** A scoped call; only a GET refused for an expired token is sent again, once, after a refresh. */
  request<S extends z.ZodType>(
    path: string,
    schema: S,
    method?: string,
    body?: unknown,
    readOnly?: boolean,
    kind?: OperationKind,
  ): Promise<z.output<S>>;
  /** A scoped write whose reply, whatever its status, reaches `observe` first. */
  observedRequest<S extends z.ZodType>(path: string, schema: S, method: string, body: unknown, observe: ReplyObserver): Promise<z.output<S>>;
  /** The scope a call may work in, refusing when signed out or, for a write, while writes are not allowed. */
  requireScope(write: boolean): ServiceScope;
}

/** The point-of-sale API of the service. */
export const POS_API = '/api/mobile/pos';
export const CRM_CUSTOMERS_PATH = '/api/crm/customers';
export const SALES_QUOTES_PATH = '/api/sales/quotes';

/** Most lists are read 100 records a page. */
export const LIST_PAGE_SIZE = 100;

export const pageNumberSchema = z.int().min(1);
/** A calendar date, YYYY-MM-DD. */
export const calendarDaySchema = z.iso.date();

/**
 * The scope's branch for a query. Absent without a scope: the request that follows refuses it before
 * anything is sent.
 */
export function branchOf(client: ServiceCallClient): string | undefined {
  return client.store.getState().scope?.branchId;
}
