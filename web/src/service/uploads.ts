// The three upload transports: one file read by the page, checked, and sent as a multipart upload by
// the native commands inside the desktop shell, or with fetch in a plain browser. Nothing is sent twice.
import { encodeBase64 } from '../domain/base64';
import { COMMAND_NOT_AVAILABLE_TEXT, guardedInvoke, isNativeApp, isRegisterApp } from '../shell';
import { SERVICE_ORIGIN } from './serviceOrigin';
import { MAX_REPLY_TEXT_LENGTH, NOT_JSON_REPLY_MESSAGE, REPLY_TOO_LARGE_MESSAGE, type ServiceResponse } from './transport';

export const IMAGE_TYPE_MESSAGE = 'Selecciona una imagen JPEG, PNG, WebP, GIF o AVIF.';
export const IMAGE_SIZE_MESSAGE = 'Cada imagen debe pesar entre 1 byte y 8 MB.';
export const PAYMENT_SIZE_MESSAGE = 'El comprobante debe pesar entre 1 byte y 8 MB.';
export const FILE_SIZE_MESSAGE = 'Cada archivo debe pesar entre 1 byte y 8 MB.';
export const CONTENT_MISMATCH_MESSAGE = 'El contenido del archivo no coincide con el formato de imagen.';
export const FILE_UNREADABLE_MESSAGE = 'No se pudo leer la imagen seleccionada.';
export const UPLOAD_TIMEOUT_MESSAGE = 'La imagen tardó demasiado en subir. Vuelve a seleccionarla para reintentar.';

export const MAX_UPLOAD_BYTES = 8_388_608;
export const PRODUCT_UPLOAD_PATH = '/api/mobile/pos/upload';
export const SUPPORT_UPLOAD_PATH = '/api/support/upload';
const UPLOAD_TIMEOUT_MS = 60_000;
const UPLOAD_FIELD = 'files';
const DEFAULT_FILE_TYPE = 'application/octet-stream';
const IMAGE_TYPES: readonly string[] = ['image/jpeg', 'image/png', 'image/webp', 'image/gif', 'image/avif'];
const PDF_TYPE = 'application/pdf';
const AVIF_BRAND_WINDOW = 56;

/** A file as the page hands it over (its bytes, name, declared type and size). */
export type UploadFile = File;

export interface UploadInput {
  file: UploadFile;
  headers: Record<string, string>;
}

export type UploadTransport = (input: UploadInput) => Promise<ServiceResponse>;

const isSvgName = (name: string) => /\.svgz?$/i.test(name);
const sizeAllowed = (size: number) => size >= 1 && size <= MAX_UPLOAD_BYTES;

const startsWith = (bytes: Uint8Array, signature: readonly number[], at = 0) =>
  bytes.length >= at + signature.length && signature.every((byte, i) => bytes[at + i] === byte);
const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));

function containsAscii(bytes: Uint8Array, text: string, from: number, to: number): boolean {
  const wanted = ascii(text);
  for (let at = from; at + wanted.length <= to; at += 1) if (startsWith(bytes, wanted, at)) return true;
  return false;
}

/** The image content test the native uploads apply too: the bytes must match the declared type exactly. */
export function sniffImageContent(bytes: Uint8Array, declaredType: string): boolean {
  const n = bytes.length;
  if (!sizeAllowed(n)) return false;
  switch (declaredType) {
    case 'image/png':
      return startsWith(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    case 'image/jpeg':
      return startsWith(bytes, [0xff, 0xd8, 0xff]);
    case 'image/gif':
      return startsWith(bytes, ascii('GIF87a')) || startsWith(bytes, ascii('GIF89a'));
    case 'image/webp':
      return n >= 12 && startsWith(bytes, ascii('RIFF')) && startsWith(bytes, ascii('WEBP'), 8);
    case 'image/avif': {
      if (n < 8 || !startsWith(bytes, ascii('ftyp'), 4)) return false;
      const end = 8 + Math.min(n - 8, AVIF_BRAND_WINDOW);
      return containsAscii(bytes, 'avif', 8, end) || containsAscii(bytes, 'avis', 8, end);
    }
    default:
      return false;
  }
}

/** A payment attachment may also be a PDF that begins with "%PDF-". */
export function sniffPaymentContent(bytes: Uint8Array, declaredType: string): boolean {
  if (declaredType === PDF_TYPE && bytes.length <= MAX_UPLOAD_BYTES && startsWith(bytes, ascii('%PDF-'))) return true;
  return sniffImageContent(bytes, declaredType);
}

export function assertImageFile(file: UploadFile): void {
  if (!IMAGE_TYPES.includes(file.type.toLowerCase()) || isSvgName(file.name)) throw new Error(IMAGE_TYPE_MESSAGE);
  if (!sizeAllowed(file.size)) throw new Error(IMAGE_SIZE_MESSAGE);
}

export function assertPaymentFile(file: UploadFile): void {
  if (file.type.toLowerCase() === PDF_TYPE && !isSvgName(file.name)) {
    if (!sizeAllowed(file.size)) throw new Error(PAYMENT_SIZE_MESSAGE);
    return;
  }
  assertImageFile(file);
}

async function readBytes(file: UploadFile): Promise<Uint8Array> {
  // Older file objects have no reader of their own.
  if (typeof (file as Partial<File>).arrayBuffer === 'function') return new Uint8Array(await file.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(new Error(FILE_UNREADABLE_MESSAGE));
    try {
      reader.readAsArrayBuffer(file);
    } catch {
      reject(new Error(FILE_UNREADABLE_MESSAGE));
    }
  });
}

