import { z } from 'zod';
import { documentIdSchema, parseRecord, uuidSchema } from '../domain';
import { ScopedStorage } from '../persistence';
import { APPLICATION_VERSION, isRegisterApp, operationGuard as pageOperationGuard, type OperationGuard, type OperationKind } from '../shell';
import {
  AccountSessionStore,
  SAVED_SESSION_INVALID_MESSAGE,
  savedAccountSessionSchema,
  type AccountSessionStorage,
  type SavedAccountSession,
  type SavedDestination,
} from './accountSessionStore';
import { BROWSER_LOGIN_PATHS, browserLoginPollSchema, browserLoginStartSchema, type BrowserLoginStart } from './browserLoginRecords';
import { QuolvaneApiError, apiError, apiErrorFromBody } from './apiError';
import * as attachmentCalls from './calls/attachments';
import type { ServiceCallClient } from './calls/common';
import * as cardTerminalCalls from './calls/cardTerminals';
import * as catalogCalls from './calls/catalog';
import * as catalogWriteCalls from './calls/catalogWrites';
import * as productWriteCalls from './calls/productWrites';
import * as configurationCalls from './calls/configuration';
import * as customerCalls from './calls/customers';
import * as gatedCalls from './calls/gatedRequests';
import * as handOverCalls from './calls/handOver';
import * as quoteCalls from './calls/quotes';
import * as sessionCalls from './calls/registerSessions';
import * as salesCalls from './calls/sales';
import * as stockCalls from './calls/stockMovements';
import * as taxCalls from './calls/taxes';
import {
  type OrvixDeviceContext,
  type OrvixDeviceRecord,
  orvixDeviceContextSchema,
  orvixDeviceRecordSchema,
  orvixDevicesStatusSchema,
  registerRecordSchema,
  sessionContextSchema,
  type RegisterRecord,
  type SessionContext,
} from './deviceContext';
import { ServiceEndpoints, servicePathWithQuery } from './endpoints';
import { invalidResponseError } from './invalidResponse';
import { orvixDeviceClient } from './orvixDeviceClient';
import { orvixDeviceTransport } from './orvixDeviceTransport';
import { isPairingCode } from './pairingCode';
import { pageDeviceId } from './pageDeviceId';
import { createPkcePair } from './pkce';
import {
  type OrvixListRequest,
  type OrvixOrder,
  type OrvixReadRequest,
  matchesSubmittedOrder,
  orvixClaimReplySchema,
  orvixListReplySchema,
  orvixListRequestSchema,
  orvixReadReplySchema,
  orvixReadRequestSchema,
  orvixSubmitReplySchema,
  orvixSubmitRequestSchema,
} from './records';
import { tokenResponseSchema, type TokenResponse } from './records';
import { type ServiceScope, type ServiceSessionState, canOperate, createServiceSessionStore, initialServiceSessionState } from './sessionState';
import { type ReplyObserver, type ServiceRequest, type ServiceTransport, nativeServiceTransport } from './transport';
import type { UploadFile } from './uploads';
import { OrvixClaimJournal, catalogWriteDeviceId, type CatalogResource } from './writeJournals';

export const NO_CONNECTION_MESSAGE = 'No se pudo conectar con Quolvane.';
export const SCOPE_CHANGED_MESSAGE = 'La sesión o sucursal cambió. Vuelve a abrir la operación.';
export const CHECK_DEVICE_PAIRING_MESSAGE = 'Verifica la vinculación de este Orvix desde Zelto.';
export const SIGN_IN_REQUIRED_MESSAGE = 'Inicia sesión y selecciona una sucursal con acceso al POS.';
export const OPERATIONS_DISABLED_MESSAGE =
  'La sesión no está disponible para guardar cambios. Selecciona una caja activa y revisa tu acceso al POS.';
export const PAIRING_CHANGED_MESSAGE = 'La vinculación cambió. Vuelve a verificar este Orvix.';
export const SIGN_IN_AGAIN_MESSAGE = 'Vuelve a iniciar sesión.';
export const NO_VALID_TOKEN_MESSAGE = 'No se recibió un token válido.';
export const ORVIX_REGISTER_CHANGED_MESSAGE = 'La caja cambió. Abre de nuevo el pedido de Orvix.';
export const ORVIX_OWNER_CHANGED_MESSAGE = 'La cuenta o caja cambió. Consulta el pedido en su ámbito original.';
export const ORVIX_RESPONSE_MISMATCH_MESSAGE =
  'No se pudo verificar el pedido de Orvix. Consulta el mismo folio antes de repetir la operación.';
export const MANAGE_DEVICES_FROM_REGISTER_MESSAGE = 'Administra los equipos desde Zelto.';
export const PAIR_DEVICES_FROM_REGISTER_MESSAGE = 'Vincula los equipos desde Zelto.';
export const DEVICES_REGISTER_REQUIRED_MESSAGE = 'Selecciona una caja para administrar los Orvixs.';
export const PAIRING_REGISTER_REQUIRED_MESSAGE = 'Selecciona la caja a la que se vinculará el Orvix.';
export const REVOKE_REGISTER_REQUIRED_MESSAGE = 'Selecciona la caja de esta sucursal.';
export const INVALID_PAIRING_INPUT_MESSAGE = 'Introduce un código de vinculación válido.';
export const CREDENTIAL_UPDATE_FAILED_MESSAGE = 'No se pudo actualizar la sesión en el almacén seguro. Vuelve a intentar.';
export const SESSION_SAVE_FAILED_MESSAGE = 'No se pudo guardar la sesión en el almacén seguro. Vuelve a intentar.';
export const POS_UNAVAILABLE_MESSAGE = 'Esta empresa no tiene acceso al POS.';
export const MFA_CHALLENGE_MISSING_MESSAGE = 'Inicia sesión de nuevo para obtener un reto MFA.';
export const BROWSER_RESTART_MESSAGE = 'Inicia de nuevo el acceso en el navegador.';
export const BROWSER_CHANGED_MESSAGE = 'El acceso se canceló o cambió.';
export const BROWSER_MFA_MESSAGE = 'Completa la verificación en el navegador.';
export const BROWSER_CHANGED_BEFORE_END_MESSAGE = 'El acceso cambió antes de terminar.';
export const BROWSER_CANCEL_FAILED_MESSAGE = 'El acceso quedó cancelado en Zelto. Cierra la solicitud del navegador.';
export const SAVED_SCOPE_UNAUTHORIZED_MESSAGE = 'La cuenta o sucursal guardada ya no está autorizada. Inicia sesión de nuevo.';
export const SAVED_REGISTER_GONE_MESSAGE = 'La caja guardada ya no está disponible. Selecciona otra caja autorizada.';
export const SESSION_EXPIRED_MESSAGE = 'Tu sesión venció o fue revocada. Inicia sesión de nuevo.';
export const SESSION_RECOVERY_FAILED_MESSAGE = 'No se pudo recuperar tu sesión. Vuelve a intentar.';
export const SELECT_ACTIVE_REGISTER_MESSAGE = 'Selecciona una caja activa y revisa tu acceso al POS.';
export const TENANT_NOT_IN_SESSION_MESSAGE = 'La empresa no pertenece a tu sesión.';
export const BRANCH_SWITCH_FORBIDDEN_MESSAGE = 'Tu rol no puede cambiar de sucursal.';
export const SCOPE_NOT_CONFIRMED_MESSAGE = 'El servidor no confirmó la empresa y sucursal seleccionadas.';
export const SELECT_BRANCH_REGISTER_MESSAGE = 'Selecciona una caja activa de esta sucursal.';
export const ADMINISTRATION_SCOPE_CHANGED_MESSAGE = 'El ámbito cambió. Vuelve a seleccionar tu sesión.';

