// The upload transports through the real native host under the register's identifier, to the fake service.
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { COMMAND_NOT_AVAILABLE_TEXT } from '../shell';
import { installFakeShell, type FakeShell } from '../shell/testing';
import { startTestHost, type TestHost } from '../shell/testHost';
import { startFakeService, type FakeService } from './testing/fakeService';
import { CONTENT_MISMATCH_MESSAGE, IMAGE_TYPE_MESSAGE, PRODUCT_UPLOAD_PATH, productImageUploadTransport } from './uploads';

const REGISTER = 'com.quolvane.zelto';
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

interface Received {
  path: string;
  field: string;
  fileName: string;
  mimeType: string;
  bytesBase64: string;
}

describe('uploads through the host', { timeout: 120_000 }, () => {
  let fake: FakeService;
  let host: TestHost;
  let terminal: TestHost;
  let shell: FakeShell;
  let dataHome: string;

  beforeAll(async () => {
    vi.stubEnv('VITE_QUOLVANE_IDENTIFIER', REGISTER);
    fake = await startFakeService();
    dataHome = mkdtempSync(join(tmpdir(), 'zelto-uploads-'));
    host = startTestHost(REGISTER, dataHome, { env: { ...fake.hostEnv } });
    terminal = startTestHost('com.quolvane.orvix', dataHome, { env: { ...fake.hostEnv } });
    shell = installFakeShell((command, args) => host.call(command, args));
  });
  afterAll(async () => {
    vi.unstubAllEnvs();
    shell?.remove();
    await host?.stop();
    await terminal?.stop();
    await fake?.stop();
    rmSync(dataHome, { recursive: true, force: true });
  });

  const received = () => fake.control('GET', '/uploads') as Promise<Received[]>;

  it('a PNG reaches the service byte for byte', async () => {
    const bytes = new Uint8Array([...PNG_SIGNATURE, ...randomBytes(300_000)]);
    const file = new File([bytes], 'mostrador "norte".png', { type: 'image/png' });
    const reply = await productImageUploadTransport({ file, headers: { Authorization: 'Bearer t', 'Content-Type': 'application/json' } });
    expect(reply.status).toBe(200);
    const [upload] = await received();
    expect(upload).toMatchObject({ path: PRODUCT_UPLOAD_PATH, field: 'files', fileName: 'mostrador norte.png', mimeType: 'image/png' });
    expect(Buffer.from(upload?.bytesBase64 ?? '', 'base64').equals(Buffer.from(bytes))).toBe(true);
  });

  it('refuses an oversized Base64 text before decoding, an SVG and a mismatched type', async () => {
    const sent = shell.calls.length;
    const png = new Uint8Array([...PNG_SIGNATURE, 1]);
    await expect(productImageUploadTransport({ file: new File(['<svg/>'], 'logo.svg', { type: 'image/svg+xml' }), headers: {} })).rejects.toThrow(IMAGE_TYPE_MESSAGE);
    await expect(productImageUploadTransport({ file: new File([png], 'foto.jpg', { type: 'image/jpeg' }), headers: {} })).rejects.toThrow(CONTENT_MISMATCH_MESSAGE);
    expect(shell.calls.length).toBe(sent);

    // The native side measures the text first: not even Base64, it is refused for its length.
    const request = (dataBase64: string, fileName = 'foto.png', mimeType = 'image/png') => ({ request: { headers: {}, fileName, mimeType, dataBase64 } });
    await expect(host.call('quolvane_upload_product_image', request('*'.repeat(11_184_813)))).rejects.toBe('La imagen supera el límite de 8 MB.');
    const base64 = Buffer.from(png).toString('base64');
    await expect(host.call('quolvane_upload_product_image', request(base64, 'logo.svg'))).rejects.toBe('Selecciona una fotografía o un PDF válido de hasta 8 MB.');
    await expect(host.call('quolvane_upload_product_image', request(base64, 'foto.jpg', 'image/jpeg'))).rejects.toBe('Selecciona una fotografía o un PDF válido de hasta 8 MB.');
    await expect(terminal.call('quolvane_upload_product_image', request(base64))).rejects.toBe(COMMAND_NOT_AVAILABLE_TEXT);
    expect(await received()).toHaveLength(1);
  });
});
