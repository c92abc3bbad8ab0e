// The register's sign-in through the system's web browser: the service issues a request, its access page
// opens in the browser, and the page polls until the service reports the outcome.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { guardedInvoke, isNativeApp } from '../shell';
import { QuolvaneApiError } from './apiError';
import { browserRequestIdSchema, type BrowserLoginStart } from './browserLoginRecords';
import { SERVICE_ORIGIN } from './serviceOrigin';

export const ACCESS_REQUEST_INVALID_MESSAGE = 'Solicitud de acceso no válida.';
export const BROWSER_NOT_OPENED_MESSAGE = 'No se pudo abrir tu navegador. Inténtalo de nuevo.';
export const ACCESS_DENIED_MESSAGE = 'No se autorizó el acceso. Puedes iniciar una nueva solicitud.';
export const ACCESS_EXPIRED_MESSAGE = 'La solicitud terminó. Inicia de nuevo el acceso en el navegador.';
export const CONNECTION_INTERRUPTED_MESSAGE = 'Se interrumpió la conexión. Zelto está intentando recuperar el acceso.';
export const ACCESS_SCOPE_CHANGED_MESSAGE = 'El acceso se canceló o cambió la sesión. Inícialo de nuevo.';
export const ACCESS_UNAVAILABLE_MESSAGE = 'El acceso de Quolvane no está disponible en este momento. Puedes reintentarlo más tarde.';
export const BROWSER_NOT_REOPENED_MESSAGE = 'No se pudo abrir el navegador. Inténtalo de nuevo.';
export const CLOSE_BROWSER_REQUEST_MESSAGE = 'Cierra la solicitud del navegador.';

const ACCESS_PAGE_PATH = '/zelto/access?requestId=';
const BROWSER_FAILED_STATUS = 503;
const ACCESS_ENDED_STATUS = 410;
const TOO_MANY_REQUESTS = 429;

/** Opens the access page of a sign-in request: the native command, or a new browser window. */
export async function openZeltoAccess(requestId: string): Promise<void> {
  if (!browserRequestIdSchema.safeParse(requestId).success) throw new Error(ACCESS_REQUEST_INVALID_MESSAGE);
  if (isNativeApp()) {
    await nativeCall('open_zelto_auth', { requestId });
    return;
  }
  const opened = window.open(`${SERVICE_ORIGIN}${ACCESS_PAGE_PATH}${requestId}`, '_blank', 'noopener,noreferrer');
  if (opened) opened.opener = null;
}

/** Brings the application's window back once the browser is done. */
export async function focusAfterBrowserLogin(): Promise<void> {
  if (isNativeApp()) await nativeCall('focus_zelto_after_auth');
}

async function nativeCall(command: string, args?: Record<string, unknown>): Promise<unknown> {
  try {
    return await guardedInvoke(command, args);
  } catch (reason) {
    throw typeof reason === 'string' ? new Error(reason) : reason;
  }
}

export type BrowserLoginStatus = 'idle' | 'starting' | 'waiting' | 'error';

export interface BrowserLoginState {
  status: BrowserLoginStatus;
  requestId: string | null;
  userCode: string | null;
  error: string | null;
}

const initialState = (): BrowserLoginState => ({ status: 'idle', requestId: null, userCode: null, error: null });

/** What the controller needs of the service client. */
export interface BrowserLoginClient {
  beginBrowserLogin(): Promise<BrowserLoginStart>;
  pollBrowserLogin(requestId: string): Promise<'pending' | 'denied' | 'expired' | 'connected'>;
  cancelBrowserLogin(requestId?: string): Promise<void>;
}

/** The text shown for a failed attempt. */
function attemptErrorText(failure: unknown): string {
  if (failure instanceof QuolvaneApiError) {
    if (failure.code === 'SCOPE_CHANGED') return ACCESS_SCOPE_CHANGED_MESSAGE;
    if (failure.status !== 404 && failure.status !== 405 && failure.code !== 'INVALID_RESPONSE') return failure.message;
  }
  return ACCESS_UNAVAILABLE_MESSAGE;
}

/** A wait of `ms` that ends early when the attempt is aborted. */
function pause(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) {
      resolve();
      return;
    }
    const timer = setTimeout(done, ms);
    signal.addEventListener('abort', done, { once: true });
    function done() {
      clearTimeout(timer);
      signal.removeEventListener('abort', done);
      resolve();
    }
  });
}