/** Stands in for the access token on a paired terminal: the native side adds the real credential. */
export const ORVIX_DEVICE_TOKEN_PLACEHOLDER = 'native-orvix-device';
const DEVICE_NAME = 'Quolvane Zelto Windows';
const DEVICE_PLATFORM = 'windows';
const DEVICE_USER_AGENT = `Quolvane Zelto/${APPLICATION_VERSION}`;
const ORVIX_LIST_PAGE_SIZE = 30;
const BROWSER_ACK_TIMEOUT_MS = 5_000;
const POS_MODULE = 'pos';

const loginInputSchema = z.object({
  email: z.string().trim().toLowerCase().pipe(z.email()),
  password: z.string().min(1),
});
const mfaCodeSchema = z.string().trim().min(1).max(200);
const scopeIdSchema = z.string().trim().min(1).max(200);
const registersReplySchema = z.looseObject({ data: z.array(registerRecordSchema) });

/** The running browser sign-in: its request, the PKCE verifier (never stored) and the epoch it began in. */
interface BrowserAttempt {
  requestId: string;
  codeVerifier: string;
  epoch: number;
}

const isRefusal = (failure: unknown) =>
  failure instanceof QuolvaneApiError && (failure.status === 401 || failure.status === 403);

export const ORVIX_DEVICES_PATHS = Object.freeze({
  status: '/api/mobile/pos/orvix-devices/status',
  pairing: '/api/mobile/pos/orvix-devices/pairing',
  revoke: '/api/mobile/pos/orvix-devices/revoke',
});

const orvixPath = (action: 'submit' | 'read' | 'list' | 'claim') => `${ServiceEndpoints.orvix}/${action}`;

/** Who a terminal-order call works for; recomputed after every reply and compared as JSON text. */
export interface OrvixOwner {
  tenantId: string;
  tenantDocumentId: string;
  branchId: string;
  userId: string;
  registerId: string;
}

export interface DeviceDescription {
  deviceId: string;
  deviceName: string;
  devicePlatform: string;
  deviceUserAgent: string;
}

export interface ServiceClientOptions {
  transport?: ServiceTransport;
  /** Where the write journals live. */
  catalogStorage?: ScopedStorage;
  /** The page's operation guard; a test may give its own. */
  guard?: OperationGuard;
  /** Where the register's signed-in account is kept between starts. */
  accountSessions?: AccountSessionStorage;
  /** The upload transports; a test may give its own. */
  uploads?: attachmentCalls.UploadTransports;
}

const pairingReplySchema = z.object({ data: z.object({ pairingId: z.string(), expiresAt: z.iso.datetime() }) });
const revokeReplySchema = z.object({ data: orvixDeviceRecordSchema, deduplicated: z.boolean().optional() });
const pairingInputSchema = z.object({
  code: z.string().refine(isPairingCode, INVALID_PAIRING_INPUT_MESSAGE),
  commandId: uuidSchema,
});

type OrvixReadIdentifier = keyof OrvixReadRequest;
const ORVIX_READ_IDENTIFIERS: readonly OrvixReadIdentifier[] = ['documentId', 'localOrderId', 'folio'];

/**
 * The page's only way to the service. It owns the session state, the tokens, the epoch that every
 * change of session, scope, register or pairing raises, and, on a paired terminal, the device context.
 * Every reply is checked against its schema before use; writes are refused while the session may not
 * make them. The calls on sales, customers, register sessions, settings and the catalogue are built in
 * ./calls, one file per family, and offered here under their own names; each is handed the client
 * as its `ServiceCallClient`.
 */
export class ServiceClient implements ServiceCallClient {
  readonly store = createServiceSessionStore();
  private readonly transport: ServiceTransport;
  /** Where the write journals live. */
  readonly catalogStorage: ScopedStorage;
  private readonly guard: OperationGuard;
  /** The transports that carry the client's uploads. */
  readonly uploads: attachmentCalls.UploadTransports;
  private accessToken: string | null = null;
  private refreshToken: string | null = null;
  private epochValue = 0;
  private refreshTask: Promise<void> | null = null;
  private readonly orvixClaims = new Map<string, Promise<z.output<typeof orvixClaimReplySchema>>>();
  private sessionDeviceId: string | null = null;
  private deviceContext: OrvixDeviceContext | null = null;
  private readonly accountSessions: AccountSessionStorage;
  private challengeToken: string | null = null;
  private destination: SavedDestination | null = null;
  private browserAttempt: BrowserAttempt | null = null;
  private browserEpoch: number | null = null;
  private operationsBlocked = false;
  private credentialQueue: Promise<void> = Promise.resolve();
  private credentialTicket = 0;
  // Raised when the signed-in session itself ends or is replaced (not on a scope or register change).
  private sessionGeneration = 0;

  constructor(options: ServiceClientOptions = {}) {
    this.transport = options.transport ?? nativeServiceTransport;
    this.catalogStorage = options.catalogStorage ?? new ScopedStorage();
    this.guard = options.guard ?? pageOperationGuard;
    this.accountSessions = options.accountSessions ?? AccountSessionStore;
    this.uploads = options.uploads ?? attachmentCalls.defaultUploadTransports;
  }

  get epoch(): number {
    return this.epochValue;
  }

  get deviceId(): string {
    // Read on first use: the page's device id touches local storage.
    this.sessionDeviceId ??= pageDeviceId();
    return this.sessionDeviceId;
  }

  get orvixDeviceContext(): OrvixDeviceContext | null {
    return this.deviceContext;
  }

  get isOrvixDevice(): boolean {
    return this.deviceContext !== null;
  }

  deviceDescription(): DeviceDescription {
    return {
      deviceId: this.deviceId,
      deviceName: DEVICE_NAME,
      devicePlatform: DEVICE_PLATFORM,
      deviceUserAgent: DEVICE_USER_AGENT,
    };
  }

  /** A new session, scope, register or pairing: calls begun before it fail at their next check. */
  private raiseEpoch(): void {
    this.epochValue += 1;
    this.store.setState({ pending: 0 });
  }

  private resetStore(changes: Partial<ServiceSessionState> = {}): void {
    this.store.setState({ ...initialServiceSessionState(), ...changes }, true);
  }

  headers(token: string | null = this.accessToken, scope: ServiceScope | null = this.store.getState().scope): Record<string, string> {
    const headers: Record<string, string> = {
      Accept: 'application/json',
      'Content-Type': 'application/json',
      'X-Device-Id': this.deviceId,
      'X-Device-Name': DEVICE_NAME,
      'X-Device-Platform': DEVICE_PLATFORM,
      'X-Device-User-Agent': DEVICE_USER_AGENT,
      'X-Request-Id': crypto.randomUUID(),
    };
    if (token) headers.Authorization = `Bearer ${token}`;
    if (scope) {
      headers['X-Tenant-Id'] = scope.tenantId;
      headers['X-Branch-DocumentId'] = scope.branchId;
    }
    return headers;
  }

  assertEpoch(epoch: number): void {
    if (epoch !== this.epochValue) throw apiError('SCOPE_CHANGED', SCOPE_CHANGED_MESSAGE);
  }

  /**
   * Runs one service call: counted in the page's guard (for whom `kind` says) and in `pending`, its
   * failure kept in `error`.
   */
  async track<T>(work: () => Promise<T>, kind?: OperationKind): Promise<T> {
    const release = this.guard.begin(kind);
    const epoch = this.epochValue;
    this.store.setState((state) => ({ pending: state.pending + 1, error: null }));
    try {
      return await work();
    } catch (failure) {
      if (epoch === this.epochValue) {
        this.store.setState({ error: failure instanceof Error ? failure.message : NO_CONNECTION_MESSAGE });
      }
      throw failure;
    } finally {
      release();
      if (epoch === this.epochValue) this.store.setState((state) => ({ pending: Math.max(0, state.pending - 1) }));
    }
  }

