// One real ticket from the page code through the native print command of the headless host to a
// loopback TCP listener.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { HOST_PATH, requireTestHost, startTestHost, type TestHost } from '../shell/testHost';
import { buildCounterTicket } from './counterTicket';
import type { PrinterBridge } from './printerBridge';
import { dispatchThermalTicket } from './printerDispatch';
import { counterInput, listen, useMexicoCityTime } from './testing';

const TERMINAL_IDENTIFIER = 'com.quolvane.orvix';
const CONNECT_REFUSED_MESSAGE = 'No se pudo conectar con la impresora. Revisa su IP, puerto y conexión de red';

/** The headless host as the page's printer bridge. */
class HostBridge implements PrinterBridge {
  constructor(private readonly host: TestHost) {}

  isNativeApp = () => true;
  supportsUsbPrinting = () => true;
  beginOperation = () => () => {};
  browserPrint = () => {
    throw new Error('no browser here');
  };

  guardedInvoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.host.call(command, args);
  }
}

// Each test starts the native host: the limit only guards against a hang, never the machine's load.
describe('printing through the native network command', { timeout: 60_000 }, () => {
  useMexicoCityTime();
  let host: TestHost | undefined;
  let bridge: HostBridge;
  let dataHome = '';

  beforeAll(() => {
    if (!existsSync(HOST_PATH)) return;
    dataHome = mkdtempSync(join(tmpdir(), 'orvix-print-'));
    host = startTestHost(TERMINAL_IDENTIFIER, dataHome);
    bridge = new HostBridge(host);
  });

  // Without the host every test fails with the reason: a skipped suite would let a lost suite pass unseen.
  beforeEach(() => requireTestHost());

  afterAll(async () => {
    await host?.stop();
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  it.each([
    ['127.0.0.1', (port: number) => `127.0.0.1:${port}`],
    ['::1', (port: number) => `[::1]:${port}`],
  ])('delivers a counter ticket byte for byte to %s', async (address, endpoint) => {
    const printer = await listen(address);
    try {
      const ticket = buildCounterTicket(counterInput(), { businessName: 'Café La Esquina' }, 'business');
      const configuration = { mode: 'tcp', host: address, port: printer.port };
      const result = await dispatchThermalTicket(configuration, ticket, bridge);
      expect(result).toEqual({ bytesSent: ticket.data.length, endpoint: endpoint(printer.port) });
      expect(Buffer.compare(await printer.received, Buffer.from(ticket.data))).toBe(0);
    } finally {
      printer.server.close();
    }
  });

  it('passes the native text through when no printer listens', async () => {
    const printer = await listen('127.0.0.1');
    const { port } = printer;
    await new Promise((done) => printer.server.close(done));
    const ticket = buildCounterTicket(counterInput(), {}, 'customer');
    await expect(dispatchThermalTicket({ mode: 'tcp', host: '127.0.0.1', port }, ticket, bridge)).rejects.toBe(
      CONNECT_REFUSED_MESSAGE,
    );
  });
});