/** The reply text as JSON: {} when empty; too long or not JSON is an error. */
export function uploadReply(status: number, text: string): ServiceResponse {
  if (text.length > MAX_REPLY_TEXT_LENGTH) throw new Error(REPLY_TOO_LARGE_MESSAGE);
  if (text === '') return { status, body: {} };
  try {
    return { status, body: JSON.parse(text) as unknown };
  } catch {
    throw new Error(NOT_JSON_REPLY_MESSAGE);
  }
}

/** The caller's headers without any content type: the multipart form sets its own. */
function withoutContentType(headers: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(headers).filter(([name]) => name.toLowerCase() !== 'content-type'));
}

function isRemoteResponse(value: unknown): value is { status: number; body: string } {
  if (typeof value !== 'object' || value === null) return false;
  const reply = value as Record<string, unknown>;
  return typeof reply.status === 'number' && typeof reply.body === 'string';
}

async function nativeUpload(command: string, input: UploadInput, mimeType: string, bytes: Uint8Array): Promise<ServiceResponse> {
  // Uploads belong to the register: the terminal never asks for them.
  if (!isRegisterApp()) throw new Error(COMMAND_NOT_AVAILABLE_TEXT);
  let reply: unknown;
  try {
    reply = await guardedInvoke(command, {
      request: { headers: withoutContentType(input.headers), fileName: input.file.name, mimeType, dataBase64: encodeBase64(bytes) },
    });
  } catch (reason) {
    throw typeof reason === 'string' ? new Error(reason) : reason;
  }
  if (!isRemoteResponse(reply)) throw new Error(NOT_JSON_REPLY_MESSAGE);
  return uploadReply(reply.status, reply.body);
}

async function browserUpload(path: string, input: UploadInput, timeoutText: string | null): Promise<ServiceResponse> {
  const form = new FormData();
  form.append(UPLOAD_FIELD, input.file, input.file.name);
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort(new DOMException('The upload timed out.', 'TimeoutError'));
  }, UPLOAD_TIMEOUT_MS);
  try {
    const response = await fetch(SERVICE_ORIGIN + path, {
      method: 'POST',
      headers: withoutContentType(input.headers),
      body: form,
      redirect: 'error',
      credentials: 'omit',
      cache: 'no-store',
      signal: controller.signal,
    });
    return uploadReply(response.status, await response.text());
  } catch (error) {
    if (timedOut && timeoutText !== null) throw new Error(timeoutText);
    if (timedOut) throw controller.signal.reason;
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

function checkedUpload(command: string, payment: boolean): UploadTransport {
  return async (input) => {
    (payment ? assertPaymentFile : assertImageFile)(input.file);
    const bytes = await readBytes(input.file);
    const mimeType = input.file.type.toLowerCase();
    const matches = payment ? sniffPaymentContent(bytes, mimeType) : sniffImageContent(bytes, mimeType);
    if (!matches) throw new Error(CONTENT_MISMATCH_MESSAGE);
    if (isNativeApp()) return nativeUpload(command, input, mimeType, bytes);
    return browserUpload(PRODUCT_UPLOAD_PATH, input, UPLOAD_TIMEOUT_MESSAGE);
  };
}

export const productImageUploadTransport: UploadTransport = checkedUpload('quolvane_upload_product_image', false);
export const paymentAttachmentUploadTransport: UploadTransport = checkedUpload('quolvane_upload_payment_attachment', true);

export const supportAttachmentUploadTransport: UploadTransport = async (input) => {
  if (!sizeAllowed(input.file.size)) throw new Error(FILE_SIZE_MESSAGE);
  if (!isNativeApp()) return browserUpload(SUPPORT_UPLOAD_PATH, input, null);
  const bytes = await readBytes(input.file);
  return nativeUpload('quolvane_upload_support_attachment', input, input.file.type || DEFAULT_FILE_TYPE, bytes);
};
