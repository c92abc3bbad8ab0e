// The headless host for page tests: the real native commands behind the page's bridge, one JSON line
// per command and replies matched by id. Test-only: the shell's index leaves it out.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { installFakeShell } from './testing';

// The benchmarks run the optimised demo build's host instead, named by QUOLVANE_TEST_HOST.
export const HOST_PATH = process.env.QUOLVANE_TEST_HOST ?? fileURLToPath(new URL('../../../build/test/src/quolvane-host', import.meta.url));
// Runs a command in a private D-Bus session with an unlocked gnome-keyring, for the terminal's credential.
export const KEYRING_LAUNCHER_PATH = fileURLToPath(new URL('../../../src/testing/with-keyring.sh', import.meta.url));
export const HOST_NOT_BUILT_MESSAGE = `quolvane-host is not built: run scripts/test or build the test preset (looked for ${HOST_PATH})`;

interface HostReply {
  id?: number;
  event?: string;
  payload?: unknown;
  ok: boolean;
  value?: unknown;
  error?: string;
  kind?: string;
}

export interface TestHost {
  /** Runs a command; a refusal rejects with the host's bare text, or {error, kind} for one of a kind, as in the real window. */
  call(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** The same with the arguments as JSON text, for numbers a JavaScript number cannot hold. */
  callWithArgsText(command: string, argsText: string): Promise<unknown>;
  /** Closes the host's input and waits for it to end. */
  stop(): Promise<void>;
}

/** Throws the reason when the host is not built, so a lost suite fails instead of passing unseen. */
export function requireTestHost(): void {
  if (!existsSync(HOST_PATH)) throw new Error(HOST_NOT_BUILT_MESSAGE);
}

export interface TestHostOptions {
  /** A command the host runs under, e.g. [KEYRING_LAUNCHER_PATH]. */
  launcher?: readonly string[];
  /** Variables added to the host's environment. */
  env?: Record<string, string>;
  /** Receives the native events the host emits. */
  onEvent?: (event: string, payload: unknown) => void;
}

/** Starts a host under `identifier` with its data folder under `dataHome`. */
export function startTestHost(identifier: string, dataHome: string, options: TestHostOptions = {}): TestHost {
  requireTestHost();
  const hostCommand = [HOST_PATH, '--identifier', identifier];
  // A launcher may set a data home of its own (the keyring's): the host's is set again inside it.
  const [program = HOST_PATH, ...args] = options.launcher
    ? [...options.launcher, 'env', `XDG_DATA_HOME=${dataHome}`, ...hostCommand]
    : hostCommand;
  const host = spawn(program, args, { env: { ...process.env, ...options.env, XDG_DATA_HOME: dataHome } });
  const pending = new Map<number, (reply: HostReply) => void>();
  let nextId = 1;
  createInterface({ input: host.stdout }).on('line', (line) => {
    const reply = JSON.parse(line) as HostReply;
    if (reply.event !== undefined) {
      options.onEvent?.(reply.event, reply.payload);
      return;
    }
    if (reply.id === undefined) return;
    pending.get(reply.id)?.(reply);
    pending.delete(reply.id);
  });
  const exited = new Promise<void>((done) => host.once('exit', () => done()));
  const send = (command: string, argsText: string) => {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, (reply) => {
        if (reply.ok) resolve(reply.value);
        else reject(reply.kind === undefined ? reply.error : { error: reply.error, kind: reply.kind });
      });
      host.stdin.write(`{"id":${id},"cmd":${JSON.stringify(command)},"args":${argsText}}\n`);
    });
  };
  return {
    call: (command, args = {}) => send(command, JSON.stringify(args)),
    callWithArgsText: send,
    stop() {
      host.stdin.end();
      return exited;
    },
  };
}

/**
 * A host installed as the page's shell bridge, its events passed to the page's listeners; `stop` removes
 * the bridge and ends the host.
 */
export function installTestHost(identifier: string, dataHome: string, options: TestHostOptions = {}): { stop(): Promise<void> } {
  requireTestHost();
  // Calls come only once the host below has started.
  const shell = installFakeShell((command, args) => host.call(command, args));
  const host = startTestHost(identifier, dataHome, { ...options, onEvent: (event, payload) => shell.emit(event, payload) });
  return {
    stop() {
      shell.remove();
      return host.stop();
    },
  };
}
