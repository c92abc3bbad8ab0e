// Product images, payment receipts and help-desk attachments: one file each, sent through the upload
// transports and answered with the ids the service gave them.
import { z } from 'zod';
import { apiError, apiErrorFromBody } from '../apiError';
import { invalidResponseError } from '../invalidResponse';
import { SERVICE_ORIGIN } from '../serviceOrigin';
import {
  SUPPORT_UPLOAD_PATH,
  assertImageFile,
  assertPaymentFile,
  paymentAttachmentUploadTransport,
  productImageUploadTransport,
  supportAttachmentUploadTransport,
  type UploadFile,
  type UploadTransport,
  withoutContentType,
} from '../uploads';
import { anyObjectSchema, listEnvelope } from '../records';
import type { ServiceResponse } from '../transport';
import type { ServiceCallClient } from './common';

export const INVALID_IMAGE_REPLY_MESSAGE = 'No se recibió una imagen válida de Quolvane.';
export const INVALID_RECEIPT_REPLY_MESSAGE = 'No se recibió un comprobante válido de Quolvane.';

/** The transports the client uploads through; a test may give its own. */
export interface UploadTransports {
  productImage: UploadTransport;
  paymentAttachment: UploadTransport;
  supportAttachment: UploadTransport;
}

/** The client as the upload calls see it: the shared part and the transports it uploads through. */
export interface UploadingClient extends ServiceCallClient {
  readonly uploads: UploadTransports;
}

export const defaultUploadTransports: UploadTransports = Object.freeze({
  productImage: productImageUploadTransport,
  paymentAttachment: paymentAttachmentUploadTransport,
  supportAttachment: supportAttachmentUploadTransport,
});

const uploadIdSchema = z.int().positive();
/** A list of at least one uploaded file, as the service lists them. */
const uploadedList = <T extends z.ZodType>(item: T) => z.looseObject({ data: z.tuple([item], item), meta: anyObjectSchema.optional() });
const imageReplySchema = uploadedList(z.looseObject({ id: uploadIdSchema, url: z.string().optional() }));
const receiptReplySchema = uploadedList(z.looseObject({ id: z.union([uploadIdSchema, z.string().min(1)]) }));
const supportReplySchema = listEnvelope(z.looseObject({ id: uploadIdSchema, name: z.string() }));

export interface UploadedImage {
  id: number;
  url?: string;
}

/**
 * The address of an uploaded image, resolved against the service's origin; kept only when it is https and
 * carries no user name or password, so that the page never loads a picture from anywhere less safe.
 */
export function uploadedImageUrl(url: string | undefined, origin = SERVICE_ORIGIN): string | undefined {
  if (url === undefined) return undefined;
  let resolved: URL;
  try {
    resolved = new URL(url, origin);
  } catch {
    return undefined;
  }
  if (resolved.protocol !== 'https:' || resolved.username !== '' || resolved.password !== '') return undefined;
  return resolved.href;
}

/**
 * Checks one file and sends it through its transport within the client's tracking. The session's epoch must be the same
 * when the reply arrives; a reply outside 2xx is the service's refusal; `read` checks any other.
 */
function upload<T>(
  client: ServiceCallClient,
  write: boolean,
  check: () => void,
  send: (headers: Record<string, string>) => Promise<ServiceResponse>,
  read: (body: unknown) => T,
): Promise<T> {
  return client.track(async () => {
    const epoch = client.epoch;
    check();
    client.requireScope(write);
    const response = await send(client.headers());
    client.assertEpoch(epoch);
    if (response.status < 200 || response.status > 299) throw apiErrorFromBody(response.body, response.status);
    return read(response.body);
  });
}

export async function uploadProductImage(client: UploadingClient, file: UploadFile): Promise<UploadedImage> {
  const send = (headers: Record<string, string>) => client.uploads.productImage({ file, headers: withoutContentType(headers) });
  return upload(client, true, () => assertImageFile(file), send, (body) => {
    const reply = imageReplySchema.safeParse(body);
    if (!reply.success) throw apiError('INVALID_RESPONSE', INVALID_IMAGE_REPLY_MESSAGE);
    const [first] = reply.data.data;
    const url = uploadedImageUrl(first.url);
    return url === undefined ? { id: first.id } : { id: first.id, url };
  });
}

export async function uploadPaymentAttachment(client: UploadingClient, file: UploadFile): Promise<{ id: number | string }> {
  const send = (headers: Record<string, string>) => client.uploads.paymentAttachment({ file, headers: withoutContentType(headers) });
  return upload(client, true, () => assertPaymentFile(file), send, (body) => {
    const reply = receiptReplySchema.safeParse(body);
    if (!reply.success) throw apiError('INVALID_RESPONSE', INVALID_RECEIPT_REPLY_MESSAGE);
    return { id: reply.data.data[0].id };
  });
}

/** A help-desk attachment: any file the transport admits; the transport checks its size itself. */
export async function uploadSupportAttachment(client: UploadingClient, file: UploadFile): Promise<{ id: number; name: string }[]> {
  const send = (headers: Record<string, string>) => client.uploads.supportAttachment({ file, headers });
  return upload(client, false, () => undefined, send, (body) => {
    const reply = supportReplySchema.safeParse(body);
    if (!reply.success) throw invalidResponseError('POST', SUPPORT_UPLOAD_PATH, reply.error.issues);
    return reply.data.data.map(({ id, name }) => ({ id, name }));
  });
}
