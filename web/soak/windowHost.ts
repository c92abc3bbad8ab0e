// The window program as a soak's host: each command the page's code sends in Node is forwarded into
// the real window's shell bridge through WebKitGTK's WebDriver, so the program that answers (and whose
// threads and memory a soak reads) is the one that ships, its own page loaded beside. Needs a display
// (xvfb-run) and WebKitWebDriver on the PATH; the program is the automated build's window program.
import { spawn, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';
import type { TestHost, TestHostOptions } from '../src/shell/testHost';

/** The window program a soak runs over instead of the headless host, when set. */
export const WINDOW_PROGRAM = process.env.QUOLVANE_SOAK_WINDOW;

/** Only a hang reaches these: a start on a loaded machine may take many seconds. */
const START_TIMEOUT_MS = 120_000;
const COMMAND_TIMEOUT_MS = 600_000;

// Runs one command through the page's bridge; a refusal comes back as the bridge's bare text.
const INVOKE = `
const [command, argsText, done] = arguments;
window.__QUOLVANE_SHELL__.invoke(command, JSON.parse(argsText)).then(
  (value) => done({ok: true, value: value === undefined ? null : value}),
  (error) => done({ok: false, error: typeof error === 'string' ? error : error instanceof Error ? error.message : String(error)}));
`;
// The page is loaded once the shell's start-up logo has gone and the bridge is there.
const LOADED = `return !document.querySelector('.zelto-startup-static') && document.readyState === 'complete'
  && location.protocol === 'app:' && !!window.__QUOLVANE_SHELL__;`;

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Starts the window program with automation on, its data under `dataHome`, and answers it as a host.
 * `options.launcher` wraps the driver (and so the program) as it wraps the headless host.
 */
export async function startWindowHost(program: string, dataHome: string, options: TestHostOptions = {}): Promise<TestHost> {
  const port = await freePort();
  const driverCommand = ['WebKitWebDriver', `--port=${port}`];
  const [command = 'WebKitWebDriver', ...args] = options.launcher
    ? [...options.launcher, 'env', `XDG_DATA_HOME=${dataHome}`, ...driverCommand]
    : driverCommand;
  const driver: ChildProcess = spawn(command, args, {
    env: { ...process.env, ...options.env, XDG_DATA_HOME: dataHome },
    stdio: 'ignore',
    detached: true,
  });
  const exited = new Promise<void>((done) => driver.once('exit', () => done()));
  const base = `http://127.0.0.1:${port}`;
  const request = async (method: string, path: string, body?: unknown, timeoutMs = START_TIMEOUT_MS) => {
    const reply = await fetch(base + path, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    return (await reply.json()) as { value: unknown };
  };
  const end = async () => {
    // The program in terminal mode refuses a close: it ends with its driver's process group.
    try {
      process.kill(-driver.pid!, 'SIGKILL');
    } catch {
      // Already gone.
    }
    await exited;
  };
  try {
    const deadline = Date.now() + START_TIMEOUT_MS;
    for (;;) {
      try {
        await request('GET', '/status');
        break;
      } catch (error) {
        if (Date.now() > deadline) throw error;
        await pause(100);
      }
    }
    const capabilities = { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } };
    const opened = (await request('POST', '/session', { capabilities })).value as { sessionId?: string; message?: string };
    if (!opened.sessionId) throw new Error(`the window did not start: ${opened.message ?? JSON.stringify(opened)}`);
    const session = `/session/${opened.sessionId}`;
    await request('POST', `${session}/timeouts`, { script: COMMAND_TIMEOUT_MS });
    while (!(await request('POST', `${session}/execute/sync`, { script: LOADED, args: [] })).value) {
      if (Date.now() > deadline) throw new Error('the window program did not load its page');
      await pause(200);
    }
    const send = async (name: string, argsText: string) => {
      const { value } = await request('POST', `${session}/execute/async`, { script: INVOKE, args: [name, argsText] }, COMMAND_TIMEOUT_MS + START_TIMEOUT_MS);
      const answer = value as { ok?: boolean; value?: unknown; error?: unknown; message?: string };
      if (answer.ok === undefined) throw new Error(`WebDriver: ${answer.message ?? JSON.stringify(answer)}`);
      if (!answer.ok) throw answer.error;
      return answer.value;
    };
    return {
      call: (name, callArgs = {}) => send(name, JSON.stringify(callArgs)),
      callWithArgsText: send,
      stop: end,
    };
  } catch (error) {
    await end();
    throw error;
  }
}
