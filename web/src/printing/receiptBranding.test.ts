// A receipt's branding read from the fake service by a paired terminal's device requests, sent straight
// to the fake (the native device gate refuses the logo's path; see the host test): both replies at once,
// pictures checked, colours kept only when they are colours, failures of one reply tolerated, of both
// reported, and a scope switch between the two calls refused. Then the page's own scope checks.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createOperationGuard } from '../shell';
import { QuolvaneApiError } from '../service/apiError';
import { ServiceClient } from '../service/serviceClient';
import { failure, MemoryScopedStorage, pairedClient, ScriptedTransport } from '../service/testing';
import { pairFakeDevice } from '../service/testing/fakeDevice';
import { startFakeService, type FakeService } from '../service/testing/fakeService';
import {
  BRANDING_LOGO_PATH,
  BRANDING_UNAVAILABLE_MESSAGE,
  cleanBrandingText,
  MAX_BRANDING_NAME_LENGTH,
  resolveReceiptBranding,
} from './receiptBranding';
import { liveReceiptScope, RECEIPT_SCOPE_CHANGED_MESSAGE, receiptOwnerKey, type ReceiptScope } from './receiptScope';
import { SCREEN_WAIT } from '../testWaits';

const BRANDING_PATH = '/api/mobile/pos/tenant/branding';
const DEVICE_PATH = '/api/orvix/pos';
const THERMAL_PNG = readFileSync(new URL('./logos/thermal.png', import.meta.url)).toString('base64');
const JPEG = execFileSync('/usr/bin/convert', ['-size', '16x8', 'xc:black', 'jpeg:-']).toString('base64');

const PAIRING_CODE = 'K7M2Q9RT4WX8';

describe('cleanBrandingText', () => {
  it.each([
    ['not text', 42, 10, ''],
    ['controls as spaces, then trimmed', '\u0000Café\u001fdel\u007fNorte\u009f', 40, 'Café del Norte'],
    ['cut after trimming', '  abcdef  ', 3, 'abc'],
    ['cut on code points, never inside a pair', 'a😀b', 2, 'a😀'],
    ['a text at its limit', 'x'.repeat(MAX_BRANDING_NAME_LENGTH), MAX_BRANDING_NAME_LENGTH, 'x'.repeat(MAX_BRANDING_NAME_LENGTH)],
  ])('%s', (_case, value, limit, cleaned) => {
    expect(cleanBrandingText(value, limit)).toBe(cleaned);
  });
});