  /** Sends one request and checks its reply; nothing is repeated here. */
  async raw<S extends z.ZodType>(
    path: string,
    schema: S,
    method = 'GET',
    body?: unknown,
    headers: Record<string, string> = this.headers(),
    epoch = this.epochValue,
    observe?: ReplyObserver,
    kind?: OperationKind,
  ): Promise<z.output<S>> {
    const request: ServiceRequest = body === undefined ? { path, method, headers } : { path, method, headers, body };
    if (kind !== undefined) request.kind = kind;
    const response = await this.transport(request);
    await observe?.(response);
    this.assertEpoch(epoch);
    if (this.deviceContext !== null && (response.status === 401 || response.status === 403)) {
      this.blockOrvixDevice(CHECK_DEVICE_PAIRING_MESSAGE);
    }
    if (response.status < 200 || response.status > 299) throw apiErrorFromBody(response.body, response.status);
    const checked = schema.safeParse(response.body);
    if (!checked.success) throw invalidResponseError(method, path, checked.error.issues);
    return checked.data;
  }

  /**
   * A scoped call. Only a GET refused with 401 while a refresh token is held is sent again, once,
   * after the shared refresh: no other call is ever repeated.
   */
  request<S extends z.ZodType>(
    path: string,
    schema: S,
    method = 'GET',
    body?: unknown,
    readOnly = false,
    kind?: OperationKind,
  ): Promise<z.output<S>> {
    return this.track(async () => {
      this.requireScope(method !== 'GET' && !readOnly);
      const epoch = this.epochValue;
      const token = this.accessToken;
      try {
        return await this.raw(path, schema, method, body, this.headers(), epoch, undefined, kind);
      } catch (failure) {
        const retry = failure instanceof QuolvaneApiError && failure.status === 401 && method === 'GET' && this.refreshToken !== null;
        if (!retry) throw failure;
        // A token already replaced by another caller's refresh needs no second one.
        if (this.accessToken === token) await this.refresh();
        this.assertEpoch(epoch);
        return this.raw(path, schema, method, body, this.headers(), epoch, undefined, kind);
      }
    }, kind);
  }

  /** A scoped write whose reply, whatever its status, is handed to `observe` before anything can drop it. */
  observedRequest<S extends z.ZodType>(path: string, schema: S, method: string, body: unknown, observe: ReplyObserver): Promise<z.output<S>> {
    return this.track(async () => {
      this.requireScope(true);
      return this.raw(path, schema, method, body, this.headers(), this.epochValue, observe);
    });
  }

  requireScope(write: boolean): ServiceScope {
    if (write) this.guard.assertAvailable();
    const state = this.store.getState();
    if (!this.accessToken || state.status !== 'connected' || !state.scope || !state.context?.hasPOSAccess) {
      throw new QuolvaneApiError(SIGN_IN_REQUIRED_MESSAGE, 401);
    }
    if (write && (!state.mutationsEnabled || !canOperate(state))) {
      throw apiError('REAL_OPERATIONS_DISABLED', OPERATIONS_DISABLED_MESSAGE);
    }
    return state.scope;
  }

  /** One refresh at a time; concurrent callers share it. */
  refresh(): Promise<void> {
    this.refreshTask ??= this.runRefresh().finally(() => {
      this.refreshTask = null;
    });
    return this.refreshTask;
  }

  private async runRefresh(): Promise<void> {
    const refreshToken = this.refreshToken;
    if (refreshToken === null) throw new QuolvaneApiError(SIGN_IN_AGAIN_MESSAGE, 401);
    const epoch = this.epochValue;
    try {
      const body = { refreshToken, device: this.deviceDescription() };
      const reply = await this.raw(ServiceEndpoints.refresh, tokenResponseSchema, 'POST', body, this.headers(null), epoch);
      this.acceptTokens(reply, epoch);
    } catch (failure) {
      if (isRefusal(failure) && epoch === this.epochValue) {
        this.disconnect();
        await this.credentialsSettled();
      }
      throw failure;
    }
  }

  /** Holds the tokens of a sign-in or refresh reply. */
  acceptTokens(reply: TokenResponse, epoch: number): void {
    this.assertEpoch(epoch);
    const token = reply.accessToken ?? reply.jwt;
    if (!token) throw new QuolvaneApiError(NO_VALID_TOKEN_MESSAGE, 401);
    this.accessToken = token;
    if ('refreshToken' in reply) this.refreshToken = reply.refreshToken ?? null;
    this.challengeToken = null;
    this.saveSession().catch(() => undefined);
    this.assertEpoch(epoch);
  }

  /** Ends the session (and the pairing's context); everything in flight fails its epoch check. */
  disconnect(): void {
    const paired = this.deviceContext !== null;
    this.deviceContext = null;
    this.raiseEpoch();
    this.dropSession();
    this.operationsBlocked = false;
    this.resetStore();
    if (!paired) this.queueCredentials(() => this.accountSessions.clear()).catch(() => undefined);
  }

  private dropSession(): void {
    this.sessionGeneration += 1;
    this.accessToken = null;
    this.refreshToken = null;
    this.refreshTask = null;
    this.challengeToken = null;
    this.browserAttempt = null;
    this.destination = null;
  }

  // Sign-in and the register's session.

  /**
   * Runs credential-store writes one after another, each after the previous whatever its outcome; when
   * the newest one fails, the store shows it.
   */
  queueCredentials(work: () => Promise<void>): Promise<void> {
    const ticket = ++this.credentialTicket;
    const next = this.credentialQueue.catch(() => undefined).then(work);
    this.credentialQueue = next;
    next.catch(() => {
      if (ticket === this.credentialTicket) this.store.setState({ error: CREDENTIAL_UPDATE_FAILED_MESSAGE });
    });
    return next;
  }

  /** Waits for the queued credential writes; their failures are the queue's to report. */
  private credentialsSettled(): Promise<void> {
    return this.credentialQueue.catch(() => undefined);
  }

  /**
   * Saves the session as it is now (or clears it without a refresh token) unless the session was ended or
   * replaced before the write's turn. A register or scope change does not skip it: a rotated refresh token
   * that is not saved would make the next start fail.
   */
  saveSession(): Promise<void> {
    const generation = this.sessionGeneration;
    const record: SavedAccountSession | null =
      this.refreshToken === null
        ? null
        : { version: 1, refreshToken: this.refreshToken, deviceId: this.deviceId, destination: this.destination };
    return this.queueCredentials(async () => {
      if (generation !== this.sessionGeneration) return;
      try {
        await (record === null ? this.accountSessions.clear() : this.accountSessions.save(record));
      } catch {
        throw new Error(SESSION_SAVE_FAILED_MESSAGE);
      }
    });
  }

  /** Loads the session context with `headers` and makes it the connected session, without a register. */
  async loadContext(headers: Record<string, string>, epoch: number): Promise<SessionContext> {
    const context = await this.raw(ServiceEndpoints.context, sessionContextSchema, 'GET', undefined, headers, epoch);
    this.assertEpoch(epoch);
    if (!context.hasPOSAccess) throw apiError('POS_UNAVAILABLE', POS_UNAVAILABLE_MESSAGE);
    this.operationsBlocked = false;
    const { tenant, branch } = context;
    this.store.setState({
      status: 'connected',
      context,
      scope: { tenantId: tenant.tenantId, tenantDocumentId: tenant.documentId, branchId: branch.documentId, branchName: branch.name, registerId: null },
      registers: [],
      registerId: null,
      mutationsEnabled: false,
    });
    return context;
  }

