// A private D-Bus session with an unlocked gnome-keyring that outlives the hosts started in it, so a test
// can restart the host and find the same credential store. Test-only: the shell's index leaves it out.
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);

export interface TestKeyring {
  /** Variables a process needs to reach this keyring (its session bus). */
  env: Record<string, string>;
  /** The entry's secret through `secret-tool`, or null when there is none. */
  lookup(service: string, user: string): Promise<string | null>;
  /** Removes every entry of that service and user through `secret-tool`. */
  clear(service: string, user: string): Promise<void>;
  /** Stores a secret through `secret-tool`, as another program could. */
  plant(service: string, user: string, secret: string): Promise<void>;
  /** Ends the session bus and the keyring with it, and removes their files. */
  stop(): Promise<void>;
}

// Waits until the keyring owns the secrets name, so no client has the bus start a second one.
const KEYRING_READY_PATH = fileURLToPath(new URL('../../../src/testing/keyring-ready.sh', import.meta.url));

const SESSION_SCRIPT = `
  export HOME="$1" XDG_RUNTIME_DIR="$1/run"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  eval "$(printf quolvane-test | gnome-keyring-daemon --replace --unlock --daemonize --components=secrets)" >/dev/null
  "$2" || exit 70
  echo "$DBUS_SESSION_BUS_ADDRESS"
  cat >/dev/null
`;

export async function startTestKeyring(): Promise<TestKeyring> {
  const home = mkdtempSync(join(tmpdir(), 'quolvane-keyring-'));
  const session = spawn('dbus-run-session', ['--', 'sh', '-c', SESSION_SCRIPT, 'keyring', home, KEYRING_READY_PATH], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise<void>((done) => session.once('exit', () => done()));
  const address = await new Promise<string>((resolve, reject) => {
    createInterface({ input: session.stdout }).once('line', resolve);
    session.once('exit', (code) => reject(new Error(`the keyring session ended (${code})`)));
  });
  const env = { DBUS_SESSION_BUS_ADDRESS: address, HOME: home, XDG_RUNTIME_DIR: join(home, 'run') };
  const toolEnv = { ...process.env, ...env };
  return {
    env,
    async lookup(service, user) {
      try {
        const { stdout } = await run('secret-tool', ['lookup', 'service', service, 'user', user], { env: toolEnv });
        return stdout;
      } catch {
        return null;
      }
    },
    async clear(service, user) {
      await run('secret-tool', ['clear', 'service', service, 'user', user], { env: toolEnv });
    },
    async plant(service, user, secret) {
      await new Promise<void>((resolve, reject) => {
        const tool = spawn('secret-tool', ['store', '--label=planted', 'service', service, 'user', user], { env: toolEnv });
        tool.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`secret-tool store ended (${code})`))));
        tool.stdin.end(secret);
      });
    },
    async stop() {
      session.stdin.end();
      await exited;
      rmSync(home, { recursive: true, force: true });
    },
  };
}
