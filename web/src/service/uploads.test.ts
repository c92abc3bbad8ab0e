import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../shell/testing';
import { NOT_JSON_REPLY_MESSAGE, REPLY_TOO_LARGE_MESSAGE } from './transport';
import {
  CONTENT_MISMATCH_MESSAGE,
  FILE_SIZE_MESSAGE,
  IMAGE_SIZE_MESSAGE,
  IMAGE_TYPE_MESSAGE,
  MAX_UPLOAD_BYTES,
  PAYMENT_SIZE_MESSAGE,
  paymentAttachmentUploadTransport,
  productImageUploadTransport,
  sniffImageContent,
  supportAttachmentUploadTransport,
  uploadReply,
} from './uploads';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const PDF = new TextEncoder().encode('%PDF-1.7\n%%EOF\n');
const bytesOf = (text: string) => new TextEncoder().encode(text);

describe('the content test', () => {
  const avif = (brandAt: number) => {
    const bytes = new Uint8Array(100);
    bytes.set(bytesOf('ftyp'), 4);
    bytes.set(bytesOf('avif'), brandAt);
    return bytes;
  };
  it.each<[string, Uint8Array, string, boolean]>([
    ['a PNG', PNG, 'image/png', true],
    ['a PNG declared as JPEG', PNG, 'image/jpeg', false],
    ['five bytes GIF89', bytesOf('GIF89'), 'image/gif', false],
    ['GIF89a and data', bytesOf('GIF89a;;'), 'image/gif', true],
    ['an AVIF brand ending on the window', avif(60), 'image/avif', true],
    ['an AVIF brand one byte late', avif(61), 'image/avif', false],
    ['a WebP', bytesOf('RIFF\0\0\0\0WEBPVP8 '), 'image/webp', true],
    ['no bytes', new Uint8Array(0), 'image/png', false],
  ])('%s', (_, bytes, type, accepted) => {
    expect(sniffImageContent(bytes, type)).toBe(accepted);
  });
});

describe('uploadReply', () => {
  it('reads empty, JSON and refuses the rest', () => {
    expect(uploadReply(204, '')).toEqual({ status: 204, body: {} });
    expect(uploadReply(500, '{"error":"x"}')).toEqual({ status: 500, body: { error: 'x' } });
    expect(() => uploadReply(502, '<html>')).toThrow(NOT_JSON_REPLY_MESSAGE);
    expect(() => uploadReply(200, ' '.repeat(32_000_001))).toThrow(REPLY_TOO_LARGE_MESSAGE);
  });
});

describe('the upload transports in the register', () => {
  let shell: FakeShell;

  beforeEach(() => {
    vi.stubEnv('VITE_QUOLVANE_IDENTIFIER', 'com.quolvane.zelto');
    shell = installFakeShell(() => ({ status: 200, body: '{"data":[]}' }));
  });
  afterEach(() => {
    shell.remove();
    vi.unstubAllEnvs();
  });

  it('sends the lower-cased type, the bytes in Base64 and no content type', async () => {
    const file = new File([PNG], 'foto.png', { type: 'IMAGE/PNG' });
    const reply = await productImageUploadTransport({ file, headers: { 'Content-Type': 'application/json', Authorization: 'Bearer t' } });
    expect(reply).toEqual({ status: 200, body: { data: [] } });
    expect(shell.calls).toEqual([
      {
        command: 'quolvane_upload_product_image',
        args: { request: { headers: { Authorization: 'Bearer t' }, fileName: 'foto.png', mimeType: 'image/png', dataBase64: 'iVBORw0KGgoBAgM=' } },
      },
    ]);
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ['an SVG', () => productImageUploadTransport({ file: new File(['<svg/>'], 'logo.svg', { type: 'image/svg+xml' }), headers: {} }), IMAGE_TYPE_MESSAGE],
    ['a PNG named .SVGZ', () => productImageUploadTransport({ file: new File([PNG], 'logo.SVGZ', { type: 'image/png' }), headers: {} }), IMAGE_TYPE_MESSAGE],
    ['a PNG declared as JPEG', () => productImageUploadTransport({ file: new File([PNG], 'foto.jpg', { type: 'image/jpeg' }), headers: {} }), CONTENT_MISMATCH_MESSAGE],
    ['an empty image', () => productImageUploadTransport({ file: new File([], 'foto.png', { type: 'image/png' }), headers: {} }), IMAGE_SIZE_MESSAGE],
    ['an image over 8 MB', () => productImageUploadTransport({ file: new File([PNG, new Uint8Array(MAX_UPLOAD_BYTES)], 'f.png', { type: 'image/png' }), headers: {} }), IMAGE_SIZE_MESSAGE],
    ['a PDF as a product image', () => productImageUploadTransport({ file: new File([PDF], 'pago.pdf', { type: 'application/pdf' }), headers: {} }), IMAGE_TYPE_MESSAGE],
    ['an empty PDF payment', () => paymentAttachmentUploadTransport({ file: new File([], 'pago.pdf', { type: 'application/pdf' }), headers: {} }), PAYMENT_SIZE_MESSAGE],
    ['a PDF without its header', () => paymentAttachmentUploadTransport({ file: new File(['hola'], 'pago.pdf', { type: 'application/pdf' }), headers: {} }), CONTENT_MISMATCH_MESSAGE],
    ['an empty support file', () => supportAttachmentUploadTransport({ file: new File([], 'nota.txt'), headers: {} }), FILE_SIZE_MESSAGE],
  ])('refuses %s before any native call', async (_, send, message) => {
    await expect(send()).rejects.toThrow(message);
    expect(shell.calls).toEqual([]);
  });

  it('sends a payment PDF and a support file without a type', async () => {
    await paymentAttachmentUploadTransport({ file: new File([PDF], 'pago.pdf', { type: 'application/pdf' }), headers: {} });
    await supportAttachmentUploadTransport({ file: new File(['hola'], 'nota'), headers: {} });
    expect(shell.calls.map((call) => [call.command, (call.args.request as { mimeType: string }).mimeType])).toEqual([
      ['quolvane_upload_payment_attachment', 'application/pdf'],
      ['quolvane_upload_support_attachment', 'application/octet-stream'],
    ]);
  });
});
