import { parseRecord } from '../domain/errors';
import { guardedInvoke, isNativeApp, type OperationKind } from '../shell';
import type { OrvixDeviceContext } from './deviceContext';

export const NATIVE_APP_REQUIRED_MESSAGE = 'La vinculación requiere la aplicación Quolvane Orvix instalada.';
export const UNREADABLE_REPLY_MESSAGE = 'No se pudo leer la respuesta de Orvix. Consulta el mismo pedido.';
export const UNVERIFIED_DEVICE_MESSAGE =
  'No se pudo verificar este Orvix. Revisa la conexión o su vinculación desde Zelto.';
export const CHECK_PAIRING_MESSAGE = 'Verifica la vinculación de este Orvix antes de continuar.';

const MAX_SERVICE_ERROR_LENGTH = 300;
const DEVICE_DOCUMENT_ID = /^[A-Za-z0-9_-]{1,128}$/;

/** A refusal of the terminal's device exchange; the message is for the user. */
export class OrvixDeviceError extends Error {
  override name = 'OrvixDeviceError';
}

export interface OrvixDeviceStatus {
  configured: boolean;
  installationId: string | null;
}

/** The service's answer as the native side relays it: the status and the reply text. */
interface RemoteResponse {
  status: number;
  body: string;
}

export interface DeviceServiceRequest {
  path: string;
  method: string;
  body?: unknown;
}

export interface DeviceServiceResponse {
  status: number;
  body: unknown;
}

/** How the client reaches native commands; `guardedInvoke` of the shell in the program. */
export interface NativeCommands {
  invoke(command: string, args?: Record<string, unknown>, kind?: OperationKind): Promise<unknown>;
  isNativeApp(): boolean;
}

const shellCommands: NativeCommands = { invoke: guardedInvoke, isNativeApp };

function isRemoteResponse(value: unknown): value is RemoteResponse {
  if (typeof value !== 'object' || value === null) return false;
  const reply = value as Record<string, unknown>;
  return typeof reply.status === 'number' && typeof reply.body === 'string';
}

const isSuccess = (status: number) => status >= 200 && status <= 299;

/**
 * The reply's body parsed as JSON. An empty body reads as {} whatever the status, so an empty refusal
 * (a 401 or 403 that must block the terminal, a 5xx) still reaches its judge with its status.
 */
function readReply(reply: unknown): DeviceServiceResponse {
  if (!isRemoteResponse(reply)) throw new OrvixDeviceError(UNREADABLE_REPLY_MESSAGE);
  if (reply.body === '') return { status: reply.status, body: {} };
  try {
    return { status: reply.status, body: JSON.parse(reply.body) as unknown };
  } catch {
    throw new OrvixDeviceError(UNREADABLE_REPLY_MESSAGE);
  }
}

/** The body of a 2xx reply; otherwise the service's own error text or the verification message. */
function checkReply(reply: unknown): unknown {
  const { status, body } = readReply(reply);
  if (isSuccess(status)) return body;
  const error = typeof body === 'object' && body !== null ? (body as Record<string, unknown>).error : undefined;
  // Cut by characters, never inside one (an emoji is two UTF-16 units).
  throw new OrvixDeviceError(
    typeof error === 'string' ? Array.from(error).slice(0, MAX_SERVICE_ERROR_LENGTH).join('') : UNVERIFIED_DEVICE_MESSAGE,
  );
}

/** The terminal's four native commands. The page never sees the terminal's secret. */
export class OrvixDeviceClient {
  constructor(private readonly native: NativeCommands = shellCommands) {}

  private call(command: string, args?: Record<string, unknown>, kind?: OperationKind): Promise<unknown> {
    if (!this.native.isNativeApp()) return Promise.reject(new OrvixDeviceError(NATIVE_APP_REQUIRED_MESSAGE));
    return kind === undefined ? this.native.invoke(command, args) : this.native.invoke(command, args, kind);
  }

  async status(): Promise<OrvixDeviceStatus> {
    return (await this.call('orvix_device_status')) as OrvixDeviceStatus;
  }

  async activate(code: string, name: string): Promise<void> {
    checkReply(await this.call('orvix_device_activate', { code, name }));
  }

  /** The paired terminal's context; `kind` tells whether a person asked for it or the page's own work did. */
  async context(kind?: OperationKind): Promise<OrvixDeviceContext> {
    const body = checkReply(await this.call('orvix_device_context', undefined, kind));
    // The context's checks come with the paired terminal's code, not with the start screens.
    const { orvixDeviceContextSchema } = await import('./deviceContext');
    return parseRecord(orvixDeviceContextSchema, body);
  }

  /** Sends a service call as the paired terminal; the status is the service client's to judge. */
  async request(request: DeviceServiceRequest, deviceDocumentId: string, kind?: OperationKind): Promise<DeviceServiceResponse> {
    if (!this.native.isNativeApp()) throw new OrvixDeviceError(NATIVE_APP_REQUIRED_MESSAGE);
    if (!DEVICE_DOCUMENT_ID.test(deviceDocumentId)) throw new OrvixDeviceError(CHECK_PAIRING_MESSAGE);
    const deviceRequest: Record<string, unknown> = { deviceDocumentId, path: request.path, method: request.method };
    if (request.body !== undefined) deviceRequest.body = request.body;
    return readReply(await this.call('orvix_device_request', { request: deviceRequest }, kind));
  }
}

/** The page's one device client. */
export const orvixDeviceClient = new OrvixDeviceClient();