describe('receipt branding from the service', { timeout: 60_000 }, () => {
  let fake: FakeService;
  let client: ServiceClient;
  let scope: ReceiptScope;

  const control = (method: string, path: string, body?: unknown) => fake.control(method, path, body);
  const fault = (innerPath: string, given: Record<string, unknown>) => control('POST', '/faults', { path: DEVICE_PATH, innerPath, ...given });
  const picture = (body: Record<string, unknown>) => control('POST', '/branding/picture', body);

  beforeAll(async () => {
    fake = await startFakeService({ pairingCodes: [PAIRING_CODE] });
    const device = await pairFakeDevice(fake, PAIRING_CODE);
    client = new ServiceClient({ transport: device.transport, catalogStorage: new MemoryScopedStorage(), guard: createOperationGuard() });
    client.acceptOrvixDeviceContext(await device.context());
    const { user, branch } = client.store.getState().context!;
    scope = liveReceiptScope(client, { mode: 'live', actorId: String(user.id), branchId: branch.documentId })!;
  });

  beforeEach(async () => {
    await control('DELETE', '/branding');
    await control('DELETE', '/faults');
  });

  afterAll(async () => {
    await fake?.stop();
  });

  it("reads the service's identity and the branding logo together", async () => {
    const branding = await resolveReceiptBranding(client, scope);
    expect(branding).toMatchObject({
      ownerKey: receiptOwnerKey(scope),
      tenantName: 'Café del Norte',
      branchName: 'Sucursal Centro',
      branchAddress: 'Av. Constitución 120, Centro, Monterrey',
      logo: null,
      darkLogo: null,
      primaryColor: '#7A4A2A',
      secondaryColor: '#F2C14E',
    });
    expect(branding.thermalLogo).toMatch(/^data:image\/png;base64,iVBORw0KGgo/);
    const counts = (await control('GET', '/counts')) as { inner: Record<string, number> };
    expect(counts.inner[`GET ${BRANDING_PATH}`]).toBeGreaterThanOrEqual(1);
    expect(counts.inner[`GET ${BRANDING_LOGO_PATH}`]).toBeGreaterThanOrEqual(1);
  });

  it("prefers the branding reply's pictures and falls back to the logo reply's when they are unusable", async () => {
    await control('PUT', '/branding/logo', { logo_base64: JPEG, logo_dark_base64: THERMAL_PNG, logo_thermal_base64: JPEG });
    // A PNG declared with a parameter is taken; JPEG bytes declared as PNG are not, nor oversized or broken pictures.
    await picture({ reply: 'branding', member: 'logoBase64', picture: THERMAL_PNG, mimeType: 'image/png; charset=binary' });
    await picture({ reply: 'branding', member: 'darkLogoBase64', picture: 'oversized' });
    await picture({ reply: 'branding', member: 'thermalLogoBase64', picture: 'bad-base64' });
    const first = await resolveReceiptBranding(client, scope);
    expect([first.logo, first.darkLogo, first.thermalLogo]).toEqual([
      `data:image/png;base64,${THERMAL_PNG}`,
      `data:image/png;base64,${THERMAL_PNG}`,
      `data:image/jpeg;base64,${JPEG}`,
    ]);

    await picture({ reply: 'branding', member: 'logoBase64', picture: JPEG, mimeType: 'image/png' });
    expect((await resolveReceiptBranding(client, scope)).logo).toBe(`data:image/jpeg;base64,${JPEG}`);
  });

  it('keeps only colours written as # and 3 or 6 hexadecimal digits, and cleans the names', async () => {
    const cases: [unknown, string | null][] = [
      [' #abc ', '#abc'],
      ['#A1B2C3', '#A1B2C3'],
      ['#abcd', null],
      ['#12345g', null],
      ['red', null],
      ['rgb(0,0,0)', null],
      [0x123456, null],
    ];
    for (const [given, kept] of cases) {
      await control('PUT', '/branding/logo', { primary_color: given, secondary_color: given });
      const branding = await resolveReceiptBranding(client, scope);
      expect([branding.primaryColor, branding.secondaryColor], String(given)).toEqual([kept, kept]);
    }
    await control('PUT', '/branding', { data: { tenantName: '\tCafé\u0000del\u0085Norte\n', branchName: 42, branchAddress: 'x'.repeat(600) } });
    const branding = await resolveReceiptBranding(client, scope);
    expect([branding.tenantName, branding.branchName, branding.branchAddress]).toEqual(['Café del Norte', '', 'x'.repeat(500)]);
  });

  it('builds the record from the logo reply alone when the branding reply fails or has the wrong shape', async () => {
    const failures: [string, Record<string, unknown>][] = [
      ['a 503', { mode: 'reply', status: 503, body: { error: 'Servicio no disponible' } }],
      ['data that is a list', { mode: 'reply', status: 200, body: { data: [] } }],
      ['no data', { mode: 'reply', status: 200, body: { tenantName: 'Otro' } }],
      ['a lost connection', { mode: 'drop' }],
    ];
    for (const [name, given] of failures) {
      await fault(BRANDING_PATH, given);
      const branding = await resolveReceiptBranding(client, scope);
      expect([branding.tenantName, branding.branchName, branding.primaryColor], name).toEqual(['', '', '#7A4A2A']);
      expect(branding.thermalLogo, name).toMatch(/^data:image\/png;base64,/);
    }
  });

  it('keeps the names when only the logo reply fails', async () => {
    await fault(BRANDING_LOGO_PATH, { mode: 'reply', status: 500, body: { error: 'Falla' } });
    const branding = await resolveReceiptBranding(client, scope);
    expect([branding.tenantName, branding.thermalLogo, branding.primaryColor]).toEqual(['Café del Norte', null, null]);
  });

  it('fails with 502 when both replies are missing', async () => {
    await fault(BRANDING_PATH, { mode: 'reply', status: 502, body: { error: 'Puerta de enlace' } });
    await fault(BRANDING_LOGO_PATH, { mode: 'reply', status: 200, body: ['not', 'an', 'object'] });
    const error = await failure(resolveReceiptBranding(client, scope));
    expect([error.message, error.status]).toEqual([BRANDING_UNAVAILABLE_MESSAGE, 502]);
  });

  it('refuses a branding whose scope switched between its two calls', async () => {
    await control('POST', '/branding/scope-switch', { after: 1 });
    try {
      const error = await failure(resolveReceiptBranding(client, scope));
      expect(error).toBeInstanceOf(QuolvaneApiError);
      expect([error.code, error.status]).toEqual(['SCOPE_CHANGED', 409]);
    } finally {
      await control('DELETE', '/branding/scope-switch');
    }
    await expect(resolveReceiptBranding(client, scope)).resolves.toMatchObject({ tenantName: 'Café del Norte' });
  });
});