  /** Signs in with e-mail and password: "mfa" when a second factor is asked for, else "connected". */
  login(email: string, password: string): Promise<'mfa' | 'connected'> {
    const input = parseRecord(loginInputSchema, { email, password });
    this.disconnect();
    const epoch = this.epochValue;
    this.resetStore({ status: 'authenticating' });
    return this.track(async () => {
      try {
        await this.credentialsSettled();
        this.assertEpoch(epoch);
        const body = { ...input, device: this.deviceDescription() };
        const reply = await this.raw(ServiceEndpoints.login, tokenResponseSchema, 'POST', body, this.headers(null, null), epoch);
        if (reply.mfaRequired) {
          this.challengeToken = reply.challengeToken ?? null;
          this.store.setState({ status: 'mfa' });
          return 'mfa';
        }
        this.acceptTokens(reply, epoch);
        await this.loadContext(this.headers(), epoch);
        return 'connected';
      } catch (failure) {
        if (epoch === this.epochValue) {
          this.dropSession();
          this.store.setState({ status: 'disconnected' });
        }
        throw failure;
      }
    });
  }

  /** Answers the second factor with a code, or with one of the user's backup codes. */
  verifyMfa(code: string, backup = false): Promise<SessionContext> {
    return this.track(async () => {
      const challengeToken = this.challengeToken;
      if (challengeToken === null) throw new QuolvaneApiError(MFA_CHALLENGE_MISSING_MESSAGE, 401);
      const answer = parseRecord(mfaCodeSchema, code);
      const epoch = this.epochValue;
      const body = { challengeToken, [backup ? 'backupCode' : 'token']: answer, device: this.deviceDescription() };
      const reply = await this.raw(ServiceEndpoints.mfa, tokenResponseSchema, 'POST', body, this.headers(null, null), epoch);
      this.acceptTokens(reply, epoch);
      return this.loadContext(this.headers(), epoch);
    });
  }

  /** Starts a browser sign-in with a fresh PKCE pair; the verifier stays in this attempt only. */
  beginBrowserLogin(): Promise<BrowserLoginStart> {
    this.disconnect();
    const epoch = this.epochValue;
    this.browserEpoch = epoch;
    this.store.setState({ status: 'authenticating' });
    return this.track(async () => {
      try {
        await this.credentialsSettled();
        const pair = await createPkcePair();
        this.assertEpoch(epoch);
        const body = { ...this.deviceDescription(), method: 'browser', codeChallenge: pair.codeChallenge };
        const reply = await this.raw(BROWSER_LOGIN_PATHS.start, browserLoginStartSchema, 'POST', body, this.headers(null, null), epoch);
        this.browserAttempt = { requestId: reply.requestId, codeVerifier: pair.codeVerifier, epoch };
        return reply;
      } catch (failure) {
        if (epoch === this.epochValue) this.store.setState({ status: 'disconnected' });
        throw failure;
      }
    });
  }

  /** Asks once how the browser sign-in stands; "connected" once approved and the session is loaded. */
  pollBrowserLogin(requestId: string): Promise<'pending' | 'denied' | 'expired' | 'connected'> {
    const attempt = this.browserAttempt;
    if (attempt === null || attempt.requestId !== requestId || attempt.epoch !== this.browserEpoch || attempt.epoch !== this.epochValue) {
      return Promise.reject(apiError('SCOPE_CHANGED', BROWSER_RESTART_MESSAGE));
    }
    const proof = { requestId: attempt.requestId, codeVerifier: attempt.codeVerifier };
    return this.track(async () => {
      const reply = await this.raw(BROWSER_LOGIN_PATHS.poll, browserLoginPollSchema, 'POST', proof, this.headers(null, null), attempt.epoch);
      if (this.browserAttempt !== attempt) throw apiError('SCOPE_CHANGED', BROWSER_CHANGED_MESSAGE);
      if (reply.status === 'pending') return 'pending';
      if (reply.status !== 'approved') {
        this.disconnect();
        return reply.status;
      }
      try {
        const checked = tokenResponseSchema.safeParse(reply);
        if (!checked.success) throw invalidResponseError('POST', BROWSER_LOGIN_PATHS.poll, checked.error.issues);
        if (checked.data.mfaRequired) throw new QuolvaneApiError(BROWSER_MFA_MESSAGE, 401);
        this.acceptTokens(checked.data, attempt.epoch);
        await this.loadContext(this.headers(), attempt.epoch);
        this.assertEpoch(attempt.epoch);
        if (this.browserAttempt !== attempt) throw apiError('SCOPE_CHANGED', BROWSER_CHANGED_BEFORE_END_MESSAGE);
        this.browserAttempt = null;
        const ack: ServiceRequest = { path: BROWSER_LOGIN_PATHS.ack, method: 'POST', headers: this.headers(null, null), body: proof, timeoutMs: BROWSER_ACK_TIMEOUT_MS };
        this.transport(ack).catch(() => undefined);
        return 'connected';
      } catch (failure) {
        if (attempt.epoch === this.epochValue) this.store.setState({ status: 'authenticating' });
        throw failure;
      }
    });
  }

  /** Ends the browser sign-in of this epoch (the given request only) and tells the service. */
  async cancelBrowserLogin(requestId?: string): Promise<void> {
    if (this.browserEpoch !== this.epochValue) return;
    const attempt = this.browserAttempt;
    if (requestId !== undefined && attempt?.requestId !== requestId) return;
    this.disconnect();
    if (attempt === null) return;
    const body = { requestId: attempt.requestId, codeVerifier: attempt.codeVerifier };
    const response = await this.transport({ path: BROWSER_LOGIN_PATHS.cancel, method: 'POST', headers: this.headers(null, null), body });
    if (response.status < 200 || response.status > 299) throw new QuolvaneApiError(BROWSER_CANCEL_FAILED_MESSAGE, response.status);
  }

  /** Signs the saved session in again at start: true when it connected. */
  async restoreSession(): Promise<boolean> {
    this.raiseEpoch();
    const epoch = this.epochValue;
    this.dropSession();
    this.resetStore({ status: 'authenticating', restoringSession: true });
    try {
      await this.credentialsSettled();
      const saved = await this.accountSessions.load();
      this.assertEpoch(epoch);
      if (saved === null) {
        this.resetStore();
        return false;
      }
      const checked = savedAccountSessionSchema.safeParse(saved);
      if (!checked.success) throw new Error(SAVED_SESSION_INVALID_MESSAGE);
      this.sessionDeviceId = checked.data.deviceId;
      this.refreshToken = checked.data.refreshToken;
      this.destination = checked.data.destination;
      await this.refresh();
      this.assertEpoch(epoch);
      const destination = this.destination;
      const scope = destination && { tenantId: destination.tenantId, tenantDocumentId: destination.tenantDocumentId, branchId: destination.branchId, branchName: '', registerId: null };
      const context = await this.loadContext(this.headers(this.accessToken, scope), epoch);
      if (destination && !destinationMatches(destination, context)) throw new QuolvaneApiError(SAVED_SCOPE_UNAUTHORIZED_MESSAGE, 403);
      const registers = await this.loadRegisters();
      if (destination) {
        if (registers.some((register) => register.documentId === destination.registerId && register.active)) {
          this.selectRegister(destination.registerId);
        } else {
          this.destination = null;
          this.saveSession().catch(() => undefined);
          this.store.setState({ error: SAVED_REGISTER_GONE_MESSAGE });
        }
      }
      this.store.setState({ restoringSession: false });
      return true;
    } catch (failure) {
      await this.restoreFailed(failure, epoch);
      throw failure;
    }
  }

