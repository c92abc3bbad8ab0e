// The fake maker's service (tools/fake-service) for page tests: HTTPS on loopback with its own test CA,
// and a plain-HTTP control port for faults and the recorded requests. Test-only.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const FAKE_SERVICE_PATH = fileURLToPath(new URL('../../../../tools/fake-service/server.mjs', import.meta.url));

/** What the headless host needs in its environment to reach the fake as the service origin. */
export interface FakeServiceHostEnv {
  QUOLVANE_TEST_SERVICE_CA: string;
  QUOLVANE_TEST_SERVICE_ADDRESS: string;
}

export interface FakeService {
  port: number;
  controlPort: number;
  /** The loopback WebSocket port of the fake real-time service (plain, no TLS). */
  realtimePort: number;
  /** The test CA's certificate file. */
  ca: string;
  hostEnv: FakeServiceHostEnv;
  /** Calls the control server; answers its JSON reply. */
  control(method: string, path: string, body?: unknown): Promise<unknown>;
  /** Ends the fake and removes its folder. */
  stop(): Promise<void>;
}

interface ReadyLine {
  port: number;
  controlPort: number;
  realtimePort: number;
  ca: string;
}

export interface FakeServiceOptions {
  /** Codes a terminal may pair with, besides those added later through the control server. */
  pairingCodes?: readonly string[];
}

/** Starts the fake; resolves once it listens. */
export async function startFakeService(options: FakeServiceOptions = {}): Promise<FakeService> {
  const dir = mkdtempSync(join(tmpdir(), 'quolvane-fake-service-'));
  const codes = (options.pairingCodes ?? []).flatMap((code) => ['--pairing-code', code]);
  const child = spawn(process.execPath, [FAKE_SERVICE_PATH, '--dir', dir, ...codes], { stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise<void>((done) => child.once('exit', () => done()));
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const ready = await new Promise<ReadyLine>((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve(JSON.parse(line) as ReadyLine));
    child.once('exit', (code) => reject(new Error(`fake service ended (${code}): ${stderr}`)));
  }).catch((error: unknown) => {
    rmSync(dir, { recursive: true, force: true });
    throw error;
  });
  return {
    port: ready.port,
    controlPort: ready.controlPort,
    realtimePort: ready.realtimePort,
    ca: ready.ca,
    hostEnv: { QUOLVANE_TEST_SERVICE_CA: ready.ca, QUOLVANE_TEST_SERVICE_ADDRESS: `127.0.0.1:${ready.port}` },
    async control(method, path, body) {
      const init: RequestInit = { method };
      if (body !== undefined) init.body = JSON.stringify(body);
      const response = await fetch(`http://127.0.0.1:${ready.controlPort}${path}`, init);
      return response.json() as Promise<unknown>;
    },
    async stop() {
      child.kill('SIGTERM');
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Sets the variables in this process (a host started next inherits them); returns the restore. */
export function applyHostEnv(env: FakeServiceHostEnv): () => void {
  const saved = Object.keys(env).map((name) => [name, process.env[name]] as const);
  Object.assign(process.env, env);
  return () => {
    for (const [name, value] of saved) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  };
}
