// A paired terminal for page tests: the fake service, the headless host as the terminal (its credential
// in a private, unlocked keyring) installed as the page's shell, and the terminal activated against the
// fake. Test-only.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ScopedStorage } from '../../persistence';
import { installFakeShell, type FakeShell } from '../../shell/testing';
import { KEYRING_LAUNCHER_PATH, requireTestHost, startTestHost, type TestHost, type TestHostOptions } from '../../shell/testHost';
import type { OrvixDeviceContext } from '../deviceContext';
import { orvixDeviceClient } from '../orvixDeviceClient';
import { orvixDeviceTransport } from '../orvixDeviceTransport';
import { ServiceClient } from '../serviceClient';
import { startFakeService, type FakeService } from './fakeService';

export const TERMINAL_IDENTIFIER = 'com.quolvane.orvix';
export const TEST_PAIRING_CODE = 'K7M2Q9RT4WX8';
export const TEST_TERMINAL_NAME = 'Orvix de prueba';

export interface PairedTerminal {
  /** The fake service; `control` changes its state between calls. */
  fake: FakeService;
  host: TestHost;
  shell: FakeShell;
  /** The terminal's context as the fake gave it right after pairing. */
  context: OrvixDeviceContext;
  /** The host's data folder (its database lives under it). */
  dataHome: string;
  /** Removes the shell, ends the host and the fake, and removes the host's data. */
  stop(): Promise<void>;
}

export interface PairedTerminalOptions {
  /** Starts the program that answers the page's commands in place of the headless host. */
  startHost?: (identifier: string, dataHome: string, options: TestHostOptions) => Promise<TestHost>;
}

/** Starts the fake and the terminal's host, and pairs the terminal through the page's device client. */
export async function startPairedTerminal(options: PairedTerminalOptions = {}): Promise<PairedTerminal> {
  requireTestHost();
  const dataHome = mkdtempSync(join(tmpdir(), 'orvix-paired-'));
  let fake: FakeService | undefined;
  let host: TestHost | undefined;
  let shell: FakeShell | undefined;
  const stop = async () => {
    shell?.remove();
    await host?.stop();
    await fake?.stop();
    rmSync(dataHome, { recursive: true, force: true });
  };
  try {
    fake = await startFakeService({ pairingCodes: [TEST_PAIRING_CODE] });
    const hostOptions = { launcher: [KEYRING_LAUNCHER_PATH], env: { ...fake.hostEnv } };
    const started = options.startHost
      ? await options.startHost(TERMINAL_IDENTIFIER, dataHome, hostOptions)
      : startTestHost(TERMINAL_IDENTIFIER, dataHome, hostOptions);
    host = started;
    shell = installFakeShell((command, args) => started.call(command, args));
    await orvixDeviceClient.activate(TEST_PAIRING_CODE, TEST_TERMINAL_NAME);
    const context = await orvixDeviceClient.context();
    return { fake, host, shell, context, dataHome, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

/** A service client of the test's own, sending the paired terminal's device requests, connected with its context. */
export function pairedServiceClient(terminal: Pick<PairedTerminal, 'context'>): ServiceClient {
  const client: ServiceClient = new ServiceClient({
    transport: orvixDeviceTransport(orvixDeviceClient, () => client.orvixDeviceContext),
    catalogStorage: new ScopedStorage(),
  });
  client.acceptOrvixDeviceContext(terminal.context);
  return client;
}
