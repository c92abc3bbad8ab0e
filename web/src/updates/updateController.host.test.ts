// Check and download through the headless host and the fake service over real TLS, with the page's own
// client and controller: the progress events reach the store while the installer trickles in.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { APPLICATION_VERSION, createOperationGuard } from '../shell';
import { installTestHost } from '../shell/testHost';
import { startFakeService, type FakeService } from '../service/testing/fakeService';
import { createUpdateClient } from './updateClient';
import { createUpdateController } from './updateController';
import type { UpdateStatus } from './updateStatus';
import { nextPatchVersion } from './testing/releaseVersions';

const IDENTIFIER = 'com.quolvane.orvix';
const INSTALLER_BYTES = 96 * 1024;
const TRICKLE = { chunkBytes: 8 * 1024, intervalMs: 60 };
const NOTES = 'Pagos más rápidos.\nCorrecciones menores.';
const NEWER = nextPatchVersion();

let fake: FakeService;
let dataHome: string;
let host: { stop(): Promise<void> };

beforeAll(async () => {
  fake = await startFakeService();
  dataHome = mkdtempSync(join(tmpdir(), 'quolvane-update-page-'));
  const { updatePublicKey } = (await fake.control('GET', '/updates/keys')) as { updatePublicKey: string };
  await fake.control('POST', '/updates/release', { version: NEWER, notes: NOTES, size: INSTALLER_BYTES, trickle: TRICKLE });
  host = installTestHost(IDENTIFIER, dataHome, { env: { ...fake.hostEnv, QUOLVANE_TEST_UPDATE_PUBLIC_KEY: updatePublicKey } });
}, 600_000);

afterAll(async () => {
  await host?.stop();
  await fake?.stop();
  if (dataHome) rmSync(dataHome, { recursive: true, force: true });
});

describe('the page over the host', () => {
  it('checks, then downloads with progress events until the installer is verified', { timeout: 60_000 }, async () => {
    const client = createUpdateClient();
    const events: UpdateStatus[] = [];
    const releaseEvents = client.listen((status) => events.push(status));
    const controller = createUpdateController(client, createOperationGuard(), { channel: 'stable', automaticDownload: false }, () => {});
    const shown: number[] = [];
    controller.store.subscribe((state) => {
      if (state.status === 'downloading') shown.push(state.downloadedBytes);
    });
    const stop = controller.start();

    await controller.initialize();
    expect(controller.store.getState()).toMatchObject({ status: 'idle', currentVersion: APPLICATION_VERSION, initialized: true });
    await controller.check();
    expect(controller.store.getState()).toMatchObject({ status: 'available', version: NEWER, notes: NOTES });

    await controller.download();
    expect(controller.store.getState()).toMatchObject({
      status: 'ready',
      downloadedBytes: INSTALLER_BYTES,
      totalBytes: INSTALLER_BYTES,
      message: null,
    });
    stop();
    releaseEvents();

    const partial = events.filter((event) => event.status === 'downloading' && event.downloadedBytes > 0);
    expect(partial.length).toBeGreaterThan(1);
    // The store moved with the events, forward only, before the answer came.
    const middle = shown.filter((bytes) => bytes > 0 && bytes < INSTALLER_BYTES);
    expect(middle.length).toBeGreaterThan(0);
    expect(shown).toEqual([...shown].sort((a, b) => a - b));
    expect(events.at(-1)?.status).toBe('ready');
  });
});
