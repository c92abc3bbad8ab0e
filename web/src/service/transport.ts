import { guardedInvoke, isNativeApp, operationGuard, type OperationKind } from '../shell';
import { SERVICE_ORIGIN } from './serviceOrigin';
import { validateServicePath } from './servicePath';

export const NOT_JSON_REPLY_MESSAGE = 'Quolvane devolvió una respuesta que no es JSON.';
export const REPLY_TOO_LARGE_MESSAGE = 'La respuesta supera el límite permitido.';
export const SERVICE_TIMEOUT_MESSAGE =
  'Quolvane tardó demasiado en responder. La operación no se vuelve a enviar automáticamente.';

export const DEFAULT_SERVICE_TIMEOUT_MS = 20_000;
export const MIN_SERVICE_TIMEOUT_MS = 1_000;
export const MAX_SERVICE_TIMEOUT_MS = 60_000;
/** Longest reply text the page reads, in characters. */
export const MAX_REPLY_TEXT_LENGTH = 32_000_000;

const RELAY_COMMAND = 'quolvane_request';

/** One service call as every transport takes it. */
export interface ServiceRequest {
  /** A service path with an optional query. */
  path: string;
  method: string;
  headers: Record<string, string>;
  /** Any JSON value; absent sends no body. */
  body?: unknown;
  timeoutMs?: number | null;
  /** Whom the call runs for, as the operation guard counts it: a person by default. */
  kind?: OperationKind;
}

/** The service's reply: its status and its body parsed as JSON (an empty reply is {}). */
export interface ServiceResponse {
  status: number;
  body: unknown;
}

export type ServiceTransport = (request: ServiceRequest) => Promise<ServiceResponse>;

/** Sees a reply as it arrived, before a session change or a refusal can drop it. */
export type ReplyObserver = (response: ServiceResponse) => Promise<void>;

/** The relay's answer: the status and the reply text. */
interface RemoteResponse {
  status: number;
  body: string;
}

/**
 * The time limit of a call: 20 s by default, kept within 1 to 60 s. A value that is not a number
 * takes the default and a fraction is dropped, since the relay accepts whole milliseconds only.
 */
export function serviceTimeoutMs(timeoutMs?: number | null): number {
  const limit = typeof timeoutMs === 'number' && Number.isFinite(timeoutMs) ? timeoutMs : DEFAULT_SERVICE_TIMEOUT_MS;
  return Math.trunc(Math.min(MAX_SERVICE_TIMEOUT_MS, Math.max(MIN_SERVICE_TIMEOUT_MS, limit)));
}

function isRemoteResponse(value: unknown): value is RemoteResponse {
  if (typeof value !== 'object' || value === null) return false;
  const reply = value as Record<string, unknown>;
  return typeof reply.status === 'number' && typeof reply.body === 'string';
}

/** The reply text as JSON; the empty text is {} whatever the status. */
function replyBody(text: string): unknown {
  if (text === '') return {};
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new Error(NOT_JSON_REPLY_MESSAGE);
  }
}

async function relayRequest(request: ServiceRequest, path: string, timeoutMs: number): Promise<ServiceResponse> {
  let reply: unknown;
  try {
    reply = await guardedInvoke(RELAY_COMMAND, {
      request: {
        path,
        method: request.method,
        headers: request.headers,
        body: request.body === undefined ? null : JSON.stringify(request.body),
        timeoutMs,
      },
    }, request.kind);
  } catch (reason) {
    // Native refusals arrive as bare text; callers always get an Error carrying it as its message.
    throw typeof reason === 'string' ? new Error(reason) : reason;
  }
  if (!isRemoteResponse(reply)) throw new Error(NOT_JSON_REPLY_MESSAGE);
  return { status: reply.status, body: replyBody(reply.body) };
}

async function fetchRequest(request: ServiceRequest, path: string, timeoutMs: number): Promise<ServiceResponse> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  let status: number;
  let text: string;
  try {
    const init: RequestInit = {
      method: request.method,
      headers: request.headers,
      redirect: 'error',
      credentials: 'omit',
      cache: 'no-store',
      signal: controller.signal,
    };
    if (request.body !== undefined) init.body = JSON.stringify(request.body);
    const response = await fetch(SERVICE_ORIGIN + path, init);
    status = response.status;
    text = await response.text();
  } catch (error) {
    if (timedOut) throw new Error(SERVICE_TIMEOUT_MESSAGE);
    throw error;
  } finally {
    clearTimeout(timer);
  }
  if (text.length > MAX_REPLY_TEXT_LENGTH) throw new Error(REPLY_TOO_LARGE_MESSAGE);
  return { status, body: replyBody(text) };
}

/**
 * Sends one service call, through the native relay inside the desktop shell or with fetch in a plain
 * browser. It is one counted operation of the page's guard: refused at once during maintenance, with
 * nothing sent. The status is the caller's to judge, and nothing is ever sent twice.
 */
export const nativeServiceTransport: ServiceTransport = (request) =>
  operationGuard.run(async () => {
    const path = validateServicePath(request.path);
    const timeoutMs = serviceTimeoutMs(request.timeoutMs);
    return isNativeApp() ? relayRequest(request, path, timeoutMs) : fetchRequest(request, path, timeoutMs);
  }, request.kind);
