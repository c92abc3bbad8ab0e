// The standard transport inside the desktop shell: the real native relay of the headless host, sending to
// the fake service over TLS.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { MAINTENANCE_HELD_TEXT, operationGuard } from '../shell';
import { installFakeShell, type FakeShell } from '../shell/testing';
import { requireTestHost, startTestHost, type TestHost } from '../shell/testHost';
import { applyHostEnv, startFakeService, type FakeService } from './testing/fakeService';
import { NOT_JSON_REPLY_MESSAGE, nativeServiceTransport, type ServiceRequest } from './transport';

const REGISTER_IDENTIFIER = 'com.quolvane.zelto';
const HEADER_REFUSED_TEXT = 'Encabezado no permitido.';

interface RecordedRequest {
  method: string;
  url: string;
  rawHeaders: string[];
  bodyBytes: number;
  body: string;
}

const request = (changes: Partial<ServiceRequest> = {}): ServiceRequest => ({
  path: '/api/mobile/pos/orders',
  method: 'GET',
  headers: { Accept: 'application/json', 'X-Device-Id': 'device-1' },
  ...changes,
});

// One host and one fake for the suite: the limit only guards against a hang, never the machine's load.
describe('nativeServiceTransport through the native relay', { timeout: 60_000 }, () => {
  let service: FakeService;
  let host: TestHost;
  let shell: FakeShell;
  let dataHome = '';

  const recorded = async () => (await service.control('GET', '/requests')) as RecordedRequest[];
  const sentRequests = () => shell.calls.map((call) => call.args.request as Record<string, unknown>);

  beforeAll(async () => {
    requireTestHost();
    dataHome = mkdtempSync(join(tmpdir(), 'quolvane-transport-'));
    service = await startFakeService();
    // The host reads the variables when it starts; this process gets its own back at once.
    const restore = applyHostEnv(service.hostEnv);
    try {
      host = startTestHost(REGISTER_IDENTIFIER, dataHome);
    } finally {
      restore();
    }
    shell = installFakeShell((command, args) => host.call(command, args));
  });

  afterAll(async () => {
    shell?.remove();
    await host?.stop();
    await service?.stop();
    rmSync(dataHome, { recursive: true, force: true });
  });

  beforeEach(async () => {
    shell.calls.length = 0;
    await service.control('DELETE', '/requests');
    await service.control('DELETE', '/faults');
  });

  it('relays the normalised path, the headers and the default limit, and answers the parsed reply', async () => {
    const reply = await nativeServiceTransport(request({ path: '/api/mobile/pos/orders/ord_1?q=café' }));
    expect(reply).toEqual({
      status: 200,
      body: { method: 'GET', path: '/api/mobile/pos/orders/ord_1?q=caf%C3%A9', bodyBytes: 0 },
    });
    expect(shell.calls.map((call) => call.command)).toEqual(['quolvane_request']);
    expect(sentRequests()).toEqual([
      {
        path: '/api/mobile/pos/orders/ord_1?q=caf%C3%A9',
        method: 'GET',
        headers: { Accept: 'application/json', 'X-Device-Id': 'device-1' },
        body: null,
        timeoutMs: 20_000,
      },
    ]);
    const [sent] = await recorded();
    expect(sent!.rawHeaders).toEqual(expect.arrayContaining(['X-Device-Id', 'device-1']));
    expect(operationGuard.store.getState().active).toBe(0);
  });

  it('sends a null body as the JSON text null and an absent body as none', async () => {
    await nativeServiceTransport(request({ method: 'POST', body: null }));
    await nativeServiceTransport(request({ method: 'POST', body: { total: 1 } }));
    await nativeServiceTransport(request({ method: 'POST' }));
    expect((await recorded()).map((sent) => [sent.body, sent.bodyBytes])).toEqual([
      ['null', 4],
      ['{"total":1}', 11],
      ['', 0],
    ]);
  });

  it('clamps the limit it hands to the relay', async () => {
    await nativeServiceTransport(request({ timeoutMs: 500 }));
    await nativeServiceTransport(request({ timeoutMs: 90_000 }));
    expect(sentRequests().map((sent) => sent.timeoutMs)).toEqual([1_000, 60_000]);
  });

  it.each([
    ['an empty 204 as {}', { status: 204, body: '' }, { status: 204, body: {} }],
    ['an empty 503 as {}', { status: 503, body: '' }, { status: 503, body: {} }],
    ['a refusal with its status', { status: 401, body: '{"error":"x"}' }, { status: 401, body: { error: 'x' } }],
    ['a redirect unfollowed', { status: 302, body: '{}', headers: { location: '/api/x' } }, { status: 302, body: {} }],
  ])('answers %s', async (_, fault, reply) => {
    await service.control('POST', '/faults', { path: '/api/mobile/pos/orders', mode: 'reply', ...fault });
    await expect(nativeServiceTransport(request())).resolves.toEqual(reply);
  });

  it('refuses a 502 with an HTML page', async () => {
    await service.control('POST', '/faults', { path: '/api/mobile/pos/orders', mode: 'unparsable', status: 502 });
    await expect(nativeServiceTransport(request())).rejects.toThrow(NOT_JSON_REPLY_MESSAGE);
  });

  it('turns the relay refusal text into an Error and sends nothing', async () => {
    const failure = await nativeServiceTransport(request({ headers: { Cookie: 'a=1' } })).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(HEADER_REFUSED_TEXT);
    expect(await recorded()).toEqual([]);
  });

  it('sends nothing during maintenance', async () => {
    const release = operationGuard.acquireMaintenance();
    try {
      await expect(nativeServiceTransport(request())).rejects.toThrow(MAINTENANCE_HELD_TEXT);
    } finally {
      release();
    }
    expect(shell.calls).toEqual([]);
    expect(await recorded()).toEqual([]);
  });
});
