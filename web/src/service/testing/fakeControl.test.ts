// The fake service's control port as scripts and tests meet it: a request it cannot read is refused
// with the reason, and the fake serves on.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeService, type FakeService } from './fakeService';

describe('the fake service’s control port', { timeout: 60_000 }, () => {
  let fake: FakeService;
  beforeAll(async () => {
    fake = await startFakeService();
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
});
