// A terminal paired with the fake service and spoken to over HTTPS directly, without the native host:
// for tests of the fake's own rules and of page calls whose paths the native device gate would refuse.
// Test-only.
import { randomBytes, randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import type { ServiceTransport } from '../transport';
import type { FakeService } from './fakeService';

const DEVICE_PATH = '/api/orvix/pos';
const ACTIVATE_PATH = '/api/orvix/activate';
const CONTEXT_PATH = '/api/orvix/context';
const TOKEN_TAG = 'odv1';
const DEVICE_NAME = 'Orvix de prueba';
const SECRET_BYTES = 32;

/** A reply of the fake: its status and its body as JSON (an empty body is {}). */
export interface FakeReply<T> {
  status: number;
  body: T;
}

/** A terminal paired with the fake: its device requests, also as a service transport. */
export interface FakeDevice {
  documentId: string;
  call<T = { error: string; code?: string }>(method: string, path: string, body?: unknown): Promise<FakeReply<T>>;
  transport: ServiceTransport;
  /** The terminal's context as the fake gives it now. */
  context(): Promise<unknown>;
}

export function fakeExchange<T>(fake: FakeService, method: string, path: string, token?: string, body?: unknown): Promise<FakeReply<T>> {
  const headers: Record<string, string> = { 'content-type': 'application/json' };
  if (token) headers.authorization = `Bearer ${token}`;
  return new Promise((resolve, reject) => {
    const request = https.request(
      { host: '127.0.0.1', port: fake.port, method, path, headers, ca: readFileSync(fake.ca) },
      (response) => {
        let text = '';
        response.setEncoding('utf8');
        response.on('data', (chunk: string) => (text += chunk));
        response.on('end', () => {
          try {
            resolve({ status: response.statusCode ?? 0, body: (text === '' ? {} : JSON.parse(text)) as T });
          } catch (error) {
            reject(error instanceof Error ? error : new Error(String(error)));
          }
        });
        response.once('error', reject);
      },
    );
    request.once('error', reject);
    request.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

/** Pairs a new terminal with one of the fake's pairing codes. */
export async function pairFakeDevice(fake: FakeService, code: string): Promise<FakeDevice> {
  const installationId = randomUUID();
  const secret = randomBytes(SECRET_BYTES).toString('base64url');
  const activated = await fakeExchange<{ data: { documentId: string } }>(fake, 'POST', ACTIVATE_PATH, undefined, {
    code,
    name: DEVICE_NAME,
    installationId,
    credential: secret,
  });
  const token = `${TOKEN_TAG}.${installationId}.${secret}`;
  const documentId = activated.body.data.documentId;
  const call: FakeDevice['call'] = (method, path, body) =>
    fakeExchange(fake, 'POST', DEVICE_PATH, token, { deviceDocumentId: documentId, path, method, ...(body !== undefined && { body }) });
  return {
    documentId,
    call,
    transport: (request) => call(request.method, request.path, request.body),
    context: async () => (await fakeExchange(fake, 'GET', CONTEXT_PATH, token)).body,
  };
}