  private async restoreFailed(failure: unknown, epoch: number): Promise<void> {
    // A refused refresh disconnects on its own (one epoch on); anything else that moved the epoch is newer.
    const ownDisconnect = this.epochValue === epoch + 1 && this.store.getState().status === 'disconnected';
    if (this.epochValue !== epoch && !(isRefusal(failure) && ownDisconnect)) return;
    if (isRefusal(failure)) {
      if (this.epochValue === epoch) this.disconnect();
      await this.credentialsSettled();
      this.store.setState({ error: SESSION_EXPIRED_MESSAGE, sessionRecoveryAvailable: false });
      return;
    }
    this.dropSession();
    this.resetStore({
      error: failure instanceof Error && failure.message ? failure.message : SESSION_RECOVERY_FAILED_MESSAGE,
      sessionRecoveryAvailable: true,
    });
  }

  /** Remembers the chosen tenant, branch and register so the next start comes back to them. */
  rememberConnectedWorkspace(): Promise<void> {
    if (this.isOrvixDevice) return Promise.resolve();
    const state = this.store.getState();
    const { scope, context } = state;
    if (!scope?.registerId || context === null || !canOperate(state)) {
      return Promise.reject(new QuolvaneApiError(SELECT_ACTIVE_REGISTER_MESSAGE, 400));
    }
    this.destination = {
      userId: String(context.user.id),
      tenantId: scope.tenantId,
      tenantDocumentId: scope.tenantDocumentId,
      branchId: scope.branchId,
      registerId: scope.registerId,
    };
    return this.saveSession();
  }

  /** Moves the session to another tenant or branch the context offers; the service must confirm it. */
  selectScope(tenantId: string, branchId: string): Promise<SessionContext> {
    try {
      const scope = this.requireScope(false);
      const context = this.store.getState().context as SessionContext;
      const tenant = parseRecord(scopeIdSchema, tenantId);
      const branch = parseRecord(scopeIdSchema, branchId);
      const entry = context.workspaces?.find((workspace) => workspace.tenantId === tenant);
      if (tenant !== scope.tenantId && !(entry?.isActive ?? false)) throw new QuolvaneApiError(TENANT_NOT_IN_SESSION_MESSAGE, 403);
      if (tenant === scope.tenantId && branch !== scope.branchId && context.canSwitchBranch !== true) {
        throw new QuolvaneApiError(BRANCH_SWITCH_FORBIDDEN_MESSAGE, 403);
      }
      this.raiseEpoch();
      const epoch = this.epochValue;
      this.store.setState({ mutationsEnabled: false, registerId: null, registers: [] });
      const target = { tenantId: tenant, tenantDocumentId: entry?.tenantDocumentId ?? scope.tenantDocumentId, branchId: branch, branchName: '', registerId: null };
      return this.track(async () => {
        const loaded = await this.loadContext(this.headers(this.accessToken, target), epoch);
        if (loaded.tenant.tenantId !== tenant || loaded.branch.documentId !== branch) {
          this.disconnect();
          throw apiError('SCOPE_MISMATCH', SCOPE_NOT_CONFIRMED_MESSAGE);
        }
        return loaded;
      });
    } catch (failure) {
      return Promise.reject(failure);
    }
  }

  /** The active registers of the scope's branch; a selected register no longer among them is let go. */
  async loadRegisters(): Promise<RegisterRecord[]> {
    const scope = this.requireScope(false);
    const reply = await this.request(servicePathWithQuery(ServiceEndpoints.registers, { branch: scope.branchId }), registersReplySchema);
    const registers = reply.data.filter((register) => register.active && register.branchDocumentId === scope.branchId);
    const state = this.store.getState();
    if (state.registerId !== null && !registers.some((register) => register.documentId === state.registerId)) {
      this.raiseEpoch();
      this.store.setState({
        registers,
        registerId: null,
        scope: state.scope && { ...state.scope, registerId: null },
        mutationsEnabled: false,
        pending: 0,
      });
    } else {
      this.store.setState({ registers });
    }
    return registers;
  }

  selectRegister(registerId: string): void {
    const state = this.store.getState();
    const { scope } = state;
    const register = state.registers.find((entry) => entry.documentId === registerId);
    if (!scope || !register || register.branchDocumentId !== scope.branchId || !register.active) {
      throw new QuolvaneApiError(SELECT_BRANCH_REGISTER_MESSAGE, 400);
    }
    this.raiseEpoch();
    const next = { ...this.store.getState(), registerId, scope: { ...scope, registerId }, pending: 0 };
    this.store.setState({ registerId, scope: next.scope, pending: 0, mutationsEnabled: !this.operationsBlocked && canOperate(next) });
  }

  enableRealOperations(enabled: boolean): void {
    this.requireScope(false);
    if (enabled && !canOperate(this.store.getState())) throw new QuolvaneApiError(SELECT_ACTIVE_REGISTER_MESSAGE, 400);
    this.operationsBlocked = !enabled;
    this.store.setState({ mutationsEnabled: enabled });
  }

  /** Reads the context again; a changed scope, user, role or POS access blocks real operations. */
  async refreshPosAdministrationContext(): Promise<SessionContext> {
    const scope = this.requireScope(false);
    const before = this.store.getState();
    const context = await this.request(ServiceEndpoints.context, sessionContextSchema);
    if (context.tenant.tenantId !== scope.tenantId || context.branch.documentId !== scope.branchId) {
      this.operationsBlocked = true;
      this.store.setState({ mutationsEnabled: false });
      throw apiError('SCOPE_CHANGED', ADMINISTRATION_SCOPE_CHANGED_MESSAGE);
    }
    const held = before.context as SessionContext;
    const userChanged = String(held.user.id) !== String(context.user.id);
    if (userChanged || held.user.role !== context.user.role || !context.hasPOSAccess || !context.activeModules.includes(POS_MODULE)) {
      this.operationsBlocked = true;
    }
    if (userChanged) this.raiseEpoch();
    const current = this.store.getState();
    const next = { ...current, context, scope: current.scope && { ...current.scope, branchName: context.branch.name } };
    this.store.setState({
      context,
      scope: next.scope,
      mutationsEnabled: !this.operationsBlocked && before.mutationsEnabled && canOperate(next),
    });
    return context;
  }

  /** Signs out here, then tells the service; only a failure to forget the saved session is reported. */
  async logout(): Promise<void> {
    const paired = this.isOrvixDevice;
    const accessToken = this.accessToken;
    const body = { refreshToken: this.refreshToken, device: this.deviceDescription() };
    const headers = this.headers();
    this.disconnect();
    let credentialFailure: unknown = null;
    await this.credentialQueue.catch((failure: unknown) => {
      credentialFailure = failure;
    });
    // A paired terminal holds only a stand-in for the native credential: there is nothing to sign out.
    if (accessToken !== null && !paired) {
      await this.transport({ path: ServiceEndpoints.logout, method: 'POST', headers, body }).catch(() => undefined);
    }
    if (credentialFailure !== null) throw credentialFailure;
  }

  acceptOrvixDeviceContext(value: unknown): void {
    const context = parseRecord(orvixDeviceContextSchema, value);
    this.raiseEpoch();
    this.deviceContext = context;
    this.sessionDeviceId = context.device.installationId;
    this.accessToken = ORVIX_DEVICE_TOKEN_PLACEHOLDER;
    this.refreshToken = null;
    this.challengeToken = null;
    this.operationsBlocked = false;
    const { tenant, branch } = context.context;
    this.resetStore({
      status: 'connected',
      context: context.context,
      scope: {
        tenantId: tenant.tenantId,
        tenantDocumentId: tenant.documentId,
        branchId: branch.documentId,
        branchName: branch.name,
        registerId: context.registerId,
      },
      registers: context.registers,
      registerId: context.registerId,
      mutationsEnabled: true,
    });
  }

