import { afterEach, describe, expect, it, vi } from 'vitest';
import { SCOPE_CHANGED_MESSAGE } from '../serviceClient';
import { SERVICE_ORIGIN } from '../serviceOrigin';
import { failure, registerClient } from '../testing';
import { InProcessFake } from '../testing/inProcessFake';
import type { ServiceResponse } from '../transport';
import { IMAGE_SIZE_MESSAGE, IMAGE_TYPE_MESSAGE, PRODUCT_UPLOAD_PATH, type UploadInput, type UploadTransport } from '../uploads';
import { INVALID_IMAGE_REPLY_MESSAGE, INVALID_RECEIPT_REPLY_MESSAGE, uploadedImageUrl, type UploadTransports } from './attachments';

const ORIGIN = 'https://api.quolvane.example';
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const png = (name = 'foto.png') => new File([PNG], name, { type: 'image/png' });
const pdf = () => new File(['%PDF-1.7\n'], 'recibo.pdf', { type: 'application/pdf' });

type Kind = keyof UploadTransports;

/** Upload transports that record what they were given and answer `reply` (or run it). */
function scriptedUploads(reply: ServiceResponse | ((input: UploadInput) => Promise<ServiceResponse>)) {
  const sent: { kind: Kind; input: UploadInput }[] = [];
  const transport =
    (kind: Kind): UploadTransport =>
    async (input) => {
      sent.push({ kind, input });
      return typeof reply === 'function' ? reply(input) : reply;
    };
  const uploads: UploadTransports = {
    productImage: transport('productImage'),
    paymentAttachment: transport('paymentAttachment'),
    supportAttachment: transport('supportAttachment'),
  };
  const { client } = registerClient(undefined, { uploads });
  return { client, sent };
}

const ok = (data: unknown): ServiceResponse => ({ status: 200, body: { data } });

describe('uploadProductImage', () => {
  it('sends the file with the session headers but no content type, and answers the first id and its address', async () => {
    const { client, sent } = scriptedUploads(ok([{ id: 4, url: '/uploads/4-abc', name: 'foto.png' }, { id: 5 }]));
    await expect(client.uploadProductImage(png())).resolves.toEqual({ id: 4, url: `${SERVICE_ORIGIN}/uploads/4-abc` });
    expect(sent).toHaveLength(1);
    const { kind, input } = sent[0]!;
    expect(kind).toBe('productImage');
    expect(input.file.name).toBe('foto.png');
    expect(Object.keys(input.headers).map((name) => name.toLowerCase())).not.toContain('content-type');
    expect(input.headers).toMatchObject({ Authorization: 'Bearer access-1', 'X-Tenant-Id': 'tenant-1', 'X-Branch-DocumentId': 'branch-centro' });
    expect(client.store.getState().pending).toBe(0);
  });

  it('leaves out an address that is not https', async () => {
    const { client } = scriptedUploads(ok([{ id: 9, url: 'http://cdn.example/9.png' }]));
    await expect(client.uploadProductImage(png())).resolves.toEqual({ id: 9 });
  });

  it.each([
    ['an empty list', { data: [] }],
    ['a bare list', [{ id: 1 }]],
    ['no body', {}],
    ['an id of zero', { data: [{ id: 0 }] }],
    ['a fractional id', { data: [{ id: 1.5 }] }],
    ['an id as text', { data: [{ id: '1' }] }],
    ['an address that is not text', { data: [{ id: 1, url: 7 }] }],
  ])('refuses a reply with %s', async (_case, body) => {
    const { client } = scriptedUploads({ status: 200, body });
    const error = await failure(client.uploadProductImage(png()));
    expect([error.code, error.status, error.message]).toEqual(['INVALID_RESPONSE', 502, INVALID_IMAGE_REPLY_MESSAGE]);
    expect(client.store.getState().error).toBe(INVALID_IMAGE_REPLY_MESSAGE);
  });

  it.each([
    ['an SVG picture', new File(['<svg/>'], 'logo.svg', { type: 'image/png' }), IMAGE_TYPE_MESSAGE],
    ['a PDF', pdf(), IMAGE_TYPE_MESSAGE],
    ['an empty image', new File([], 'vacía.png', { type: 'image/png' }), IMAGE_SIZE_MESSAGE],
  ])('refuses %s before anything is sent', async (_case, file, message) => {
    const { client, sent } = scriptedUploads(ok([{ id: 1 }]));
    await expect(client.uploadProductImage(file)).rejects.toThrow(message);
    expect(sent).toEqual([]);
  });

  it('is a write: refused while real operations are off', async () => {
    const { client, sent } = scriptedUploads(ok([{ id: 1 }]));
    client.store.setState({ mutationsEnabled: false });
    const error = await failure(client.uploadProductImage(png()));
    expect(error.code).toBe('REAL_OPERATIONS_DISABLED');
    expect(sent).toEqual([]);
  });

  it('passes a refusal of the service on with its status and text', async () => {
    const { client } = scriptedUploads({ status: 413, body: { error: 'La imagen es demasiado grande.', code: 'UPLOAD_TOO_LARGE' } });
    const error = await failure(client.uploadProductImage(png()));
    expect([error.status, error.code, error.message]).toEqual([413, 'UPLOAD_TOO_LARGE', 'La imagen es demasiado grande.']);
  });

  it('fails when the session changes while the file is on its way, whatever the service answered', async () => {
    let release: (reply: ServiceResponse) => void = () => undefined;
    const { client, sent } = scriptedUploads(() => new Promise((resolve) => (release = resolve)));
    const pending = failure(client.uploadProductImage(png()));
    await Promise.resolve();
    expect(sent).toHaveLength(1);
    client.disconnect();
    release(ok([{ id: 3 }]));
    const error = await pending;
    expect([error.code, error.status, error.message]).toEqual(['SCOPE_CHANGED', 409, SCOPE_CHANGED_MESSAGE]);
  });
});

