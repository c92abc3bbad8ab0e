// The fake service's control port as scripts and tests meet it: a request it cannot read is refused
// with the reason, and the fake serves on; a held request is reported once it arrived and answered
// once released.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { pairFakeDevice } from './fakeDevice';
import { startFakeService, type FakeService } from './fakeService';

const PAIRING_CODE = 'H7K3M9P2R5T8';
const BRANDING_PATH = '/api/mobile/pos/tenant/branding';

describe('the fake service’s control port', { timeout: 60_000 }, () => {
  let fake: FakeService;
  beforeAll(async () => {
    fake = await startFakeService({ pairingCodes: [PAIRING_CODE] });
  });
  afterAll(() => fake?.stop());

  it.each([
    ['cut short', 'POST', '/faults', '{"path": '],
    ['that is not JSON', 'POST', '/card-provider/outcomes', 'approved'],
    ['of JSON that is no object', 'POST', '/pairings', 'null'],
  ])('refuses a body %s (%s %s) with 400 and why, and keeps serving', async (_case, method, path, body) => {
    const response = await fetch(`http://127.0.0.1:${fake.controlPort}${path}`, { method, body });
    expect(response.status).toBe(400);
    expect(((await response.json()) as { error?: unknown }).error).toEqual(expect.stringMatching(/\S/));
    await fake.control('POST', '/pairings', { code: 'Q2W3E4R5T6Y7' });
    await expect(fake.control('GET', '/counts')).resolves.toMatchObject({ paths: {} });
  });

  it('reports a held request only once it arrived, and answers it once released', async () => {
    const device = await pairFakeDevice(fake, PAIRING_CODE);
    await fake.control('POST', '/faults', { path: '/api/orvix/pos', innerPath: BRANDING_PATH, mode: 'hold' });
    await expect(fake.control('GET', '/faults/held')).resolves.toEqual({ held: 0 });
    let settled = false;
    const answered = device.call('GET', BRANDING_PATH).finally(() => (settled = true));
    while (((await fake.control('GET', '/faults/held')) as { held: number }).held === 0) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    await expect(fake.control('GET', '/faults/held')).resolves.toEqual({ held: 1 });
    expect(settled).toBe(false);
    await expect(fake.control('POST', '/faults/release')).resolves.toEqual({ released: 1 });
    await expect(answered).resolves.toMatchObject({ status: 200 });
    await expect(fake.control('GET', '/faults/held')).resolves.toEqual({ held: 0 });
  });
});