  /** Takes a fresh copy of the same pairing; any other pairing is refused and changes nothing. */
  verifyOrvixDeviceContext(value: unknown): void {
    const fresh = parseRecord(orvixDeviceContextSchema, value);
    const held = this.deviceContext;
    if (held === null || pairingIdentity(held) !== pairingIdentity(fresh)) {
      throw apiError('SCOPE_CHANGED', PAIRING_CHANGED_MESSAGE);
    }
    this.deviceContext = fresh;
    this.store.setState({ status: 'connected', mutationsEnabled: true, error: null });
  }

  blockOrvixDevice(message: string): void {
    if (this.deviceContext === null) return;
    this.raiseEpoch();
    this.store.setState({ mutationsEnabled: false, pending: 0, error: message });
  }

  orvixOwner(registerId: string, write: boolean): OrvixOwner {
    parseRecord(documentIdSchema, registerId);
    const scope = this.requireScope(write);
    const state = this.store.getState();
    if (scope.registerId !== registerId || state.registerId !== registerId) {
      throw apiError('SCOPE_CHANGED', ORVIX_REGISTER_CHANGED_MESSAGE);
    }
    return {
      tenantId: scope.tenantId,
      tenantDocumentId: scope.tenantDocumentId,
      branchId: scope.branchId,
      userId: String(state.context?.user.id ?? ''),
      registerId,
    };
  }

  assertOrvixOwner(epoch: number, owner: OrvixOwner, write: boolean): void {
    this.assertEpoch(epoch);
    if (JSON.stringify(this.orvixOwner(owner.registerId, write)) !== JSON.stringify(owner)) {
      throw apiError('SCOPE_CHANGED', ORVIX_OWNER_CHANGED_MESSAGE);
    }
  }

  orvixResponseMismatch(): never {
    throw apiError('ORVIX_RESPONSE_MISMATCH', ORVIX_RESPONSE_MISMATCH_MESSAGE);
  }

  /** Sends a terminal order to the counter; the reply must be that order, in this branch. */
  async orvixSubmit(input: unknown): Promise<z.output<typeof orvixSubmitReplySchema>> {
    const epoch = this.epochValue;
    const request = parseRecord(orvixSubmitRequestSchema, input);
    const owner = this.orvixOwner(request.registerDocumentId, true);
    const reply = await this.request(orvixPath('submit'), orvixSubmitReplySchema, 'POST', request);
    this.assertOrvixOwner(epoch, owner, true);
    if (reply.data.branchDocumentId !== owner.branchId || !matchesSubmittedOrder(reply.data, request)) {
      this.orvixResponseMismatch();
    }
    return reply;
  }

  /** Reads one terminal order by exactly one of its identifiers. */
  async orvixRead(query: unknown, registerId: string, kind?: OperationKind): Promise<z.output<typeof orvixReadReplySchema>> {
    const epoch = this.epochValue;
    const identifiers = parseRecord(orvixReadRequestSchema, query);
    const owner = this.orvixOwner(registerId, false);
    const body = { ...identifiers, registerDocumentId: registerId };
    const reply = await this.request(orvixPath('read'), orvixReadReplySchema, 'POST', body, true, kind);
    this.assertOrvixOwner(epoch, owner, false);
    const order = reply.data;
    if (order && (order.branchDocumentId !== owner.branchId || !answersIdentifier(order, identifiers))) {
      this.orvixResponseMismatch();
    }
    return reply;
  }

  async orvixList(registerId: string, filter: unknown = {}): Promise<z.output<typeof orvixListReplySchema>> {
    const epoch = this.epochValue;
    const request: OrvixListRequest = parseRecord(orvixListRequestSchema, filter);
    const owner = this.orvixOwner(registerId, false);
    const body = { ...request, pageSize: ORVIX_LIST_PAGE_SIZE, registerDocumentId: registerId };
    const reply = await this.request(orvixPath('list'), orvixListReplySchema, 'POST', body, true);
    this.assertOrvixOwner(epoch, owner, false);
    const { pagination, data } = reply;
    const listed = (order: OrvixOrder) =>
      order.branchDocumentId === owner.branchId && (request.status === undefined || order.status === request.status);
    if (pagination.page !== request.page || pagination.pageSize !== ORVIX_LIST_PAGE_SIZE || !data.every(listed)) {
      this.orvixResponseMismatch();
    }
    return reply;
  }

  /**
   * Claims a terminal order for this register. The claim id is journaled before the first request, so
   * a repeat after a lost reply sends the same id and the service keeps one claim; a second call of the
   * same order, owner and epoch joins the one in flight.
   */
  orvixClaim(documentId: string, registerId: string): Promise<z.output<typeof orvixClaimReplySchema>> {
    const epoch = this.epochValue;
    try {
      parseRecord(documentIdSchema, documentId);
      const owner = this.orvixOwner(registerId, true);
      const key = JSON.stringify([epoch, owner, documentId]);
      const running = this.orvixClaims.get(key);
      if (running) return running;
      const flight = this.track(() => this.sendOrvixClaim(epoch, owner, documentId)).finally(() => {
        this.orvixClaims.delete(key);
      });
      this.orvixClaims.set(key, flight);
      return flight;
    } catch (failure) {
      return Promise.reject(failure);
    }
  }

  private async sendOrvixClaim(epoch: number, owner: OrvixOwner, documentId: string) {
    const deviceId = await catalogWriteDeviceId(this.catalogStorage);
    this.assertOrvixOwner(epoch, owner, true);
    const journalOwner = {
      tenantId: owner.tenantId,
      tenantDocumentId: owner.tenantDocumentId,
      branchId: owner.branchId,
      registerId: owner.registerId,
      userId: owner.userId,
      deviceId,
    };
    const claimId = await new OrvixClaimJournal(this.catalogStorage, journalOwner, documentId).identity();
    this.assertOrvixOwner(epoch, owner, true);
    const body = { documentId, registerDocumentId: owner.registerId, claimId };
    const reply = await this.raw(orvixPath('claim'), orvixClaimReplySchema, 'POST', body, this.headers(), epoch);
    this.assertOrvixOwner(epoch, owner, true);
    const { data } = reply;
    const claim = data.claim;
    const claimed =
      data.documentId === documentId &&
      data.branchDocumentId === owner.branchId &&
      claim?.claimId === claimId &&
      claim.actorId === owner.userId &&
      claim.registerDocumentId === owner.registerId;
    if (!claimed) this.orvixResponseMismatch();
    return reply;
  }

  /** Terminals are administered from a register, never from a paired terminal. */
  private refuseOnDevice(message: string): void {
    if (this.isOrvixDevice) throw new QuolvaneApiError(message, 403);
  }

  private selectedRegister(withoutRegister: string): string {
    const registerId = this.store.getState().registerId;
    if (!registerId) throw new QuolvaneApiError(withoutRegister, 400);
    return registerId;
  }

  async orvixDevicesStatus(): Promise<z.output<typeof orvixDevicesStatusSchema>> {
    const epoch = this.epochValue;
    this.refuseOnDevice(MANAGE_DEVICES_FROM_REGISTER_MESSAGE);
    const registerId = this.selectedRegister(DEVICES_REGISTER_REQUIRED_MESSAGE);
    const owner = this.orvixOwner(registerId, false);
    const body = { registerDocumentId: registerId };
    const reply = await this.request(ORVIX_DEVICES_PATHS.status, orvixDevicesStatusSchema, 'POST', body, true);
    this.assertOrvixOwner(epoch, owner, false);
    if (!reply.data.devices.every((device) => device.branchDocumentId === owner.branchId)) this.orvixResponseMismatch();
    return reply;
  }