describe('uploadedImageUrl', () => {
  it.each<[string, string | undefined, string | undefined]>([
    ['a path of the service', '/uploads/1-abc.png', `${ORIGIN}/uploads/1-abc.png`],
    ['a relative name', 'img/2.png', `${ORIGIN}/img/2.png`],
    ['another https host', 'https://cdn.example/3.png', 'https://cdn.example/3.png'],
    ['a scheme-relative address', '//cdn.example/4.png', 'https://cdn.example/4.png'],
    ['plain http', 'http://cdn.example/5.png', undefined],
    ['a user name', 'https://ana@cdn.example/6.png', undefined],
    ['a user and password', 'https://ana:secreta@cdn.example/7.png', undefined],
    ['a script address', 'javascript:alert(1)', undefined],
    ['inline data', 'data:image/png;base64,AAAA', undefined],
    ['no address', undefined, undefined],
  ])('%s', (_case, url, kept) => {
    expect(uploadedImageUrl(url, ORIGIN)).toBe(kept);
  });
});

describe('uploadPaymentAttachment', () => {
  it('accepts a PDF receipt and answers its id', async () => {
    const { client, sent } = scriptedUploads(ok([{ id: 12, name: 'recibo.pdf' }]));
    await expect(client.uploadPaymentAttachment(pdf())).resolves.toEqual({ id: 12 });
    expect(sent.map(({ kind }) => kind)).toEqual(['paymentAttachment']);
    expect(Object.keys(sent[0]!.input.headers).map((name) => name.toLowerCase())).not.toContain('content-type');
  });

  it.each([
    ['an empty list', { data: [] }],
    ['an entry without id', { data: [{ name: 'recibo.pdf' }] }],
    ['an object for the list', { data: { id: 1 } }],
  ])('refuses a reply with %s', async (_case, body) => {
    const { client } = scriptedUploads({ status: 201, body });
    const error = await failure(client.uploadPaymentAttachment(pdf()));
    expect([error.code, error.status, error.message]).toEqual(['INVALID_RESPONSE', 502, INVALID_RECEIPT_REPLY_MESSAGE]);
  });
});

describe('uploadSupportAttachment', () => {
  it('hands the transport the session headers as they are and answers every file', async () => {
    const { client, sent } = scriptedUploads(ok([{ id: 1, name: 'captura.txt', size: 4 }]));
    const file = new File(['hola'], 'captura.txt', { type: 'text/plain' });
    await expect(client.uploadSupportAttachment(file)).resolves.toEqual([{ id: 1, name: 'captura.txt' }]);
    expect(sent[0]!.kind).toBe('supportAttachment');
    expect(sent[0]!.input.headers['Content-Type']).toBe('application/json');
  });

  it('is not a write: it goes out while real operations are off', async () => {
    const { client, sent } = scriptedUploads(ok([]));
    client.store.setState({ mutationsEnabled: false });
    await expect(client.uploadSupportAttachment(new File(['x'], 'a.txt'))).resolves.toEqual([]);
    expect(sent).toHaveLength(1);
  });

  it('refuses entries without a name or with an id that is not a positive integer', async () => {
    for (const entry of [{ id: 1 }, { id: -1, name: 'a' }]) {
      const { client } = scriptedUploads(ok([entry]));
      const error = await failure(client.uploadSupportAttachment(new File(['x'], 'a.txt')));
      expect([error.code, error.status]).toEqual(['INVALID_RESPONSE', 502]);
    }
  });
});

describe('an upload through the browser transport to the fake service', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('sends the picture as the service receives it and keeps the address it answers', async () => {
    const fake = new InProcessFake();
    const seen: Request[] = [];
    vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
      seen.push(new Request(url, init));
      return fake.uploadFetch(url, init);
    });
    const { client } = registerClient();
    const image = await client.uploadProductImage(png('mostrador.png'));
    const [received] = fake.control('GET', '/uploads') as { id: number; path: string; fileName: string; bytesBase64: string }[];
    expect(received).toMatchObject({ id: 1, path: PRODUCT_UPLOAD_PATH, fileName: 'mostrador.png', bytesBase64: Buffer.from(PNG).toString('base64') });
    expect(image.id).toBe(1);
    expect(image.url?.startsWith(`${SERVICE_ORIGIN}/uploads/1-`)).toBe(true);
    expect(seen[0]?.headers.get('content-type')).toMatch(/^multipart\/form-data; boundary=/);
    expect(seen[0]?.headers.get('authorization')).toBe('Bearer access-1');
  });
});