describe('the scope a branding is read for', () => {
  const BRANDING_ROUTE = `GET ${BRANDING_PATH}`;
  const LOGO_ROUTE = `GET ${BRANDING_LOGO_PATH}`;
  const reply = (body: unknown) => ({ status: 200, body });
  const scopeOf = (client: ServiceClient) => liveReceiptScope(client, { mode: 'live', actorId: '7', branchId: 'branch-centro' })!;

  it('sends nothing for a scope the session no longer has', async () => {
    const { client, transport } = pairedClient();
    const scope = { ...scopeOf(client), branchId: 'branch-norte' };
    const error = await failure(resolveReceiptBranding(client, scope));
    expect([error.message, error.code, error.status]).toEqual([RECEIPT_SCOPE_CHANGED_MESSAGE, 'SCOPE_CHANGED', 409]);
    expect(transport.sent).toEqual([]);
  });

  it('refuses replies that arrive after the session changed branch', async () => {
    const transport = new ScriptedTransport();
    const { client } = pairedClient(transport);
    const scope = scopeOf(client);
    transport.answer(BRANDING_ROUTE, () => {
      const state = client.store.getState();
      client.store.setState({ scope: { ...state.scope!, branchId: 'branch-norte' } });
      return reply({ data: { tenantName: 'Café del Norte' } });
    });
    transport.answer(LOGO_ROUTE, reply({}));
    const error = await failure(resolveReceiptBranding(client, scope));
    expect([error.message, error.code]).toEqual([RECEIPT_SCOPE_CHANGED_MESSAGE, 'SCOPE_CHANGED']);
  });

  it('asks for both replies before either answers', async () => {
    const transport = new ScriptedTransport();
    const { client } = pairedClient(transport);
    let release: () => void = () => {};
    const gate = new Promise<void>((done) => (release = done));
    const held = async () => {
      await gate;
      return reply({ data: {} });
    };
    transport.answer(BRANDING_ROUTE, held).answer(LOGO_ROUTE, held);
    const branding = resolveReceiptBranding(client, scopeOf(client));
    await vi.waitFor(() => expect(transport.sent.map((request) => request.path)).toEqual([BRANDING_PATH, BRANDING_LOGO_PATH]), SCREEN_WAIT);
    release();
    await expect(branding).resolves.toMatchObject({ tenantName: '', logo: null });
  });
});