  async createOrvixPairing(input: unknown): Promise<z.output<typeof pairingReplySchema>> {
    const epoch = this.epochValue;
    this.refuseOnDevice(PAIR_DEVICES_FROM_REGISTER_MESSAGE);
    const { code, commandId } = parseRecord(pairingInputSchema, input);
    const registerId = this.selectedRegister(PAIRING_REGISTER_REQUIRED_MESSAGE);
    const owner = this.orvixOwner(registerId, true);
    const body = { code, commandId, registerDocumentId: registerId };
    const reply = await this.request(ORVIX_DEVICES_PATHS.pairing, pairingReplySchema, 'POST', body);
    this.assertOrvixOwner(epoch, owner, true);
    return reply;
  }

  async revokeOrvixDevice(deviceDocumentId: string): Promise<z.output<typeof revokeReplySchema>> {
    const epoch = this.epochValue;
    this.refuseOnDevice(MANAGE_DEVICES_FROM_REGISTER_MESSAGE);
    const registerId = this.selectedRegister(REVOKE_REGISTER_REQUIRED_MESSAGE);
    parseRecord(documentIdSchema, deviceDocumentId);
    const owner = this.orvixOwner(registerId, true);
    const body = { registerDocumentId: registerId, deviceDocumentId };
    const reply = await this.request(ORVIX_DEVICES_PATHS.revoke, revokeReplySchema, 'POST', body);
    this.assertOrvixOwner(epoch, owner, true);
    if (!isRevokedDevice(reply.data, deviceDocumentId, owner.branchId)) this.orvixResponseMismatch();
    return reply;
  }

  // Sales, orders and payments.
  orders(status?: string, text?: string, page = 1) { return salesCalls.orders(this, status, text, page); }
  order(id: string, kind?: OperationKind) { return salesCalls.order(this, id, kind); }
  createOrder(request: unknown) { return salesCalls.createOrder(this, request); }
  cancelOrder(id: string) { return salesCalls.cancelOrder(this, id); }
  payments(orderId: string, page = 1) { return salesCalls.payments(this, orderId, page); }
  applyCreditPayment(orderId: string, body: unknown) { return salesCalls.applyCreditPayment(this, orderId, body); }
  creditPayments(orderId: string, kind?: OperationKind) { return salesCalls.creditPayments(this, orderId, kind); }
  remission(id: string) { return salesCalls.remission(this, id); }
  sendDocument(kind: salesCalls.SentDocumentKind, id: string, body: unknown) { return salesCalls.sendDocument(this, kind, id, body); }
  sales(day: string) { return salesCalls.sales(this, day); }
  sessionSales(sessionId: string) { return salesCalls.sessionSales(this, sessionId); }
  salesOverview(range: unknown) { return salesCalls.salesOverview(this, range); }
  salesReportOrders(filter: unknown, page = 1, asOf?: string) { return salesCalls.salesReportOrders(this, filter, page, asOf); }

  // Quotes.
  createQuote(body: unknown) { return quoteCalls.createQuote(this, body); }
  quoteDetail(id: string) { return quoteCalls.quoteDetail(this, id); }
  updateFullQuote(id: string, body: unknown) { return quoteCalls.updateFullQuote(this, id, body); }
  acceptQuote(id: string) { return quoteCalls.acceptQuote(this, id); }
  rejectQuote(id: string) { return quoteCalls.rejectQuote(this, id); }
  dailyQuotes(day: string) { return quoteCalls.dailyQuotes(this, day); }
  listQuotes(filter: unknown = {}) { return quoteCalls.listQuotes(this, filter); }
  convertQuote(id: string) { return quoteCalls.convertQuote(this, id); }
  deleteQuote(id: string) { return quoteCalls.deleteQuote(this, id); }
  quoteDocument(id: string) { return quoteCalls.quoteDocument(this, id); }
  quoteSettings() { return quoteCalls.quoteSettings(this); }

  // Customers.
  customers(text?: string, kind?: OperationKind) { return customerCalls.customers(this, text, kind); }
  createCustomer(input: unknown) { return customerCalls.createCustomer(this, input); }
  customerCredit(id: string) { return customerCalls.customerCredit(this, id); }
  customersWithCredit(text?: string, page = 1) { return customerCalls.customersWithCredit(this, text, page); }
  commercialCustomers(text?: string, page = 1) { return customerCalls.commercialCustomers(this, text, page); }
  customerCommercialDetail(id: string, page = 1) { return customerCalls.customerCommercialDetail(this, id, page); }
  customerQuotes(id: string, page = 1) { return customerCalls.customerQuotes(this, id, page); }
  customerStatement(id: string, raw = false) { return customerCalls.customerStatement(this, id, raw); }
  customerAccountPayment(id: string, body: unknown) { return customerCalls.customerAccountPayment(this, id, body); }
  customerAccountReceipt(id: string, key: string) { return customerCalls.customerAccountReceipt(this, id, key); }
  saveCustomerRecord(input: unknown, id?: string) { return customerCalls.saveCustomerRecord(this, input, id); }
  responsibles() { return customerCalls.responsibles(this); }

  // Register sessions of the selected register.
  currentSession() { return sessionCalls.currentSession(this); }
  openSession(amountCents: number, note = '') { return sessionCalls.openSession(this, amountCents, note); }
  closedSession(day: string, register: string) { return sessionCalls.closedSession(this, day, register); }
  openingCash(day: string, register: string) { return sessionCalls.openingCash(this, day, register); }
  saveOpeningCash(amountCents: number, day: string, register: string) { return sessionCalls.saveOpeningCash(this, amountCents, day, register); }
  sessionHistory(id: string, limit?: number) { return sessionCalls.sessionHistory(this, id, limit); }
  sessionMovements(id: string) { return sessionCalls.sessionMovements(this, id); }
  createMovement(id: string, type: sessionCalls.MovementType, amountCents: number, reason?: string, reference?: string) {
    return sessionCalls.createMovement(this, id, type, amountCents, reason, reference);
  }
  denominations(id: string) { return sessionCalls.denominations(this, id); }
  saveDenominations(id: string, items: unknown) { return sessionCalls.saveDenominations(this, id, items); }
  closeSession(id: string, body: unknown) { return sessionCalls.closeSession(this, id, body); }
  adjustClose(id: string, body: unknown) { return sessionCalls.adjustClose(this, id, body); }
  reopenSession(id: string, reason: string) { return sessionCalls.reopenSession(this, id, reason); }
  invalidateSession(id: string, reason: string) { return sessionCalls.invalidateSession(this, id, reason); }
  cashControlSettings() { return sessionCalls.cashControlSettings(this); }

  // Configuration, discount approvals, branding and the real-time channel.
  configuration(section: string, allBranches = false) { return configurationCalls.configuration(this, section, allBranches); }
  saveConfiguration(section: string, values: unknown, allBranches = false) {
    return configurationCalls.saveConfiguration(this, section, values, allBranches);
  }
  onboarding() { return configurationCalls.onboarding(this); }
  updateOnboarding(action: string, step?: string) { return configurationCalls.updateOnboarding(this, action, step); }
  policy() { return configurationCalls.policy(this); }
  savePolicy(policy: unknown) { return configurationCalls.savePolicy(this, policy); }
  approvals(scope?: string) { return configurationCalls.approvals(this, scope); }
  requestApproval(lines: unknown, reason: string) { return configurationCalls.requestApproval(this, lines, reason); }
  decideApproval(id: string, approve: boolean, comment = '') { return configurationCalls.decideApproval(this, id, approve, comment); }
  cancelApproval(id: string) { return configurationCalls.cancelApproval(this, id); }
  branding(kind?: OperationKind) { return configurationCalls.branding(this, kind); }
  realtimeConfiguration() { return configurationCalls.realtimeConfiguration(this); }
  authorizeRealtime(socketId: string, channel: string) { return configurationCalls.authorizeRealtime(this, socketId, channel); }

