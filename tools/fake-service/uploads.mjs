// The service's two upload paths: a multipart form whose single part "files"
// carries one file. Every file received is kept, so tests compare its bytes.
import { createHash } from 'node:crypto';
import { Readable } from 'node:stream';
import busboy from 'busboy';

export const UPLOAD_PATHS = ['/api/mobile/pos/upload', '/api/support/upload'];
const MAX_FILE_BYTES = 8 * 1024 * 1024;

/** Parses one multipart body: resolves {fields, files: [{field, fileName, mimeType, bytes}]} or throws. */
function parseForm(headers, raw) {
  return new Promise((resolve, reject) => {
    const files = [];
    const fields = {};
    let parser;
    try {
      parser = busboy({ headers, limits: { fileSize: MAX_FILE_BYTES + 1 }, defParamCharset: 'utf8' });
    } catch (error) {
      reject(error);
      return;
    }
    parser.on('file', (field, stream, info) => {
      const chunks = [];
      stream.on('data', (chunk) => chunks.push(chunk));
      stream.on('end', () =>
        files.push({ field, fileName: info.filename, mimeType: info.mimeType, bytes: Buffer.concat(chunks) }),
      );
    });
    parser.on('field', (name, value) => (fields[name] = value));
    parser.on('error', reject);
    parser.on('close', () => resolve({ fields, files }));
    Readable.from([raw]).pipe(parser);
  });
}

export class Uploads {
  constructor() {
    this.received = [];
  }

  /** POST to an upload path → {data: [{id, url, name, mime, size}]}; a form without one "files" part: 400. */
  async receive(path, headers, raw) {
    let form;
    try {
      form = await parseForm(headers, raw);
    } catch (error) {
      return { status: 400, body: { error: `multipart: ${error.message}` } };
    }
    if (form.files.length !== 1 || form.files[0].field !== 'files' || Object.keys(form.fields).length) {
      return { status: 400, body: { error: 'Se esperaba un solo archivo en "files".' } };
    }
    const [file] = form.files;
    const id = this.received.length + 1;
    this.received.push({ id, path, ...file });
    const sha256 = createHash('sha256').update(file.bytes).digest('hex');
    return {
      status: 200,
      body: { data: [{ id, url: `/uploads/${id}-${sha256.slice(0, 12)}`, name: file.fileName, mime: file.mimeType, size: file.bytes.length }] },
    };
  }

  /** GET /uploads: every file received, its bytes in base64. */
  control(route) {
    if (route === 'GET /uploads') {
      return {
        status: 200,
        body: this.received.map(({ bytes, ...file }) => ({ ...file, size: bytes.length, bytesBase64: bytes.toString('base64') })),
      };
    }
    if (route === 'DELETE /uploads') {
      this.received = [];
      return { status: 200, body: {} };
    }
    return undefined;
  }
}
