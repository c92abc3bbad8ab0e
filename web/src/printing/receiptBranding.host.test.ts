// A receipt's branding on a paired terminal through the real native host: the native device gate only
// passes paths under /api/mobile/, so the branding logo's request never leaves the terminal and the
// record is built from the branding reply alone.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createOperationGuard } from '../shell';
import { orvixDeviceClient } from '../service/orvixDeviceClient';
import { orvixDeviceTransport } from '../service/orvixDeviceTransport';
import { ServiceClient } from '../service/serviceClient';
import { failure, MemoryScopedStorage } from '../service/testing';
import { startPairedTerminal, type PairedTerminal } from '../service/testing/pairedTerminal';
import { BRANDING_LOGO_PATH, BRANDING_UNAVAILABLE_MESSAGE, resolveReceiptBranding } from './receiptBranding';
import { liveReceiptScope } from './receiptScope';

const THERMAL_PNG = readFileSync(new URL('./logos/thermal.png', import.meta.url)).toString('base64');

describe('receipt branding on a paired terminal', { timeout: 60_000 }, () => {
  let terminal: PairedTerminal;
  let client: ServiceClient;

  beforeAll(async () => {
    terminal = await startPairedTerminal();
    client = new ServiceClient({
      transport: orvixDeviceTransport(orvixDeviceClient, () => client.orvixDeviceContext),
      catalogStorage: new MemoryScopedStorage(),
      guard: createOperationGuard(),
    });
    client.acceptOrvixDeviceContext(terminal.context);
  });

  afterAll(async () => {
    await terminal?.stop();
  });

  const scope = () => {
    const { user, branch } = terminal.context.context;
    return liveReceiptScope(client, { mode: 'live', actorId: String(user.id), branchId: branch.documentId })!;
  };

  it('takes names and pictures from the branding reply; the logo request stays on the terminal', async () => {
    await terminal.fake.control('POST', '/branding/picture', { reply: 'branding', member: 'thermalLogoBase64', picture: THERMAL_PNG });
    const branding = await resolveReceiptBranding(client, scope());
    expect(branding).toMatchObject({
      tenantName: 'Café del Norte',
      branchName: 'Sucursal Centro',
      thermalLogo: `data:image/png;base64,${THERMAL_PNG}`,
      primaryColor: null,
    });
    const counts = (await terminal.fake.control('GET', '/counts')) as { inner: Record<string, number> };
    expect(counts.inner[`GET ${BRANDING_LOGO_PATH}`]).toBeUndefined();
  });

  it('reports the identity missing when the branding reply fails too', async () => {
    const fault = { path: '/api/orvix/pos', innerPath: '/api/mobile/pos/tenant/branding', mode: 'reply', status: 503, body: { error: 'x' } };
    await terminal.fake.control('POST', '/faults', fault);
    const error = await failure(resolveReceiptBranding(client, scope()));
    expect([error.message, error.status]).toEqual([BRANDING_UNAVAILABLE_MESSAGE, 502]);
  });
});
