// Printers for the browser tests: a private CUPS scheduler with one raw queue, loopback listeners that
// keep what each connection sent, and the faked USB printer and serial ports the host lists.
import { spawn, execFileSync, type ChildProcess } from 'node:child_process';
import { chmodSync, chownSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type AddressInfo, type Server } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

/** The faked devices: a TM-T20III on /dev/usb/lp0, a USB serial adapter (ttyUSB0) and rfcomm0. */
export const PRINTER_DEVICES_PATH = fileURLToPath(new URL('../../e2e/printer_devices.umockdev', import.meta.url));
/** Runs the host among the faked devices; the sanitizer accepts umockdev's library ahead of its own. */
export const UMOCKDEV_LAUNCHER = ['umockdev-run', '-d', PRINTER_DEVICES_PATH, '--'];
export const UMOCKDEV_ENV = { ASAN_OPTIONS: 'verify_asan_link_order=0:detect_leaks=0' };
// A busy machine may take seconds to start the scheduler.
const SCHEDULER_READY_MS = 30_000;
const POLL_MS = 50;
const SPOOL_USER = 'lp';

/** A loopback printer: every finished connection's bytes, in order. */
export interface LoopbackPrinter {
  port: number;
  jobs: Buffer[];
  /** Resolves once `count` connections have ended. */
  waitForJobs(count: number, timeoutMs: number): Promise<Buffer[]>;
  stop(): Promise<void>;
}

export async function startLoopbackPrinter(): Promise<LoopbackPrinter> {
  const jobs: Buffer[] = [];
  const server: Server = createServer((socket) => {
    const chunks: Buffer[] = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => {
      jobs.push(Buffer.concat(chunks));
      socket.end();
    });
    socket.on('error', () => socket.destroy());
  });
  await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
  return {
    port: (server.address() as AddressInfo).port,
    jobs,
    async waitForJobs(count, timeoutMs) {
      const deadline = Date.now() + timeoutMs;
      while (jobs.length < count && Date.now() < deadline) await new Promise((tick) => setTimeout(tick, POLL_MS));
      return jobs;
    },
    stop: () => new Promise((done) => server.close(() => done())),
  };
}

export interface PrivateCups {
  /** The scheduler's socket, for CUPS_SERVER. */
  server: string;
  /** Adds an enabled raw queue (the default one) that sends its jobs to a loopback port. */
  addRawQueue(name: string, port: number): void;
  stop(): Promise<void>;
}

/** A scheduler of this test's own, on a socket in a temporary folder. */
export async function startPrivateCups(): Promise<PrivateCups> {
  const root = mkdtempSync(join(tmpdir(), 'quolvane-cups-'));
  chmodSync(root, 0o755);
  const folders = ['etc', 'spool', 'tmp', 'cache', 'state', 'log'];
  for (const folder of folders) mkdirSync(join(root, folder));
  const { uid, gid } = spoolOwner();
  for (const folder of ['spool', 'tmp', 'cache', 'state']) chownSync(join(root, folder), uid, gid);
  const server = join(root, 'cups.sock');
  writeFileSync(
    join(root, 'etc/cups-files.conf'),
    [
      `ServerRoot ${root}/etc`,
      `RequestRoot ${root}/spool`,
      `TempDir ${root}/tmp`,
      `CacheDir ${root}/cache`,
      `StateDir ${root}/state`,
      `AccessLog ${root}/log/access_log`,
      `ErrorLog ${root}/log/error_log`,
      `PageLog ${root}/log/page_log`,
      `Printcap ${root}/printcap`,
      `ServerKeychain ${root}/etc/ssl`,
      'SystemGroup root',
      `User ${SPOOL_USER}`,
      `Group ${SPOOL_USER}`,
    ].join('\n'),
  );
  writeFileSync(
    join(root, 'etc/cupsd.conf'),
    [
      `Listen ${server}`,
      'Browsing No',
      'WebInterface No',
      'ErrorPolicy abort-job',
      '<Policy default>',
      '  <Limit All>',
      '    Order allow,deny',
      '    Allow all',
      '  </Limit>',
      '</Policy>',
    ].join('\n'),
  );
  const cupsd: ChildProcess = spawn('cupsd', ['-f', '-c', join(root, 'etc/cupsd.conf'), '-s', join(root, 'etc/cups-files.conf')], {
    stdio: 'ignore',
  });
  const exited = new Promise<void>((done) => cupsd.once('exit', () => done()));
  const env: NodeJS.ProcessEnv = { ...process.env, CUPS_SERVER: server };
  delete env.PRINTER;
  delete env.LPDEST;
  const deadline = Date.now() + SCHEDULER_READY_MS;
  while (!execFileSync('lpstat', ['-r'], { env, encoding: 'utf8' }).includes('scheduler is running')) {
    if (Date.now() > deadline) throw new Error('the private CUPS scheduler did not start');
    await new Promise((tick) => setTimeout(tick, POLL_MS));
  }
  return {
    server,
    addRawQueue(name, port) {
      execFileSync('lpadmin', ['-p', name, '-E', '-v', `socket://127.0.0.1:${port}/?snmp=false&contimeout=3`], { env });
      execFileSync('lpadmin', ['-d', name], { env });
    },
    async stop() {
      cupsd.kill('SIGTERM');
      await exited;
      rmSync(root, { recursive: true, force: true });
    },
  };
}

function spoolOwner(): { uid: number; gid: number } {
  const id = (flag: string) => Number(execFileSync('id', [flag, SPOOL_USER], { encoding: 'utf8' }).trim());
  return { uid: id('-u'), gid: id('-g') };
}
