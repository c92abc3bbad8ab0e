// The browser tests' harness: the gallery page built with Vite into a temporary folder, served from
// 127.0.0.1, opened in Debian's chromium with the page's shell bridge forwarded to the real headless host.
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build } from 'vite';
import { expect } from 'vitest';
import { startTestHost, type TestHost, type TestHostOptions } from '../src/shell/testHost';
import { SCREEN_WAIT_MS } from './waits';

export const CHROMIUM_PATH = '/usr/bin/chromium';
export const TERMINAL_IDENTIFIER = 'com.quolvane.orvix';
export const ARTIFACTS_DIR = fileURLToPath(new URL('../../build/test/browser-artifacts', import.meta.url));
const VITE_CONFIG = fileURLToPath(new URL('./vite.config.ts', import.meta.url));

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.webp': 'image/webp',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

function serve(root: string): Promise<Server> {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? '/', 'http://local').pathname));
    const file = join(root, path === '/' ? 'index.html' : path);
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(response);
  });
  return new Promise((ready) => server.listen(0, '127.0.0.1', () => ready(server)));
}

/**
 * Reads the page until the matcher that follows holds, within the suite's poll limits; a failure says
 * what the step waited for, e.g. `await untilShown('one line in the order', () => lines.count()).toBe(1)`.
 */
export function untilShown<T>(what: string, read: () => T | Promise<T>) {
  return expect.poll(read, { message: `waited for ${what}` });
}

/** How far ahead of the page's time its clock is stopped: the moment must still lie ahead when it is set. */
const CLOCK_PAUSE_LEAD_MS = 1_000;

/**
 * Stops the page's installed clock a moment ahead of its time: from then on the page's timers and dates move
 * only when the test runs the clock, however slowly the machine runs the steps between.
 */
export async function pauseClock(page: Page): Promise<void> {
  const deadline = Date.now() + SCREEN_WAIT_MS;
  for (;;) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + CLOCK_PAUSE_LEAD_MS);
      return;
    } catch (error) {
      // A busy machine let the page's time pass the moment first; the clock is held now, so choose again.
      if (!String(error).includes('past') || Date.now() > deadline) throw error;
    }
  }
}

/** Resolves once the page has run the tasks it had queued before: the effects of a change just shown. */
export async function afterQueuedTasks(page: Page): Promise<void> {
  await page.evaluate(
    () =>
      new Promise<void>((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      }),
  );
}

export interface OpenOptions {
  /** The page's timers stand still from its first load on: they move only when the test runs the clock. */
  clockPaused?: boolean;
}

export interface Harness {
  browser: Browser;
  /** The host the pages' bridges reach now. */
  readonly host: TestHost;
  origin: string;
  /** A new page of a fresh context, its bridge forwarded to the host. */
  /** The page once `shown` (the terminal's app, unless said) is on it. */
  open(viewport: { width: number; height: number }, query?: string, shown?: string, options?: OpenOptions): Promise<Page>;
  /** Ends the host and starts another over a new data folder: nothing an earlier case left there or in it remains. */
  restartHost(): Promise<void>;
  stop(): Promise<void>;
}

/** The host may run under a launcher or with variables of its own (faked devices, a private print server). */
export async function startHarness(hostOptions: TestHostOptions = {}): Promise<Harness> {
  const workDir = mkdtempSync(join(tmpdir(), 'quolvane-browser-'));
  const outDir = join(workDir, 'page');
  await build({ configFile: VITE_CONFIG, build: { outDir } });
  const server = await serve(outDir);
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  let hostsStarted = 0;
  const nextHost = () => startTestHost(TERMINAL_IDENTIFIER, join(workDir, `data-${hostsStarted++}`), hostOptions);
  let host = nextHost();
  const browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    args: ['--no-sandbox', '--disable-background-networking'],
  });
  return {
    browser,
    get host() {
      return host;
    },
    origin,
    async open(viewport, query = '', shown = '.orvix-app', { clockPaused = false } = {}) {
      const context = await browser.newContext({ viewport, hasTouch: true, locale: 'es-MX' });
      if (clockPaused) {
        await context.clock.install();
        await context.clock.pauseAt(Date.now() + CLOCK_PAUSE_LEAD_MS);
      }
      // A refusal reaches the page as the bare text, as the real window's bridge delivers it.
      await context.exposeBinding('nativeInvoke', async (_source, command: string, args: Record<string, unknown>) => {
        try {
          return await host.call(command, args);
        } catch (reason) {
          throw new Error(String(reason));
        }
      });
      await context.addInitScript(() => {
        const forward = (globalThis as unknown as { nativeInvoke(c: string, a: unknown): Promise<unknown> }).nativeInvoke;
        globalThis.__QUOLVANE_SHELL__ = {
          invoke: (command, args) =>
            forward(command, args).catch((error: unknown) => {
              throw error instanceof Error ? error.message.replace(/^Error: /, '') : error;
            }),
          listen: () => () => {},
        };
      });
      // Every locator wait and navigation of the suite waits as long as its polls.
      context.setDefaultTimeout(SCREEN_WAIT_MS);
      const page = await context.newPage();
      await page.goto(`${origin}/index.html${query}`);
      await page.waitForSelector(shown);
      await page.evaluate(() => document.fonts.ready);
      return page;
    },
    async restartHost() {
      await host.stop();
      host = nextHost();
    },
    async stop() {
      await browser.close();
      await host.stop();
      await new Promise((done) => server.close(done));
      rmSync(workDir, { recursive: true, force: true });
    },
  };
}
