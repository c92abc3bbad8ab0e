// The demo repository over the real native commands of the headless host, as the register and as the terminal.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { WorkspaceSnapshot } from '../domain';
import { COMMAND_NOT_AVAILABLE_TEXT } from '../shell';
import { installFakeShell, type FakeShell } from '../shell/testing';
import { requireTestHost, startTestHost, type TestHost } from '../shell/testHost';
import { DemoWorkspaceRepository } from './demoRepository';
import { demoSnapshot } from './demoSnapshot';

const REGISTER_IDENTIFIER = 'com.quolvane.zelto';
const TERMINAL_IDENTIFIER = 'com.quolvane.orvix';
const STALE_SAVE_TEXT = 'La sesión cambió en otra ventana. Reinicia la aplicación para recuperar el estado guardado.';

/** One headless host over its own data folder, installed as the page's shell bridge. */
class Host {
  private readonly host: TestHost;
  private readonly shell: FakeShell;

  constructor(identifier: string, dataHome: string) {
    this.host = startTestHost(identifier, dataHome);
    this.shell = installFakeShell((command, args) => this.host.call(command, args));
  }

  stop(): Promise<void> {
    this.shell.remove();
    return this.host.stop();
  }
}

const at = (revision: number, snapshot: WorkspaceSnapshot = demoSnapshot()): WorkspaceSnapshot => ({ ...snapshot, revision });

// Each test starts the native host: the limit only guards against a hang, never the machine's load.
describe('the demo workspace in the native demo state', { timeout: 60_000 }, () => {
  let dataHome = '';
  let host: Host | undefined;
  const start = (identifier: string) => (host = new Host(identifier, dataHome));

  // Without the host every test fails with the reason: a skipped suite would let a lost suite pass unseen.
  beforeEach(() => {
    requireTestHost();
    dataHome = mkdtempSync(join(tmpdir(), 'orvix-demo-'));
  });

  afterEach(async () => {
    await host?.stop();
    host = undefined;
    rmSync(dataHome, { recursive: true, force: true });
  });

  it('keeps the register seed and its changes across a restart of the host', async () => {
    start(REGISTER_IDENTIFIER);
    const repository = new DemoWorkspaceRepository();
    expect(repository.storageKind).toBe('sqlite');
    expect(await repository.load()).toBeNull();
    const seed = at(1);
    await repository.save(seed, 0);
    expect(await repository.load()).toEqual(seed);

    const next = at(2, seed);
    next.currentOrder.lines.shift();
    await repository.save(next, 1);
    await expect(repository.save(at(2, seed), 1)).rejects.toBe(STALE_SAVE_TEXT);

    await host!.stop();
    start(REGISTER_IDENTIFIER);
    expect(await new DemoWorkspaceRepository().load()).toEqual(next);
  });

  it('is refused by the terminal', async () => {
    start(TERMINAL_IDENTIFIER);
    const repository = new DemoWorkspaceRepository();
    await expect(repository.load()).rejects.toBe(COMMAND_NOT_AVAILABLE_TEXT);
    await expect(repository.save(at(1), 0)).rejects.toBe(COMMAND_NOT_AVAILABLE_TEXT);
  });
});