/**
 * Drives one browser sign-in at a time. Cancelling or starting anew makes every step of an older attempt
 * stop without touching the store: each step checks that its attempt is still the running one.
 */
export class BrowserLoginController {
  readonly store: StoreApi<BrowserLoginState> = createStore<BrowserLoginState>()(initialState);
  private revision = 0;
  private running: AbortController | null = null;

  constructor(
    private readonly client: BrowserLoginClient,
    private readonly opener: (requestId: string) => Promise<void> = openZeltoAccess,
    private readonly focuser: () => Promise<void> = focusAfterBrowserLogin,
  ) {}

  get generation(): number {
    return this.revision;
  }

  /** True when the user ended signed in. */
  async start(): Promise<boolean> {
    if (this.running !== null) return false;
    this.revision += 1;
    const attempt = new AbortController();
    this.running = attempt;
    const current = () => this.running === attempt && !attempt.signal.aborted;
    this.store.setState({ ...initialState(), status: 'starting' }, true);
    let requestId: string | undefined;
    try {
      const started = await this.client.beginBrowserLogin();
      if (!current()) return false;
      requestId = started.requestId;
      this.store.setState({ status: 'waiting', requestId: started.requestId, userCode: started.userCode });
      const deadline = Date.now() + started.expiresIn * 1000;
      try {
        await this.opener(started.requestId);
      } catch {
        throw new QuolvaneApiError(BROWSER_NOT_OPENED_MESSAGE, BROWSER_FAILED_STATUS);
      }
      while (current() && Date.now() < deadline) {
        await pause(started.pollInterval * 1000, attempt.signal);
        if (!current()) return false;
        let outcome: Awaited<ReturnType<BrowserLoginClient['pollBrowserLogin']>>;
        try {
          outcome = await this.client.pollBrowserLogin(started.requestId);
        } catch (failure) {
          if (!current()) return false;
          const final = failure instanceof QuolvaneApiError && failure.status < 500 && failure.status !== TOO_MANY_REQUESTS;
          if (final) throw failure;
          this.store.setState({ error: CONNECTION_INTERRUPTED_MESSAGE });
          continue;
        }
        if (!current()) return false;
        this.store.setState({ error: null });
        if (outcome === 'connected') {
          this.store.setState(initialState(), true);
          await this.focuser().catch(() => undefined);
          return true;
        }
        if (outcome !== 'pending') {
          throw new QuolvaneApiError(outcome === 'denied' ? ACCESS_DENIED_MESSAGE : ACCESS_EXPIRED_MESSAGE, ACCESS_ENDED_STATUS);
        }
      }
      if (current()) throw new QuolvaneApiError(ACCESS_EXPIRED_MESSAGE, ACCESS_ENDED_STATUS);
      return false;
    } catch (failure) {
      if (current()) await this.client.cancelBrowserLogin(requestId).catch(() => undefined);
      if (current()) this.store.setState({ ...initialState(), status: 'error', error: attemptErrorText(failure) }, true);
      return false;
    } finally {
      if (this.running === attempt) this.running = null;
    }
  }

  /** Opens the waiting request's access page again. */
  async reopen(): Promise<void> {
    const { status, requestId } = this.store.getState();
    if (status !== 'waiting' || requestId === null) return;
    const revision = this.revision;
    try {
      await this.opener(requestId);
    } catch {
      if (this.revision === revision && this.store.getState().requestId === requestId) {
        this.store.setState({ error: BROWSER_NOT_REOPENED_MESSAGE });
      }
    }
  }

  /** Stops the running attempt (only the given generation's, when one is given) and tells the service. */
  async cancel(generation?: number): Promise<void> {
    if ((generation !== undefined && generation !== this.revision) || this.running === null) return;
    this.revision += 1;
    const revision = this.revision;
    const { requestId } = this.store.getState();
    const attempt = this.running;
    this.running = null;
    attempt.abort();
    this.store.setState(initialState(), true);
    try {
      await this.client.cancelBrowserLogin(requestId ?? undefined);
    } catch (failure) {
      if (this.revision === revision) {
        const message = failure instanceof Error && failure.message ? failure.message : CLOSE_BROWSER_REQUEST_MESSAGE;
        this.store.setState({ status: 'error', error: message });
      }
    }
  }
}