  // Taxes.
  taxQuote(lines: unknown, customer?: unknown) { return taxCalls.taxQuote(this, lines, customer); }
  taxCategories() { return taxCalls.taxCategories(this); }
  fiscalSettings() { return taxCalls.fiscalSettings(this); }
  fiscalRules(zone?: string, page = 1) { return taxCalls.fiscalRules(this, zone, page); }
  fiscalRates(page = 1) { return taxCalls.fiscalRates(this, page); }

  // Transfers and card terminals.
  transferSettings() { return cardTerminalCalls.transferSettings(this); }
  cardAvailability() { return cardTerminalCalls.cardAvailability(this); }
  chargeTerminal(provider: cardTerminalCalls.CardProvider, body: unknown, observe?: ReplyObserver) { return cardTerminalCalls.chargeTerminal(this, provider, body, observe); }
  recoverTerminal(body: unknown) { return cardTerminalCalls.recoverTerminal(this, body); }

  // Catalogue reads.
  products(text?: string, page = 1, pageSize?: number) { return catalogCalls.products(this, text, page, pageSize); }
  allProducts(kind?: OperationKind) { return catalogCalls.allProducts(this, kind); }
  product(id: string) { return catalogCalls.product(this, id); }
  categories(kind?: OperationKind) { return catalogCalls.categories(this, kind); }
  requireCatalogAdministrator() { return catalogCalls.requireCatalogAdministrator(this); }
  catalogCategories(page = 1) { return catalogCalls.catalogCategories(this, page); }
  catalogSubcategories(categoryId: string, page = 1) { return catalogCalls.catalogSubcategories(this, categoryId, page); }

  // Journaled category and subcategory writes and their reconciliation.
  createCategory(name: string, isGlobal = false, description = '') { return catalogWriteCalls.createCategory(this, name, isGlobal, description); }
  createSubcategory(name: string, categoryId: string, isGlobal = false, description = '') {
    return catalogWriteCalls.createSubcategory(this, name, categoryId, isGlobal, description);
  }
  updateCategory(id: string, payload: unknown) { return catalogWriteCalls.updateCategory(this, id, payload); }
  updateSubcategory(id: string, payload: unknown) { return catalogWriteCalls.updateSubcategory(this, id, payload); }
  deleteCategory(id: string) { return catalogWriteCalls.deleteCategory(this, id); }
  deleteSubcategory(id: string) { return catalogWriteCalls.deleteSubcategory(this, id); }
  catalogRecord(resource: CatalogResource, id: string) { return catalogWriteCalls.catalogRecord(this, resource, id); }
  pendingCatalogWrites() { return catalogWriteCalls.pendingCatalogWrites(this); }
  catalogWriteCandidates(intentId: string) { return catalogWriteCalls.catalogWriteCandidates(this, intentId); }
  reconcileCatalogWrite(intentId: string, chosenId?: string) { return catalogWriteCalls.reconcileCatalogWrite(this, intentId, chosenId); }
  discardCatalogWrite(intentId: string) { return catalogWriteCalls.discardCatalogWrite(this, intentId); }

  // Product writes.
  deleteProduct(id: string) { return productWriteCalls.deleteProduct(this, id); }
  saveProduct(input: unknown, id?: string) { return productWriteCalls.saveProduct(this, input, id); }
  assignProductTaxBatch(productIds: unknown, taxCategoryId: string) { return productWriteCalls.assignProductTaxBatch(this, productIds, taxCategoryId); }

  // Manual stock movements.
  pendingStockMovement() { return stockCalls.pendingStockMovement(this); }
  sendStockMovement(request: unknown) { return stockCalls.sendStockMovement(this, request); }
  recoverStockMovement() { return stockCalls.recoverStockMovement(this); }

  // Uploads.
  uploadProductImage(file: UploadFile) { return attachmentCalls.uploadProductImage(this, file); }
  uploadPaymentAttachment(file: UploadFile) { return attachmentCalls.uploadPaymentAttachment(this, file); }
  uploadSupportAttachment(file: UploadFile) { return attachmentCalls.uploadSupportAttachment(this, file); }

  // The register's hand-over of offline data.
  zeltoMigrationRequest<S extends z.ZodType>(envelope: unknown, schema: S) { return handOverCalls.zeltoMigrationRequest(this, envelope, schema); }
  zeltoMigrationEligibility<S extends z.ZodType>(target: unknown, schema: S) {
    return handOverCalls.zeltoMigrationEligibility(this, target, schema);
  }
  importedZeltoRecords<S extends z.ZodType>(schema: S, type?: string, page = 1) {
    return handOverCalls.importedZeltoRecords(this, schema, type, page);
  }
  claimImportedZeltoRecord<S extends z.ZodType>(id: string, schema: S) { return handOverCalls.claimImportedZeltoRecord(this, id, schema); }
  importedZeltoArchive<S extends z.ZodType>(id: string, schema: S) { return handOverCalls.importedZeltoArchive(this, id, schema); }

  // Gated requests.
  posConfigurationRequest<S extends z.ZodType>(path: string, schema: S, method = 'GET', body?: unknown, kind?: OperationKind) {
    return gatedCalls.posConfigurationRequest(this, path, schema, method, body, kind);
  }
  supportRequest<S extends z.ZodType>(path: string, schema: S, method = 'GET', body?: unknown) {
    return gatedCalls.supportRequest(this, path, schema, method, body);
  }
  posAdministrationRequest<S extends z.ZodType>(path: string, schema: S, method = 'GET', body?: unknown) {
    return gatedCalls.posAdministrationRequest(this, path, schema, method, body);
  }
  posInvoiceRequest<S extends z.ZodType>(path: string, schema: S, method = 'GET', body?: unknown) {
    return gatedCalls.posInvoiceRequest(this, path, schema, method, body);
  }
}

/** The members that make two contexts the same pairing: device, installation, user, tenant, branch, register. */
function pairingIdentity(context: OrvixDeviceContext): string {
  const { device, context: session, registerId } = context;
  return JSON.stringify([
    device.documentId,
    device.installationId,
    String(session.user.id),
    session.user.role,
    session.tenant.tenantId,
    session.tenant.documentId,
    session.branch.documentId,
    registerId,
  ]);
}

/** Whether the context is still the saved destination's user, tenant and branch. */
function destinationMatches(destination: SavedDestination, context: SessionContext): boolean {
  return (
    String(context.user.id) === destination.userId &&
    context.tenant.tenantId === destination.tenantId &&
    context.tenant.documentId === destination.tenantDocumentId &&
    context.branch.documentId === destination.branchId
  );
}

function answersIdentifier(order: OrvixOrder, query: OrvixReadRequest): boolean {
  return ORVIX_READ_IDENTIFIERS.every((name) => query[name] === undefined || query[name] === order[name]);
}

function isRevokedDevice(device: OrvixDeviceRecord, documentId: string, branchId: string): boolean {
  return device.documentId === documentId && device.branchDocumentId === branchId && device.status === 'revoked';
}

/**
 * The page's one client: on the terminal every request travels as the paired terminal's device request;
 * the register sends its own through the standard transport.
 */
export const serviceClient: ServiceClient = new ServiceClient({
  transport: isRegisterApp()
    ? nativeServiceTransport
    : orvixDeviceTransport(orvixDeviceClient, () => serviceClient.orvixDeviceContext),
});
