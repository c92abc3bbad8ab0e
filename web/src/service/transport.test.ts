// The standard transport in a plain browser: fetch to the service origin.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAINTENANCE_HELD_TEXT, operationGuard } from '../shell';
import { INVALID_SERVICE_PATH_MESSAGE } from './servicePath';
import { SERVICE_ORIGIN } from './serviceOrigin';
import {
  NOT_JSON_REPLY_MESSAGE,
  REPLY_TOO_LARGE_MESSAGE,
  SERVICE_TIMEOUT_MESSAGE,
  nativeServiceTransport,
  serviceTimeoutMs,
  type ServiceRequest,
} from './transport';

const request = (changes: Partial<ServiceRequest> = {}): ServiceRequest => ({
  path: '/api/mobile/pos/orders',
  method: 'GET',
  headers: { Accept: 'application/json' },
  ...changes,
});

describe('serviceTimeoutMs', () => {
  it.each([
    [undefined, 20_000],
    [null, 20_000],
    [0, 1_000],
    [500, 1_000],
    [1_001, 1_001],
    [90_000, 60_000],
    [1_500.7, 1_500],
    [Number.NaN, 20_000],
    [Number.POSITIVE_INFINITY, 20_000],
  ])('takes %s as %i ms', (given, limit) => {
    expect(serviceTimeoutMs(given)).toBe(limit);
  });
});

describe('nativeServiceTransport in a plain browser', () => {
  const fetchMock = vi.fn<typeof fetch>();
  beforeEach(() => {
    fetchMock.mockReset();
    vi.stubGlobal('fetch', fetchMock);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const sentInit = (): RequestInit => fetchMock.mock.calls[0]![1]!;

  it('sends the normalised path to the service origin without cookies, cache or redirects', async () => {
    fetchMock.mockResolvedValue(new Response('{"data":[1]}', { status: 401 }));
    const reply = await nativeServiceTransport(request({ path: '/api/mobile/pos/orders?q=café', body: { a: 1 } }));
    // The status is the caller's to judge.
    expect(reply).toEqual({ status: 401, body: { data: [1] } });
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(fetchMock.mock.calls[0]![0]).toBe(`${SERVICE_ORIGIN}/api/mobile/pos/orders?q=caf%C3%A9`);
    expect(sentInit()).toMatchObject({
      method: 'GET',
      headers: { Accept: 'application/json' },
      redirect: 'error',
      credentials: 'omit',
      cache: 'no-store',
      body: '{"a":1}',
    });
  });

  it('sends a null body as the JSON text null and an absent body as none', async () => {
    fetchMock.mockImplementation(async () => new Response('{}'));
    await nativeServiceTransport(request({ method: 'POST', body: null }));
    await nativeServiceTransport(request({ method: 'POST' }));
    expect(fetchMock.mock.calls[0]![1]!.body).toBe('null');
    expect('body' in fetchMock.mock.calls[1]![1]!).toBe(false);
  });

  it('reads an empty reply as {} and refuses a reply that is not JSON', async () => {
    fetchMock.mockResolvedValueOnce(new Response(null, { status: 204 }));
    await expect(nativeServiceTransport(request())).resolves.toEqual({ status: 204, body: {} });
    fetchMock.mockResolvedValueOnce(new Response('', { status: 503 }));
    await expect(nativeServiceTransport(request())).resolves.toEqual({ status: 503, body: {} });
    fetchMock.mockResolvedValueOnce(new Response('<html>Bad gateway</html>', { status: 502 }));
    await expect(nativeServiceTransport(request())).rejects.toThrow(NOT_JSON_REPLY_MESSAGE);
  });

  it('refuses a reply over 32,000,000 characters and takes one of exactly that', async () => {
    // A reply object of its own: a real Response would copy the 32 MB text through bytes twice.
    const replyOf = (text: string) => ({ status: 200, text: async () => text }) as Response;
    const limit = `"${'a'.repeat(32_000_000 - 2)}"`;
    fetchMock.mockResolvedValueOnce(replyOf(limit));
    expect((await nativeServiceTransport(request())).body).toHaveLength(32_000_000 - 2);
    fetchMock.mockResolvedValueOnce(replyOf(`${limit} `));
    await expect(nativeServiceTransport(request())).rejects.toThrow(REPLY_TOO_LARGE_MESSAGE);
  });

  it('passes the browser failure unchanged', async () => {
    const failure = new TypeError('Failed to fetch');
    fetchMock.mockRejectedValue(failure);
    await expect(nativeServiceTransport(request())).rejects.toBe(failure);
  });

  /** A fetch that waits until its signal aborts. */
  const hangingFetch = () =>
    fetchMock.mockImplementation(
      (_, init) =>
        new Promise((_resolve, reject) =>
          init!.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
        ),
    );

  it.each([
    [undefined, 20_000],
    [500, 1_000],
    [90_000, 60_000],
  ])('gives up after the clamped limit of %s ms (%i ms)', async (timeoutMs, limit) => {
    vi.useFakeTimers();
    hangingFetch();
    const outcome = nativeServiceTransport(request({ timeoutMs })).then(
      () => 'sent',
      (error: Error) => error.message,
    );
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(sentInit().signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe(SERVICE_TIMEOUT_MESSAGE);
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it('gives up when the reply body stalls and clears its timer on every outcome', async () => {
    vi.useFakeTimers();
    fetchMock.mockImplementation(async (_, init) => {
      const body = new ReadableStream({
        start(controller) {
          init!.signal!.addEventListener('abort', () => controller.error(new DOMException('aborted', 'AbortError')));
        },
      });
      return new Response(body);
    });
    const outcome = nativeServiceTransport(request({ timeoutMs: 1_000 })).catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await outcome).toBe(SERVICE_TIMEOUT_MESSAGE);

    fetchMock.mockReset();
    fetchMock.mockResolvedValueOnce(new Response('{}'));
    await nativeServiceTransport(request());
    fetchMock.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    await expect(nativeServiceTransport(request())).rejects.toThrow('Failed to fetch');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('sends nothing for a refused path or during maintenance, and counts itself while it runs', async () => {
    await expect(nativeServiceTransport(request({ path: '/api/a/../b' }))).rejects.toThrow(INVALID_SERVICE_PATH_MESSAGE);

    let activeWhileSending = 0;
    fetchMock.mockImplementation(async () => {
      activeWhileSending = operationGuard.store.getState().active;
      return new Response('{}');
    });
    await nativeServiceTransport(request());
    expect(activeWhileSending).toBe(1);
    expect(operationGuard.store.getState().active).toBe(0);

    const release = operationGuard.acquireMaintenance();
    try {
      await expect(nativeServiceTransport(request())).rejects.toThrow(MAINTENANCE_HELD_TEXT);
    } finally {
      release();
    }
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });
});
