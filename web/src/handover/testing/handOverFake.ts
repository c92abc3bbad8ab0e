// The in-process fake service for the hand-over: a register's session on the fake, and the native
// stand-in that trusts the fake's receipt key. The fake answers the session's hand-over calls only as
// a paired device's requests, so here the register's calls reach it that way, under a device paired
// in-process; status and cancel go to their own paths as they are. Test-only.
import { randomBytes, randomUUID } from 'node:crypto';
import { InProcessFake, deskClient } from '../../service/testing/inProcessFake';
import type { ServiceRequest, ServiceResponse } from '../../service';
import { NativeHandOver, type NativeHandOverOptions } from './nativeHandOver';

const SESSION_HAND_OVER_PREFIX = '/api/mobile/zelto/';
const DEVICE_PATH = '/api/orvix/pos';
const PAIRING_CODE = 'H4N8V2QC6JZ4';

export class HandOverFake extends InProcessFake {
  /** The hand-over requests as the register sent them, before any re-wrapping. */
  readonly handOverSent: ServiceRequest[] = [];
  // Field order matters: the fake's own transport is taken before this class replaces it.
  private readonly plain = (this as InProcessFake).transport;
  private readonly device = this.pair();

  override readonly transport = async (request: ServiceRequest): Promise<ServiceResponse> => {
    const path = request.path.split('?')[0] ?? '';
    if (!path.startsWith('/api/zelto/migration/') && !path.startsWith(SESSION_HAND_OVER_PREFIX)) return this.plain(request);
    this.handOverSent.push(request);
    if (!path.startsWith(SESSION_HAND_OVER_PREFIX)) return this.plain(request);
    const { documentId, token } = this.device;
    const inner = { deviceDocumentId: documentId, path: request.path, method: request.method, body: request.body };
    return this.plain({ path: DEVICE_PATH, method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: inner });
  };

  /** The hand-over routes the register called, as "METHOD path", in order. */
  handOverRoutes(): string[] {
    return this.handOverSent.map((request) => `${request.method} ${request.path}`);
  }

  /** The actions of the envelopes the register sent, in order. */
  sentActions(): string[] {
    return this.handOverSent.map((request) => (request.body as { action?: string }).action ?? 'eligibility');
  }

  /** A native stand-in that trusts this fake's receipt key. */
  nativeSide(options: Omit<NativeHandOverOptions, 'trustedKey'> = {}): NativeHandOver {
    const keys = this.control('GET', '/handover/keys') as { receiptKeyId: string; receiptPublicKey: string };
    return new NativeHandOver({ ...options, trustedKey: { keyId: keys.receiptKeyId, publicKey: keys.receiptPublicKey } });
  }

  private pair(): { documentId: string; token: string } {
    this.control('POST', '/pairings', { code: PAIRING_CODE });
    const installationId = randomUUID();
    const credential = randomBytes(32).toString('base64url');
    const activated = this.service.exchange({
      method: 'POST',
      path: '/api/orvix/activate',
      body: { code: PAIRING_CODE, name: 'Caja de prueba', installationId, credential },
    }) as { status: number; body: { data: { documentId: string } } };
    if (activated.status !== 200) throw new Error(`pairing with the fake failed: ${activated.status}`);
    return { documentId: activated.body.data.documentId, token: `odv1.${installationId}.${credential}` };
  }
}

/** The fake, a register signed in to it as its administrator, and the native stand-in. */
export function handOverFixture(options: Omit<NativeHandOverOptions, 'trustedKey'> = {}) {
  const fake = new HandOverFake();
  const { client } = deskClient(fake, 'admin');
  return { fake, client, native: fake.nativeSide(options) };
}
